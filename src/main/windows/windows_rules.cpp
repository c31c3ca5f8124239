// Labels, sizes and the address check of further windows; the names of the window operations.
#include <algorithm>
#include <array>
#include <utility>

#include "platform/system_text.h"
#include "teliv/build_config.h"
#include "windows/init_script.h"
#include "windows/windows.h"

namespace windows {

namespace {

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

std::string clean_window_label(const std::optional<std::string>& label) {
  std::string kept;
  // Every byte of a character outside ASCII is 0x80 or more, so such characters drop whole.
  for (char c : label.value_or(std::string(kDefaultWindowLabel))) {
    if (kept.size() == kMaxLabelLength) break;
    if (is_label_char(c)) kept += c;
  }
  return kept.empty() ? std::string(kDefaultWindowLabel) : kept;
}

WindowSize clamp_window_size(std::optional<double> width, std::optional<double> height,
                             const SizeLimits& limits) {
  auto clamp = [](double value, double least, double most) {
    return std::min(std::max(value, least), most);
  };
  return {clamp(width.value_or(1280), limits.min_width, limits.max_width),
          clamp(height.value_or(800), limits.min_height, limits.max_height)};
}

platform::Result<weburl::Url> check_app_address(std::string_view url, const AddressTexts& texts) {
  auto base = weburl::parse(teliv::kPanelAddress);
  if (!base) return platform::error(std::string(texts.no_panel_address));
  if (platform::holds_nul(url)) return platform::error(std::string(texts.nul_in_address));
  auto address = weburl::parse(url);
  if (!address) return platform::error(std::string(texts.bad_address));
  if (address->scheme != "https" || !address->host || !base->host || *address->host != *base->host)
    return platform::error(std::string(texts.foreign_host));
  return std::move(*address);
}

std::string normalised_panel_address() {
  auto panel = weburl::parse(teliv::kPanelAddress);
  return panel ? panel->href : std::string();
}

tether::WindowConfig further_window_config(const OpenWindowRequest& request,
                                           std::string_view bridge) {
  tether::WindowConfig config;
  config.label = clean_window_label(request.label);
  config.url = request.address;
  config.title = request.title.value_or(std::string(kDefaultWindowTitle));
  WindowSize size = clamp_window_size(request.width, request.height, kOpenWindowLimits);
  config.width = size.width;
  config.height = size.height;
  config.focused = true;
  config.init_scripts.push_back(further_window_script(normalised_panel_address(), bridge));
  return config;
}

std::optional<WindowOp> parse_window_op(std::string_view op) {
  static constexpr std::array<std::pair<std::string_view, WindowOp>, 7> kOps{{
      {"size", WindowOp::Size},
      {"front", WindowOp::Front},
      {"close", WindowOp::Close},
      {"framed", WindowOp::Framed},
      {"frameless", WindowOp::Frameless},
      {"maximize", WindowOp::Maximize},
      {"fullscreen", WindowOp::Fullscreen},
  }};
  for (auto& [name, value] : kOps)
    if (name == op) return value;
  return std::nullopt;
}

}  // namespace windows

// Further windows on addresses of the app host, second instances of the shell, and control of
// the calling window: the rules, without windows.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "tether/window.h"
#include "weburl/url.h"

namespace windows {

inline constexpr std::string_view kDefaultWindowLabel = "teliv-game";
inline constexpr std::string_view kDefaultWindowTitle = "تلیو";
inline constexpr std::size_t kMaxLabelLength = 48;

// The label a window gets: the allowed characters of `label` (ASCII letters, digits, "_", "-")
// in order, at most 48, else "teliv-game".
std::string clean_window_label(const std::optional<std::string>& label);

struct SizeLimits {
  double min_width, max_width, min_height, max_height;
};
inline constexpr SizeLimits kOpenWindowLimits{480, 7680, 360, 4320};
inline constexpr SizeLimits kWindowCtlLimits{320, 7680, 240, 4320};

struct WindowSize {
  double width, height;
};
// The requested size or 1280 x 800, raised to the least and then lowered to the most of `limits`.
WindowSize clamp_window_size(std::optional<double> width, std::optional<double> height,
                             const SizeLimits& limits);

// The answers of the app-host check, each command with its own texts.
struct AddressTexts {
  std::string_view no_panel_address, bad_address, foreign_host, nul_in_address;
};
inline constexpr AddressTexts kOpenWindowTexts{
    "teliv_open_window: no panel address", "teliv_open_window: bad address",
    "teliv_open_window: foreign host refused", "teliv_open_window: address holds a NUL character"};
inline constexpr AddressTexts kOpenAppWindowTexts{"teliv_open_app_window: no panel address",
                                                  "bad address", "foreign host refused",
                                                  "address holds a NUL character"};
inline constexpr std::string_view kNulInTitle = "teliv_open_window: title holds a NUL character";

// `url` parsed on its own as an absolute URL and accepted only when it is https on the host of
// the built-in panel address (port, path, query and fragment play no part). A `url` holding a
// NUL is refused first: the URL parser would percent-encode it, or drop it at either end, and
// so take text that ends at the NUL elsewhere for another address.
platform::Result<weburl::Url> check_app_address(std::string_view url, const AddressTexts& texts);

// The built-in panel address in the URL parser's normalised form; empty when it does not parse.
std::string normalised_panel_address();

// The arguments of teliv_open_window after the address check.
struct OpenWindowRequest {
  std::string address;  // normalised
  std::optional<double> width, height;
  std::optional<std::string> label, title;
};
// The window teliv_open_window builds, with `bridge` as the page bridge script.
tether::WindowConfig further_window_config(const OpenWindowRequest& request,
                                           std::string_view bridge);

// The operations of teliv_window_ctl.
enum class WindowOp { Size, Front, Close, Framed, Frameless, Maximize, Fullscreen };
// Exact, case-sensitive names; none for anything else.
std::optional<WindowOp> parse_window_op(std::string_view op);

}  // namespace windows

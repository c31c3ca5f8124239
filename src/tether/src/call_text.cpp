#include "call_text.h"

#include <charconv>
#include <nlohmann/json.hpp>

namespace tether {

namespace {

// The line at the start of `text`, which loses it and its line feed; none without one.
std::optional<std::string_view> take_line(std::string_view& text) {
  auto cut = text.find('\n');
  if (cut == std::string_view::npos) return std::nullopt;
  auto line = text.substr(0, cut);
  text.remove_prefix(cut + 1);
  return line;
}

bool is_plain_inner_text(std::string_view text) {
  for (char c : text)
    if (c == '\\' || c == '"' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

}  // namespace

std::optional<CallHeader> split_call_header(std::string_view text) {
  CallHeader header;
  auto mode = take_line(text);
  auto document = mode ? take_line(text) : std::nullopt;
  auto id = document ? take_line(text) : std::nullopt;
  if (!id) return std::nullopt;
  header.mode = *mode;
  header.document = *document;
  header.id = *id;
  header.rest = text;
  return header;
}

std::optional<CallMode> read_call_mode(std::string_view mode) {
  if (mode == "call") return CallMode{};
  constexpr std::string_view kAnnounce = "announce ";
  if (!mode.starts_with(kAnnounce)) return std::nullopt;
  auto digits = mode.substr(kAnnounce.size());
  // Plain decimal digits only: from_chars alone would take a leading "-" for a signed type and
  // stop quietly before anything else.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  CallMode read{true, 0};
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), read.length);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return read;
}

std::optional<PageLines> split_page_lines(std::string_view rest) {
  auto command = take_line(rest);
  if (!command) return std::nullopt;
  return PageLines{*command, rest};
}

std::optional<std::string_view> read_command_name(std::string_view line, std::string& storage) {
  if (line.size() > kMaxCommandLine) return std::nullopt;
  if (line.size() >= 2 && line.front() == '"' && line.back() == '"') {
    auto inner = line.substr(1, line.size() - 2);
    if (is_plain_inner_text(inner)) return inner;
  }
  auto parsed = nlohmann::json::parse(line, nullptr, false);
  if (!parsed.is_string()) return std::nullopt;
  storage = std::move(parsed.get_ref<std::string&>());
  return std::string_view(storage);
}

}  // namespace tether

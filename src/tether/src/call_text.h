// The lines of a page's call as the private world sends it to the native side:
//   <mode>\n<document address>\n<call number>\n<command name as a JSON string>\n<call JSON>
// read without copying and without parsing the call JSON, so that the access check can refuse
// a call before anything of its arguments is read or kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tether {

// The private world's own lines; `rest` is the page's text (command line and call JSON).
struct CallHeader {
  std::string_view mode;
  std::string_view document;
  std::string_view id;
  std::string_view rest;
};

// None when the text holds fewer than three lines.
std::optional<CallHeader> split_call_header(std::string_view text);

// "call", or "announce <n>" when a long string of n UTF-16 code units follows as a body.
struct CallMode {
  bool announced = false;
  std::uint64_t length = 0;
};

std::optional<CallMode> read_call_mode(std::string_view mode);

// The page's command line and the call JSON after it; none without the line's end.
struct PageLines {
  std::string_view command;
  std::string_view json;
};

std::optional<PageLines> split_page_lines(std::string_view rest);

// Command lines longer than this are refused.
inline constexpr std::size_t kMaxCommandLine = 1024;

// The command name of its line, a JSON string. The common line, quotes around text with no
// backslash, quote or control character, is its inner text as it is; any other line is parsed
// into `storage`. None when the line is no JSON string or is longer than kMaxCommandLine.
std::optional<std::string_view> read_command_name(std::string_view line, std::string& storage);

}  // namespace tether

#include "windows/init_script.h"

#include <cstdio>

#include "platform/text.h"

namespace windows {

namespace {

// Writes the UTF-8 character at the start of `text` (its first byte is not ASCII) and answers
// how many bytes it took. A byte that starts no valid sequence is written as U+FFFD: the engine
// drops a whole script that is not valid UTF-8. C1 control characters are escaped.
std::size_t non_ascii_character(std::string_view text, std::string& out) {
  const platform::Utf8Char ch = platform::decode_utf8(text);
  if (!ch.valid) {
    out += "\xEF\xBF\xBD";
    return 1;
  }
  if (ch.code_point <= 0x9f) {
    char escape[16];
    std::snprintf(escape, sizeof escape, "\\u{%x}", unsigned(ch.code_point));
    out += escape;
  } else {
    out.append(text.substr(0, ch.length));
  }
  return ch.length;
}

}  // namespace

std::string quoted_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  auto code_point = [&out](unsigned value) {
    char escape[16];
    std::snprintf(escape, sizeof escape, "\\u{%x}", value);
    out += escape;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0':
        // "\0" before a digit would read as a legacy octal escape.
        if (next >= '0' && next <= '9')
          code_point(0);
        else
          out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          code_point(c);
        } else if (c < 0x80) {
          out += char(c);
        } else {
          i += non_ascii_character(text.substr(i), out) - 1;
        }
    }
  }
  out += '"';
  return out;
}

namespace {
std::string global_line(std::string_view name, std::string_view value) {
  return "window." + std::string(name) + "=" + quoted_literal(value) + ";\n";
}
}  // namespace

std::string main_window_script(std::string_view start_address, std::string_view language,
                               std::string_view bridge) {
  return global_line("__TL_PANEL_URL", start_address) + global_line("__TL_BOOT_LANG", language) +
         std::string(bridge);
}

std::string further_window_script(std::string_view panel_address, std::string_view bridge) {
  return global_line("__TL_PANEL_URL", panel_address) + std::string(bridge);
}

}  // namespace windows

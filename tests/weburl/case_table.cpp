#include "case_table.h"

#include <fstream>
#include <stdexcept>

#include "internal.h"  // src/weburl/src: hex digits
#include "platform/text.h"

namespace weburl_test {
namespace {

int hex_digit(char c) { return weburl::detail::hex_value(static_cast<unsigned char>(c)); }

// Inputs hold no raw space (they write "\s"), so the first " => " ends the input.
constexpr std::string_view kLagArrow = " => ";

[[noreturn]] void fail(int line_number, const std::string& why) {
  throw std::runtime_error("url table line " + std::to_string(line_number) + ": " + why);
}

}  // namespace

std::string decode_escapes(std::string_view line, int line_number) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\') {
      out.push_back(line[i]);
      continue;
    }
    if (i + 1 >= line.size()) fail(line_number, "lone backslash at the end");
    const char kind = line[++i];
    switch (kind) {
      case '\\': out.push_back('\\'); break;
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 's': out.push_back(' '); break;
      case 'x': {
        if (i + 2 >= line.size() || hex_digit(line[i + 1]) < 0 || hex_digit(line[i + 2]) < 0) {
          fail(line_number, "bad \\x escape");
        }
        out.push_back(char(hex_digit(line[i + 1]) * 16 + hex_digit(line[i + 2])));
        i += 2;
        break;
      }
      case 'u': {
        const auto close = line.find('}', i);
        if (i + 1 >= line.size() || line[i + 1] != '{' || close == std::string_view::npos ||
            close - i - 2 < 1 || close - i - 2 > 6) {
          fail(line_number, "bad \\u{...} escape");
        }
        char32_t cp = 0;
        for (std::size_t j = i + 2; j < close; ++j) {
          if (hex_digit(line[j]) < 0) fail(line_number, "bad \\u{...} escape");
          cp = cp * 16 + char32_t(hex_digit(line[j]));
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) fail(line_number, "no scalar value");
        platform::append_utf8(out, cp);
        i = close;
        break;
      }
      default:
        fail(line_number, std::string("unknown escape \\") + kind);
    }
  }
  return out;
}

std::vector<Case> load_cases(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::vector<Case> cases;
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    Case c;
    c.line = number;
    c.stricter = line[0] == '!';
    std::string_view text = std::string_view(line).substr(c.stricter ? 1 : 0);
    if (line[0] == '~') {
      const auto arrow = text.find(kLagArrow);
      if (arrow == std::string_view::npos) fail(number, "a \"~\" line needs \" => HREF\"");
      c.current_href = decode_escapes(text.substr(arrow + kLagArrow.size()), number);
      if (c.current_href.empty()) fail(number, "empty HREF after \" => \"");
      text = text.substr(1, arrow - 1);
    }
    c.input = decode_escapes(text, number);
    cases.push_back(std::move(c));
  }
  return cases;
}

std::string printable(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x21 && b < 0x7F && b != '\\') {
      out.push_back(ch);
    } else if (b == '\\') {
      out += "\\\\";
    } else {
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace weburl_test

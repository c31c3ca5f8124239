// Filling of the offline gate page; the contract is described in bridge/scripts.h.
#include "bridge/scripts.h"

#include <array>

namespace bridge {
namespace {

// Builds the page for a failed navigation by putting three values into a template. Each value is
// escaped for the place where it lands before substitution starts. The functions keep no state and
// work on bytes.
constexpr std::string_view kErrorLinePrefix = "کدِ خطا · error ";

void append_unicode_escape(std::string& out, unsigned code) {
  constexpr std::string_view hex = "0123456789abcdef";
  out += "\\u";
  // Shifts 12, 8, 4 and 0 give four digits, highest first: 0x3C becomes 003c. Bits above the low
  // 16 would be lost.
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(code >> shift) & 0xF];
}

// U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8.
bool is_line_or_paragraph_separator(std::string_view text, std::size_t i) {
  // The length test comes first, so a text that ends in a lone E2 is not read past its end.
  return i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
         static_cast<unsigned char>(text[i + 1]) == 0x80 &&
         (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
          static_cast<unsigned char>(text[i + 2]) == 0xA9);
}

}  // namespace

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each source byte is read once, so the ampersand of an entity just written is not escaped
  // again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c; break;
    }
  }
  return out;
}

std::string script_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because where char is signed, UTF-8 bytes from 0x80 up would be negative and pass
    // the test for control characters.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte == '"') {
      out += "\\\"";
    } else if (byte == '<' || byte == '>' || byte == '&' || byte < 0x20 || byte == 0x7F) {
      append_unicode_escape(out, byte);
    } else if (is_line_or_paragraph_separator(text, i)) {
      append_unicode_escape(out, static_cast<unsigned char>(text[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
      // Skips two of the separator's three bytes; the loop's own step passes the third.
      i += 2;
    } else {
      out += static_cast<char>(byte);
    }
  }
  out += '"';
  return out;
}

std::string offline_gate_error_line(std::int64_t status) {
  return std::string(kErrorLinePrefix) + std::to_string(status);
}

std::string fill_offline_gate(std::string_view title, std::string_view error_line,
                              std::string_view retry_address) {
  const std::array<std::string, 3> values = {html_escape(title), html_escape(error_line),
                                             script_string_literal(retry_address)};
  const std::string_view page = offline_gate_template();
  std::string out;
  // The title counts twice because the template holds it twice.
  out.reserve(page.size() + 2 * values[0].size() + values[1].size() + values[2].size());
  std::size_t i = 0;
  while (i < page.size()) {
    // Other braces, such as those of scripts or a {3}, fail this test and are copied as they
    // stand.
    if (page[i] == '{' && i + 2 < page.size() && page[i + 2] == '}' && page[i + 1] >= '0' &&
        page[i + 1] <= '2') {
      out += values[static_cast<std::size_t>(page[i + 1] - '0')];
      i += 3;
    } else {
      out += page[i];
      ++i;
    }
  }
  return out;
}

}  // namespace bridge

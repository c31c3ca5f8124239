#include "shared_signin/text.h"

#include <cstdint>
#include <optional>

namespace shared_signin {
namespace {

struct Decoded {
  char32_t code;
  std::size_t length;
};

// Decodes one well-formed UTF-8 sequence at the start of `s`.
std::optional<Decoded> decode_front(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t len;
  char32_t code;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, code = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, code = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, code = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (s.size() < len) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (b & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return Decoded{code, len};
}

// Finds the well-formed sequence that ends exactly at the end of `s`.
std::optional<Decoded> decode_back(std::string_view s) {
  for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len) {
    const auto d = decode_front(s.substr(s.size() - len));
    if (d && d->length == len) return d;
  }
  return std::nullopt;
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const auto d = decode_front(text);
    if (!d) return false;
    text.remove_prefix(d->length);
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  while (true) {
    const auto d = decode_front(text);
    if (!d || !is_white_space(d->code)) break;
    text.remove_prefix(d->length);
  }
  while (true) {
    const auto d = decode_back(text);
    if (!d || !is_white_space(d->code)) break;
    text.remove_suffix(d->length);
  }
  return text;
}

}  // namespace shared_signin

// Parts of the URL parser shared between its source files. UTF-8 is read and repaired with the
// platform's helpers (platform/text.h), as the Encoding Standard's decoder does.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace weburl::detail {

// ---- characters ----

constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_ascii_alnum(int c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
constexpr bool is_ascii_hex(int c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c | 0x20) : c; }
int hex_value(int c);  // -1 when `c` is no hex digit

bool is_ascii(std::string_view s);
void ascii_lowercase(std::string& s);

// ---- percent-encoding ----

// A set of bytes to percent-encode. Every byte >= 0x80 is in every set, so encoding a string
// byte by byte is the same as encoding its code points as UTF-8.
struct EncodeSet {
  std::array<std::uint64_t, 4> bits{};
  constexpr bool contains(unsigned char c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
};

extern const EncodeSet kC0ControlSet;
extern const EncodeSet kFragmentSet;
extern const EncodeSet kQuerySet;
extern const EncodeSet kSpecialQuerySet;
extern const EncodeSet kPathSet;
extern const EncodeSet kUserinfoSet;

inline void percent_encode(unsigned char c, const EncodeSet& set, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (set.contains(c)) {
    const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 15]};
    out.append(escaped, 3);
  } else {
    out.push_back(char(c));
  }
}
void percent_encode(std::string_view s, const EncodeSet& set, std::string& out);
std::string percent_decode(std::string_view s);

// ---- hosts ----

constexpr bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
constexpr bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// The host parser: `input` is the raw host text of the URL. Answers the serialised host.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

// Domain to ASCII without the strict options: UTS #46 ToASCII, non-transitional, hyphens not
// checked, bidi and joiner rules checked. `domain` is well-formed UTF-8.
std::optional<std::string> domain_to_ascii(std::string_view domain);

// RFC 3492 decoding of the part after "xn--". Fails on malformed or overflowing input.
std::optional<std::u32string> punycode_decode(std::string_view input);

}  // namespace weburl::detail

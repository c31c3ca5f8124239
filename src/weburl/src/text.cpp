// Character classes and percent-encoding.
#include "internal.h"

namespace weburl::detail {

// Builds the percent-encode sets as compile-time bitmaps and uses them to escape bytes, next to a
// few ASCII helpers and a decoder. Each larger set is an earlier one plus extra characters, so a
// character added to kQuerySet also reaches the sets derived from it. The encoder asks a set about
// each byte, while the decoder needs no set and relies on hex_value.
int hex_value(int c) {
  if (is_ascii_digit(c)) return c - '0';
  const int lower = c | 0x20;
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

bool is_ascii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

void ascii_lowercase(std::string& s) {
  for (char& c : s) c = ascii_lower(c);
}

namespace {

constexpr EncodeSet with(EncodeSet set, std::string_view extra) {
  for (const char c : extra) {
    const auto b = static_cast<unsigned char>(c);
    set.bits[b >> 6] |= std::uint64_t{1} << (b & 63);
  }
  return set;
}

constexpr EncodeSet c0_control_set() {
  EncodeSet set;
  for (int c = 0; c < 256; ++c) {
    if (c < 0x20 || c > 0x7E) set.bits[c >> 6] |= std::uint64_t{1} << (c & 63);
  }
  return set;
}

}  // namespace

// '%' is in none of these sets, so escapes already in the text pass through and are not encoded
// twice.
constexpr EncodeSet kC0ControlSet = c0_control_set();
constexpr EncodeSet kFragmentSet = with(kC0ControlSet, " \"<>`");
constexpr EncodeSet kQuerySet = with(kC0ControlSet, " \"#<>");
constexpr EncodeSet kSpecialQuerySet = with(kQuerySet, "'");
constexpr EncodeSet kPathSet = with(kQuerySet, "?^`{}");
constexpr EncodeSet kUserinfoSet = with(kPathSet, "/:;=@[\\]^|");

void percent_encode(std::string_view s, const EncodeSet& set, std::string& out) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t plain = i;
    while (plain < s.size() && !set.contains(static_cast<unsigned char>(s[plain]))) ++plain;
    out.append(s, i, plain - i);
    if (plain == s.size()) break;
    percent_encode(static_cast<unsigned char>(s[plain]), set, out);
    i = plain + 1;
  }
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it is kept: "%4" and "%zz" come out unchanged, "%41"
    // gives "A".
    if (s[i] == '%' && i + 2 < s.size() && is_ascii_hex(s[i + 1]) && is_ascii_hex(s[i + 2])) {
      out.push_back(char(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace weburl::detail

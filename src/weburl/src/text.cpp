// Character classes, UTF-8 repair and percent-encoding.
#include "internal.h"

namespace weburl::detail {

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

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is ill-formed.
// For an ill-formed sequence, `*maximal_subpart` receives how many bytes the decoder consumes
// before emitting U+FFFD (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t* maximal_subpart) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  std::size_t needed;
  unsigned char lower = 0x80, upper = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    needed = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    needed = 2;
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    needed = 3;
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;
  } else {
    *maximal_subpart = 1;
    return 0;
  }
  std::size_t i = 1;
  for (; i <= needed; ++i) {
    if (i >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < lower || b > upper) break;
    lower = 0x80;
    upper = 0xBF;
  }
  if (i == needed + 1) return i;
  *maximal_subpart = i;
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t skip = 0;
    const std::size_t len = utf8_sequence(s.substr(i), &skip);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string repair_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t skip = 0;
    const std::size_t len = utf8_sequence(s.substr(i), &skip);
    if (len > 0) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      i += skip;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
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

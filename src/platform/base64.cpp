#include "platform/base64.h"

#include <array>

namespace platform {

namespace {

constexpr std::uint8_t kSkip = 64;
constexpr std::uint8_t kEnd = 65;
constexpr std::uint8_t kBad = 66;
// Set in the place tables for every byte that is not a digit.
constexpr std::uint32_t kNotDigit = 0x01000000;

struct Tables {
  // A digit's value, or kSkip (the lenient reading's white space), kEnd ("=") or kBad.
  std::array<std::uint8_t, 256> kind{};
  // A digit's value already shifted to its place in a group of four, so that four look-ups
  // OR-ed together give the group's 24 bits, or a value with kNotDigit set.
  std::array<std::uint32_t, 256> place[4]{};
};

constexpr Tables make_tables() {
  Tables t;
  for (int c = 0; c < 256; ++c) {
    std::uint8_t v = kBad;
    if (c >= 'A' && c <= 'Z') v = static_cast<std::uint8_t>(c - 'A');
    else if (c >= 'a' && c <= 'z') v = static_cast<std::uint8_t>(c - 'a' + 26);
    else if (c >= '0' && c <= '9') v = static_cast<std::uint8_t>(c - '0' + 52);
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '\t' || c == '\n' || c == '\r' || c == ' ') v = kSkip;
    else if (c == '=') v = kEnd;
    t.kind[c] = v;
    for (int at = 0; at < 4; ++at)
      t.place[at][c] = v < 64 ? std::uint32_t{v} << (18 - 6 * at) : kNotDigit;
  }
  return t;
}

constexpr Tables kTables = make_tables();

inline std::uint32_t group(const unsigned char* p) {
  return kTables.place[0][p[0]] | kTables.place[1][p[1]] | kTables.place[2][p[2]] | kTables.place[3][p[3]];
}

inline void put3(std::uint8_t* out, std::uint32_t bits) {
  out[0] = static_cast<std::uint8_t>(bits >> 16);
  out[1] = static_cast<std::uint8_t>(bits >> 8);
  out[2] = static_cast<std::uint8_t>(bits);
}

// Both readings' core: decodes groups of four plain digits from `p` on and stops before the
// first group that holds anything else or does not fit before `end`. Answers where it stopped;
// `w` has moved past what it wrote.
inline const unsigned char* decode_groups(const unsigned char* p, const unsigned char* end, std::uint8_t*& w) {
  while (end - p >= 4) {
    std::uint32_t bits = group(p);
    if (bits & kNotDigit) break;
    put3(w, bits);
    p += 4;
    w += 3;
  }
  return p;
}

std::optional<std::vector<std::uint8_t>> decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  if (text.empty()) return out;
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* last = begin + text.size() - 4;
  std::uint8_t* w = out.data();
  // Every group but the last is four digits.
  const auto* p = decode_groups(begin, last, w);
  if (p != last) return std::nullopt;
  // The last group may be short: "xy==" gives one byte, "xyz=" two.
  int padding = p[3] != '=' ? 0 : p[2] != '=' ? 1 : 2;
  const unsigned char digit_zero = 'A';
  unsigned char tail[4] = {p[0], p[1], padding == 2 ? digit_zero : p[2], padding ? digit_zero : p[3]};
  std::uint32_t bits = group(tail);
  if (bits & kNotDigit) return std::nullopt;
  w[0] = std::uint8_t(bits >> 16);
  if (padding < 2) w[1] = std::uint8_t(bits >> 8);
  if (padding < 1) w[2] = std::uint8_t(bits);
  out.resize(out.size() - std::size_t(padding));
  return out;
}

std::optional<std::vector<std::uint8_t>> decode_lenient(std::string_view text) {
  // Every four digits give three bytes at most, so this never has to grow.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::uint8_t* w = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();

  // Byte by byte the decoder keeps 16 bits of which at most 14 are pending; whenever nothing is
  // pending, whole groups of plain digits go through the core.
  std::uint32_t acc = 0;
  unsigned pending = 0;
  while (p < end) {
    if (pending == 0) {
      p = decode_groups(p, end, w);
      if (p == end) break;
    }
    std::uint8_t v = kTables.kind[*p++];
    if (v < 64) {
      acc = ((acc << 6) | v) & 0xFFFF;
      if (pending < 2) {
        pending += 6;
      } else {
        pending -= 2;
        *w++ = static_cast<std::uint8_t>(acc >> pending);
      }
    } else if (v == kSkip) {
      continue;
    } else if (v == kEnd) {
      break;
    } else {
      return std::nullopt;
    }
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
  return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, Base64Mode mode) {
  return mode == Base64Mode::kStrict ? decode_strict(text) : decode_lenient(text);
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  char* w = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, w += 4) {
    std::uint32_t bits = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    w[0] = digits[bits >> 18];
    w[1] = digits[(bits >> 12) & 63];
    w[2] = digits[(bits >> 6) & 63];
    w[3] = digits[bits & 63];
  }
  if (std::size_t left = bytes.size() - i) {
    std::uint32_t bits = std::uint32_t{bytes[i]} << 16 | (left == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0);
    w[0] = digits[bits >> 18];
    w[1] = digits[(bits >> 12) & 63];
    if (left == 2) w[2] = digits[(bits >> 6) & 63];
  }
  return out;
}

}  // namespace platform

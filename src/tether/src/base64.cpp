#include "base64.h"

#include <array>

namespace tether {

namespace {

// Set for every byte that is not a digit of the alphabet.
constexpr std::uint32_t kNotDigit = 0x01000000;

// Each digit's value already shifted to its place in a group of four, so that four look-ups
// OR-ed together give the group's 24 bits, or a value with kNotDigit set.
struct Places {
  std::array<std::uint32_t, 256> at[4]{};
};

constexpr Places make_places() {
  Places t;
  for (int c = 0; c < 256; ++c) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    for (int place = 0; place < 4; ++place)
      t.at[place][c] = v < 0 ? kNotDigit : std::uint32_t(v) << (18 - 6 * place);
  }
  return t;
}

constexpr Places kPlaces = make_places();

inline std::uint32_t group(const unsigned char* p) {
  return kPlaces.at[0][p[0]] | kPlaces.at[1][p[1]] | kPlaces.at[2][p[2]] | kPlaces.at[3][p[3]];
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  if (text.empty()) return out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* last = p + text.size() - 4;
  std::uint8_t* w = out.data();
  for (; p < last; p += 4, w += 3) {
    std::uint32_t bits = group(p);
    if (bits & kNotDigit) return std::nullopt;
    w[0] = std::uint8_t(bits >> 16);
    w[1] = std::uint8_t(bits >> 8);
    w[2] = std::uint8_t(bits);
  }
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

std::string encode_base64(const std::vector<std::uint8_t>& bytes) {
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

}  // namespace tether

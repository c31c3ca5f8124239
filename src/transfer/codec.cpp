#include "transfer/codec.h"

#include <array>

namespace transfer {

namespace {

constexpr std::uint8_t kSkip = 64;
constexpr std::uint8_t kEnd = 65;
constexpr std::uint8_t kBad = 66;
// Set in the quad tables for every byte that is not a base64 digit.
constexpr std::uint32_t kNotDigit = 0x01000000;

struct Tables {
  std::array<std::uint8_t, 256> kind{};
  // A digit's value already shifted to its place in a group of four, so that four look-ups
  // OR-ed together give the group's 24 bits (or a value with kNotDigit set).
  std::array<std::uint32_t, 256> place0{}, place1{}, place2{}, place3{};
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
    bool digit = v < 64;
    t.place0[c] = digit ? std::uint32_t{v} << 18 : kNotDigit;
    t.place1[c] = digit ? std::uint32_t{v} << 12 : kNotDigit;
    t.place2[c] = digit ? std::uint32_t{v} << 6 : kNotDigit;
    t.place3[c] = digit ? std::uint32_t{v} : kNotDigit;
  }
  return t;
}

constexpr Tables kTables = make_tables();

inline std::uint32_t quad(const unsigned char* p) {
  return kTables.place0[p[0]] | kTables.place1[p[1]] | kTables.place2[p[2]] | kTables.place3[p[3]];
}

inline void put3(std::uint8_t* out, std::uint32_t bits) {
  out[0] = static_cast<std::uint8_t>(bits >> 16);
  out[1] = static_cast<std::uint8_t>(bits >> 8);
  out[2] = static_cast<std::uint8_t>(bits);
}

bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

platform::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // Every four digits give three bytes at most, so this never has to grow.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::uint8_t* w = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();

  // The byte-by-byte decoder keeps 16 bits of which at most 14 are pending; whenever nothing
  // is pending, whole groups of plain digits are decoded eight at a time.
  std::uint32_t acc = 0;
  unsigned pending = 0;
  while (p < end) {
    if (pending == 0) {
      while (end - p >= 8) {
        std::uint32_t a = quad(p);
        std::uint32_t b = quad(p + 4);
        if ((a | b) & kNotDigit) break;
        put3(w, a);
        put3(w + 3, b);
        p += 8;
        w += 6;
      }
      if (end - p >= 4) {
        std::uint32_t a = quad(p);
        if (!(a & kNotDigit)) {
          put3(w, a);
          p += 4;
          w += 3;
          continue;
        }
      }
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
      return platform::error("bad base64");
    }
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
  return out;
}

std::string clean_file_name(std::string_view filename) {
  std::size_t cut = filename.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? filename : filename.substr(cut + 1);

  std::string name;
  for (char c : last) {
    if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_') name.push_back(c);
  }
  std::size_t first = name.find_first_not_of('.');
  if (first == std::string::npos) return {};
  return name.substr(first, name.find_last_not_of('.') - first + 1);
}

platform::Result<std::string> check_installer_name(std::string_view filename) {
  std::string name = clean_file_name(filename);
  if (name.empty() || name.size() > kMaxFileName) return platform::error("bad installer name");

  std::string lower(name);
  for (char& c : lower) c = ascii_lower(c);
  for (std::string_view suffix : {".exe", ".msi", ".appimage", ".deb"}) {
    if (lower.ends_with(suffix)) return name;
  }
  return platform::error("unsupported installer kind");
}

std::string download_file_name(std::string_view suggested) {
  std::string name = clean_file_name(suggested);
  if (name.size() > kMaxFileName) {
    // The ending tells what kind of file it is; the cut may not leave a hidden file's name.
    name.erase(0, name.size() - kMaxFileName);
    name.erase(0, name.find_first_not_of('.'));
  }
  return name.empty() ? std::string("download") : name;
}

}  // namespace transfer

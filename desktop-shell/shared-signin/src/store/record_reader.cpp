// A strict reader of the stored record text. A general JSON library would accept a key given
// twice or 1.0 for an integer; the shared record's form refuses both, so it is read here by
// hand: a validating JSON scanner that decodes only what the record needs.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "shared_signin/record.h"
#include "shared_signin/text.h"

namespace shared_signin {
namespace {

// Bounds the recursion through skip_value, so deeply nested input cannot exhaust the stack. Depth
// 64 is still read, depth 65 is refused.
constexpr int kMaxDepth = 64;

// An empty optional means "not seen yet", which read_member uses to refuse a repeated key.
struct Fields {
  std::optional<std::uint64_t> v;
  std::optional<std::string> user_id;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> updated_at;
};

// A single forward pass over the text. pos_ never goes beyond the end, and after a failed read it
// is not put back, so a failure has to end the whole read.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  std::optional<Fields> read() {
    Fields fields;
    skip_space();
    bool ok = false;
    if (peek() == '{') ok = read_object_form(fields);
    else if (peek() == '[') ok = read_array_form(fields);
    if (!ok) return std::nullopt;
    skip_space();
    // Anything but white space after the closing bracket makes the record invalid.
    if (pos_ != s_.size()) return std::nullopt;
    return fields;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;

  // The end reads as '\0', which the text itself could also contain; callers that must tell the
  // two apart also ask at_end.
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool at_end() const { return pos_ >= s_.size(); }

  bool eat(char c) {
    skip_space();
    if (peek() != c || at_end()) return false;
    ++pos_;
    return true;
  }

  void skip_space() {
    while (!at_end() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool read_object_form(Fields& f) {
    ++pos_;  // '{'
    skip_space();
    if (peek() == '}') {
      ++pos_;
      // An empty object has none of the four fields, so complete refuses it.
      return complete(f);
    }
    while (true) {
      skip_space();
      std::string key;
      if (!read_string(&key) || !eat(':')) return false;
      skip_space();
      if (!read_member(key, f)) return false;
      skip_space();
      // A comma must be followed by another key: with {"v":1,} the next read_string meets '}' and
      // fails.
      if (eat(',')) continue;
      if (eat('}')) return complete(f);
      return false;
    }
  }

  bool read_member(const std::string& key, Fields& f) {
    if (key == "v") return !f.v && read_unsigned(f.v, 255);
    if (key == "user_id") return !f.user_id && read_text(f.user_id);
    if (key == "refresh_token") return !f.refresh_token && read_text(f.refresh_token);
    if (key == "updated_at") return !f.updated_at && read_signed(f.updated_at);
    return skip_value(0);
  }

  // The same record as a bare list: v, user_id, refresh_token, updated_at, in that order. A
  // missing or fifth element fails at the next eat.
  bool read_array_form(Fields& f) {
    ++pos_;  // '['
    skip_space();
    if (!read_unsigned(f.v, 255) || !eat(',')) return false;
    skip_space();
    if (!read_text(f.user_id) || !eat(',')) return false;
    skip_space();
    if (!read_text(f.refresh_token) || !eat(',')) return false;
    skip_space();
    return read_signed(f.updated_at) && eat(']');
  }

  static bool complete(const Fields& f) {
    return f.v && f.user_id && f.refresh_token && f.updated_at;
  }

  bool read_text(std::optional<std::string>& out) {
    std::string text;
    if (peek() != '"' || !read_string(&text)) return false;
    out = std::move(text);
    return true;
  }

  // An integer lexeme (no fraction, no exponent) of at most `max`.
  bool read_unsigned(std::optional<std::uint64_t>& out, std::uint64_t max) {
    bool negative = false;
    std::uint64_t magnitude = 0;
    if (!read_integer(negative, magnitude)) return false;
    // "-0" passes as zero; any other negative number is refused.
    if (negative && magnitude != 0) return false;
    if (magnitude > max) return false;
    out = magnitude;
    return true;
  }

  bool read_signed(std::optional<std::int64_t>& out) {
    bool negative = false;
    std::uint64_t magnitude = 0;
    if (!read_integer(negative, magnitude)) return false;
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (negative) {
      if (magnitude > kMinMagnitude) return false;
      // The magnitude 2^63 has no positive int64_t, so the minimum is returned directly rather
      // than by negating.
      out = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                       : -static_cast<std::int64_t>(magnitude);
    } else {
      if (magnitude >= kMinMagnitude) return false;
      out = static_cast<std::int64_t>(magnitude);
    }
    return true;
  }

  // A JSON number that must be an integer; its magnitude saturates past 2^64 - 1, which every
  // caller refuses as out of range.
  bool read_integer(bool& negative, std::uint64_t& magnitude) {
    const std::size_t start = pos_;
    bool is_integer = false;
    if (!scan_number(is_integer) || !is_integer) return false;
    std::string_view lexeme = s_.substr(start, pos_ - start);
    negative = lexeme.front() == '-';
    if (negative) lexeme.remove_prefix(1);
    magnitude = 0;
    for (char c : lexeme) {
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying, so the sum cannot wrap. With 1844674407370955161 read so far, a
      // next digit 5 still fits and gives 2^64 - 1, while a 6 saturates.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        magnitude = std::numeric_limits<std::uint64_t>::max();
        return true;
      }
      magnitude = magnitude * 10 + digit;
    }
    return true;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  bool scan_digits() {
    if (!is_digit(peek()) || at_end()) return false;
    while (!at_end() && is_digit(s_[pos_])) ++pos_;
    return true;
  }

  // Follows JSON's number grammar and leaves pos_ behind the number. Both 1.0 and 1e3 scan well
  // but clear is_integer, so they pass in skipped values and fail in read_integer.
  bool scan_number(bool& is_integer) {
    if (peek() == '-' && !at_end()) ++pos_;
    if (at_end()) return false;
    // A leading zero stands alone: for "01" the scan stops after the 0, and the 1 then fails where
    // a comma or bracket is due.
    if (s_[pos_] == '0') {
      ++pos_;
    } else if (!scan_digits()) {
      return false;
    }
    is_integer = true;
    if (!at_end() && s_[pos_] == '.') {
      ++pos_;
      if (!scan_digits()) return false;
      is_integer = false;
    }
    if (!at_end() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (!at_end() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!scan_digits()) return false;
      is_integer = false;
    }
    return true;
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool read_hex4(char32_t& out) {
    // Written as a subtraction from the size, which cannot wrap because pos_ is at most s_.size().
    if (s_.size() - pos_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex_value(s_[pos_ + i]);
      if (h < 0) return false;
      out = (out << 4) | static_cast<char32_t>(h);
    }
    pos_ += 4;
    return true;
  }

  // Expects a code point that is not a surrogate; read_escape has already joined or refused those.
  // U+00E9, for example, becomes the bytes C3 A9.
  static void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }

  bool read_escape(std::string& out) {
    if (at_end()) return false;
    const char c = s_[pos_++];
    switch (c) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default: return false;
    }
    char32_t unit;
    if (!read_hex4(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a lone low surrogate
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      char32_t low;
      if (s_.substr(pos_, 2) != "\\u") return false;
      pos_ += 2;
      if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, unit);
    return true;
  }

  // A JSON string with its escapes decoded; `out` may be null to only validate.
  bool read_string(std::string* out) {
    if (peek() != '"' || at_end()) return false;
    ++pos_;
    std::string text;
    while (!at_end()) {
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        if (out) *out = std::move(text);
        return true;
      }
      // JSON requires control characters inside strings to be escaped, so a raw line break is
      // refused.
      if (c < 0x20) return false;
      ++pos_;
      if (c == '\\') {
        if (!read_escape(text)) return false;
      } else {
        text.push_back(static_cast<char>(c));
      }
    }
    return false;
  }

  bool skip_literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // Steps over one value while checking its form. Arrays and objects call back here with depth +
  // 1, so the limit covers any mix of the two.
  bool skip_value(int depth) {
    if (depth > kMaxDepth) return false;
    skip_space();
    switch (peek()) {
      case '"': return read_string(nullptr);
      case 't': return skip_literal("true");
      case 'f': return skip_literal("false");
      case 'n': return skip_literal("null");
      case '[': return skip_array(depth);
      case '{': return skip_object(depth);
      default: {
        // Every other character is tried as a number, so a stray letter or the end of the text
        // fails here.
        bool is_integer = false;
        return scan_number(is_integer);
      }
    }
  }

  bool skip_array(int depth) {
    ++pos_;
    skip_space();
    if (peek() == ']' && !at_end()) return ++pos_, true;
    while (true) {
      if (!skip_value(depth + 1)) return false;
      if (eat(',')) continue;
      // Neither a comma nor a closing bracket after an element means broken input.
      return eat(']');
    }
  }

  bool skip_object(int depth) {
    ++pos_;
    skip_space();
    if (peek() == '}' && !at_end()) return ++pos_, true;
    while (true) {
      skip_space();
      if (!read_string(nullptr) || !eat(':') || !skip_value(depth + 1)) return false;
      if (eat(',')) continue;
      return eat('}');
    }
  }
};

}  // namespace

std::optional<SharedRecord> read_record_text(std::string_view text) {
  // Checked once for the whole text, so read_string can copy raw bytes without looking at their
  // encoding.
  if (!is_valid_utf8(text)) return std::nullopt;
  const auto fields = Reader(text).read();
  if (!fields) return std::nullopt;
  // The fields may be dereferenced because both forms succeed only with all four set.
  if (*fields->v != kRecordVersion) return std::nullopt;
  if (!is_valid_user_id(*fields->user_id) || !is_valid_refresh_token(*fields->refresh_token)) {
    return std::nullopt;
  }
  return SharedRecord{kRecordVersion, *fields->user_id, *fields->refresh_token, *fields->updated_at};
}

}  // namespace shared_signin

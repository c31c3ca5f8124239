// What the speech commands hand to the engine: the text cut, the rate and the language argument.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "speech/speech.h"

namespace speech {

namespace {

struct Decoded {
  char32_t code_point;  // U+FFFD for a byte that starts no valid sequence
  std::size_t length;
};

// One UTF-8 character at the start of `text` (not empty).
Decoded decode_one(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t length;
  char32_t value;
  char32_t lowest;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, value = lead & 0x1f, lowest = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, value = lead & 0x0f, lowest = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, value = lead & 0x07, lowest = 0x10000;
  } else {
    return {0xfffd, 1};
  }
  if (text.size() < length) return {0xfffd, 1};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return {0xfffd, 1};
    value = (value << 6) | (byte(i) & 0x3f);
  }
  if (value < lowest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
    return {0xfffd, 1};
  return {value, length};
}

// The White_Space property of Unicode.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
         c == 0x205f || c == 0x3000;
}

}  // namespace

std::string kept_speech_text(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t count = 0; end < text.size() && count < kMaxSpokenChars; ++count)
    end += decode_one(text.substr(end)).length;
  return std::string(text.substr(0, end));
}

bool is_blank_text(std::string_view text) {
  while (!text.empty()) {
    Decoded c = decode_one(text);
    if (!is_unicode_space(c.code_point)) return false;
    text.remove_prefix(c.length);
  }
  return true;
}

float to_float32(double value) {
  // Out of float's range the conversion itself would be undefined; the nearest float there is
  // the largest one or infinity, and every later step treats both alike.
  if (value > double(FLT_MAX)) return std::numeric_limits<float>::infinity();
  if (value < -double(FLT_MAX)) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

int speech_rate(float rate) {
  // NaN passes the clamp unchanged and ends as 0 below.
  float clamped = rate < 0.1f ? 0.1f : (rate > 2.0f ? 2.0f : rate);
  float scaled = std::round((clamped - 1.0f) * 100.0f);
  std::int32_t whole;
  if (std::isnan(scaled))
    whole = 0;
  else if (scaled >= 2147483648.0f)
    whole = std::numeric_limits<std::int32_t>::max();
  else if (scaled < -2147483648.0f)
    whole = std::numeric_limits<std::int32_t>::min();
  else
    whole = static_cast<std::int32_t>(scaled);
  return whole < -100 ? -100 : (whole > 100 ? 100 : whole);
}

std::string speech_language(std::string_view lang) {
  return std::string(lang.substr(0, lang.find_first_of("-_")));
}

std::vector<std::string> speak_command(std::string_view kept_text,
                                       const std::optional<std::string>& lang, float rate) {
  std::vector<std::string> argv{std::string(kSpeechEngine), "-r", std::to_string(speech_rate(rate))};
  if (lang) {
    argv.push_back("-l");
    argv.push_back(speech_language(*lang));
  }
  argv.push_back("--");
  argv.emplace_back(kept_text);
  return argv;
}

std::vector<std::string> cancel_command() { return {std::string(kSpeechEngine), "-C"}; }

}  // namespace speech

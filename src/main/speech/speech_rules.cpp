// What the speech commands hand to the engine: the text cut, the rate and the language argument.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/text.h"
#include "speech/speech.h"

namespace speech {

std::string kept_speech_text(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t count = 0; end < text.size() && count < kMaxSpokenChars; ++count)
    end += platform::utf8_character_length(text.substr(end));
  return std::string(text.substr(0, end));
}

bool is_blank_text(std::string_view text) { return platform::trim_unicode(text).empty(); }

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

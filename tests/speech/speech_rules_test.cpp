/*
 * Checks the speech rules that need no running engine: how text is cut and judged blank, how a
 * rate and a language tag are turned into engine arguments, and how these end up in one argument
 * vector. The functions are called directly with literal inputs, mostly from tables, and share no
 * state. The command cases at the end combine the rate, language and text rules tested separately
 * before them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "speech/speech.h"

namespace speech {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(KeptSpeechText, CutsAfter400Characters) {
  EXPECT_EQ(kept_speech_text(repeat("a", 401)), repeat("a", 400));
  EXPECT_EQ(kept_speech_text(repeat("a", 400)), repeat("a", 400));
  EXPECT_EQ(kept_speech_text("short"), "short");
  EXPECT_EQ(kept_speech_text(""), "");
}

TEST(KeptSpeechText, CountsCharactersNotBytes) {
  // Two bytes each in UTF-8: 400 characters are 800 bytes.
  EXPECT_EQ(kept_speech_text(repeat("س", 450)), repeat("س", 400));
  // Four bytes each.
  EXPECT_EQ(kept_speech_text(repeat("\U0001F600", 401)), repeat("\U0001F600", 400));
  // The cut never splits a character.
  std::string mixed = repeat("a", 399) + "سب";
  // The input is 401 characters in 403 bytes. The 400th character is the first two-byte letter, so
  // the result is 401 bytes long; a limit counted in bytes would have cut that letter in half.
  EXPECT_EQ(kept_speech_text(mixed), repeat("a", 399) + "س");
}

TEST(KeptSpeechText, KeepsLeadingSpaces) {
  std::string text = repeat(" ", 10) + repeat("b", 395);
  // Leading spaces use up the limit like other characters: of 405 characters, the 10 spaces and
  // 390 of the 395 letters stay.
  EXPECT_EQ(kept_speech_text(text), repeat(" ", 10) + repeat("b", 390));
}

TEST(KeptSpeechText, StrayBytesCountAsOneCharacterEach) {
  std::string stray = repeat("\xff", 401);
  EXPECT_EQ(kept_speech_text(stray).size(), 400u);
  // A lead byte without its continuation is one character, the next byte another.
  std::string broken = repeat("a", 398) + "\xd8" + "ab";
  // 398 letters, the lone lead byte and "a" make 400, so "b" is dropped. Were the lead byte to
  // swallow the "a", "b" would still fit. The byte and "ab" are separate literals because a and b
  // are hex digits and would be read as part of the escape.
  EXPECT_EQ(kept_speech_text(broken), repeat("a", 398) + "\xd8" + "a");
}

TEST(IsBlankText, UnicodeWhiteSpaceOnly) {
  struct Case {
    std::string text;
    bool blank;
  };
  const Case cases[] = {
      {"", true},
      {" \t\r\n\v\f", true},
      {"\u00a0\u3000\u2028\u2029\u202f\u205f\u1680\u2003\u0085", true},
      {"  a  ", false},
      {"-", false},
      {"\u200b", false},  // zero-width space is not white space
      {"\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_blank_text(c.text), c.blank) << c.text;
}

TEST(SpeechRate, Table) {
  struct Case {
    double rate;
    int expected;
  };
  // The result is the distance from 1.0 in percent, rounded and held between -90 and 100. Halves
  // go away from zero: 1.125 gives 12.5 and so 13, 0.875 gives -13. 7.0 would be 600 and stops at
  // 100.
  const Case cases[] = {
      {1.0, 0},    {0.5, -50},  {1.5, 50},   {1.25, 25},  {0.1, -90},   {0.0, -90},
      {-3.0, -90}, {0.05, -90}, {2.0, 100},  {7.0, 100},  {1.125, 13},  {0.875, -13},
      {0.994, -1}, {1.006, 1},  {1e300, 100}, {-1e300, -90},
  };
  for (const auto& c : cases) EXPECT_EQ(speech_rate(to_float32(c.rate)), c.expected) << c.rate;
}

TEST(SpeechRate, NotANumberGivesZero) {
  // NaN compares false with both limits, so clamping alone would not settle it; it gets 0, the
  // same as rate 1.0. The infinities end at the limits.
  EXPECT_EQ(speech_rate(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(speech_rate(std::numeric_limits<float>::infinity()), 100);
  EXPECT_EQ(speech_rate(-std::numeric_limits<float>::infinity()), -90);
}

TEST(ToFloat32, NearestFloat) {
  EXPECT_EQ(to_float32(0.1), 0.1f);
  EXPECT_EQ(to_float32(1.25), 1.25f);
  EXPECT_TRUE(std::isinf(to_float32(1e300)));
  EXPECT_LT(to_float32(-1e300), 0.0f);
}

TEST(SpeechLanguage, PartBeforeFirstSeparator) {
  struct Case {
    std::string lang, expected;
  };
  // Whichever of "-" and "_" comes first ends the language, so "zh_Hant-TW" gives "zh", and a
  // leading separator leaves an empty string.
  const Case cases[] = {
      {"fa-IR", "fa"}, {"fa_IR", "fa"}, {"fa", "fa"},     {"", ""},
      {"-fa", ""},     {"_fa", ""},     {"en-US-x", "en"}, {"zh_Hant-TW", "zh"},
  };
  for (const auto& c : cases) EXPECT_EQ(speech_language(c.lang), c.expected) << c.lang;
}

TEST(SpeakCommand, ArgumentVectors) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    std::optional<std::string> lang;
    float rate;
    V expected;
  };
  // A missing language leaves "-l" out, while an empty one still passes "-l" with an empty
  // argument.
  const Case cases[] = {
      {"hello", std::nullopt, 1.0f, V{"spd-say", "-r", "0", "--", "hello"}},
      {"hello", "fa-IR", 1.25f, V{"spd-say", "-r", "25", "-l", "fa", "--", "hello"}},
      {"hello", "", 0.0f, V{"spd-say", "-r", "-90", "-l", "", "--", "hello"}},
      // A text that looks like a switch stays a text.
      {"-C", std::nullopt, 1.0f, V{"spd-say", "-r", "0", "--", "-C"}},
      {"--wait", "en", 7.0f, V{"spd-say", "-r", "100", "-l", "en", "--", "--wait"}},
      // White space at the ends stays.
      {"  hi \n", std::nullopt, 1.0f, V{"spd-say", "-r", "0", "--", "  hi \n"}},
  };
  for (const auto& c : cases) EXPECT_EQ(speak_command(c.text, c.lang, c.rate), c.expected) << c.text;
}

TEST(CancelCommand, IsTheEnginesCancel) {
  EXPECT_EQ(cancel_command(), (std::vector<std::string>{"spd-say", "-C"}));
}

}  // namespace
}  // namespace speech

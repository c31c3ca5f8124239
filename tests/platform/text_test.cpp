#include <gtest/gtest.h>

#include "platform/text.h"

namespace {

struct LossyCase {
  std::string input;
  std::string expected;
};

class LossyTable : public ::testing::TestWithParam<LossyCase> {};

TEST_P(LossyTable, ReplacesEachIllFormedPart) {
  EXPECT_EQ(platform::utf8_lossy(GetParam().input), GetParam().expected);
}

const std::string R = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Cases, LossyTable,
    ::testing::Values(LossyCase{"plain", "plain"}, LossyCase{"\u062A\u0644\u06CC\u0648", "\u062A\u0644\u06CC\u0648"},
                      LossyCase{"a\xff" "b", "a" + R + "b"}, LossyCase{"\xe2\x82", R},
                      LossyCase{"\xe2\x82z", R + "z"}, LossyCase{"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
                      LossyCase{"\xed\xa0\x80", R + R + R}, LossyCase{"\xc0\xaf", R + R},
                      LossyCase{"\xf4\x90\x80\x80", R + R + R + R}, LossyCase{"\xc3\xa4", "\xc3\xa4"}));

struct DecodeCase {
  std::string input;
  char32_t code_point;
  std::size_t length;
  bool valid;
};

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, TakesOneCharacterOrItsIllFormedPart) {
  const auto& c = GetParam();
  platform::Utf8Char got = platform::decode_utf8(c.input);
  EXPECT_EQ(got.code_point, c.code_point);
  EXPECT_EQ(got.length, c.length);
  EXPECT_EQ(got.valid, c.valid);
  EXPECT_EQ(platform::is_valid_utf8(c.input), c.valid);  // what follows in a case is plain ASCII
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTable,
    ::testing::Values(DecodeCase{"a", U'a', 1, true}, DecodeCase{std::string("\0", 1), 0, 1, true},
                      DecodeCase{"\xd8\xa7x", 0x627, 2, true}, DecodeCase{"\xe2\x80\xa8", 0x2028, 3, true},
                      DecodeCase{"\xf0\x9f\x98\x80", 0x1F600, 4, true}, DecodeCase{"\xf4\x8f\xbf\xbf", 0x10FFFF, 4, true},
                      DecodeCase{"\xff", 0xFFFD, 1, false}, DecodeCase{"\x80", 0xFFFD, 1, false},
                      DecodeCase{"\xc0\xaf", 0xFFFD, 1, false}, DecodeCase{"\xe0\x80\x80", 0xFFFD, 1, false},
                      DecodeCase{"\xed\xa0\x80", 0xFFFD, 1, false}, DecodeCase{"\xf4\x90\x80\x80", 0xFFFD, 1, false},
                      DecodeCase{"\xe2\x82", 0xFFFD, 2, false}, DecodeCase{"\xe2\x82z", 0xFFFD, 2, false},
                      DecodeCase{"\xf0\x9f\x98", 0xFFFD, 3, false}, DecodeCase{"\xe2\x80\x28", 0xFFFD, 2, false}));

TEST(Utf8, ValidTextAndAppendedCodePoints) {
  EXPECT_TRUE(platform::is_valid_utf8(""));
  EXPECT_TRUE(platform::is_valid_utf8("plain \u062A\u0644\u06CC\u0648 \U0001F600"));
  EXPECT_FALSE(platform::is_valid_utf8("plain\xff"));
  EXPECT_FALSE(platform::is_valid_utf8("\xd8"));
  std::string out;
  for (char32_t cp : {U'a', U'\u00E4', U'\u2028', U'\U0001F600', U'\U0010FFFF'}) platform::append_utf8(out, cp);
  EXPECT_EQ(out, "a\xc3\xa4\xe2\x80\xa8\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf");
  EXPECT_TRUE(platform::is_valid_utf8(out));
}

TEST(Trim, DropsUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(platform::trim_unicode(" \t\r\n x y \n"), "x y");
  EXPECT_EQ(platform::trim_unicode("\u00a0\u3000[1]\u2028"), "[1]");
  EXPECT_EQ(platform::trim_unicode("  "), "");
  EXPECT_EQ(platform::trim_unicode("\u062A"), "\u062A");
  // Bytes that are no text are kept, also where a white space character would begin or end.
  EXPECT_EQ(platform::trim_unicode(" \xff "), "\xff");
  EXPECT_EQ(platform::trim_unicode("a \x80"), "a \x80");
  EXPECT_EQ(platform::trim_unicode("\xe2\x80\x28 "), "\xe2\x80\x28");
}

TEST(AsciiLower, LeavesOtherBytes) { EXPECT_EQ(platform::ascii_lower("SeTUP.MSI\u0130"), "setup.msi\u0130"); }

}  // namespace

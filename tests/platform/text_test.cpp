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
                      LossyCase{"\xf4\x90\x80\x80", R + R + R + R}));

TEST(Trim, DropsUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(platform::trim_unicode(" \t\r\n x y \n"), "x y");
  EXPECT_EQ(platform::trim_unicode("\u00a0\u3000[1]\u2028"), "[1]");
  EXPECT_EQ(platform::trim_unicode("  "), "");
  EXPECT_EQ(platform::trim_unicode("\u062A"), "\u062A");
}

TEST(AsciiLower, LeavesOtherBytes) { EXPECT_EQ(platform::ascii_lower("SeTUP.MSI\u0130"), "setup.msi\u0130"); }

}  // namespace

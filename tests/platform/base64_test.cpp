// The strict reading and the encoder; the lenient reading is tested with the chunk decoding.
#include <gtest/gtest.h>

#include <random>

#include "platform/base64.h"

namespace {

using platform::Base64Mode;
using platform::decode_base64;

std::optional<std::string> strict(std::string_view text) {
  auto bytes = decode_base64(text, Base64Mode::kStrict);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

struct StrictCase {
  std::string input;
  std::optional<std::string> decoded;  // nullopt: refused
};

class StrictTable : public ::testing::TestWithParam<StrictCase> {};

TEST_P(StrictTable, DecodesOrRefuses) { EXPECT_EQ(strict(GetParam().input), GetParam().decoded) << GetParam().input; }

INSTANTIATE_TEST_SUITE_P(
    Cases, StrictTable,
    ::testing::Values(StrictCase{"", ""}, StrictCase{"AQID", "\x01\x02\x03"}, StrictCase{"AQ==", "\x01"},
                      StrictCase{"AQI=", "\x01\x02"}, StrictCase{"QUJDREVGR0hJSktM", "ABCDEFGHIJKL"},
                      StrictCase{"QUJDREVGR0hJSktMTQ==", "ABCDEFGHIJKLM"}, StrictCase{"+/+/", "\xfb\xff\xbf"},
                      StrictCase{"AQI", std::nullopt}, StrictCase{"A===", std::nullopt},
                      StrictCase{"====", std::nullopt}, StrictCase{"AQ=A", std::nullopt},
                      StrictCase{"AQ==AQID", std::nullopt}, StrictCase{"AQ-_", std::nullopt},
                      StrictCase{"AQID\n", std::nullopt}, StrictCase{"AQ ID", std::nullopt},
                      StrictCase{std::string("AQ\0D", 4), std::nullopt}, StrictCase{"!!!***", std::nullopt},
                      StrictCase{"QUJDREVGR0hJSkt=TQ==", std::nullopt},
                      StrictCase{"QUJDREVG\xd8\xa7JSktM", std::nullopt}));

// Every length and every position of a bad digit, across the eight-digit steps of the core.
TEST(Base64, BothReadingsAgreeOnWhatThePageAPIWrites) {
  std::mt19937 rng(99);
  for (std::size_t length = 0; length < 200; ++length) {
    std::vector<std::uint8_t> bytes(length);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    std::string text = platform::encode_base64(bytes);
    EXPECT_EQ(decode_base64(text, Base64Mode::kStrict), bytes) << text;
    EXPECT_EQ(decode_base64(text, Base64Mode::kLenient), bytes) << text;
    for (std::size_t at = 0; at < text.size(); ++at) {
      std::string bad = text;
      bad[at] = '-';
      EXPECT_FALSE(decode_base64(bad, Base64Mode::kStrict)) << bad;
      // The lenient reading looks at nothing behind the first "=".
      if (at < text.find('=')) {
        EXPECT_FALSE(decode_base64(bad, Base64Mode::kLenient)) << bad;
      }
    }
  }
}

TEST(Base64, EncodesPadded) {
  auto encode = [](std::string_view s) {
    return platform::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  };
  EXPECT_EQ(encode(""), "");
  EXPECT_EQ(encode("A"), "QQ==");
  EXPECT_EQ(encode("AB"), "QUI=");
  EXPECT_EQ(encode("ABC"), "QUJD");
  EXPECT_EQ(encode("\xfb\xff\xbf"), "+/+/");
}

}  // namespace

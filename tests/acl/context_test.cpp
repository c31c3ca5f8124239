// The context's asset table and semantic versions.
#include "tether/context.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace {

std::string brotli(const std::string& in) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                    BROTLI_MODE_GENERIC, in.size(),
                                    reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(AssetTable, DecompressesStoredFiles) {
  static const std::string page = brotli("<!doctype html><html><body></body></html>");
  static const std::string empty = brotli("");
  tether::AssetTable assets;
  assets.add("/index.html", page);
  assets.add("/empty.txt", empty);
  EXPECT_EQ(assets.get("/index.html"), "<!doctype html><html><body></body></html>");
  EXPECT_EQ(assets.get("/empty.txt"), "");
  EXPECT_EQ(assets.keys(), (std::vector<std::string>{"/empty.txt", "/index.html"}));
  EXPECT_TRUE(assets.csp_hashes("/index.html").empty());
}

TEST(AssetTable, UnknownKeysYieldNothing) {
  static const std::string page = brotli("x");
  tether::AssetTable assets;
  assets.add("/index.html", page);
  for (const char* key : {"index.html", "/index.htm", "/INDEX.html", "/", "", "/index.html/"})
    EXPECT_FALSE(assets.get(key)) << key;
}

TEST(AssetTable, LargeFileSpanningManyOutputChunks) {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += std::to_string(i * 7919 % 1000003) + ",";
  static const std::string packed = brotli(big);
  tether::AssetTable assets;
  assets.add("/big", packed);
  EXPECT_EQ(assets.get("/big"), big);
}

TEST(AssetTable, DamagedStreamsYieldNothing) {
  static const std::string good = brotli(std::string(5000, 'a') + "tail");
  static const std::string truncated = good.substr(0, good.size() - 2);
  static const std::string trailing = good + "junk";
  static const std::string garbage = "\xff\xff\xff\xff\xff\xff";
  tether::AssetTable assets;
  assets.add("/truncated", truncated);
  assets.add("/trailing", trailing);
  assets.add("/garbage", garbage);
  EXPECT_FALSE(assets.get("/truncated"));
  EXPECT_FALSE(assets.get("/trailing"));
  EXPECT_FALSE(assets.get("/garbage"));
}

TEST(AssetTable, AddReplacesAKey) {
  static const std::string one = brotli("1"), two = brotli("2");
  tether::AssetTable assets;
  assets.add("/a", one);
  assets.add("/a", two);
  EXPECT_EQ(assets.get("/a"), "2");
  EXPECT_EQ(assets.keys().size(), 1u);
}

struct VersionCase {
  const char* text;
  bool valid;
  std::uint64_t major, minor, patch;
  const char* pre;
  const char* build;
};

TEST(SemVer, ParsesStrictly) {
  const VersionCase cases[] = {
      {"1.0.0", true, 1, 0, 0, "", ""},
      {"0.0.0", true, 0, 0, 0, "", ""},
      {"10.20.30", true, 10, 20, 30, "", ""},
      {"1.2.3-alpha.1", true, 1, 2, 3, "alpha.1", ""},
      {"1.2.3-x-y.0", true, 1, 2, 3, "x-y.0", ""},
      {"1.2.3+build.007", true, 1, 2, 3, "", "build.007"},
      {"1.2.3-rc.1+b-2", true, 1, 2, 3, "rc.1", "b-2"},
      {"18446744073709551615.0.0", true, 18446744073709551615ull, 0, 0, "", ""},
      {"18446744073709551616.0.0", false},
      {"1.0", false},
      {"1.0.0.10", false},
      {"01.0.0", false},
      {"1.00.0", false},
      {"1.0.0-", false},
      {"1.0.0-01", false},
      {"1.0.0-a..b", false},
      {"1.0.0+", false},
      {"1.0.0+a_b", false},
      {"v1.0.0", false},
      {" 1.0.0", false},
      {"1.0.0 ", false},
      {"1..0", false},
      {"", false},
      {"-1.0.0", false},
      {"1.0.x", false},
  };
  for (const auto& c : cases) {
    auto v = tether::SemVer::parse(c.text);
    ASSERT_EQ(v.has_value(), c.valid) << c.text;
    if (!v) continue;
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
    EXPECT_EQ(v->pre, c.pre) << c.text;
    EXPECT_EQ(v->build, c.build) << c.text;
  }
}

}  // namespace

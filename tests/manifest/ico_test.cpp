// Reading the default window icon out of icon files, and the committed bundle icons themselves.
#include "ico.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

void put(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

struct Bmp {
  std::uint32_t size = 2;
  std::uint32_t bits = 32;
  bool top_down = false;
  bool zero_alpha = false;
  std::uint32_t mask_row = 0;  // first mask row's first byte (1 bits: transparent)
};

// A BMP entry whose pixel (x, y), counted from the top, is B = x, G = y, R = 0x80, A = 0xc0.
std::string bmp(const Bmp& b) {
  std::string out;
  put(out, 40, 4);
  put(out, b.size, 4);
  put(out, b.top_down ? std::uint32_t(-std::int32_t(2 * b.size)) : 2 * b.size, 4);
  put(out, 1, 2);
  put(out, b.bits, 2);
  for (int i = 0; i < 6; ++i) put(out, 0, 4);
  for (std::uint32_t r = 0; r < b.size; ++r) {
    std::uint32_t y = b.top_down ? r : b.size - 1 - r;
    for (std::uint32_t x = 0; x < b.size; ++x) {
      out.push_back(char(x));
      out.push_back(char(y));
      out.push_back(char(0x80));
      out.push_back(char(b.zero_alpha ? 0 : 0xc0));
    }
  }
  const std::uint32_t stride = ((b.size + 31) / 32) * 4;
  for (std::uint32_t r = 0; r < b.size; ++r) {
    std::uint32_t y = b.top_down ? r : b.size - 1 - r;
    out.push_back(char(y == 0 ? b.mask_row : 0));
    out.append(stride - 1, '\0');
  }
  return out;
}

std::string ico(const std::vector<std::pair<std::uint32_t, std::string>>& entries) {
  std::string out;
  put(out, 0, 2);
  put(out, 1, 2);
  put(out, std::uint32_t(entries.size()), 2);
  std::uint32_t offset = 6 + 16 * std::uint32_t(entries.size());
  for (const auto& [size, data] : entries) {
    put(out, size == 256 ? 0 : size, 1);
    put(out, size == 256 ? 0 : size, 1);
    put(out, 0, 2);
    put(out, 1, 2);
    put(out, 32, 2);
    put(out, std::uint32_t(data.size()), 4);
    put(out, offset, 4);
    offset += std::uint32_t(data.size());
  }
  for (const auto& [size, data] : entries) out += data;
  return out;
}

std::vector<std::uint8_t> pixel(const std::vector<std::uint8_t>& rgba, std::uint32_t size,
                                std::uint32_t x, std::uint32_t y) {
  auto at = rgba.begin() + (y * size + x) * 4;
  return {at, at + 4};
}

TEST(IcoReader, FlipsRowsAndSwapsChannels) {
  for (bool top_down : {false, true}) {
    auto rgba =
        manifest::ico::bmp_entry_rgba(ico({{2, bmp({.size = 2, .top_down = top_down})}}), 2);
    ASSERT_TRUE(rgba) << rgba.error();
    ASSERT_EQ(rgba->size(), 16u);
    EXPECT_EQ(pixel(*rgba, 2, 0, 0), (std::vector<std::uint8_t>{0x80, 0, 0, 0xc0}));
    EXPECT_EQ(pixel(*rgba, 2, 1, 0), (std::vector<std::uint8_t>{0x80, 0, 1, 0xc0}));
    EXPECT_EQ(pixel(*rgba, 2, 0, 1), (std::vector<std::uint8_t>{0x80, 1, 0, 0xc0}));
  }
}

TEST(IcoReader, PicksTheEntryOfTheAskedSize) {
  auto file = ico({{2, bmp({.size = 2})}, {16, bmp({.size = 16})}, {256, bmp({.size = 256})}});
  auto sixteen = manifest::ico::bmp_entry_rgba(file, 16);
  ASSERT_TRUE(sixteen) << sixteen.error();
  EXPECT_EQ(sixteen->size(), 1024u);
  EXPECT_EQ(pixel(*sixteen, 16, 15, 3), (std::vector<std::uint8_t>{0x80, 3, 15, 0xc0}));
  auto large = manifest::ico::bmp_entry_rgba(file, 256);
  ASSERT_TRUE(large) << large.error();
  EXPECT_EQ(large->size(), 256u * 256 * 4);
}

TEST(IcoReader, MaskGivesAlphaWhenAlphaBytesAreAllZero) {
  // Mask byte 0x80: the top row's first pixel is transparent.
  auto rgba =
      manifest::ico::bmp_entry_rgba(ico({{2, bmp({.zero_alpha = true, .mask_row = 0x80})}}), 2);
  ASSERT_TRUE(rgba) << rgba.error();
  EXPECT_EQ((*rgba)[3], 0);
  EXPECT_EQ((*rgba)[7], 255);
  EXPECT_EQ((*rgba)[11], 255);
}

TEST(IcoReader, RealAlphaWinsOverTheMask) {
  auto rgba = manifest::ico::bmp_entry_rgba(ico({{2, bmp({.mask_row = 0xc0})}}), 2);
  ASSERT_TRUE(rgba) << rgba.error();
  EXPECT_EQ((*rgba)[3], 0xc0);
}

TEST(IcoReader, RejectsWhatItCannotRead) {
  const std::string png_entry = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0');
  std::string outside = ico({{2, bmp({})}});
  outside[6 + 12] = char(0xf0);  // entry offset far past the end
  std::string short_pixels = ico({{2, bmp({}).substr(0, 40 + 8)}});

  const std::pair<std::string, const char*> cases[] = {
      {"", "not an icon file"},
      {std::string("\0\0\2\0\1\0", 6), "not an icon file"},
      {std::string("\0\0\1\0\5\0", 6), "icon directory is truncated"},
      {ico({{32, bmp({.size = 32})}}), "no 2x2 entry in the icon"},
      {ico({{2, png_entry}}), "the icon's entry is a PNG image, not a BMP"},
      {ico({{2, bmp({.bits = 24})}}), "icon entry is 24-bit, not 32-bit"},
      {ico({{2, bmp({.size = 4})}}), "icon entry's header does not match its size"},
      {ico({{2, std::string(20, '\0')}}), "icon entry is truncated"},
      {outside, "icon entry lies outside the file"},
      {short_pixels, "icon entry's pixels are truncated"},
  };
  for (const auto& [file, text] : cases) {
    auto rgba = manifest::ico::bmp_entry_rgba(file, 2);
    ASSERT_FALSE(rgba) << text;
    EXPECT_EQ(rgba.error(), text);
  }
}

// ---------------------------------------------------------------------------------------------

std::string read(const std::string& name) {
  std::ifstream in(std::string(TELIV_ICONS_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::uint32_t be32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

TEST(BundleIcons, PngSizes) {
  const std::pair<const char*, std::uint32_t> files[] = {
      {"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}, {"icon.png", 512}};
  for (const auto& [name, size] : files) {
    std::string png = read(name);
    ASSERT_GE(png.size(), 33u) << name;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << name;
    EXPECT_EQ(png.substr(12, 4), "IHDR") << name;
    EXPECT_EQ(be32(png, 16), size) << name;
    EXPECT_EQ(be32(png, 20), size) << name;
    EXPECT_EQ(png[24], 8) << name;  // 8 bits per channel
    EXPECT_EQ(png[25], 6) << name;  // RGBA
  }
}

TEST(BundleIcons, IcoHoldsSixteenToOneHundredTwentyEightPixels) {
  std::string file = read("icon.ico");
  for (std::uint32_t size : {16u, 32u, 48u, 128u}) {
    auto rgba = manifest::ico::bmp_entry_rgba(file, size);
    ASSERT_TRUE(rgba) << size << ": " << rgba.error();
    EXPECT_EQ(rgba->size(), std::size_t(size) * size * 4);
  }
}

TEST(BundleIcons, SixteenPixelIconIsARoundedGreenSquare) {
  auto rgba = manifest::ico::bmp_entry_rgba(read("icon.ico"), 16);
  ASSERT_TRUE(rgba) << rgba.error();
  auto corner = pixel(*rgba, 16, 0, 0);
  EXPECT_LT(corner[3], 32);  // rounded off
  auto green = pixel(*rgba, 16, 2, 13);
  EXPECT_EQ(green[3], 255);
  EXPECT_NEAR(green[0], 0x2f, 8);
  EXPECT_NEAR(green[1], 0x8f, 8);
  EXPECT_NEAR(green[2], 0x5b, 8);
  auto glyph = pixel(*rgba, 16, 8, 8);
  EXPECT_GT(glyph[0], 200);
  EXPECT_GT(glyph[1], 200);
  EXPECT_GT(glyph[2], 200);
}

}  // namespace

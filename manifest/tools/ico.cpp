// The icon file holds a directory of entries; each entry's data is either a PNG stream or a
// BMP without its file header: a BITMAPINFOHEADER whose height counts the colour rows and the
// 1-bit transparency mask rows together, then the bottom-up BGRA rows, then the mask.
#include "ico.h"

#include <string>

namespace manifest::ico {

namespace {

using platform::error;

constexpr std::size_t kDirSize = 6;
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::uint32_t kBiRgb = 0;

// Reads `width` bytes, at most four, with the lowest first: 28 00 00 00 gives 40. There is no
// bounds check, so callers must make sure that `at + width` lies within `bytes`.
std::uint32_t le(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i)
    value |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

struct Entry {
  // Width and height are in pixels with the zero byte already turned into 256; `offset` counts
  // from the start of the file.
  std::uint32_t width, height, offset, length;
};

// Returns the first entry of the wanted size. Entries measure 1 to 256 pixels a side, so a `size`
// of 0 or above 256 finds nothing, which also keeps the later size products small.
platform::Result<Entry> find_entry(std::string_view ico, std::uint32_t size) {
  if (ico.size() < kDirSize || le(ico, 0, 2) != 0 || le(ico, 2, 2) != 1)
    return error("not an icon file");
  std::uint32_t count = le(ico, 4, 2);
  if (ico.size() < kDirSize + count * kEntrySize) return error("icon directory is truncated");
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t at = kDirSize + i * kEntrySize;
    // The file stores the length at byte 8 and the offset at byte 12, the reverse of the order in
    // Entry.
    Entry entry{le(ico, at, 1), le(ico, at + 1, 1), le(ico, at + 12, 4), le(ico, at + 8, 4)};
    // One byte cannot hold 256, so the format writes it as 0.
    if (entry.width == 0) entry.width = 256;
    if (entry.height == 0) entry.height = 256;
    if (entry.width != size || entry.height != size) continue;
    // Testing the offset first keeps the subtraction from wrapping, and no sum of two file values
    // can overflow.
    if (entry.offset > ico.size() || entry.length > ico.size() - entry.offset)
      return error("icon entry lies outside the file");
    return entry;
  }
  return error("no " + std::to_string(size) + "x" + std::to_string(size) + " entry in the icon");
}

// Old icons leave the alpha bytes zero and keep transparency in the mask only.
void apply_mask_if_no_alpha(std::vector<std::uint8_t>& rgba, std::string_view mask,
                            std::uint32_t size, bool bottom_up) {
  // One non-zero alpha byte is enough to keep the alpha channel as it is and ignore the mask.
  for (std::size_t i = 3; i < rgba.size(); i += 4)
    if (rgba[i] != 0) return;
  // Mask rows are padded to whole 32-bit words: 16 pixels take 4 bytes, 48 pixels take 8.
  const std::size_t stride = ((size + 31) / 32) * 4;
  for (std::uint32_t y = 0; y < size; ++y) {
    std::size_t row = bottom_up ? size - 1 - y : y;
    for (std::uint32_t x = 0; x < size; ++x) {
      // The leftmost pixel is the highest bit, so x = 10 is bit 5 of the row's second byte. A set
      // bit means transparent.
      bool transparent =
          (static_cast<unsigned char>(mask[row * stride + x / 8]) >> (7 - x % 8)) & 1;
      rgba[(std::size_t(y) * size + x) * 4 + 3] = transparent ? 0 : 255;
    }
  }
}

}  // namespace

platform::Result<std::vector<std::uint8_t>> bmp_entry_rgba(std::string_view ico, std::uint32_t size) {
  auto entry = find_entry(ico, size);
  if (!entry) return std::move(entry).take_error();
  std::string_view data = ico.substr(entry->offset, entry->length);

  if (data.size() >= 8 && data.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8))
    return error("the icon's entry is a PNG image, not a BMP");
  if (data.size() < kInfoHeaderSize) return error("icon entry is truncated");
  const std::uint32_t header_size = le(data, 0, 4);
  const auto width = static_cast<std::int32_t>(le(data, 4, 4));
  const auto height = static_cast<std::int32_t>(le(data, 8, 4));
  const std::uint32_t bits = le(data, 14, 2);
  const std::uint32_t compression = le(data, 16, 4);
  const std::uint32_t palette = le(data, 32, 4);
  if (header_size < kInfoHeaderSize || header_size > data.size())
    return error("icon entry has a bad header");
  if (bits != 32) return error("icon entry is " + std::to_string(bits) + "-bit, not 32-bit");
  if (compression != kBiRgb) return error("icon entry is not plain BGRA");
  const bool bottom_up = height > 0;
  // Widened before negating, because the lowest 32-bit value has no positive counterpart. A
  // negative height means that the rows run from top to bottom.
  const std::int64_t rows = bottom_up ? height : -std::int64_t(height);
  // Accepts the doubled height that counts the mask rows, and also a height that counts the colour
  // rows alone.
  if (width != std::int32_t(size) || (rows != 2 * std::int64_t(size) && rows != size))
    return error("icon entry's header does not match its size");

  // A colour table may follow the header even at 32 bits; its 4-byte entries are skipped.
  const std::size_t pixels_at = header_size + std::size_t(palette) * 4;
  const std::size_t colour_bytes = std::size_t(size) * size * 4;
  const std::size_t mask_bytes = ((size + 31) / 32) * 4 * std::size_t(size);
  if (pixels_at > data.size() || data.size() - pixels_at < colour_bytes)
    return error("icon entry's pixels are truncated");

  std::vector<std::uint8_t> rgba(colour_bytes);
  for (std::uint32_t y = 0; y < size; ++y) {
    // For a bottom-up image of 16 rows, output row 0 comes from stored row 15.
    std::size_t row = bottom_up ? size - 1 - y : y;
    for (std::uint32_t x = 0; x < size; ++x) {
      const char* bgra = data.data() + pixels_at + (row * size + x) * 4;
      std::uint8_t* out = &rgba[(std::size_t(y) * size + x) * 4];
      out[0] = static_cast<std::uint8_t>(bgra[2]);
      out[1] = static_cast<std::uint8_t>(bgra[1]);
      out[2] = static_cast<std::uint8_t>(bgra[0]);
      out[3] = static_cast<std::uint8_t>(bgra[3]);
    }
  }
  std::string_view mask = data.substr(pixels_at + colour_bytes);
  // A missing or short mask is not an error; the alpha bytes then stay as they were read.
  if (mask.size() >= mask_bytes) apply_mask_if_no_alpha(rgba, mask, size, bottom_up);
  return rgba;
}

}  // namespace manifest::ico

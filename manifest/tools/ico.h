// Reading one image out of a Windows icon (.ico) file.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace manifest::ico {

// The `size` x `size` image of an icon file, which must be stored as a 32-bit uncompressed BMP
// entry, as RGBA bytes with rows from top to bottom (size * size * 4 bytes).
platform::Result<std::vector<std::uint8_t>> bmp_entry_rgba(std::string_view ico, std::uint32_t size);

}  // namespace manifest::ico

// Two functions that the download commands apply to what a page sends: the base64 text of a
// chunk and the file name proposed for a download.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tether/result.h"

namespace transfer {

// Standard-alphabet base64. Tab, line feed, carriage return and space are skipped; the first
// "=" ends decoding (nothing behind it is looked at); any other byte answers "bad base64".
// Trailing bits that do not make a whole byte are dropped; padding is optional.
tether::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// The bare file name a download may be saved under: the last "/" or "\" component reduced to
// ASCII letters, digits, "-", "." and "_", dots trimmed from both ends, 1 to 128 bytes, ending
// (any case) in ".exe", ".msi", ".appimage" or ".deb". Otherwise "bad installer name" or
// "unsupported installer kind".
tether::Result<std::string> check_installer_name(std::string_view filename);

}  // namespace transfer

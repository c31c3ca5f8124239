// What the download commands apply to what a page sends: the base64 text of a chunk and the
// file name proposed for a download; and the name a file the web engine downloads is saved as.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace transfer {

// Standard-alphabet base64. Tab, line feed, carriage return and space are skipped; the first
// "=" ends decoding (nothing behind it is looked at); any other byte answers "bad base64".
// Trailing bits that do not make a whole byte are dropped; padding is optional.
platform::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// The longest name, in bytes, a downloaded file is saved under.
inline constexpr std::size_t kMaxFileName = 128;

// The last "/" or "\" component of `filename` reduced to ASCII letters, digits, "-", "." and
// "_" (everything else dropped), dots trimmed from both ends; empty when nothing is left. It
// can only name a file inside the folder it is joined to.
std::string clean_file_name(std::string_view filename);

// The bare file name a streamed download may be saved under: clean_file_name, 1 to 128 bytes,
// ending (any case) in ".exe", ".msi", ".appimage" or ".deb". Otherwise "bad installer name" or
// "unsupported installer kind".
platform::Result<std::string> check_installer_name(std::string_view filename);

// The name a file the web engine downloads is saved under, for any kind of file: the name the
// page suggested as clean_file_name gives it, "download" when nothing is left, and a name over
// 128 bytes cut from the front so that its ending stays (dots the cut leaves in front dropped).
std::string download_file_name(std::string_view suggested);

}  // namespace transfer

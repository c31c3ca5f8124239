// Standard-alphabet base64 ("A"-"Z", "a"-"z", "0"-"9", "+", "/"), in the two readings the shell
// meets: the framework's own byte payloads, which the page API writes padded and nothing else,
// and the download chunks a page sends, which are read leniently.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class Base64Mode {
  // Groups of four digits, the last one closed by "=" or "==" when short. Anything else (a
  // wrong length, white space, other characters, data after padding) is refused.
  kStrict,
  // Tab, line feed, carriage return and space are skipped; the first "=" ends decoding (nothing
  // behind it is looked at); any other byte is refused. Trailing bits that do not make a whole
  // byte are dropped; padding is optional.
  kLenient,
};

// The bytes of `text` read in `mode`; none when it is refused.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, Base64Mode mode);

// The padded base64 of `bytes`.
std::string encode_base64(std::span<const std::uint8_t> bytes);

}  // namespace platform

// Strict standard-alphabet base64, as the page API writes a byte array.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tether {

// The bytes of `text`: groups of four digits, the last one closed by "=" or "==" when short.
// Anything else (a wrong length, whitespace, other characters, data after padding) is none.
std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);

// Standard-alphabet base64 of `bytes`, padded.
std::string encode_base64(const std::vector<std::uint8_t>& bytes);

}  // namespace tether

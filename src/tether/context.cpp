// The parts of the compiled-in context that hold logic: the asset table and version parsing.
#include "tether/context.h"

#include <brotli/decode.h>

#include <charconv>
#include <memory>

namespace tether {

// ---------------------------------------------------------------------------------------------
// Assets

namespace {

// Decodes one complete Brotli stream; truncated, corrupt or trailing data answers nothing.
std::optional<std::string> brotli_decompress(std::string_view packed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::string out;
  std::size_t avail_in = packed.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(packed.data());
  std::uint8_t chunk[16384];
  for (;;) {
    std::size_t avail_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    BrotliDecoderResult result = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in,
                                                               &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - avail_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (avail_in != 0) return std::nullopt;
      return out;
    }
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
  }
}

}  // namespace

void AssetTable::add(std::string key, std::string_view brotli_bytes) {
  files_.insert_or_assign(std::move(key), brotli_bytes);
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  auto file = files_.find(key);
  if (file == files_.end()) return std::nullopt;
  return brotli_decompress(file->second);
}

std::vector<std::string> AssetTable::keys() const {
  std::vector<std::string> keys;
  keys.reserve(files_.size());
  for (const auto& [key, bytes] : files_) keys.push_back(key);
  return keys;
}

std::vector<std::string> AssetTable::csp_hashes(std::string_view) const { return {}; }

// ---------------------------------------------------------------------------------------------
// Semantic versions

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool all_digits(std::string_view text) {
  for (char c : text)
    if (!is_digit(c)) return false;
  return true;
}

// A numeric part: digits only, no leading zero unless it is "0", and within 64 bits.
std::optional<std::uint64_t> numeric_part(std::string_view text) {
  if (text.empty() || !all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; in a pre-release, numeric
// identifiers carry no leading zero.
bool valid_identifiers(std::string_view text, bool pre_release) {
  if (text.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty()) return false;
    for (char c : part)
      if (!is_identifier_char(c)) return false;
    if (pre_release && all_digits(part) && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer version;
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre = std::string(text.substr(dash + 1));
    if (!valid_identifiers(version.pre, true)) return std::nullopt;
    text = text.substr(0, dash);
  }

  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t dot = text.find('.');
    bool last = i == 2;
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    auto value = numeric_part(text.substr(0, dot));
    if (!value) return std::nullopt;
    *parts[i] = *value;
    text = last ? std::string_view{} : text.substr(dot + 1);
  }
  return version;
}

}  // namespace tether

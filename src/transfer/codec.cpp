#include "transfer/codec.h"

#include "platform/base64.h"
#include "platform/text.h"

namespace transfer {

namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

platform::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  auto bytes = platform::decode_base64(text, platform::Base64Mode::kLenient);
  if (!bytes) return platform::error("bad base64");
  return std::move(*bytes);
}

std::string clean_file_name(std::string_view filename) {
  std::size_t cut = filename.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? filename : filename.substr(cut + 1);

  std::string name;
  for (char c : last) {
    if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_') name.push_back(c);
  }
  std::size_t first = name.find_first_not_of('.');
  if (first == std::string::npos) return {};
  return name.substr(first, name.find_last_not_of('.') - first + 1);
}

platform::Result<std::string> check_installer_name(std::string_view filename) {
  std::string name = clean_file_name(filename);
  if (name.empty() || name.size() > kMaxFileName) return platform::error("bad installer name");

  std::string lower = platform::ascii_lower(name);
  for (std::string_view suffix : {".exe", ".msi", ".appimage", ".deb"}) {
    if (lower.ends_with(suffix)) return name;
  }
  return platform::error("unsupported installer kind");
}

std::string download_file_name(std::string_view suggested) {
  std::string name = clean_file_name(suggested);
  if (name.size() > kMaxFileName) {
    // The ending tells what kind of file it is; the cut may not leave a hidden file's name.
    name.erase(0, name.size() - kMaxFileName);
    name.erase(0, name.find_first_not_of('.'));
  }
  return name.empty() ? std::string("download") : name;
}

}  // namespace transfer

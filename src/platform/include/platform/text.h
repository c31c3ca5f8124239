// Text functions for what child processes print and for paths answered to pages.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `bytes` as UTF-8 with every invalid sequence (each maximal ill-formed part) replaced by
// U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Valid UTF-8 `text` without white space (Unicode White_Space) at either end.
std::string_view trim_unicode(std::string_view text);

// ASCII letters lower-cased, every other byte kept.
std::string ascii_lower(std::string_view text);

}  // namespace platform

// Small text helpers shared by the sign-in code.
#pragma once

#include <string_view>

namespace shared_signin {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` without the Unicode White_Space characters at both ends (line feed, carriage return,
// tab, blank, no-break space, the ideographic space and the others of that property). Bytes that
// are not well-formed UTF-8 count as text, never as white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace shared_signin

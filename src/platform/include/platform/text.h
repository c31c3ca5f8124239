// UTF-8 and the text functions for what child processes print and for paths answered to pages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// One character at the start of a UTF-8 text.
struct Utf8Char {
  char32_t code_point;  // U+FFFD when not valid
  std::size_t length;   // bytes taken: the sequence, or its maximal ill-formed part (at least 1)
  bool valid;           // a well-formed sequence (no overlong form, surrogate or value past U+10FFFF)
};

// The character at the start of `text`, which is not empty. An ill-formed part is as long as
// the Encoding Standard's decoder takes it to be, which replaces each such part by one U+FFFD.
Utf8Char decode_utf8(std::string_view text);

// The bytes of the character at the start of `text` (not empty) when a byte that starts no valid
// sequence counts as a character of its own: the sequence's length, or 1.
std::size_t utf8_character_length(std::string_view text);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// `bytes` as UTF-8 with every invalid sequence (each maximal ill-formed part) replaced by
// U+FFFD, as a browser reads such bytes.
std::string utf8_lossy(std::string_view bytes);

// Appends `code_point` (at most U+10FFFF) to `out` in UTF-8.
void append_utf8(std::string& out, char32_t code_point);

// The Unicode White_Space property.
bool is_white_space(char32_t code_point);

// `text` without white space (Unicode White_Space) at either end; bytes that are no valid UTF-8
// are no white space.
std::string_view trim_unicode(std::string_view text);

// ASCII letters lower-cased, every other byte kept.
std::string ascii_lower(std::string_view text);

}  // namespace platform

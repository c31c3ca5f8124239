// Text handed to the system as C strings (program arguments, environment entries, file names)
// ends at its first NUL: text holding one would reach the system cut short, meaning something
// else than what was asked. Such text is refused before anything is started or written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

bool holds_nul(std::string_view text);
bool any_holds_nul(const std::vector<std::string>& texts);

// "<what> holds a NUL character", the refusal of such a text.
std::string nul_refusal(std::string_view what);

}  // namespace platform

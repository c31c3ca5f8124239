// A fatal error: an operation whose failure the shell does not handle.
#pragma once

#include <string>

namespace commands {

// Writes `message` to standard error and ends the process at once, without clean-up.
[[noreturn]] void fatal(const std::string& message);

}  // namespace commands

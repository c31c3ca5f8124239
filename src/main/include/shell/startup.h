// The shell's entry point and what start-up decides.
#pragma once

#include <string>

namespace shell {

// Carries the process from its first step to its end; never returns.
[[noreturn]] void run_shell(int argc, char** argv);

// The window title in the user's interface language.
std::string shell_title();

}  // namespace shell

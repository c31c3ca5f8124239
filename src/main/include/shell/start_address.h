// The start address the command line may give.
#pragma once

#include <string>
#include <vector>

namespace shell {

// The first argument after the program's name, exactly as typed, when it is valid UTF-8 and an
// https address on the panel address's host; otherwise the panel address.
std::string choose_start_address(const std::vector<std::string>& args, const std::string& panel);

}  // namespace shell

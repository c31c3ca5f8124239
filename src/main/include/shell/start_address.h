// What the command line asks of start-up.
#pragma once

#include <string>
#include <vector>

namespace shell {

enum class CliMode { None, SigninState, Signout };

// "--teliv-signin-state" wins over "--teliv-signout"; each switch matches a whole argument,
// exactly, anywhere in the list (the program's name included).
CliMode cli_mode(const std::vector<std::string>& args);

// The first argument after the program's name, exactly as typed, when it is an https address on
// the panel address's host; otherwise the panel address.
std::string choose_start_address(const std::vector<std::string>& args, const std::string& panel);

}  // namespace shell

#include "shell/dispatch.h"
#include "shell/setup.h"

namespace shell {
void add_signin_commands(CommandTable&) {}
std::string start_signin(const std::string& start_address) { return start_address; }
void start_signed_out_watch(tether::App&, const tether::Window&, const std::string&) {}
}  // namespace shell

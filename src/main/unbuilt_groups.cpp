#include "shell/dispatch.h"
#include "shell/setup.h"

namespace shell {
void add_signin_commands(CommandTable&) {}
void add_transfer_commands(CommandTable&) {}
void add_remote_commands(CommandTable&) {}
void register_download_slots(tether::App&) {}
std::string start_signin(const std::string& start_address) { return start_address; }
void start_signed_out_watch(tether::App&, const tether::Window&, const std::string&) {}
}  // namespace shell

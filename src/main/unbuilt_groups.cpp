#include "shell/dispatch.h"
#include "shell/setup.h"

namespace shell {
void add_transfer_commands(CommandTable&) {}
void add_remote_commands(CommandTable&) {}
void register_download_slots(tether::App&) {}
}  // namespace shell

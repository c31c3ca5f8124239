// The window commands: further windows, a second instance on an address, window control.
#pragma once

#include "commands/command.h"

namespace shell {

void add_window_commands(CommandTable& table);

}  // namespace shell

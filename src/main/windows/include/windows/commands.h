// The window commands: further windows, a second instance on an address, window control.
#pragma once

#include "commands/command.h"

namespace windows {

void add_commands(commands::CommandTable& table);

}  // namespace windows

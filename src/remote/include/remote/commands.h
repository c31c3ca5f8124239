// The remote-desktop engine commands.
#pragma once

#include "commands/command.h"

namespace shell {

void add_remote_commands(CommandTable& table);

}  // namespace shell

// The remote-desktop engine commands.
#pragma once

#include "commands/command.h"

namespace remote {

void add_commands(commands::CommandTable& table);

}  // namespace remote

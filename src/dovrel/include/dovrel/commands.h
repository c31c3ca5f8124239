// The Dovrel installer bridge's commands: its download slot, install, installed list, launch.
#pragma once

#include "commands/command.h"

namespace shell {

void add_dovrel_commands(CommandTable& table);

}  // namespace shell

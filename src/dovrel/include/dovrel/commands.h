// The Dovrel installer bridge's commands: its download slot, install, installed list, launch.
#pragma once

#include "commands/command.h"

namespace dovrel {

void add_commands(commands::CommandTable& table);

}  // namespace dovrel

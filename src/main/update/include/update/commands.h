// The self-update's commands: teliv_update_begin, teliv_update_chunk, teliv_update_install.
#pragma once

#include "commands/command.h"

namespace update {

void add_commands(commands::CommandTable& table);

}  // namespace update

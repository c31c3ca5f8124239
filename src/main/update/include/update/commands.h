// The self-update's commands: teliv_update_begin, teliv_update_chunk, teliv_update_install.
#pragma once

#include "commands/command.h"

namespace shell {

void add_update_commands(CommandTable& table);

}  // namespace shell

// The page-state commands by which the platform's own page tells the shell about its state.
#pragma once

#include "commands/command.h"

namespace shell {

void add_page_state_commands(CommandTable& table);

}  // namespace shell

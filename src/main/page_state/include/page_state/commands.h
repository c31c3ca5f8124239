// The page-state commands by which the platform's own page tells the shell about its state.
#pragma once

#include "commands/command.h"

namespace page_state {

void add_commands(commands::CommandTable& table);

}  // namespace page_state

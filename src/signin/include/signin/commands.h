// The sign-in commands of the platform's page.
#pragma once

#include "commands/command.h"

namespace signin {

void add_commands(commands::CommandTable& table);

}  // namespace signin

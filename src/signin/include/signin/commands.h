// The sign-in commands of the platform's page.
#pragma once

#include "commands/command.h"

namespace shell {

void add_signin_commands(CommandTable& table);

}  // namespace shell

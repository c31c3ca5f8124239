// The command dispatch: the one place where a page's command call enters the shell.
#pragma once

#include "commands/command.h"
#include "tether/app.h"

namespace shell {

// Every command group's entries, in one table.
const commands::CommandTable& command_table();

// Takes the request when its name is one of the shell's commands (compared byte for byte):
// sync bodies run here, async ones as a detached task on the runtime. False for any other name.
// A body that throws is answered "command failed: " and the exception's text.
bool dispatch_command(tether::App& app, tether::Request request);
// The same over `table`.
bool dispatch_command(tether::App& app, tether::Request request,
                      const commands::CommandTable& table);

}  // namespace shell

#include "shell/dispatch.h"

#include "dovrel/commands.h"
#include "page_state/commands.h"
#include "remote/commands.h"
#include "signin/commands.h"
#include "speech/commands.h"
#include "update/commands.h"
#include "windows/commands.h"

namespace shell {

const commands::CommandTable& command_table() {
  static const commands::CommandTable table = [] {
    commands::CommandTable t;
    page_state::add_commands(t);
    speech::add_commands(t);
    windows::add_commands(t);
    signin::add_commands(t);
    update::add_commands(t);
    dovrel::add_commands(t);
    remote::add_commands(t);
    return t;
  }();
  return table;
}

namespace {

// Every command body runs inside this: a fault (an exception) answers its call with the
// exception's text instead of unwinding into the event loop or a worker. A coroutine body's
// faults after its start are answered by its task (tether::Task).
template <class Body>
void answering_faults(const tether::Reply& reply, Body&& body) {
  try {
    body();
  } catch (...) {
    reply.reject_failure(std::current_exception());
  }
}

// Moves the call into a task of its own on the runtime; nobody waits for it.
void spawn_command_task(tether::App& app, const commands::TaskBody& task,
                        tether::Request request) {
  request.access.clear();
  app.spawn([&app, task, request = std::move(request)]() mutable {
    const tether::Reply reply = request.reply;
    answering_faults(reply, [&] { task(app, std::move(request)); });
  });
}

}  // namespace

bool dispatch_command(tether::App& app, tether::Request request,
                      const commands::CommandTable& table) {
  auto it = table.find(std::string_view(request.command));
  if (it == table.end()) return false;
  const commands::Command& command = it->second;
  if (command.form == commands::Form::Sync)
    answering_faults(request.reply, [&] { command.body(app, request); });
  else
    spawn_command_task(app, command.task, std::move(request));
  return true;
}

bool dispatch_command(tether::App& app, tether::Request request) {
  return dispatch_command(app, std::move(request), command_table());
}

}  // namespace shell

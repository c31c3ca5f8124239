// The command dispatch: the one place where a page's command call enters the shell.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "shell/args.h"
#include "tether/app.h"
#include "tether/task.h"

namespace shell {

enum class Form { Sync, Async };

// A command body answers through the request's reply, exactly once. A sync body runs inside
// the dispatch; an async one owns its request and runs as a task of its own: a coroutine
// (tether::Task) whenever it has blocking work, so no worker thread waits for that work.
using Body = std::function<void(tether::App&, tether::Request&)>;
using TaskBody = std::function<void(tether::App&, tether::Request)>;

struct Command {
  Form form;
  Body body;      // Form::Sync
  TaskBody task;  // Form::Async
};

inline Command async_command(TaskBody task) { return {Form::Async, {}, std::move(task)}; }

using CommandTable = std::map<std::string, Command, std::less<>>;

// Wraps a body that answers with a value or an error text.
template <class F>
Body answering(F fn) {
  return [fn](tether::App& app, tether::Request& request) { request.reply.answer(fn(app, request)); };
}

// The same for an async body that has no blocking work.
template <class F>
TaskBody answering_task(F fn) {
  return [fn](tether::App& app, tether::Request request) { request.reply.answer(fn(app, request)); };
}

// Runs `call` on the blocking pool and answers with its result once it ends; a call that throws
// answers "task failed: ..." instead of taking the shell down.
template <class F>
tether::Task answer_blocking(tether::App& app, tether::Request request, F call) {
  // By reference: what the call holds (a password, say) is not copied again.
  auto work = app.run_blocking(std::ref(call));
  try {
    auto result = co_await work;
    request.reply.answer(std::move(result));
  } catch (const std::exception& e) {
    request.reply.reject(std::string("task failed: ") + e.what());
  } catch (...) {
    request.reply.reject("task failed");
  }
}

// Each group of commands adds its entries.
void add_page_state_commands(CommandTable& table);
void add_speech_commands(CommandTable& table);
void add_window_commands(CommandTable& table);
void add_signin_commands(CommandTable& table);
void add_transfer_commands(CommandTable& table);
void add_remote_commands(CommandTable& table);

const CommandTable& command_table();

// Takes the request when its name is one of the shell's commands (compared byte for byte):
// sync bodies run here, async ones as a detached task on the runtime. False for any other name.
bool dispatch_command(tether::App& app, tether::Request request);

}  // namespace shell

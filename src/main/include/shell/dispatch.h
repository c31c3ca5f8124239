// The command dispatch: the one place where a page's command call enters the shell.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "shell/args.h"
#include "tether/app.h"

namespace shell {

enum class Form { Sync, Async };

// A command body answers through the request's reply, exactly once.
using Body = std::function<void(tether::App&, tether::Request&)>;

struct Command {
  Form form;
  Body body;
};

using CommandTable = std::map<std::string, Command, std::less<>>;

// Wraps a body that answers with a value or an error text.
template <class F>
Body answering(F fn) {
  return [fn](tether::App& app, tether::Request& request) { request.reply.answer(fn(app, request)); };
}

// Runs `call` on the blocking pool and answers with its result; a call that throws answers
// "task failed: ..." instead of taking the shell down.
template <class F>
void answer_blocking(tether::App& app, tether::Request& request, F call) {
  try {
    request.reply.answer(app.blocking(std::move(call)));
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

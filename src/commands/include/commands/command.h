// The command table's types and the helpers by which a command body answers.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "tether/app.h"
#include "tether/task.h"

namespace commands {

enum class Form { Sync, Async };

// A command body answers through the request's reply, exactly once. A sync body runs inside
// the dispatch; an async one owns its request and runs as a task of its own: a coroutine
// (tether::Task) whenever it has blocking work, so no worker thread waits for that work. A body
// that throws is answered by the dispatch (or, for a coroutine, by its task) with
// "command failed: " and the exception's text.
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

// Runs `call` on the blocking pool and answers with its result once it ends. A call that throws
// is a fault of the body, which its task answers.
template <class F>
tether::Task answer_blocking(tether::App& app, tether::Request request, F call) {
  // By reference: what the call holds (a password, say) is not copied again.
  auto work = app.run_blocking(std::ref(call));
  auto result = co_await work;
  request.reply.answer(std::move(result));
}

}  // namespace commands

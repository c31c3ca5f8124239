// A detached task of the asynchronous runtime, written as a C++20 coroutine: it starts at once
// on the calling thread, and each `co_await` of blocking work (App::run_blocking) lets that
// thread go until the work has ended. Nobody awaits the task itself; it ends on its own.
#pragma once

#include <coroutine>
#include <exception>
#include <optional>

#include "tether/request.h"

namespace tether {

class App;

// Reports a fault that ended a task with no call to answer: one line on standard error.
void report_task_failure(std::exception_ptr failure) noexcept;

class Task {
 public:
  struct promise_type {
    promise_type() = default;
    // The task of a command body, (App&, Request, ...): a fault that ends it answers the call.
    template <class... Rest>
    promise_type(App&, const Request& request, const Rest&...) : reply(request.reply) {}

    Task get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    // The first answer wins: a body that answered before its fault keeps its answer.
    void unhandled_exception() noexcept {
      if (reply)
        reply->reject_failure(std::current_exception());
      else
        report_task_failure(std::current_exception());
    }

    std::optional<Reply> reply;
  };
};

}  // namespace tether

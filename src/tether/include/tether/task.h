// A detached task of the asynchronous runtime, written as a C++20 coroutine: it starts at once
// on the calling thread, and each `co_await` of blocking work (App::run_blocking) lets that
// thread go until the work has ended. Nobody awaits the task itself; it ends on its own.
#pragma once

#include <coroutine>

namespace tether {

class Task {
 public:
  struct promise_type {
    Task get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    // The task's frame, and with it the reply it holds, is freed; a reply left unanswered then
    // rejects the page's call, so an escaped exception never leaves a page waiting.
    void unhandled_exception() noexcept {}
  };
};

}  // namespace tether

// The application: builder, event loop, windows, managed state, the command channel, events to
// pages and the asynchronous runtime.
#pragma once

#include <cstdint>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "tether/context.h"
#include "tether/request.h"
#include "tether/result.h"
#include "tether/task.h"
#include "tether/window.h"

namespace tether {

class App;
struct EngineDownloads;

// Blocking work for a task, from App::run_blocking: holds the work and, once it ran, its value
// or exception. Awaited only as a named value (`auto work = app.run_blocking(fn); co_await
// work;`): GCC 12 destroys a temporary awaited inside a larger expression twice, so awaiting a
// temporary call does not compile, and what `co_await` makes of a named one is a trivially
// destructible reference to it.
template <class F>
class BlockingCall {
 public:
  using Value = std::invoke_result_t<F&>;

  class Awaiter {
   public:
    explicit Awaiter(BlockingCall& call) : call_(&call) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> task) { call_->start(task); }
    Value await_resume() { return call_->outcome(); }

   private:
    BlockingCall* call_;
  };
  static_assert(std::is_trivially_destructible_v<Awaiter>);

  BlockingCall(App& app, F work) : app_(app), work_(std::move(work)) {}
  BlockingCall(const BlockingCall&) = delete;
  BlockingCall& operator=(const BlockingCall&) = delete;

  Awaiter operator co_await() & { return Awaiter(*this); }
  Awaiter operator co_await() && = delete;

 private:
  void start(std::coroutine_handle<> task);
  void run() noexcept {
    try {
      if constexpr (std::is_void_v<Value>)
        work_();
      else
        value_.emplace(work_());
    } catch (...) {
      error_ = std::current_exception();
    }
  }
  Value outcome() {
    if (error_) std::rethrow_exception(error_);
    if constexpr (!std::is_void_v<Value>) return std::move(*value_);
  }

  App& app_;
  F work_;
  std::optional<std::conditional_t<std::is_void_v<Value>, bool, Value>> value_;
  std::exception_ptr error_;
};

// Answers true when it took the request; false leaves the framework to answer
// "Command {} not found".
using CommandHandler = std::function<bool(Request)>;
using SetupHook = std::function<Result<void>(App&)>;

class App {
 public:
  struct Impl;
  explicit App(std::unique_ptr<Impl> impl);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppContext& context() const;

  // Creates a window; from any thread. Fails for a label already in use.
  Result<Window> create_window(WindowConfig config);
  std::optional<Window> window(std::string_view label) const;
  std::vector<Window> windows() const;

  // Managed state, looked up by type. manage() keeps an existing value and answers false.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return manage_erased(typeid(T), std::static_pointer_cast<void>(std::move(value)));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_erased(typeid(T)));
  }

  // Sends an event to every page that listens for it.
  void emit(std::string_view event, const Json& payload);
  // The same with the payload already written as JSON text, for payloads whose key order
  // matters (Json keeps its keys sorted).
  void emit_text(std::string_view event, const std::string& payload_json);

  // Ends the event loop with `code`; from any thread.
  void exit(int code);

  // Queues `fn` for the main loop, also when called there: it runs after the caller has
  // returned, in the order of the posts. Fails once the event loop has ended; a function still
  // queued when it ends is dropped unrun. A function that throws is reported on standard error
  // and the loop goes on.
  Result<void> post(std::function<void()> fn);
  // Runs `fn` on the main thread and waits for it (at once when already there). Fails with
  // "event loop is not running" when the loop has ended or ends before `fn` ran, so a worker
  // never waits for ever; an exception from `fn` comes back as the error, with its text.
  Result<void> run_on_main(const std::function<void()>& fn);
  bool on_main_thread() const;

  // A detached task on the asynchronous runtime's workers.
  void spawn(std::function<void()> task);
  // Blocking work for a task: `auto work = app.run_blocking(fn); co_await work;` runs `fn` on
  // the blocking pool and resumes the task on a worker with its value (or rethrows what it
  // threw). No thread waits for the work meanwhile.
  template <class F>
  BlockingCall<F> run_blocking(F fn) {
    return BlockingCall<F>(*this, std::move(fn));
  }
  // Runs `work` on the blocking pool, then resumes `task` on a worker. Until then the workers
  // count the suspended task as pending work, so joining them waits for it.
  void resume_after_blocking(std::function<void()> work, std::coroutine_handle<> task);

  // Runs the event loop on the calling thread until exit() or the last window closes.
  int run();

  // The layer's own state; not for application code.
  Impl* internals() const { return impl_.get(); }

 private:
  bool manage_erased(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> state_erased(std::type_index type) const;

  std::unique_ptr<Impl> impl_;
};

// The application currently running, for code that has no handle (null before build()).
App* current_app();

template <class F>
void BlockingCall<F>::start(std::coroutine_handle<> task) {
  // The frame that holds this call stays until the task resumes; nothing here touches it after
  // the hand-over, as the task may already run on another thread.
  app_.resume_after_blocking([this] { run(); }, task);
}

class Builder {
 public:
  Builder() = default;
  Builder& handler(CommandHandler handler);
  Builder& setup(SetupHook hook);
  // How the files the web engine downloads by itself are saved (tether/engine_downloads.h);
  // without it they are cancelled.
  Builder& engine_downloads(EngineDownloads config);
  // Initialises the toolkit and the runtime; the setup hook runs once the loop is ready.
  Result<std::unique_ptr<App>> build(AppContext context);

 private:
  CommandHandler handler_;
  SetupHook setup_;
  std::shared_ptr<const EngineDownloads> engine_downloads_;
};

}  // namespace tether

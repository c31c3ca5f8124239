// Running a blocking GLib-based call with a time limit.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace shared_signin::detail {

template <class T>
struct BoundedState {
  std::mutex mutex;
  std::condition_variable done_cv;
  std::optional<T> result;
  GCancellable* cancellable = g_cancellable_new();
  ~BoundedState() { g_object_unref(cancellable); }
};

// Runs `work` on a thread of its own, with a fresh GLib main context as that thread's default so
// that nothing it sets up attaches to the caller's event loop. Waits at most `limit`; past it the
// call is cancelled and left to end on its own (it owns everything it uses), and the answer is
// none. A thread that cannot be started is none as well.
template <class T>
std::optional<T> run_bounded(std::chrono::milliseconds limit,
                             std::function<T(GCancellable*)> work) {
  auto state = std::make_shared<BoundedState<T>>();
  try {
    std::thread([state, work = std::move(work)] {
      GMainContext* context = g_main_context_new();
      g_main_context_push_thread_default(context);
      T value = work(state->cancellable);
      // Objects that were dropped leave clean-ups queued on this context; run them so that
      // nothing is left behind with the context.
      while (g_main_context_iteration(context, FALSE)) {
      }
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
      std::lock_guard lock(state->mutex);
      state->result.emplace(std::move(value));
      state->done_cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::unique_lock lock(state->mutex);
  if (state->done_cv.wait_for(lock, limit, [&] { return state->result.has_value(); })) {
    return std::move(state->result);
  }
  g_cancellable_cancel(state->cancellable);
  return std::nullopt;
}

}  // namespace shared_signin::detail

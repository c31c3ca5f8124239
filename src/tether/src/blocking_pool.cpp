#include "blocking_pool.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace tether {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : max_threads_(max_threads ? max_threads : 1), keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() { join(); }

std::size_t BlockingPool::threads() const {
  std::lock_guard lock(mutex_);
  return running_.size();
}

void BlockingPool::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  // Every queued job beyond the idle threads gets a thread of its own while the bound allows.
  if (jobs_.size() > idle_ && running_.size() < max_threads_)
    start_thread_locked();
  else
    wake_.notify_one();
}

void BlockingPool::start_thread_locked() {
  try {
    // Registered under the lock that serve() takes first, so a thread always finds itself.
    std::thread thread(&BlockingPool::serve, this);
    const auto id = thread.get_id();
    running_.emplace(id, std::move(thread));
  } catch (const std::system_error& e) {
    // The threads already running take the job; with none, it could never run.
    if (!running_.empty()) return;
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    std::fflush(stderr);
    std::abort();
  }
}

void BlockingPool::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!jobs_.empty()) {
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // what the job holds goes before the lock is taken again
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    const bool woken = wake_.wait_for(lock, keep_alive_, [&] { return !jobs_.empty() || stopping_; });
    --idle_;
    if (!woken) break;  // idle for too long
  }
  leave_locked(lock);
}

void BlockingPool::leave_locked(std::unique_lock<std::mutex>& lock) {
  auto self = running_.find(std::this_thread::get_id());
  std::thread previous = std::exchange(last_ended_, std::move(self->second));
  running_.erase(self);
  ended_.notify_all();
  lock.unlock();
  // The previous thread has left the lock for good and is at most returning.
  if (previous.joinable()) previous.join();
}

void BlockingPool::join() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  ended_.wait(lock, [&] { return running_.empty(); });
  std::thread last = std::move(last_ended_);
  stopping_ = false;  // a later post starts threads again
  lock.unlock();
  if (last.joinable()) last.join();
}

}  // namespace tether

// The runtime's pool for blocking work (processes, network, credential store). It starts a
// thread whenever a job finds no idle one, up to a large bound, and lets a thread go after it
// has been idle for a while, so slow jobs never queue behind each other and an idle
// application keeps no threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace tether {

class BlockingPool {
 public:
  BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues `job`; it runs on an idle thread, a new one, or (at the bound) the next one free.
  void post(std::function<void()> job);
  // Runs every queued job, then ends every thread and waits for them.
  void join();

  std::size_t threads() const;

 private:
  void serve();
  void start_thread_locked();
  void leave_locked(std::unique_lock<std::mutex>& lock);

  const std::size_t max_threads_;
  const std::chrono::milliseconds keep_alive_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;   // a job was queued, or the pool is ending
  std::condition_variable ended_;  // a thread ended
  std::deque<std::function<void()>> jobs_;
  std::map<std::thread::id, std::thread> running_;
  // The thread that ended last; the next one to end (or join()) joins it, so ended threads
  // never pile up unjoined.
  std::thread last_ended_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace tether

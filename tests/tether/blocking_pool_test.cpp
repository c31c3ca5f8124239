/*
 * Tests how the blocking pool grows to its bound, queues beyond it, lets idle threads go and
 * finishes its queue on join. Most tests post jobs that stop inside a Gate, so the test can look
 * at the pool while a known number of jobs is running, then open the gate and wait for them to
 * leave. The waits have no time limit, so a pool that starts too few threads hangs the test
 * instead of failing a check.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "blocking_pool.h"

namespace {

using namespace std::chrono_literals;
using tether::BlockingPool;

// Jobs that report their start and then wait until the test opens the gate.
class Gate {
 public:
  void enter() {
    std::unique_lock lock(mutex_);
    ++entered_;
    threads_.insert(std::this_thread::get_id());
    changed_.notify_all();
    // Waiting releases the mutex, which lets further jobs enter. The gate stays open once opened,
    // so a job that arrives later passes straight through.
    changed_.wait(lock, [&] { return open_; });
    ++left_;
    changed_.notify_all();
  }
  void wait_entered(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_ >= count; });
  }
  void wait_left(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return left_ >= count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }
  std::size_t distinct_threads() {
    std::lock_guard lock(mutex_);
    return threads_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0, left_ = 0;
  bool open_ = false;
  std::set<std::thread::id> threads_;
};

TEST(BlockingPool, EveryWaitingJobGetsAThreadOfItsOwn) {
  // 300 jobs that only end together: a pool that did not grow to 300 threads never gets there.
  constexpr int kJobs = 300;
  BlockingPool pool(512, 10s);
  Gate gate;
  for (int i = 0; i < kJobs; ++i) pool.post([&] { gate.enter(); });
  gate.wait_entered(kJobs);
  EXPECT_EQ(gate.distinct_threads(), std::size_t(kJobs));
  EXPECT_EQ(pool.threads(), std::size_t(kJobs));
  gate.open();
  // The gate is declared after the pool and so destroyed before it; the jobs must have left by
  // then.
  gate.wait_left(kJobs);
}

TEST(BlockingPool, AtTheBoundJobsQueueForTheNextFreeThread) {
  BlockingPool pool(3, 10s);
  Gate gate;
  std::atomic<int> done{0};
  for (int i = 0; i < 5; ++i) pool.post([&] { gate.enter(); ++done; });
  gate.wait_entered(3);
  EXPECT_EQ(pool.threads(), 3u);
  // The other two are queued, not started: nothing entered beyond the bound.
  pool.post([] {});  // queued behind them as well
  EXPECT_EQ(gate.entered(), 3);
  gate.open();
  gate.wait_left(5);
  // A job counts as having left the gate before it reaches ++done, so wait_left(5) is not enough
  // for the check below; join waits for the whole job.
  pool.join();
  EXPECT_EQ(done.load(), 5);
  EXPECT_EQ(pool.threads(), 0u);
}

TEST(BlockingPool, IdleThreadsGoAndNewJobsStartThreadsAgain) {
  // The idle time of 1 ms lets the thread count fall to zero quickly; the second round then has to
  // start new threads.
  BlockingPool pool(512, 1ms);
  Gate gate;
  for (int i = 0; i < 8; ++i) pool.post([&] { gate.enter(); });
  gate.wait_entered(8);
  gate.open();
  gate.wait_left(8);
  while (pool.threads() != 0) std::this_thread::sleep_for(1ms);

  std::atomic<int> ran{0};
  Gate again;
  for (int i = 0; i < 4; ++i) pool.post([&] { again.enter(); ++ran; });
  again.wait_entered(4);
  again.open();
  pool.join();
  EXPECT_EQ(ran.load(), 4);
}

TEST(BlockingPool, JoinRunsWhatIsQueuedFirst) {
  std::atomic<int> ran{0};
  {
    // The inner scope ends the pool with most of the 100 jobs possibly still queued behind two
    // threads, so its destructor has to run them. The counter lives outside and outlasts the pool.
    BlockingPool pool(2, 10s);
    for (int i = 0; i < 100; ++i) pool.post([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 100);
}

}  // namespace

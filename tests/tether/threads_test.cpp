// The framework's thread contract under a real event loop: posts run after their caller, a
// worker's wait for the main thread ends also when the loop does, faults come back as errors.
// Needs a display; tests/e2e/test_framework_units.py runs each test in a process of its own, as
// an application runs its loop once.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"

namespace {

using tether::App;
using tether::Result;

// Steps as the threads of a test took them, in order.
class Steps {
 public:
  void add(std::string step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
  }
  std::vector<std::string> taken() const {
    std::lock_guard lock(mutex_);
    return steps_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> steps_;
};

std::string outcome_text(const Result<void>& outcome) {
  return outcome.ok() ? std::string("ok") : "error: " + outcome.error();
}

class MainLoopTest : public ::testing::Test {
 protected:
  // Builds the application and runs its loop, with `setup` as its setup step, until it ends.
  void run(std::function<void(App&)> setup) {
    tether::Builder builder;
    builder.setup([setup](App& app) -> Result<void> {
      setup(app);
      return {};
    });
    auto built = builder.build(tether::AppContext{});
    ASSERT_TRUE(built.ok()) << built.error();
    app_ = std::move(built.value());
    app_->run();
  }

  // Waits on the main thread until `count` functions wait in the main loop's queue.
  static void wait_until_queued(App& app, std::size_t count) {
    auto& impl = *app.internals();
    for (;;) {
      {
        std::lock_guard lock(impl.queue_mutex);
        if (impl.queued.size() >= count) return;
      }
      std::this_thread::yield();
    }
  }

  std::unique_ptr<App> app_;
  Steps steps_;
};

TEST_F(MainLoopTest, APostFromTheMainThreadRunsAfterItsCallerHasReturned) {
  run([&](App& app) {
    steps_.add("before");
    EXPECT_TRUE(app.post([&] {
                     steps_.add("posted");
                     // What a posted function posts waits for the next turn as well.
                     (void)app.post([&] {
                       steps_.add("posted by the posted");
                       app.exit(0);
                     });
                     steps_.add("posted, returning");
                   })
                    .ok());
    steps_.add("after");
  });
  EXPECT_EQ(steps_.taken(), (std::vector<std::string>{"before", "after", "posted", "posted, returning",
                                                       "posted by the posted"}));
}

TEST_F(MainLoopTest, AWorkerWaitingForTheMainThreadIsReleasedOnceTheLoopHasEnded) {
  std::promise<void> release;
  std::optional<Result<void>> outcome;
  bool ran = false;
  std::thread worker;
  run([&](App& app) {
    worker = std::thread([&, go = release.get_future()]() mutable {
      go.wait();
      outcome = app.run_on_main([&] { ran = true; });
    });
    app.exit(0);
  });
  // The worker asks only now that the loop has ended.
  release.set_value();
  worker.join();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome_text(*outcome), "error: event loop is not running");
  EXPECT_FALSE(ran);
  EXPECT_EQ(outcome_text(app_->post([] {})), "error: event loop is not running");
}

TEST_F(MainLoopTest, AWorkerWhoseFunctionTheLoopNeverRanIsReleasedWhenTheLoopEnds) {
  std::optional<Result<void>> outcome;
  bool ran = false;
  std::thread worker;
  run([&](App& app) {
    worker = std::thread([&] { outcome = app.run_on_main([&] { ran = true; }); });
    // The worker's function is queued; the loop ends before its next turn.
    wait_until_queued(app, 1);
    app.exit(0);
  });
  worker.join();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome_text(*outcome), "error: event loop is not running");
  EXPECT_FALSE(ran);
}

TEST_F(MainLoopTest, AFaultInRunOnMainsFunctionIsTheCallersError) {
  const std::vector<std::pair<std::function<void()>, std::string>> faults = {
      {[] { throw std::runtime_error("the disk is gone"); }, "error: the disk is gone"},
      {[] { throw 42; }, "error: the main thread's work failed"},
      {[] {}, "ok"},
  };
  std::vector<std::string> on_main, from_worker;
  std::thread worker;
  run([&](App& app) {
    for (const auto& [fault, expected] : faults) on_main.push_back(outcome_text(app.run_on_main(fault)));
    worker = std::thread([&] {
      for (const auto& [fault, expected] : faults)
        from_worker.push_back(outcome_text(app.run_on_main(fault)));
      app.exit(0);
    });
  });
  worker.join();
  std::vector<std::string> expected;
  for (const auto& fault : faults) expected.push_back(fault.second);
  EXPECT_EQ(on_main, expected);
  EXPECT_EQ(from_worker, expected);
}

TEST_F(MainLoopTest, APostedFunctionThatThrowsIsReportedAndTheLoopGoesOn) {
  testing::internal::CaptureStderr();
  run([&](App& app) {
    (void)app.post([] { throw std::runtime_error("bad state"); });
    (void)app.post([] { throw 7; });
    (void)app.post([&] {
      steps_.add("next");
      app.exit(0);
    });
  });
  std::istringstream err(testing::internal::GetCapturedStderr());
  std::vector<std::string> reported;
  for (std::string line; std::getline(err, line);)
    if (line.rfind("tether: ", 0) == 0) reported.push_back(line);
  EXPECT_EQ(reported, (std::vector<std::string>{
                          "tether: a function queued for the main loop failed: bad state",
                          "tether: a function queued for the main loop failed"}));
  EXPECT_EQ(steps_.taken(), std::vector<std::string>{"next"});
}

}  // namespace

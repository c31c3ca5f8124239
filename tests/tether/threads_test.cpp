// The framework's thread contract under a real event loop: posts run after their caller, a
// worker's wait for the main thread ends also when the loop does, faults come back as errors,
// and the engine's clearing of website data answers through its callback. Needs a display;
// tests/e2e/test_framework_units.py runs each test in a process of its own, as an application
// runs its loop once.
#include <gtest/gtest.h>
#include <libsoup/soup.h>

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

// The value's type has a destructor of its own, which the sanitizers watch.
tether::Task length_of_blocking_text(App& app, bool wanted, std::promise<std::size_t>* length) {
  auto work = app.run_blocking([] { return std::string(100, 'x'); });
  length->set_value(wanted ? (co_await work).size() : 0);
}

TEST_F(MainLoopTest, ANamedBlockingCallIsAwaitedInsideAConditional) {
  std::promise<std::size_t> length;
  std::shared_future<std::size_t> measured = length.get_future().share();
  std::thread waiter;
  run([&](App& app) {
    app.spawn([&] { length_of_blocking_text(app, true, &length); });
    waiter = std::thread([&] {
      measured.wait();
      app.exit(0);
    });
  });
  waiter.join();
  EXPECT_EQ(measured.get(), 100u);
}

// ---- clearing website data ---------------------------------------------------------------------

constexpr const char* kCookieSite = "http://cookies.example/";

WebKitCookieManager* cookie_manager(const tether::Window& window) {
  WebKitCookieManager* manager = nullptr;
  EXPECT_TRUE(window
                  .with_native([&](GtkWindow*, WebKitWebView* view) {
                    manager = webkit_website_data_manager_get_cookie_manager(
                        webkit_web_view_get_website_data_manager(view));
                  })
                  .ok());
  return manager;
}

// The engine's asynchronous cookie calls, with a continuation for each.
void add_cookie(WebKitCookieManager* manager, std::function<void()> then) {
  SoupCookie* cookie = soup_cookie_new("sid", "1", "cookies.example", "/", 3600);
  webkit_cookie_manager_add_cookie(
      manager, cookie, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> then(static_cast<std::function<void()>*>(data));
        EXPECT_TRUE(webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr));
        (*then)();
      },
      new std::function<void()>(std::move(then)));
  soup_cookie_free(cookie);
}

void count_cookies(WebKitCookieManager* manager, std::function<void(int)> then) {
  webkit_cookie_manager_get_cookies(
      manager, kCookieSite, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(int)>> then(static_cast<std::function<void(int)>*>(data));
        GList* cookies = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
        const int count = int(g_list_length(cookies));
        g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        (*then)(count);
      },
      new std::function<void(int)>(std::move(then)));
}

tether::Window blank_window(App& app) {
  tether::WindowConfig config;
  config.label = "main";
  config.url = "about:blank";
  config.visible = false;
  auto window = app.create_window(config);
  EXPECT_TRUE(window.ok()) << window.error();
  return window.ok() ? window.value() : tether::Window();
}

TEST_F(MainLoopTest, ClearingWebsiteDataAnswersOnceTheEngineHasFinished) {
  run([&](App& app) {
    auto window = blank_window(app);
    auto* manager = cookie_manager(window);
    add_cookie(manager, [&, window, manager] {
      count_cookies(manager, [&, window, manager](int before) {
        steps_.add("cookies before: " + std::to_string(before));
        // Queued ahead of the clearing: a loop run inside the call would run it there.
        (void)app.post([&] { steps_.add("queued before the clearing"); });
        window.clear_browsing_data([&, manager](Result<void> outcome) {
          steps_.add("cleared: " + outcome_text(outcome) + (app.on_main_thread() ? " on the main thread" : ""));
          count_cookies(manager, [&](int after) {
            steps_.add("cookies after: " + std::to_string(after));
            app.exit(0);
          });
        });
        steps_.add("returned");
      });
    });
  });
  EXPECT_EQ(steps_.taken(),
            (std::vector<std::string>{"cookies before: 1", "returned", "queued before the clearing",
                                      "cleared: ok on the main thread", "cookies after: 0"}));
}

// Whether the engine was asked before the loop ended (its callback then never comes), or the
// clearing had not even started.
class UnfinishedClearingTest : public MainLoopTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UnfinishedClearingTest, IsAnsweredWhenTheLoopEnds) {
  const bool engine_asked = GetParam();
  std::vector<std::string> answers;
  std::size_t owed = 0;
  auto done = [&](Result<void> outcome) {
    answers.push_back(outcome_text(outcome) + (app_->on_main_thread() ? " on the main thread" : ""));
  };
  run([&](App& app) {
    blank_window(app).clear_browsing_data(done);
    if (!engine_asked) {
      app.exit(0);
      return;
    }
    // Runs in the clearing's turn, right after it asked the engine.
    (void)app.post([&] {
      owed = app.internals()->owed.size();
      app.exit(0);
    });
  });
  EXPECT_EQ(owed, engine_asked ? 1u : 0u);
  EXPECT_EQ(answers, std::vector<std::string>{"error: event loop is not running on the main thread"});
}

INSTANTIATE_TEST_SUITE_P(EngineAsked, UnfinishedClearingTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "EngineAsked" : "NotStarted"; });

}  // namespace

// The dispatch's one guard: a body of any form that throws is answered with the exception's text,
// through the real dispatch and the framework's runtime, over a table of bodies that fail. Needs
// a display to build the application; tests/e2e/test_framework_units.py runs it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "internal.h"
#include "shell/dispatch.h"
#include "transfer/slots.h"

namespace {

using commands::async_command;
using commands::Command;
using commands::CommandTable;
using commands::Form;
using tether::App;
using tether::Json;
using tether::Request;

// The answers the calls got, by call.
class Answers {
 public:
  // Makes a reply whose text is parsed and filed under call. Answers are appended, not
  // overwritten, so a second answer to one call shows up in count(). The callback keeps a pointer
  // to this object, which must therefore outlive the replies it made.
  tether::Reply reply_for(const std::string& call) {
    return tether::Reply(tether::detail::make_reply_state([this, call](std::string text) {
      std::lock_guard lock(mutex_);
      answers_[call].push_back(Json::parse(text));
      arrived_.notify_all();
    }));
  }
  // The call's one answer, once it has come.
  Json wait(const std::string& call) {
    std::unique_lock lock(mutex_);
    // The predicate also covers an answer that arrived before the wait began. There is no time
    // limit, so a call without an answer holds the test here.
    arrived_.wait(lock, [&] { return answers_.count(call); });
    return answers_[call].front();
  }
  std::size_t count(const std::string& call) {
    std::lock_guard lock(mutex_);
    return answers_.count(call) ? answers_[call].size() : 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<std::string, std::vector<Json>> answers_;
};

tether::Task throws_at_its_start(App&, Request) {
  throw std::runtime_error("the coroutine broke at its start");
  // Never reached, but its presence makes the function a coroutine; without it the exception would
  // leave a plain function call.
  co_return;
}

// The throw follows the co_await, so it can come after the call that started the coroutine has
// returned, where no handler around that call would see it.
tether::Task throws_after_blocking_work(App& app, Request) {
  auto work = app.run_blocking([] { return 1; });
  co_await work;
  throw std::runtime_error("the coroutine broke after its blocking work");
}

// The reply is already used when the exception comes, so the fault must not produce a second
// answer.
tether::Task answers_then_throws(App& app, Request request) {
  auto work = app.run_blocking([] { return 1; });
  co_await work;
  request.reply.resolve("the first answer");
  throw std::runtime_error("too late");
}

const CommandTable& failing_bodies() {
  static const CommandTable table = [] {
    CommandTable t;
    t.emplace("sync_throws", Command{Form::Sync, [](App&, Request&) { throw std::runtime_error("the sync body broke"); }});
    // An int carries no what(), so the expected answer is the bare "command failed" without a text
    // after it.
    t.emplace("sync_throws_no_exception", Command{Form::Sync, [](App&, Request&) { throw 7; }});
    t.emplace("task_throws", async_command([](App&, Request) { throw std::runtime_error("the task broke"); }));
    t.emplace("coroutine_throws_at_start", async_command(throws_at_its_start));
    t.emplace("coroutine_throws_after_blocking_work", async_command(throws_after_blocking_work));
    t.emplace("blocking_work_throws", async_command([](App& app, Request request) {
                commands::answer_blocking(app, std::move(request), []() -> platform::Result<Json> {
                  throw std::runtime_error("the blocking work broke");
                });
              }));
    t.emplace("answers_then_throws", async_command(answers_then_throws));
    // The exception is thrown while locked() is running the work, which is what leaves the slot
    // poisoned for the next call.
    t.emplace("slot_work_throws", Command{Form::Sync, commands::answering([](App& app, Request&) {
                return app.state<transfer::UpdateSlot>()->locked([](transfer::Download&) -> platform::Result<Json> {
                  throw std::runtime_error("the disk is gone");
                });
              })});
    return t;
  }();
  return table;
}

// One application serves the whole suite, while each test gets its own fixture object and so its
// own empty answers_. State kept in the application, such as a poisoned slot, carries over to
// later tests.
class DispatchFaultTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto built = tether::Builder().build(tether::AppContext{});
    ASSERT_TRUE(built.ok()) << built.error();
    // Ownership passes to the raw static pointer; TearDownTestSuite() deletes it.
    app_ = std::move(built.value()).release();
    app_->manage(std::make_shared<transfer::UpdateSlot>());
  }
  static void TearDownTestSuite() { delete app_; }

  // Dispatches `command` as the call `call`; answers its answer.
  Json call(const std::string& command, const std::string& call) {
    Request request;
    request.command = command;
    request.reply = answers_.reply_for(call);
    // True means that the name was found in the table, whatever its body does afterwards.
    EXPECT_TRUE(shell::dispatch_command(*app_, std::move(request), failing_bodies())) << command;
    return answers_.wait(call);
  }

  static App* app_;
  Answers answers_;
};

App* DispatchFaultTest::app_ = nullptr;

TEST_F(DispatchFaultTest, EveryFormOfBodyAnswersItsFault) {
  const std::pair<const char*, Json> cases[] = {
      {"sync_throws", {{"err", "command failed: the sync body broke"}}},
      {"sync_throws_no_exception", {{"err", "command failed"}}},
      {"task_throws", {{"err", "command failed: the task broke"}}},
      {"coroutine_throws_at_start", {{"err", "command failed: the coroutine broke at its start"}}},
      {"coroutine_throws_after_blocking_work", {{"err", "command failed: the coroutine broke after its blocking work"}}},
      {"blocking_work_throws", {{"err", "command failed: the blocking work broke"}}},
      {"answers_then_throws", {{"ok", "the first answer"}}},
  };
  for (const auto& [command, answer] : cases) EXPECT_EQ(call(command, command), answer) << command;
  // Counted in a second loop, after every call has been answered, which gives a late second answer
  // to an earlier call time to arrive.
  for (const auto& [command, answer] : cases) EXPECT_EQ(answers_.count(command), 1u) << command;
}

// The order matters: the first call reports the exception itself, the second finds the slot
// poisoned and is turned away before its work runs, or it would repeat the first text.
TEST_F(DispatchFaultTest, AFaultInASlotsLockedWorkPoisonsTheSlot) {
  EXPECT_EQ(call("slot_work_throws", "first"), (Json{{"err", "command failed: the disk is gone"}}));
  EXPECT_EQ(call("slot_work_throws", "second"), (Json{{"err", "state poisoned"}}));
  EXPECT_TRUE(app_->state<transfer::UpdateSlot>()->poisoned());
}

TEST_F(DispatchFaultTest, ANameOfNoCommandIsLeftToTheFramework) {
  Request request;
  // The trailing space makes this a different name. Names are matched exactly, without trimming,
  // and false tells the caller that the dispatch did not take the request.
  request.command = "sync_throws ";
  EXPECT_FALSE(shell::dispatch_command(*app_, std::move(request), failing_bodies()));
}

}  // namespace

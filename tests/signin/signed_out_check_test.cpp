// The last handled signed-out mark and the signed-out-elsewhere check over a web view of ours.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "signin/last_signed_out.h"
#include "signin/signed_out_check.h"
#include "support/scratch.h"

using signin::last_signed_out_at;
using signin_test::TempDir;

namespace {

const std::string kPanel = "https://app.teliv.com/app/vantoris?standalone=1&sv=1.0.0.10";

// Records what the check asked of it. A clearing stays under way until finish_clear().
struct FakeView {
  std::vector<std::string> calls;
  bool alive = true;
  std::function<void()> clearing;

  signin::WatchedView view() {
    return {[this](std::function<void()> then) {
              calls.push_back("clear");
              clearing = std::move(then);
            },
            [this](const std::string& address) {
              calls.push_back("navigate " + address);
              return alive;
            },
            [this] {
              calls.push_back("address");
              return alive;
            }};
  }

  void finish_clear() {
    ASSERT_TRUE(clearing) << "no clearing under way";
    calls.push_back("cleared");
    std::exchange(clearing, nullptr)();
  }
};

class SignedOutCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { last_signed_out_at = 0; }
  void TearDown() override { last_signed_out_at = 0; }

  void write_mark(const std::string& text) { signin_test::write_file(dir_ / "signed-out-at", text); }

  // Starts one check; the log line it wrote, if any, goes to `log`. Its answer goes to answer_.
  void start(const std::string& start = kPanel, std::string* log = nullptr) {
    answer_.reset();
    testing::internal::CaptureStderr();
    signin::check_signed_out_elsewhere(view_.view(), start, dir_.path(),
                                       [this](bool answers) { answer_ = answers; });
    const std::string err = testing::internal::GetCapturedStderr();
    if (log) *log = err;
  }

  // Runs one check to its end, finishing a clearing it started.
  bool check(const std::string& start_address = kPanel, std::string* log = nullptr) {
    start(start_address, log);
    if (view_.clearing) view_.finish_clear();
    EXPECT_TRUE(answer_.has_value()) << "the check did not answer";
    return answer_.value_or(false);
  }

  TempDir dir_;
  FakeView view_;
  std::optional<bool> answer_;
};

TEST(LastSignedOutTest, OnlyANewerMarkIsTaken) {
  last_signed_out_at = 0;
  struct Step {
    std::int64_t mark;
    bool taken;
    std::int64_t after;
  };
  for (const Step& s : {Step{0, false, 0}, Step{-5, false, 0}, Step{10, true, 10}, Step{10, false, 10},
                        Step{9, false, 10}, Step{11, true, 11}, Step{INT64_MAX, true, INT64_MAX}}) {
    EXPECT_EQ(signin::take_newer_mark(s.mark), s.taken) << s.mark;
    EXPECT_EQ(last_signed_out_at.load(), s.after) << s.mark;
  }
  last_signed_out_at = 0;
}

TEST(LastSignedOutTest, ConcurrentChecksTakeAMarkOnce) {
  last_signed_out_at = 0;
  for (int round = 1; round <= 50; ++round) {
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&] { taken += signin::take_newer_mark(round * 1000) ? 1 : 0; });
    for (auto& t : threads) t.join();
    ASSERT_EQ(taken.load(), 1) << round;
  }
  last_signed_out_at = 0;
}

TEST_F(SignedOutCheckTest, NoMarkOnlyAsksForTheAddress) {
  EXPECT_TRUE(check());
  EXPECT_EQ(view_.calls, std::vector<std::string>{"address"});
  EXPECT_EQ(last_signed_out_at.load(), 0);
}

TEST_F(SignedOutCheckTest, ANewerMarkClearsThenNavigatesOnce) {
  write_mark("1700000000000\n");
  std::string log;
  start(kPanel, &log);
  EXPECT_EQ(log, "[teliv-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall\n");
  EXPECT_EQ(last_signed_out_at.load(), 1700000000000);
  // Nothing more until the clearing has finished.
  EXPECT_EQ(view_.calls, std::vector<std::string>{"clear"});
  EXPECT_FALSE(answer_.has_value());
  view_.finish_clear();
  EXPECT_EQ(view_.calls, (std::vector<std::string>{"clear", "cleared", "navigate " + kPanel}));
  EXPECT_EQ(answer_, true);

  // The same mark is not handled again.
  view_.calls.clear();
  EXPECT_TRUE(check(kPanel, &log));
  EXPECT_EQ(log, "");
  EXPECT_EQ(view_.calls, std::vector<std::string>{"address"});

  // A later one is.
  write_mark("1700000000001");
  view_.calls.clear();
  EXPECT_TRUE(check());
  EXPECT_EQ(view_.calls, (std::vector<std::string>{"clear", "cleared", "navigate " + kPanel}));
}

TEST_F(SignedOutCheckTest, AnOlderOrEqualMarkDoesNothing) {
  for (const char* text : {"100", "99", "-3", "garbage", ""}) {
    last_signed_out_at = 100;
    write_mark(text);
    view_.calls.clear();
    EXPECT_TRUE(check()) << text;
    EXPECT_EQ(view_.calls, std::vector<std::string>{"address"}) << text;
    EXPECT_EQ(last_signed_out_at.load(), 100) << text;
  }
}

TEST_F(SignedOutCheckTest, ADeletedMarkReadsZero) {
  write_mark("500");
  EXPECT_TRUE(check());
  std::filesystem::remove(dir_ / "signed-out-at");
  view_.calls.clear();
  EXPECT_TRUE(check());
  EXPECT_EQ(view_.calls, std::vector<std::string>{"address"});
  EXPECT_EQ(last_signed_out_at.load(), 500);
}

TEST_F(SignedOutCheckTest, TheStartAddressIsNavigatedInItsParsedForm) {
  write_mark("7");
  EXPECT_TRUE(check("https://APP.teliv.com/app/x"));
  EXPECT_EQ(view_.calls, (std::vector<std::string>{"clear", "cleared", "navigate https://app.teliv.com/app/x"}));
}

TEST_F(SignedOutCheckTest, AStartAddressThatDoesNotParseStillClears) {
  write_mark("7");
  EXPECT_TRUE(check("not an address"));
  EXPECT_EQ(view_.calls, (std::vector<std::string>{"clear", "cleared", "address"}));
}

TEST_F(SignedOutCheckTest, AGoneViewEndsTheWatch) {
  view_.alive = false;
  EXPECT_FALSE(check());
  write_mark("7");
  view_.calls.clear();
  EXPECT_FALSE(check());
  EXPECT_EQ(view_.calls, (std::vector<std::string>{"clear", "cleared", "navigate " + kPanel}));
}

TEST(CheckEveryTest, RunsUntilTheCheckAnswersFalse) {
  int calls = 0;
  signin::check_every(std::chrono::milliseconds(1), [&] { return ++calls < 5; });
  EXPECT_EQ(calls, 5);
}

TEST(CheckEveryTest, TheWatchPeriodIsOnePointFiveSeconds) {
  EXPECT_EQ(signin::kWatchPeriod, std::chrono::milliseconds(1500));
}

}  // namespace

// The device lock within one process and across real processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "shared_signin/folder.h"
#include "support/child.h"
#include "support/scratch.h"

using namespace shared_signin;
using namespace std::chrono_literals;
using signin_test::Child;
using signin_test::TempDir;

namespace {

// Exercises DeviceLock and the rules for its folder, first inside this process and then between
// real processes. The in-process tests call DeviceLock::acquire directly and sort the outcome with
// held and timed_out. The others start the worker program whose path the build supplies here, and
// judge it by its output, exit code and the files it leaves. What the contenders share is the
// folder itself: device.lock, the take-over guard beside it and the worker's own files. Staleness
// goes by file age, so tests backdate files with age instead of sleeping, after the last write to
// the file.
const std::string kWorker = SIGNIN_LOCK_WORKER;

// Sets the modification time of `path` (the link itself for a symbolic link) to now + offset.
void age(const std::filesystem::path& path, std::chrono::nanoseconds offset) {
  // A negative offset lies in the past: -21s gives a file that is 21 s old by the wall clock.
  const auto when = std::chrono::system_clock::now().time_since_epoch() + offset;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when).count();
  timespec times[2];
  // Both entries, access and modification time, get the same stamp. The total must not be
  // negative, because utimensat refuses a nanosecond part outside 0 to 999'999'999. For example
  // 5'250'000'000 ns splits into 5 s and 250'000'000 ns.
  times[0].tv_sec = times[1].tv_sec = ns / 1'000'000'000;
  times[0].tv_nsec = times[1].tv_nsec = ns % 1'000'000'000;
  // Following the link would fail for a link whose target does not exist. ASSERT_EQ needs a void
  // function and leaves only this helper when it fails.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// An attempt has two levels: an error, or an optional lock. When the argument is a temporary, the
// lock inside it is dropped again as soon as the check is done.
bool held(const LockAttempt& attempt) { return attempt.ok() && attempt->has_value(); }
// An attempt that ended in an error is neither held nor timed out, so a folder problem fails both
// checks.
bool timed_out(const LockAttempt& attempt) { return attempt.ok() && !attempt->has_value(); }

TEST(StaleRuleTest, StrictlyMoreThanTwentySecondsAndNeverInTheFuture) {
  // The first argument is the lock's time and the second is the present, so (t, t + 20s) is a lock
  // exactly 20 s old.
  const auto t = std::chrono::system_clock::now();
  EXPECT_FALSE(lock_is_stale(t, t));
  EXPECT_FALSE(lock_is_stale(t, t + 19s));
  EXPECT_FALSE(lock_is_stale(t, t + 20s));
  // An age cut to whole seconds would be 20 here and pass as fresh, so the comparison has to keep
  // the fraction.
  EXPECT_TRUE(lock_is_stale(t, t + 20s + 100ns));
  EXPECT_TRUE(lock_is_stale(t, t + 1h));
  // The lock is dated one second ahead, an age of -1 s. A difference taken without its sign would
  // turn the next case into a stale hour.
  EXPECT_FALSE(lock_is_stale(t + 1s, t));
  EXPECT_FALSE(lock_is_stale(t + 1h, t));
}

TEST(DeviceLockTest, CreatesThePrivateFolderAndTheLockFile) {
  TempDir scratch;
  // Three levels are missing below the scratch folder. With the umask of 022 set next, folders
  // made with default modes would come out as 0755, so 0700 below shows that the mode is chosen
  // explicitly.
  const auto dir = scratch / "a" / "b" / "signin";
  ::umask(022);
  auto attempt = DeviceLock::acquire(dir, 3s);
  ASSERT_TRUE(held(attempt));
  DeviceLock& lock = **attempt;
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(lock.lock_path(), dir / "device.lock");
  // The file holds the owner's process id in decimal and a newline, for example "4321\n".
  EXPECT_EQ(signin_test::read_file(lock.lock_path()), std::to_string(::getpid()) + "\n");
  for (const auto& folder : {scratch / "a", scratch / "a" / "b", dir}) {
    struct stat st{};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  // Releasing deletes the file at once, while the lock object lives on and can still be asked
  // whether it holds.
  lock.release();
  EXPECT_FALSE(lock.held());
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
}

TEST(DeviceLockTest, DroppingReleasesAndMovingKeepsOneOwner) {
  TempDir dir;
  {
    auto attempt = DeviceLock::acquire(dir.path(), 1s);
    ASSERT_TRUE(held(attempt));
    // The move takes the lock out of the optional but leaves the optional filled, so the emptied
    // lock can still be questioned below.
    DeviceLock moved = std::move(**attempt);
    EXPECT_TRUE(moved.held());
    EXPECT_FALSE((*attempt)->held());
    attempt = LockAttempt(std::optional<DeviceLock>());  // the moved-from lock removes nothing
    EXPECT_TRUE(std::filesystem::exists(dir / "device.lock"));
  }
  // The inner scope has ended, and with it the one lock that still owned the file.
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
}

TEST(DeviceLockTest, IsNotReentrant) {
  TempDir dir;
  auto first = DeviceLock::acquire(dir.path(), 1s);
  ASSERT_TRUE(held(first));
  // The same thread already holds the lock, yet it is treated like any stranger and waits its 120
  // ms in vain.
  EXPECT_TRUE(timed_out(DeviceLock::acquire(dir.path(), 120ms)));
  (*first)->release();
  // With no time to wait, the first try has to succeed, so the release must already be complete.
  EXPECT_TRUE(held(DeviceLock::acquire(dir.path(), 0ms)));
}

TEST(DeviceLockTest, ThreadsOfOneProcessTakeTurns) {
  TempDir dir;
  // A plain int, guarded by nothing but the lock under test.
  int counter = 0;
  std::vector<std::thread> threads;
  std::atomic<bool> failed{false};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        // The lock lives until the end of the loop body, so it is released only after the counter
        // is written.
        auto lock = DeviceLock::acquire(dir.path(), 20s);
        if (!held(lock)) {
          failed = true;
          return;
        }
        // The pause between reading and writing widens the window for a clash: two threads inside
        // together would both read, say, 7 and both write 8, and the total would fall short of 4 *
        // 25 = 100.
        const int seen = counter;
        std::this_thread::sleep_for(200us);
        counter = seen + 1;
      }
    });
  }
  // Joining first makes the threads' writes visible to this thread, so counter can be read without
  // the lock.
  for (auto& t : threads) t.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(counter, 100);
}

TEST(DeviceLockTest, FolderThatCannotBeMadeIsAnErrorAtOnce) {
  TempDir dir;
  // Nothing can be created below a regular file. That has to surface as an error with a text, not
  // as an attempt that is ok but empty, which would mean a busy lock.
  signin_test::write_file(dir / "file", "x");
  const auto attempt = DeviceLock::acquire(dir / "file" / "signin", 3s);
  ASSERT_FALSE(attempt.ok());
  EXPECT_FALSE(attempt.error().empty());
}

// ---------------------------------------------------------------- which folders are used

constexpr uid_t kOtherUser = 65534;

// What sits at the sign-in folder's path. Cases marked `other_user` hand a file to another user
// and need root.
struct FolderCase {
  // Also becomes the test's name with other characters turned into underscores, so two texts must
  // differ in more than punctuation.
  std::string what;
  // Gets the scratch folder, where a link's target is made as "real" or "file", and the path that
  // is handed to the worker.
  std::function<void(const std::filesystem::path& scratch, const std::filesystem::path& at)> make;
  std::string refusal;  // empty: the folder is used
  bool other_user = false;
};

// The mode is set by a separate chmod because the umask trims the mode at creation: under 022 a
// folder meant to be 0777 would end up 0755 and be accepted.
void private_folder(const std::filesystem::path& path, mode_t mode = 0700) {
  std::filesystem::create_directory(path);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Building the list touches no file; the lambdas run later, from SetUp. Being readable by others
// (0755) is accepted, write access for group or others is not, and the sticky bit makes no
// exception.
std::vector<FolderCase> folder_cases() {
  namespace fs = std::filesystem;
  using P = const fs::path&;
  return {
      {"a link of ours to a private folder of ours",
       [](P s, P at) { private_folder(s / "real"); fs::create_directory_symlink(s / "real", at); }, ""},
      {"a relative link to a folder of ours that only we can write",
       [](P s, P at) { private_folder(s / "real", 0755); fs::create_directory_symlink("real", at); }, ""},
      {"a link to a folder others can write",
       [](P s, P at) { private_folder(s / "real", 0777); fs::create_directory_symlink(s / "real", at); },
       "its link leads to a folder that other users can write"},
      {"a link to a folder the group can write",
       [](P s, P at) { private_folder(s / "real", 0770); fs::create_directory_symlink(s / "real", at); },
       "its link leads to a folder that other users can write"},
      {"a link to a sticky folder others can write",
       [](P s, P at) { private_folder(s / "real", 01777); fs::create_directory_symlink(s / "real", at); },
       "its link leads to a folder that other users can write"},
      {"a link to a file",
       [](P s, P at) { signin_test::write_file(s / "file", "x"); fs::create_symlink(s / "file", at); },
       "its link leads to something that is not a folder"},
      {"a link to nothing", [](P s, P at) { fs::create_directory_symlink(s / "missing", at); },
       "its link leads nowhere: No such file or directory (os error 2)"},
      {"a link to a folder of another user",
       [](P s, P at) {
         // The link stays ours and only its target changes hands, so the refusal must come from
         // looking at the folder behind the link.
         private_folder(s / "real");
         ASSERT_EQ(::chown((s / "real").c_str(), kOtherUser, kOtherUser), 0);
         fs::create_directory_symlink(s / "real", at);
       },
       "its link leads to a folder of another user", true},
      {"a link of another user to a private folder of ours",
       [](P s, P at) {
         private_folder(s / "real");
         fs::create_directory_symlink(s / "real", at);
         // lchown changes the link itself. A plain chown would follow it and hand over the folder,
         // which is the case before this one.
         ASSERT_EQ(::lchown(at.c_str(), kOtherUser, kOtherUser), 0);
       },
       "it is a link that another user owns", true},
      {"a folder of another user",
       [](P, P at) {
         // The mode is a private 0700, so only the owner can give this folder away.
         private_folder(at);
         ASSERT_EQ(::chown(at.c_str(), kOtherUser, kOtherUser), 0);
       },
       "it belongs to another user", true},
      {"a file", [](P, P at) { signin_test::write_file(at, "x"); }, "it is not a folder"},
  };
}

// Each case's folder, made as `at` below a scratch folder before the test runs.
class FolderRuleTest : public ::testing::TestWithParam<FolderCase> {
 protected:
  void SetUp() override {
    // The skip returns from SetUp before anything is made, and the test body does not run.
    if (GetParam().other_user && ::geteuid() != 0) GTEST_SKIP() << "handing a file to another user needs root";
    GetParam().make(scratch.path(), at);
  }

  // Must stay declared before `at`, which is initialised from it.
  TempDir scratch;
  const std::filesystem::path at = scratch / "signin";
};

// A separate process takes the lock in the folder and leaves it behind, so the test sees where
// the lock went and what the process logged.
TEST_P(FolderRuleTest, TheLockIsTakenOnlyInAFolderOthersCannotWrite) {
  const FolderCase& c = GetParam();
  // In "abandon" mode the worker exits without running destructors, so its lock file stays for
  // inspection.
  Child worker({kWorker, "abandon", at.string()});
  const auto result = worker.wait();
  const std::string log = "[teliv-signin] sign-in folder " + at.string() + " is refused: " + c.refusal + "\n";
  if (c.refusal.empty()) {
    EXPECT_EQ(result.out, "held\n");
    EXPECT_EQ(result.err, "");
    // Reading through `at` follows the link, and the process id proves that this worker wrote the
    // file.
    EXPECT_EQ(signin_test::read_file(at / "device.lock"), std::to_string(worker.pid()) + "\n");
  } else {
    // The worker ends with 2 for an error and 1 for a busy lock, so a refusal cannot pass for a
    // time-out.
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "error: " + c.refusal + "\n");
    EXPECT_EQ(result.err, log);
    EXPECT_FALSE(std::filesystem::exists(scratch / "real" / "device.lock"));
  }
}

// The mark is read every 1.5 s by a running shell: it is taken through a good link, never from a
// refused folder, and the refusal is logged once.
TEST_P(FolderRuleTest, TheMarkIsReadOnlyFromAFolderOthersCannotWrite) {
  const FolderCase& c = GetParam();
  // The mark is planted in refused folders too, so a 0 further down means refusal and not a
  // missing file. Where `at` is a link to "real", both paths reach the same file. The error code
  // keeps a missing or broken path from throwing.
  for (const auto& folder : {scratch / "real", at}) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) signin_test::write_file(folder / "signed-out-at", "77\n");
  }
  // All three reads happen in one process; three separate runs could not show that the refusal is
  // logged once.
  const auto result = signin_test::run({kWorker, "mark", at.string(), "3"});
  EXPECT_EQ(result.exit_code, 0);
  if (c.refusal.empty()) {
    EXPECT_EQ(result.out, "77\n77\n77\n");
    EXPECT_EQ(result.err, "");
  } else {
    EXPECT_EQ(result.out, "0\n0\n0\n");
    EXPECT_EQ(result.err, "[teliv-signin] sign-in folder " + at.string() + " is refused: " + c.refusal + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, FolderRuleTest, ::testing::ValuesIn(folder_cases()),
                         [](const auto& info) {
                           std::string name;
                           // The cast matters because isalnum is undefined for negative char
                           // values. "a file" becomes "a_file".
                           for (char ch : info.param.what) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

TEST(DeviceLockTest, AFolderThatCannotBeMadeIsLogged) {
  TempDir dir;
  signin_test::write_file(dir / "file", "x");
  const auto at = dir / "file" / "signin";
  // The worker prints the error on standard output, while the log line on standard error comes
  // from the sign-in code itself.
  const auto result = signin_test::run({kWorker, "try", at.string(), "0"});
  EXPECT_EQ(result.out, "error: Not a directory (os error 20)\n");
  EXPECT_EQ(result.err, "[teliv-signin] sign-in folder " + at.string() +
                            " cannot be made: Not a directory (os error 20)\n");
}

TEST(DeviceLockTest, ControlCharactersInTheFolderNameStayOnOneLogLine) {
  TempDir dir;
  // A regular file at this path provokes a refusal, whose log line has to quote the name. The
  // newline is shown as "?", so one event stays one line.
  const auto at = dir / "a\nb";
  signin_test::write_file(at, "x");
  const auto result = signin_test::run({kWorker, "try", at.string(), "0"});
  EXPECT_EQ(result.err, "[teliv-signin] sign-in folder " + (dir / "a?b").string() + " is refused: it is not a folder\n");
}

TEST(DeviceLockTest, LinkPlantedAtTheLockPathIsNeverFollowed) {
  TempDir dir;
  const auto target = dir / "target";
  // The link dangles. Opening it for creation in a way that follows links would bring "target"
  // into being.
  std::filesystem::create_symlink(target, dir / "device.lock");
  // A fresh link counts as a held lock; nothing is created through it.
  EXPECT_TRUE(timed_out(DeviceLock::acquire(dir.path(), 100ms)));
  EXPECT_FALSE(std::filesystem::exists(target));
  // An old one is taken over like any stale lock: the link goes, its target is never made.
  age(dir / "device.lock", -30s);
  auto attempt = DeviceLock::acquire(dir.path(), 0ms);
  ASSERT_TRUE(held(attempt));
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "device.lock"));
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(DeviceLockTest, StaleLockIsTakenOverAtOnce) {
  TempDir dir;
  // The process id in the file plays no part in the expectations; its age does.
  signin_test::write_file(dir / "device.lock", "999999\n");
  age(dir / "device.lock", -21s);
  // A zero time-out allows no wait: only an immediate take-over can succeed.
  auto attempt = DeviceLock::acquire(dir.path(), 0ms);
  ASSERT_TRUE(held(attempt));
  // Our own process id shows that the old file was replaced and not merely adopted.
  EXPECT_EQ(signin_test::read_file(dir / "device.lock"), std::to_string(::getpid()) + "\n");
}

TEST(DeviceLockTest, FreshOrFutureLockIsNotStale) {
  TempDir dir;
  signin_test::write_file(dir / "device.lock", "1\n");
  // One second below the limit leaves room for a slow run before the lock would turn stale.
  age(dir / "device.lock", -19s);
  EXPECT_TRUE(timed_out(DeviceLock::acquire(dir.path(), 0ms)));
  // A date ahead of the clock counts as fresh, so the lock is waited on for the full 150 ms and
  // left in place.
  age(dir / "device.lock", 3600s);
  EXPECT_TRUE(timed_out(DeviceLock::acquire(dir.path(), 150ms)));
  EXPECT_TRUE(std::filesystem::exists(dir / "device.lock"));
}

// A stale lock that cannot be deleted is waited on like a held one: the attempt ends with the
// time-out instead of retrying without pause.
TEST(DeviceLockTest, UndeletableStaleLockTimesOut) {
  TempDir dir;
  // A directory with something in it cannot be removed by a plain delete, which makes this lock
  // stale and permanent.
  std::filesystem::create_directory(dir / "device.lock");
  signin_test::write_file(dir / "device.lock" / "inside", "x");
  // Has to come after writing "inside", since a new entry refreshes the directory's modification
  // time.
  age(dir / "device.lock", -60s);
  EXPECT_TRUE(timed_out(DeviceLock::acquire(dir.path(), 0ms)));
  EXPECT_TRUE(timed_out(DeviceLock::acquire(dir.path(), 200ms)));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "device.lock"));
  // The guard must go even when the take-over fails, or it would stand in the way of the next
  // attempt.
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock.takeover"));
}

// A take-over guard left behind by an app that died while taking over.
TEST(DeviceLockTest, LeftOverTakeOverGuard) {
  struct Case {
    const char* what;
    std::chrono::seconds guard_age;  // negative: in the past
    bool taken_at_once;
  };
  // The guard follows other rules than the lock: 5 s is already stale for it, and a date in the
  // future makes it stale, where a lock would count as fresh.
  const Case cases[] = {
      {"a guard of 5 s is stale", -5s, true},
      {"a guard of an hour is stale", -3600s, true},
      {"a guard dated an hour ahead is stale", 3600s, true},
      {"a fresh guard is another app at work", 0s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    signin_test::write_file(dir / "device.lock", "999999\n");
    // The lock is stale in every case, so the guard alone decides the outcome.
    age(dir / "device.lock", -30s);
    signin_test::write_file(dir / "device.lock.takeover", "");
    age(dir / "device.lock.takeover", c.guard_age);
    // One poll step: the stale guard goes at the first attempt, the take-over follows at the next.
    EXPECT_EQ(held(DeviceLock::acquire(dir.path(), 60ms)), c.taken_at_once);
    // A fresh guard belongs to someone else and must survive our failed attempt.
    EXPECT_EQ(std::filesystem::exists(dir / "device.lock.takeover"), !c.taken_at_once);
  }
}

TEST(DeviceLockTest, TimesOutAfterTheGivenTime) {
  TempDir dir;
  signin_test::write_file(dir / "device.lock", "1\n");
  // The steady clock is immune to changes of the wall time. Only the lower bound is checked, as a
  // loaded machine may take longer.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(timed_out(DeviceLock::acquire(dir.path(), 300ms)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST(DeviceLockTest, WaitsForARelease) {
  TempDir dir;
  auto first = DeviceLock::acquire(dir.path(), 1s);
  ASSERT_TRUE(held(first));
  // The release comes from another thread than the acquire, so the lock is not tied to the thread
  // that took it.
  std::thread releaser([&] {
    std::this_thread::sleep_for(150ms);
    (*first)->release();
  });
  EXPECT_TRUE(held(DeviceLock::acquire(dir.path(), 5s)));
  // The thread uses `first` by reference and must end before it is destroyed.
  releaser.join();
}

// ------------------------------------------------------------ across processes

TEST(DeviceLockProcessTest, ContendingProcessesLoseNoUpdate) {
  TempDir dir;
  constexpr int kProcesses = 6;
  constexpr int kRounds = 25;
  // All workers are started before the first is waited for, otherwise they would run one after the
  // other without contending.
  std::vector<std::unique_ptr<Child>> workers;
  for (int i = 0; i < kProcesses; ++i) {
    workers.push_back(std::make_unique<Child>(std::vector<std::string>{
        kWorker, "count", dir.path().string(), std::to_string(kRounds)}));
  }
  for (auto& w : workers) {
    const auto result = w->wait(60s);
    EXPECT_EQ(result.exit_code, 0) << "3: two holders at once, 4: lock not obtained";
  }
  // 6 * 25 = 150; an update lost between a worker's read and its write would leave less.
  EXPECT_EQ(signin_test::read_file(dir / "counter"), std::to_string(kProcesses * kRounds));
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
}

TEST(DeviceLockProcessTest, HeldByAnotherProcessIsBusy) {
  TempDir dir;
  Child holder({kWorker, "hold", dir.path().string(), "4000"});
  // Waiting for this line makes sure that the holder has the lock before anyone else tries. Its 4
  // s outlast both attempts below.
  ASSERT_EQ(holder.read_line(10s), "held");
  const auto attempt = signin_test::run({kWorker, "try", dir.path().string(), "300"});
  EXPECT_EQ(attempt.out, "busy\n");
  EXPECT_EQ(attempt.exit_code, 1);
  EXPECT_TRUE(timed_out(DeviceLock::acquire(dir.path(), 100ms)));
}

TEST(DeviceLockProcessTest, UndeletableStaleLockEndsBusy) {
  TempDir dir;
  // An empty directory this time; it too has to be waited on and not removed.
  std::filesystem::create_directory(dir / "device.lock");
  age(dir / "device.lock", -60s);
  // The worker's own time-out is 3 s; the bound around it only catches a process that never ends.
  const auto attempt = signin_test::run({kWorker, "try", dir.path().string(), "3000"}, {}, 30s);
  // The worker must end by its own time-out, not by being stopped from here.
  EXPECT_FALSE(attempt.timed_out);
  EXPECT_EQ(attempt.out, "busy\n");
  EXPECT_EQ(attempt.exit_code, 1);
}

TEST(DeviceLockProcessTest, ReleasedByAnotherProcessIsTaken) {
  TempDir dir;
  // After 300 ms the worker returns from main, and the lock's destructor releases it.
  Child holder({kWorker, "hold", dir.path().string(), "300"});
  ASSERT_EQ(holder.read_line(10s), "held");
  EXPECT_TRUE(held(DeviceLock::acquire(dir.path(), 10s)));
  EXPECT_EQ(holder.wait().exit_code, 0);
}

TEST(DeviceLockProcessTest, LockOfAProcessThatDiedIsTakenOverOnceStale) {
  TempDir dir;
  // The run returns once the worker has ended, so the file left behind has no living owner.
  const auto abandoned = signin_test::run({kWorker, "abandon", dir.path().string()});
  ASSERT_EQ(abandoned.out, "held\n");
  ASSERT_TRUE(std::filesystem::exists(dir / "device.lock"));
  // Still fresh: it holds, although its process is gone.
  EXPECT_EQ(signin_test::run({kWorker, "try", dir.path().string(), "0"}).out, "busy\n");
  // Backdating spares the test the 20 s wait.
  age(dir / "device.lock", -25s);
  // Several processes find the same stale lock at once; exactly one of them may win.
  std::vector<std::unique_ptr<Child>> contenders;
  for (int i = 0; i < 5; ++i) {
    contenders.push_back(std::make_unique<Child>(
        std::vector<std::string>{kWorker, "hold", dir.path().string(), "1500"}));
  }
  // The winner holds for 1.5 s, so within the first second only the winner can say "held".
  const auto window_end = std::chrono::steady_clock::now() + 1000ms;
  int winners = 0;
  for (auto& c : contenders) {
    // The contenders share one deadline. If the first read uses 400 ms, the next gets at most 600
    // ms; a full second for each of the five could reach past the winner's release and count a
    // second holder. Once the deadline has passed the difference is negative, hence the floor of
    // zero below.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        window_end - std::chrono::steady_clock::now());
    if (c->read_line(std::max(left, 0ms)) == "held") ++winners;
  }
  EXPECT_EQ(winners, 1);
  // The losers are still waiting their turn; dropping them ends them.
}

}  // namespace

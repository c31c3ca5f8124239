#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::run;
using platform::SpawnOptions;


// True once the process is neither running nor a zombie of ours.
bool wait_until_reaped(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The fields of /proc/<pid>/stat behind the command name.
std::vector<std::string> stat_fields(const std::string& text) {
  std::istringstream in(text.substr(text.rfind(')') + 2));
  std::vector<std::string> fields;
  for (std::string f; in >> f;) fields.push_back(f);
  return fields;
}

TEST(Run, CollectsOutputErrorAndExitCode) {
  auto r = run({"sh", "-c", "printf out; printf err >&2; exit 3"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, "out");
  EXPECT_EQ(r->err, "err");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->timed_out);
}

TEST(Run, ASignalGives128PlusItsNumber) {
  auto r = run({"sh", "-c", "kill -9 $$"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exit_code, 128 + 9);
}

TEST(Run, EveryArgumentIsOneArgumentWithoutAShell) {
  auto r = run({"printf", "%s|", "a b", "$HOME", "'q'", "\u062A\u0644\u06CC\u0648", ""});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "a b|$HOME|'q'|\u062A\u0644\u06CC\u0648||");
}

TEST(Run, AMissingProgramAnswersTheSystemsText) {
  auto r = run({"teliv-no-such-program"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(run({"/nonexistent/prog"}).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(run({}).error(), "No such file or directory (os error 2)");
}

TEST(Run, AFileWithoutExecuteBitIsRefused) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.path() / "prog", "#!/bin/sh\n");
  auto r = run({(dir.path() / "prog").string()});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Permission denied (os error 13)");
}

TEST(Run, LargeOutputOnBothStreamsDoesNotDeadlock) {
  auto r = run({"sh", "-c", "head -c 4194304 /dev/zero | tr '\\0' x; cat /dev/zero | head -c 3000000 >&2"}, {}, 60s);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, std::string(4 << 20, 'x'));
  EXPECT_EQ(r->err.size(), 3000000u);
}

TEST(Run, StandardInputIsNullWithoutData) {
  auto r = run({"cat"}, {}, 30s);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "");
}

TEST(Run, EnvironmentEntries) {
  SpawnOptions options;
  options.env = {"TELIV_TEST_A=one two", "HOME=/elsewhere"};
  auto r = run({"sh", "-c", "printf '%s|%s' \"$TELIV_TEST_A\" \"$HOME\""}, options);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "one two|/elsewhere");
}

TEST(Run, ATimeOutKillsTheChildAndItsChildren) {
  testsupport::TempDir dir;
  auto pidfile = dir.path() / "pid";
  auto r = run({"sh", "-c", "sleep 60 & echo $! > '" + pidfile.string() + "'; wait"}, {}, 300ms);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->exit_code, 128 + 9);
  pid_t grandchild = std::stoi(testsupport::read_file(pidfile));
  bool gone = false;
  for (int i = 0; i < 300 && !gone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    gone = !stat || text.empty() || stat_fields(text)[0] == "Z";
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
}

TEST(Run, AGrandchildHoldingTheOutputOpenDoesNotKeepUsWaiting) {
  testsupport::TempDir dir;
  auto pidfile = dir.path() / "pid";
  auto started = std::chrono::steady_clock::now();
  auto r = run({"sh", "-c", "sleep 30 & echo $! > '" + pidfile.string() + "'; echo done"}, {}, 60s);
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "done\n");
  EXPECT_FALSE(r->timed_out);
  EXPECT_LT(waited, 20s);
  ::kill(std::stoi(testsupport::read_file(pidfile)), SIGKILL);
}

TEST(Run, NoWindowDetachesTheChildFromOurTerminal) {
  SpawnOptions options;
  options.no_window = true;
  auto r = run({"cat", "/proc/self/stat"}, options);
  ASSERT_TRUE(r.ok());
  auto fields = stat_fields(r->out);
  std::string pid = r->out.substr(0, r->out.find(' '));
  EXPECT_EQ(fields[3], pid);  // setsid: it leads its own
  EXPECT_EQ(fields[2], pid);  // process group
}

TEST(Run, OurDescriptorsDoNotLeakIntoTheChild) {
  int opened = ::open("/dev/null", O_RDONLY);
  int leaky = ::dup2(opened, 57);  // deliberately without close-on-exec
  ::close(opened);
  ASSERT_EQ(leaky, 57);
  auto r = run({"ls", "/proc/self/fd"});
  ::close(leaky);
  ASSERT_TRUE(r.ok());
  std::istringstream in(r->out);
  std::vector<int> fds;
  for (int fd; in >> fd;) fds.push_back(fd);
  EXPECT_EQ(std::count(fds.begin(), fds.end(), leaky), 0);
  for (int fd : fds) EXPECT_LE(fd, 3);  // 0-2 and the listing's own
}

TEST(Run, SignalsIgnoredHereAreDefaultInTheChild) {
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGTERM, &ignore, &old);
  auto r = run({"sh", "-c", "kill -TERM $$; sleep 5"}, {}, 30s);
  ::sigaction(SIGTERM, &old, nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exit_code, 128 + SIGTERM);
}

TEST(SpawnDetached, StartsWithoutWaitingAndReapsTheChild) {
  testsupport::TempDir dir;
  auto mark = dir.path() / "mark";
  auto pid = platform::spawn_detached({"sh", "-c", "sleep 0.2; echo ran > '" + mark.string() + "'"});
  ASSERT_TRUE(pid.ok()) << pid.error();
  EXPECT_FALSE(fs::exists(mark));
  EXPECT_TRUE(wait_until_reaped(*pid));  // no zombie is left behind
  EXPECT_EQ(testsupport::read_file(mark), "ran\n");
}

TEST(SpawnDetached, AMissingProgramAnswersTheSystemsText) {
  EXPECT_EQ(platform::spawn_detached({"teliv-no-such-program"}).error(), "No such file or directory (os error 2)");
}

TEST(Which, FindsProgramsOnPath) {
  testsupport::TempDir dir;
  testsupport::write_script(dir.path() / "tool", "exit 0\n");
  testsupport::write_file(dir.path() / "plain", "");
  testsupport::ScopedEnv path("PATH", "/nonexistent:" + dir.path().string());
  EXPECT_EQ(platform::which("tool"), (dir.path() / "tool").string());
  EXPECT_EQ(platform::which("plain"), "");
  EXPECT_EQ(platform::which("nothing-here"), "");
  EXPECT_EQ(platform::which(""), "");
  EXPECT_EQ(platform::which((dir.path() / "tool").string()), (dir.path() / "tool").string());
}

TEST(OsErrorText, NamesTheErrorAndItsNumber) {
  EXPECT_EQ(platform::os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(platform::os_error_text(13), "Permission denied (os error 13)");
  EXPECT_EQ(platform::os_error_text(99999), "Unknown error 99999 (os error 99999)");
}

}  // namespace

namespace {

// Text that holds a NUL would reach the child cut at it: nothing starts, for either way of
// starting, and the answer says why.
TEST(NulInText, StartsNothing) {
  testsupport::TempDir dir;
  const auto marker = (dir.path() / "started").string();
  const std::string touch = "touch " + marker;
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::string answer;
  };
  const Case cases[] = {
      {"argument", {"sh", "-c", touch, std::string("x\0y", 3)}, {}, "program argument holds a NUL character"},
      {"program", {std::string("sh\0x", 4), "-c", touch}, {}, "program argument holds a NUL character"},
      {"environment", {"sh", "-c", touch}, {std::string("SECRET=ab\0cd", 12)},
       "environment value holds a NUL character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SpawnOptions options;
    options.env = c.env;
    auto ran = run(c.argv, options);
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(ran.error(), c.answer);
    auto detached = platform::spawn_detached(c.argv, options);
    ASSERT_FALSE(detached.ok());
    EXPECT_EQ(detached.error(), c.answer);
    EXPECT_FALSE(fs::exists(marker));
  }
  // The same starts without the NUL do run.
  auto ran = run({"sh", "-c", touch, "xy"});
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_TRUE(fs::exists(marker));
}

}  // namespace

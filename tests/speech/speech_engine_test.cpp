// The engine runs with real processes: a recording stand-in `spd-say` on PATH, and the real
// engine where this machine has it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "speech/speech.h"

namespace fs = std::filesystem;

namespace speech {
namespace {

using Argv = std::vector<std::string>;  // one run of the engine

// Restores an environment variable when the test ends.
class EnvVar {
 public:
  EnvVar(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvVar() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class SpeechEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/teliv-speech-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    with_engine_ = root_ / "with-engine";
    without_engine_ = root_ / "without-engine";
    fs::create_directories(with_engine_);
    fs::create_directories(without_engine_);
    std::string which = platform::which("which");
    ASSERT_FALSE(which.empty()) << "the which program is needed";
    fs::create_symlink(which, with_engine_ / "which");
    fs::create_symlink(which, without_engine_ / "which");
    fs::copy_file(TELIV_TEST_STAND_IN_ENGINE, with_engine_ / "spd-say");
    fs::permissions(with_engine_ / "spd-say", fs::perms::owner_all);
    log_ = root_ / "engine.log";
    log_var_.emplace("TELIV_TEST_SPEECH_LOG", log_.string());
    use_path(with_engine_);
  }

  void TearDown() override {
    path_var_.reset();
    log_var_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  void use_path(const fs::path& folder) {
    path_var_.reset();
    path_var_.emplace("PATH", folder.string());
  }

  // The stand-in's runs so far, each as its argument vector.
  std::vector<Argv> runs() const {
    std::ifstream in(log_, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Argv> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\x1e', start)) != std::string::npos; start = end + 1) {
      Argv fields;
      std::string record = text.substr(start, end - start);
      for (std::size_t s = 0, e; (e = record.find('\x1f', s)) != std::string::npos; s = e + 1)
        fields.push_back(record.substr(s, e - s));
      fields.erase(fields.begin());  // the "run" mark
      out.push_back(std::move(fields));
    }
    return out;
  }

  // The speech run is not waited for by the shell: wait for its record here.
  std::vector<Argv> runs_when(std::size_t count) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (runs().size() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return runs();
  }

  fs::path root_, with_engine_, without_engine_, log_;
  std::optional<EnvVar> log_var_, path_var_;
};

TEST_F(SpeechEngine, FoundOnlyWhereWhichFindsIt) {
  EXPECT_TRUE(find_tts_engine());
  use_path(without_engine_);
  EXPECT_FALSE(find_tts_engine());
  // Without a `which` program there is no engine either.
  use_path(root_ / "nowhere");
  EXPECT_FALSE(find_tts_engine());
}

TEST_F(SpeechEngine, SpeakCancelsThenSpeaks) {
  ASSERT_TRUE(speak_text("hello", std::nullopt, 1.0f));
  EXPECT_EQ(runs_when(2), (std::vector<Argv>{{"-C"}, {"-r", "0", "--", "hello"}}));
}

TEST_F(SpeechEngine, TextThatLooksLikeASwitchIsSpoken) {
  ASSERT_TRUE(speak_text("-C --wait", "fa-IR", 1.5f));
  EXPECT_EQ(runs_when(2),
            (std::vector<Argv>{{"-C"}, {"-r", "50", "-l", "fa", "--", "-C --wait"}}));
}

TEST_F(SpeechEngine, LongTextIsCutTo400Characters) {
  std::string text(3, ' ');
  text += std::string(500, 'x');
  ASSERT_TRUE(speak_text(text, "", 0.0f));
  auto all = runs_when(2);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1], (Argv{"-r", "-90", "-l", "", "--", std::string(3, ' ') + std::string(397, 'x')}));
}

TEST_F(SpeechEngine, BlankTextStartsNothing) {
  ASSERT_TRUE(speak_text(" \t\r\n ", std::nullopt, 1.0f));
  ASSERT_TRUE(speak_text("after", std::nullopt, 1.0f));
  EXPECT_EQ(runs_when(2), (std::vector<Argv>{{"-C"}, {"-r", "0", "--", "after"}}));
}

// What the engine would be given is tested, whole: a NUL in it starts nothing (not even the
// cancel); one the cut or the language rule leaves out does not matter.
TEST_F(SpeechEngine, NulInWhatTheEngineWouldGet) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::optional<std::string> lang;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"abc\0rest"s, std::nullopt, "text holds a NUL character"},
      {"\0"s, std::nullopt, "text holds a NUL character"},
      {"hi", "fa\0x"s, "lang holds a NUL character"},
      {"hi", "\0"s, "lang holds a NUL character"},
  };
  for (const auto& c : cases) {
    auto spoken = speak_text(c.text, c.lang, 1.0f);
    ASSERT_FALSE(spoken);
    EXPECT_EQ(spoken.error(), *c.refusal);
  }
  EXPECT_TRUE(runs().empty());
  // Behind the 400th character, and behind the language's first "-".
  ASSERT_TRUE(speak_text(std::string(400, 'x') + "\0tail"s, "fa-\0"s, 1.0f));
  EXPECT_EQ(runs_when(2),
            (std::vector<Argv>{{"-C"}, {"-r", "0", "-l", "fa", "--", std::string(400, 'x')}}));
}

TEST_F(SpeechEngine, WithoutEngine) {
  use_path(without_engine_);
  auto spoken = speak_text("hello", std::nullopt, 1.0f);
  ASSERT_FALSE(spoken);
  EXPECT_EQ(spoken.error(), "no tts backend");
  // The engine check comes before the text is looked at.
  auto empty = speak_text("", std::nullopt, 1.0f);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "no tts backend");
  stop_speech();
  EXPECT_TRUE(runs().empty());
}

TEST_F(SpeechEngine, StopCancels) {
  stop_speech();
  EXPECT_EQ(runs(), (std::vector<Argv>{{"-C"}}));
}

TEST_F(SpeechEngine, StartFailureAnswersTheSystemsText) {
  // `which` finds an executable file that the system cannot start.
  fs::remove(with_engine_ / "spd-say");
  std::ofstream(with_engine_ / "spd-say") << "not a program\n";
  fs::permissions(with_engine_ / "spd-say", fs::perms::owner_all);
  auto spoken = speak_text("hello", std::nullopt, 1.0f);
  ASSERT_FALSE(spoken);
  EXPECT_EQ(spoken.error(), platform::os_error_text(ENOEXEC));
}

TEST_F(SpeechEngine, AvailabilityIsProbedOncePerProcess) {
  EXPECT_TRUE(tts_engine_cached());
  use_path(without_engine_);
  EXPECT_FALSE(find_tts_engine());
  EXPECT_TRUE(tts_engine_cached());
}

// The real engine takes "--" as the end of its options: "--version" after it is spoken, not
// answered with the version.
TEST(RealSpeechEngine, TextAfterDoubleDashIsNotAnOption) {
  if (platform::which("spd-say").empty()) GTEST_SKIP() << "spd-say is not installed";
  char pattern[] = "/tmp/teliv-speechd-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  fs::path runtime = pattern;
  chmod(pattern, 0700);
  platform::SpawnOptions options;
  options.env = {"XDG_RUNTIME_DIR=" + runtime.string()};
  auto limit = std::chrono::seconds(20);

  auto version = platform::run({"spd-say", "--version"}, options, limit);
  ASSERT_TRUE(version);
  auto spoken = platform::run(speak_command("--version", "en", 1.0f), options, limit);
  ASSERT_TRUE(spoken);
  auto cancelled = platform::run(cancel_command(), options, limit);

  // The engine's server was started for this folder; end it with the folder.
  std::ifstream pid_file(runtime / "speech-dispatcher/pid/speech-dispatcher.pid");
  if (int pid = 0; pid_file >> pid && pid > 1) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 25 && kill(pid, 0) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (kill(pid, 0) == 0) kill(pid, SIGKILL);
  }
  std::error_code ignored;
  fs::remove_all(runtime, ignored);

  if (spoken->exit_code != 0) GTEST_SKIP() << "no speech server here: " << spoken->err;
  EXPECT_NE(version->out.find("spd-say"), std::string::npos);
  EXPECT_EQ(spoken->out.find("spd-say"), std::string::npos) << spoken->out;
  EXPECT_FALSE(spoken->timed_out);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->exit_code, 0);
}

}  // namespace
}  // namespace speech

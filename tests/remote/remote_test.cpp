#include <gtest/gtest.h>
#include <sys/stat.h>

#include "remote/remote.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::ScopedEnv;
using testsupport::StandIns;
using testsupport::TempDir;

constexpr std::string_view kRemotePanel = "https://app.teliv.com/app/remote-desktop?standalone=1&sv=1.0.0.10";

// How the Windows command-line parser reads a command line back into arguments.
std::vector<std::string> windows_split(const std::string& line) {
  std::vector<std::string> args;
  std::string current;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < line.size();) {
    char c = line[i];
    if (c == '\\') {
      std::size_t n = 0;
      while (i < line.size() && line[i] == '\\') ++n, ++i;
      if (i < line.size() && line[i] == '"') {
        current.append(n / 2, '\\');
        if (n % 2) {
          current.push_back('"');
          ++i;
        }
      } else {
        current.append(n, '\\');
      }
      any = true;
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any) args.push_back(current);
      current.clear();
      any = false;
    } else {
      current.push_back(c);
      any = true;
    }
    ++i;
  }
  if (any) args.push_back(current);
  return args;
}

TEST(BuildTest, OnlyTheRemoteDesktopPanel) {
  EXPECT_TRUE(remote::is_remote_desktop_build(kRemotePanel));
  EXPECT_FALSE(remote::is_remote_desktop_build("https://app.teliv.com/app/vantoris?standalone=1"));
  EXPECT_FALSE(remote::is_remote_desktop_build());  // this shell is built for another panel
}

TEST(OtherPanels, AllFourCommandsRefuseFirst) {
  const std::string text = "not the remote-desktop app";
  EXPECT_EQ(remote::rd_info().error(), text);
  EXPECT_EQ(remote::rd_start().error(), text);
  EXPECT_EQ(remote::rd_new_password().error(), text);
  EXPECT_EQ(remote::rd_set_password("x").error(), text);
}

class Engine : public ::testing::Test {
 protected:
  TempDir files, w6432;
  StandIns bin;
  ScopedEnv program_files{"ProgramFiles", files.path().string()};
  ScopedEnv program_w6432{"ProgramW6432", std::nullopt};

  fs::path install(const fs::path& root, const std::string& name, const std::string& body) {
    fs::create_directories(root / "TelivRemoteDesktop");
    fs::path engine = root / "TelivRemoteDesktop" / name;
    testsupport::write_script(engine, body);
    return engine;
  }
  std::string note(const std::string& what) const { return testsupport::read_file(bin.dir() / what); }
  void record_powershell() {
    std::string d = bin.dir().string();
    bin.record("powershell", "printf '%s' \"$TELIV_RD_ENGINE\" > '" + d + "/engine'\nprintf '%s' \"${TELIV_RD_SECRET-unset}\" > '" +
                                 d + "/secret'");
  }
};

TEST_F(Engine, WithoutAnEngineInfoSaysNotInstalledAndTheOthersRefuse) {
  EXPECT_EQ(*remote::rd_info(kRemotePanel), (json{{"installed", false}}));
  EXPECT_EQ(remote::rd_new_password(kRemotePanel).error(), "engine not installed");
  EXPECT_EQ(remote::rd_start(kRemotePanel).error(), "engine not installed");
  EXPECT_EQ(remote::rd_set_password("longenough", kRemotePanel).error(), "engine not installed");
  EXPECT_EQ(remote::rd_set_password("short", kRemotePanel).error(), "bad password");
}

TEST_F(Engine, IsFoundUnderProgramW6432AfterTheOtherCandidates) {
  ScopedEnv w("ProgramW6432", w6432.path().string());
  fs::path engine = install(w6432.path(), "telivremotedesktop.exe",
                            "echo 'Teliv engine 2.1'\necho '  {\"service\":true,\"id\":\"123 456\",\"v\":2}'\n");
  EXPECT_EQ(remote::find_remote_engine(), engine);
  EXPECT_EQ(*remote::rd_info(kRemotePanel), (json{{"installed", true}, {"service", true}, {"id", "123 456"}, {"v", 2}}));
  fs::path first = install(files.path(), "TelivRemoteDesktop.exe", "exit 0\n");
  EXPECT_EQ(remote::find_remote_engine(), first);
}

TEST_F(Engine, OnlyRegularFilesCountAndLinksCountByTheirTarget) {
  fs::create_directories(files.path() / "TelivRemoteDesktop" / "TelivRemoteDesktop.exe");  // a folder
  EXPECT_EQ(remote::find_remote_engine(), std::nullopt);
  fs::create_symlink(files.path() / "nowhere", files.path() / "TelivRemoteDesktop" / "telivremotedesktop.exe");
  EXPECT_EQ(remote::find_remote_engine(), std::nullopt);
  fs::path real = files.path() / "real.exe";
  testsupport::write_script(real, "exit 0\n");
  fs::remove(files.path() / "TelivRemoteDesktop" / "telivremotedesktop.exe");
  fs::create_symlink(real, files.path() / "TelivRemoteDesktop" / "telivremotedesktop.exe");
  EXPECT_EQ(remote::find_remote_engine(), files.path() / "TelivRemoteDesktop" / "telivremotedesktop.exe");
}

struct InfoCase {
  std::string output;
  json expected;
};

class InfoTable : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InfoTable, ParsesTheFirstBraceLine) { EXPECT_EQ(remote::parse_engine_info(GetParam().output), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, InfoTable,
    ::testing::Values(InfoCase{"", json{{"installed", true}, {"id", nullptr}}},
                      InfoCase{"banner only", json{{"installed", true}, {"id", nullptr}}},
                      InfoCase{"{not json\n{\"service\":true,\"id\":1}", json{{"installed", true}, {"id", nullptr}}},
                      InfoCase{"x\r\n{\"service\":true,\"id\":\"A\"}\r\n", json{{"installed", true}, {"service", true}, {"id", "A"}}},
                      InfoCase{"{\"service\":false,\"id\":\"A\"}", json{{"installed", true}, {"service", false}, {"id", nullptr}}},
                      InfoCase{"{\"service\":\"true\",\"id\":\"A\"}", json{{"installed", true}, {"service", "true"}, {"id", nullptr}}},
                      InfoCase{"{\"id\":\"A\",\"installed\":false}", json{{"installed", true}, {"id", nullptr}}},
                      InfoCase{"\n\t {\"service\":true}", json{{"installed", true}, {"service", true}}}));

TEST_F(Engine, InfoWithUnreadableOutputStillAnswers) {
  install(files.path(), "TelivRemoteDesktop.exe", "printf '\\377\\376 no json'\nexit 9\n");
  EXPECT_EQ(*remote::rd_info(kRemotePanel), (json{{"installed", true}, {"id", nullptr}}));
}

TEST_F(Engine, NewPasswordRunsTheSwitchAndDiscardsTheOutput) {
  std::string d = bin.dir().string();
  install(files.path(), "TelivRemoteDesktop.exe", "printf '%s' \"$*\" > '" + d + "/args'\necho secret-output\n");
  EXPECT_EQ(*remote::rd_new_password(kRemotePanel), nullptr);
  EXPECT_EQ(note("args"), "--teliv-new-password");
}

TEST_F(Engine, AnEngineThatCannotStartAnswersTheStartError) {
  fs::path engine = install(files.path(), "TelivRemoteDesktop.exe", "exit 0\n");
  fs::permissions(engine, fs::perms(0644));
  EXPECT_EQ(remote::rd_info(kRemotePanel).error(), "Permission denied (os error 13)");
  EXPECT_EQ(remote::rd_new_password(kRemotePanel).error(), "Permission denied (os error 13)");
}

struct PasswordCase {
  std::string password;
  bool acceptable;
};

class PasswordTable : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(PasswordTable, LengthAndQuotes) { EXPECT_EQ(remote::password_acceptable(GetParam().password), GetParam().acceptable); }

INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordTable,
    ::testing::Values(PasswordCase{"1234567", false}, PasswordCase{"12345678", true},
                      PasswordCase{"\u0627\u0628\u067E\u062A\u062B\u062C\u0686\u062D", true},
                      PasswordCase{"\u0627\u0628\u067E\u062A\u062B\u062C\u0686", false},
                      PasswordCase{std::string(128, 'a'), true}, PasswordCase{std::string(129, 'a'), false},
                      PasswordCase{"it's a pass", false}, PasswordCase{"say \"hi\" now", false},
                      PasswordCase{"with spaces and \\ slashes\\", true}));

class SetPassword : public Engine {
 protected:
  fs::path engine;
  void SetUp() override {
    engine = install(files.path(), "TelivRemoteDesktop.exe", "exit 0\n");
    record_powershell();
  }
};

TEST_F(SetPassword, ThePasswordTravelsAsDataAndComesBackAsOneArgument) {
  for (std::string password : {"pass word here", "back\\slash\\", "two-two\\\\", "\u062A\u0644\u06CC\u0648 \u0631\u0645\u0632 \\",
                               "tab\there;$(x)`y`&|<>"}) {
    ASSERT_EQ(*remote::rd_set_password(password, kRemotePanel), nullptr) << password;
    auto args = *bin.args("powershell");
    EXPECT_EQ(args, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command", remote::set_password_script()}));
    for (const auto& a : args) EXPECT_EQ(a.find(password), std::string::npos);
    EXPECT_EQ(note("engine"), engine.string());
    // Start-Process joins its argument list with blanks into the engine's command line.
    EXPECT_EQ(windows_split("--password " + note("secret")), (std::vector<std::string>{"--password", password}));
  }
}

TEST_F(SetPassword, StartServiceHandsOnlyTheEngine) {
  EXPECT_EQ(*remote::rd_start(kRemotePanel), nullptr);
  EXPECT_EQ(*bin.args("powershell"),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command", remote::install_service_script()}));
  EXPECT_EQ(note("engine"), engine.string());
  EXPECT_EQ(note("secret"), "unset");
}

// The engine would read "abcdefgh" alone: a NUL anywhere refuses the password, long or short,
// and nothing is started.
TEST_F(SetPassword, APasswordHoldingANulStartsNothing) {
  using namespace std::string_literals;
  for (const std::string& password : {"abcdefgh\0rest"s, "\0abcdefgh"s, "abc\0"s}) {
    EXPECT_EQ(remote::rd_set_password(password, kRemotePanel).error(), "password holds a NUL character");
  }
  EXPECT_FALSE(bin.args("powershell"));
  // Outside the remote-desktop panel the build answer still comes first.
  EXPECT_EQ(remote::rd_set_password("abcdefgh\0rest"s).error(), "not the remote-desktop app");
}

TEST_F(SetPassword, AFailingPowerShellIsNoError) {
  bin.set_exit("powershell", 1);
  EXPECT_EQ(*remote::rd_set_password("abcdefgh", kRemotePanel), nullptr);
}

TEST_F(SetPassword, WithoutPowerShellTheStartErrorIsAnswered) {
  fs::remove(bin.dir() / "powershell");
  ScopedEnv path("PATH", bin.dir().string());
  EXPECT_EQ(remote::rd_set_password("abcdefgh", kRemotePanel).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(remote::rd_start(kRemotePanel).error(), "No such file or directory (os error 2)");
}

TEST_F(SetPassword, TheScriptsHoldNoDataOfTheirOwn) {
  EXPECT_NE(remote::set_password_script().find("$env:TELIV_RD_SECRET"), std::string::npos);
  EXPECT_NE(remote::set_password_script().find("-Verb RunAs"), std::string::npos);
  EXPECT_NE(remote::set_password_script().find("-WindowStyle Hidden -Wait"), std::string::npos);
  EXPECT_EQ(remote::install_service_script().find("-Wait"), std::string::npos);
  EXPECT_NE(remote::install_service_script().find("'--install-service'"), std::string::npos);
}

struct QuoteCase {
  std::string arg;
};

class QuoteTable : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTable, RoundTripsThroughTheWindowsParser) {
  EXPECT_EQ(windows_split(remote::windows_quote_argument(GetParam().arg)), std::vector<std::string>{GetParam().arg});
}

INSTANTIATE_TEST_SUITE_P(Cases, QuoteTable,
                         ::testing::Values(QuoteCase{""}, QuoteCase{"a"}, QuoteCase{"a b"}, QuoteCase{"a\\"},
                                           QuoteCase{"a\\\\"}, QuoteCase{"\\\\server\\x"}, QuoteCase{"q\"uote"},
                                           QuoteCase{"q\\\"uote\\"}, QuoteCase{"\u062A \u0644"}));

}  // namespace

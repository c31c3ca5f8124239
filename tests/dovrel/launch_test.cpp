#include <gtest/gtest.h>

#include <thread>

#include "dovrel/dovrel.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::StandIns;
using testsupport::TempDir;

class Launch : public ::testing::Test {
 protected:
  TempDir tmp;
  StandIns bin;
  fs::path app_dir = tmp.path() / "Teliv App";

  void SetUp() override {
    bin.record("explorer.exe");
    fs::create_directory(app_dir);
  }
  void touch(const std::string& name) { testsupport::write_file(app_dir / name, ""); }
  // Explorer is started without waiting: give it a moment to note its arguments.
  std::optional<std::vector<std::string>> explorer_args() {
    for (int i = 0; i < 500; ++i) {
      if (auto a = bin.args("explorer.exe")) return a;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }
};

TEST_F(Launch, AProgramFileIsHandedToExplorer) {
  touch("App.exe");
  auto r = dovrel::dovrel_launch("\"" + (app_dir / "App.exe").string() + "\"");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, nullptr);
  EXPECT_EQ(*explorer_args(), std::vector<std::string>{(app_dir / "App.exe").string()});
}

TEST_F(Launch, AFolderStartsItsFirstProgramThatIsNoUninstaller) {
  touch("unins000.exe");
  touch("Uninstall.exe");
  touch("readme.txt");
  touch("App.exe");
  touch("app.exe");
  touch("Zed.EXE");
  ASSERT_TRUE(dovrel::dovrel_launch(app_dir.string()).ok());
  EXPECT_EQ(*explorer_args(), std::vector<std::string>{(app_dir / "App.exe").string()});
}

TEST_F(Launch, AFolderOfUninstallersHasNoProgram) {
  touch("unins000.exe");
  touch("UNINSTALL.EXE");
  EXPECT_EQ(dovrel::dovrel_launch(app_dir.string()).error(), "no program in this folder");
}

TEST_F(Launch, PathsWithoutThePlatformsWordAreRefused) {
  fs::path other = tmp.path() / "Other";
  fs::create_directory(other);
  EXPECT_EQ(dovrel::dovrel_launch(other.string()).error(), "not a Teliv program");
  EXPECT_EQ(dovrel::dovrel_launch("").error(), "not a Teliv program");
  EXPECT_EQ(dovrel::dovrel_launch("\"\"").error(), "not a Teliv program");
  fs::path persian = tmp.path() / "\u062A\u0644\u06CC\u0648";
  fs::create_directory(persian);
  testsupport::write_file(persian / "a.exe", "");
  EXPECT_TRUE(dovrel::dovrel_launch(persian.string()).ok());
}

TEST_F(Launch, AMissingPathIsNotInstalled) {
  EXPECT_EQ(dovrel::dovrel_launch((app_dir / "gone.exe").string()).error(), "not installed");
  EXPECT_EQ(dovrel::dovrel_launch((tmp.path() / "TELIV-missing").string()).error(), "not installed");
}

TEST_F(Launch, WithoutExplorerTheStartErrorIsAnswered) {
  touch("App.exe");
  fs::remove(bin.dir() / "explorer.exe");
  ScopedEnv path("PATH", bin.dir().string());
  EXPECT_EQ(dovrel::dovrel_launch((app_dir / "App.exe").string()).error(), "No such file or directory (os error 2)");
}

}  // namespace

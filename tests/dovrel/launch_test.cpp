#include <gtest/gtest.h>

#include <thread>

#include "dovrel/dovrel.h"
#include "platform/file_identity.h"
#include "test_support.h"
#include "transfer/downloads.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::StandIns;
using testsupport::TempDir;
using namespace std::string_literals;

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

// Paths are resolved before anything is tested, and nothing in the shell's download folders
// (named or fallback) starts through launch.
struct ResolutionCase {
  const char* what;
  std::string path;     // "<t>" stands for the test's folder, "<d>" for the temporary folder
  std::string program;  // what Explorer gets, same placeholders; empty when refused
  std::string error;
};

class LaunchResolution : public ::testing::TestWithParam<ResolutionCase> {
 protected:
  TempDir tmp;
  fs::path temp = tmp.path() / "tmp";
  ScopedEnv tmpdir{"TMPDIR", temp.string()};

  void SetUp() override {
    fs::create_directories(temp / "teliv-dovrel");
    fs::create_directories(temp / "teliv-update");
    fs::create_directories(temp / "teliv-dovrel-q1w2e3");
    fs::create_directories(tmp.path() / "Teliv App");
    fs::create_directories(tmp.path() / "Other");
    fs::create_directories(tmp.path() / "Teliv Sneaky");
    testsupport::write_file(temp / "teliv-dovrel" / "payload.exe", "MZ");
    testsupport::write_file(temp / "teliv-update" / "Setup.exe", "MZ");
    testsupport::write_file(temp / "teliv-dovrel-q1w2e3" / "x.exe", "MZ");
    testsupport::write_file(tmp.path() / "Teliv App" / "App.exe", "MZ");
    testsupport::write_file(tmp.path() / "Other" / "id", "");
    fs::create_symlink(temp / "teliv-dovrel" / "payload.exe", tmp.path() / "teliv-link.exe");
    fs::create_symlink(tmp.path() / "Teliv App" / "App.exe", temp / "teliv-dovrel" / "app-link.exe");
    fs::create_symlink(tmp.path() / "Other" / "id", tmp.path() / "teliv-id");
    fs::create_symlink(temp / "teliv-dovrel" / "payload.exe", tmp.path() / "Teliv Sneaky" / "App.exe");
    fs::create_directory_symlink(tmp.path() / "Teliv App", tmp.path() / "teliv-folder-link");
    fs::create_directory_symlink(temp, tmp.path() / "teliv-temp-link");
  }

  std::string fill(std::string text) const {
    for (auto [mark, by] : {std::pair{std::string("<t>"), tmp.path().string()}, std::pair{std::string("<d>"), temp.string()}})
      for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), by);
    return text;
  }
};

TEST_P(LaunchResolution, ActsOnTheResolvedPath) {
  const auto& c = GetParam();
  auto target = dovrel::launch_target(fill(c.path));
  if (c.error.empty()) {
    ASSERT_TRUE(target.ok()) << c.what << ": " << target.error();
    EXPECT_EQ(target->string(), fill(c.program)) << c.what;
  } else {
    ASSERT_FALSE(target.ok()) << c.what << ": " << target->string();
    EXPECT_EQ(target.error(), c.error) << c.what;
  }
}

const std::string kRefused = "a download cannot be launched";

INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchResolution,
    ::testing::Values(
        ResolutionCase{"a real program", "<t>/Teliv App/App.exe", "<t>/Teliv App/App.exe", ""},
        ResolutionCase{"in quotes", "\"<t>/Teliv App/App.exe\"", "<t>/Teliv App/App.exe", ""},
        ResolutionCase{"a real install folder", "<t>/Teliv App", "<t>/Teliv App/App.exe", ""},
        ResolutionCase{"\".\" and \"..\" in a real path", "<t>/Other/../Teliv App/./App.exe", "<t>/Teliv App/App.exe", ""},
        ResolutionCase{"a link to an install folder", "<t>/teliv-folder-link", "<t>/Teliv App/App.exe", ""},
        ResolutionCase{"a link out of a download folder", "<d>/teliv-dovrel/app-link.exe", "<t>/Teliv App/App.exe", ""},
        ResolutionCase{"a Dovrel download", "<d>/teliv-dovrel/payload.exe", "", kRefused},
        ResolutionCase{"a Dovrel download in quotes", "\"\"<d>/teliv-dovrel/payload.exe\"", "", kRefused},
        ResolutionCase{"an update download", "<d>/teliv-update/Setup.exe", "", kRefused},
        ResolutionCase{"a fallback download folder", "<d>/teliv-dovrel-q1w2e3/x.exe", "", kRefused},
        ResolutionCase{"the download folder itself", "<d>/teliv-dovrel", "", kRefused},
        ResolutionCase{"a download through a link to the temporary folder", "<t>/teliv-temp-link/teliv-dovrel/payload.exe",
                       "", kRefused},
        ResolutionCase{"a link into a download folder", "<t>/teliv-link.exe", "", kRefused},
        ResolutionCase{"an install folder whose program links into downloads", "<t>/Teliv Sneaky", "", kRefused},
        ResolutionCase{"\"..\" out of a download folder", "<d>/teliv-dovrel/../../Other/id", "", "not a Teliv program"},
        ResolutionCase{"a link named for the platform", "<t>/teliv-id", "", "not a Teliv program"},
        ResolutionCase{"a missing path", "<t>/Teliv App/gone.exe", "", "not installed"},
        ResolutionCase{"a missing path without the word", "<t>/Other/gone.exe", "", "not a Teliv program"},
        ResolutionCase{"a NUL inside", "<t>/Teliv App/App.exe\0x"s, "", "path holds a NUL character"},
        ResolutionCase{"a NUL at the end", "<t>/teliv-id\0"s, "", "path holds a NUL character"}));

// Downloads are known by what they are, not by where: a download moved or linked out of the
// download folders, and a folder that holds one or is one under another name, stay refused.
class LaunchByIdentity : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path temp = tmp.path() / "tmp";
  ScopedEnv tmpdir{"TMPDIR", temp.string()};
  transfer::DovrelSlot slot;

  // A slot download of `name`, as the page streams it.
  fs::path download(const std::string& name) {
    auto path = transfer::dovrel_begin(slot, name, std::nullopt);
    EXPECT_TRUE(path.ok()) << path.error();
    EXPECT_TRUE(transfer::dovrel_chunk(slot, std::string_view(testsupport::b64("MZ payload"))).ok());
    return path->get<std::string>();
  }
  fs::path folder(const std::string& name) {
    fs::create_directories(tmp.path() / name);
    return tmp.path() / name;
  }
  fs::path program(const std::string& folder_name) {
    fs::path path = folder(folder_name) / "App.exe";
    testsupport::write_file(path, "MZ");
    return path;
  }
  void expect_refused(const std::vector<std::pair<std::string, fs::path>>& cases) {
    for (const auto& [what, path] : cases) {
      auto target = dovrel::launch_target(path.string());
      EXPECT_EQ(target.ok() ? "started " + target->string() : target.error(), kRefused) << what;
    }
  }
};

TEST_F(LaunchByIdentity, ASlotDownloadIsRefusedUnderAnyNameOrPath) {
  fs::path hard = folder("Teliv Linked") / "App.exe";
  fs::create_hard_link(download("TelivSetup.exe"), hard);
  fs::path moved = folder("Teliv Moved") / "App.exe";
  fs::rename(download("TelivOther.exe"), moved);
  fs::path soft = folder("Teliv Soft") / "App.exe";
  fs::create_symlink(download("TelivThird.exe"), soft);
  fs::path proc = "/proc/self/root" + download("TelivFourth.exe").string();
  fs::path slot_folder = temp / "teliv-dovrel";
  fs::path renamed_folder = tmp.path() / "Teliv Renamed";
  expect_refused({{"a hard link", hard},
                  {"the hard link's folder", hard.parent_path()},
                  {"a download moved out", moved},
                  {"the folder it was moved to", moved.parent_path()},
                  {"a symbolic link", soft},
                  {"the symbolic link's folder", soft.parent_path()},
                  {"a /proc path", proc},
                  {"the slot's folder through /proc", "/proc/self/root" + slot_folder.string()}});

  // The download folder under another name, and the link left when the slot's file is gone.
  fs::rename(slot_folder, renamed_folder);
  expect_refused({{"the download folder renamed", renamed_folder},
                  {"a download in it", renamed_folder / "TelivFourth.exe"}});
  fs::rename(renamed_folder, slot_folder);
  ASSERT_TRUE(transfer::dovrel_cancel(slot).ok());
  fs::remove(slot_folder / "TelivSetup.exe");
  expect_refused({{"a hard link whose download was deleted", hard}});
}

TEST_F(LaunchByIdentity, RememberedFilesAndFoldersAreRefusedWhereverTheyAre) {
  fs::path saved = program("Teliv Saved");
  platform::shell_downloads().remember_file(*platform::identity_of(saved));
  fs::path linked = folder("Teliv Saved Link") / "App.exe";
  fs::create_hard_link(saved, linked);
  fs::path kept = program("Teliv Kept");
  platform::shell_downloads().remember_folder(*platform::identity_of(kept.parent_path()));
  expect_refused({{"a remembered file", saved},
                  {"its folder", saved.parent_path()},
                  {"a hard link to it", linked},
                  {"a program in a remembered folder", kept},
                  {"a remembered folder", kept.parent_path()}});
}

TEST_F(LaunchByIdentity, ProgramsInstalledElsewhereStart) {
  (void)download("TelivSetup.exe");
  fs::path installed = program("Teliv App");
  fs::path shared = folder("Teliv Shared") / "App.exe";
  fs::create_hard_link(installed, shared);  // a link of a program that is no download
  for (const fs::path& path : {installed, installed.parent_path(), shared, fs::path("/proc/self/root" + installed.string())}) {
    auto target = dovrel::launch_target(path.string());
    ASSERT_TRUE(target.ok()) << path << ": " << target.error();
    EXPECT_EQ(platform::identity_of(*target), platform::identity_of(installed)) << path;
  }
}

TEST_F(Launch, RefusedPathsStartNothing) {
  TempDir temp;
  ScopedEnv tmpdir("TMPDIR", temp.path().string());
  fs::create_directory(temp.path() / "teliv-dovrel");
  testsupport::write_file(temp.path() / "teliv-dovrel" / "payload.exe", "MZ");
  EXPECT_EQ(dovrel::dovrel_launch((temp.path() / "teliv-dovrel" / "payload.exe").string()).error(), kRefused);
  EXPECT_EQ(dovrel::dovrel_launch((temp.path() / "teliv-dovrel/../../../../usr/bin/id").string()).error(),
            "not a Teliv program");
  EXPECT_EQ(dovrel::dovrel_launch("/usr/bin/id\0teliv"s).error(), "path holds a NUL character");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(bin.args("explorer.exe"));
}

}  // namespace

#include <gtest/gtest.h>
#include <glib.h>
#include <sys/stat.h>

#include "platform/user_downloads.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::TempDir;

struct FolderCase {
  const char* what;
  std::optional<std::string> xdg;
  std::string expected;
};

class ChooseDownloadFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ChooseDownloadFolder, TakesTheXdgFolderUnlessItHoldsHome) {
  EXPECT_EQ(platform::choose_download_folder(GetParam().xdg, "/home/u"), fs::path(GetParam().expected))
      << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseDownloadFolder,
    ::testing::Values(
        FolderCase{"unset", std::nullopt, "/home/u/Downloads"},
        FolderCase{"a folder of its own", "/home/u/Teliv Files", "/home/u/Teliv Files"},
        FolderCase{"outside home", "/data/downloads/", "/data/downloads"},
        FolderCase{"with steps", "/home/u/./x/../Files", "/home/u/Files"},
        FolderCase{"home itself", "/home/u", "/home/u/Downloads"},
        FolderCase{"home with a trailing slash", "/home/u/", "/home/u/Downloads"},
        FolderCase{"home by steps", "/home/u/x/..", "/home/u/Downloads"},
        FolderCase{"above home", "/home", "/home/u/Downloads"},
        FolderCase{"the root", "/", "/home/u/Downloads"},
        FolderCase{"a neighbour sharing the start of home's name", "/home/user2", "/home/user2"},
        FolderCase{"not absolute", "Downloads", "/home/u/Downloads"},
        FolderCase{"empty", "", "/home/u/Downloads"}));

// GLib reads HOME and the XDG folders once per process: this test sets them first, and only
// runs when nothing in the process read them before.
class UserDownloadFolder : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path home = tmp.path() / "home";
  ScopedEnv home_env{"HOME", home.string()};
  ScopedEnv config_env{"XDG_CONFIG_HOME", (home / ".config").string()};

  void SetUp() override {
    fs::create_directories(home / ".config");
    if (fs::path(g_get_home_dir()) != home) GTEST_SKIP() << "GLib read HOME before this test";
  }
  void set_xdg_download_dir(const std::string& value) {
    testsupport::write_file(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + value + "\"\n");
    g_reload_user_special_dirs_cache();
  }
  static unsigned mode(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
};

TEST_F(UserDownloadFolder, IsMadeForTheUserAloneWhenMissingAndLeftAsItIsWhenThere) {
  g_reload_user_special_dirs_cache();
  EXPECT_EQ(platform::user_download_folder(), home / "Downloads");
  EXPECT_FALSE(fs::exists(home / "Downloads"));
  EXPECT_EQ(*platform::make_user_download_folder(), home / "Downloads");
  EXPECT_EQ(mode(home / "Downloads"), 0700u);
  fs::permissions(home / "Downloads", fs::perms(0755));
  EXPECT_EQ(*platform::make_user_download_folder(), home / "Downloads");
  EXPECT_EQ(mode(home / "Downloads"), 0755u);

  set_xdg_download_dir("$HOME/Teliv Files/In");
  EXPECT_EQ(*platform::make_user_download_folder(), home / "Teliv Files" / "In");
  EXPECT_EQ(mode(home / "Teliv Files"), 0700u);
  EXPECT_EQ(mode(home / "Teliv Files" / "In"), 0700u);

  set_xdg_download_dir("$HOME/");
  EXPECT_EQ(platform::user_download_folder(), home / "Downloads");
  // Home under another name is home.
  fs::create_directory_symlink(home, home / "Home link");
  set_xdg_download_dir("$HOME/Home link");
  EXPECT_EQ(platform::user_download_folder(), home / "Downloads");

  testsupport::write_file(home / "Not a folder", "");
  set_xdg_download_dir("$HOME/Not a folder");
  EXPECT_EQ(platform::make_user_download_folder().error(), "Not a directory (os error 20)");
}

}  // namespace

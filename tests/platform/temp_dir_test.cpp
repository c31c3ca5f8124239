#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/temp_dir.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::TempDir;

TEST(TempDirectory, FollowsTmpdirWhenItIsAbsolute) {
  {
    ScopedEnv env("TMPDIR", "/var/tmp/x");
    EXPECT_EQ(platform::temp_dir(), fs::path("/var/tmp/x"));
  }
  {
    ScopedEnv env("TMPDIR", "relative");
    EXPECT_EQ(platform::temp_dir(), fs::path("/tmp"));
  }
  {
    ScopedEnv env("TMPDIR", std::nullopt);
    EXPECT_EQ(platform::temp_dir(), fs::path("/tmp"));
  }
}

class PrivateDirTest : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path dir() const { return tmp.path() / "deep" / "box"; }
};

TEST_F(PrivateDirTest, IsMadeForTheUserAlone) {
  auto d = platform::PrivateDir::open(dir(), true);
  ASSERT_TRUE(d.ok()) << d.error();
  struct stat st;
  ASSERT_EQ(::lstat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(platform::PrivateDir::open(dir(), true).ok());  // an existing one is fine
  EXPECT_TRUE(platform::PrivateDir::open(dir(), false).ok());
}

TEST_F(PrivateDirTest, AMissingFolderIsNotMadeWithoutCreate) {
  fs::create_directories(dir().parent_path());
  EXPECT_EQ(platform::PrivateDir::open(dir(), false).error(), "No such file or directory (os error 2)");
}

TEST_F(PrivateDirTest, FilesAreReachedWithoutFollowingLinks) {
  auto d = platform::PrivateDir::open(dir(), true);
  ASSERT_TRUE(d.ok());
  ASSERT_TRUE(d->create_file("a.exe").ok());
  auto fd = d->open_append("a.exe");
  ASSERT_TRUE(fd.ok());
  ASSERT_TRUE(platform::write_all(fd->get(), "hello", 5).ok());
  ASSERT_TRUE(fd->close().ok());
  EXPECT_EQ(*d->file_size("a.exe"), 5u);
  struct stat st;
  ::stat((dir() / "a.exe").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  testsupport::write_file(tmp.path() / "outside", "keep");
  fs::create_symlink(tmp.path() / "outside", dir() / "link.exe");
  EXPECT_EQ(d->create_file("link.exe").error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_FALSE(d->open_append("link.exe").ok());
  EXPECT_FALSE(d->file_size("link.exe").ok());
  EXPECT_EQ(testsupport::read_file(tmp.path() / "outside"), "keep");

  EXPECT_EQ(d->open_append("missing.exe").error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(d->create_file("../escape.exe").ok());
  EXPECT_TRUE(d->remove("a.exe"));
  EXPECT_FALSE(d->remove("a.exe"));
}

// A name cut at a NUL would name another file ("a.exe" for "a.exe\0.txt"): refused whole.
TEST_F(PrivateDirTest, NamesHoldingANulReachNoFile) {
  auto d = platform::PrivateDir::open(dir(), true);
  ASSERT_TRUE(d.ok());
  ASSERT_TRUE(d->create_file("a.exe").ok());
  const std::string cut("a.exe\0.txt", 10);
  const std::string refusal = "file name holds a NUL character";
  EXPECT_EQ(d->create_file(cut).error(), refusal);
  EXPECT_EQ(d->open_append(cut).error(), refusal);
  EXPECT_EQ(d->file_size(cut).error(), refusal);
  EXPECT_FALSE(d->remove(cut));
  EXPECT_TRUE(fs::exists(dir() / "a.exe"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
}

TEST_F(PrivateDirTest, UnsafeFoldersAreRefused) {
  fs::create_directories(dir().parent_path());
  fs::create_directory(tmp.path() / "real");
  fs::create_directory_symlink(tmp.path() / "real", dir());
  EXPECT_EQ(platform::PrivateDir::open(dir(), true).error(),
            "unsafe download folder " + dir().string() + ": it is a symbolic link");
  fs::remove(dir());
  testsupport::write_file(dir(), "");
  EXPECT_EQ(platform::PrivateDir::open(dir(), true).error(),
            "unsafe download folder " + dir().string() + ": it is not a folder");
}

// Callers decide by the kind (an unsafe folder is answered as such; only one that can never be
// ours is replaced by a fresh one), never by the text.
TEST_F(PrivateDirTest, RefusalsCarryTheirKind) {
  using Kind = platform::FolderError::Kind;
  fs::create_directories(dir().parent_path());
  auto missing = platform::PrivateDir::open(dir(), false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.failure().kind, Kind::kSystem);
  EXPECT_FALSE(missing.failure().unsafe());

  fs::create_directory(tmp.path() / "real");
  fs::create_directory_symlink(tmp.path() / "real", dir());
  auto link = platform::PrivateDir::open(dir(), true);
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.failure().kind, Kind::kNotOurs);
  EXPECT_TRUE(link.failure().unsafe());
  fs::remove(dir());

  fs::permissions(dir().parent_path(), fs::perms(0777));
  auto replaceable = platform::PrivateDir::open(dir(), true);
  ASSERT_FALSE(replaceable.ok());
  EXPECT_EQ(replaceable.failure().kind, Kind::kReplaceable);
  EXPECT_TRUE(replaceable.failure().unsafe());
  EXPECT_EQ(replaceable.error(), "unsafe download folder " + dir().string() + ": other users can replace it");
  // The parent's fault is not mended by a folder beside it.
  EXPECT_EQ(platform::PrivateDir::open_or_fallback(dir()).failure().kind, Kind::kReplaceable);
}

TEST_F(PrivateDirTest, AFolderOfOursThatOthersMayEnterIsClosedToThem) {
  for (bool create : {true, false}) {
    fs::create_directories(dir());
    fs::permissions(dir(), fs::perms(0755));
    auto d = platform::PrivateDir::open(dir(), create);
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(fs::status(dir()).permissions(), fs::perms(0700));
    EXPECT_TRUE(d->create_file("a.exe").ok());
  }
}

TEST(ScratchDirTest, IsPrivateAndGoesAway) {
  TempDir tmp;
  ScopedEnv env("TMPDIR", tmp.path().string());
  fs::path path;
  {
    auto s = platform::ScratchDir::create("x-");
    ASSERT_TRUE(s.ok());
    path = s->path();
    EXPECT_EQ(path.parent_path(), tmp.path());
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0700));
    testsupport::write_file(path / "f", "x");
  }
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace

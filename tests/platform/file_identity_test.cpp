#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "platform/file_identity.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::FileIdentity;
using platform::identity_of;
using testsupport::TempDir;

TEST(FileIdentityOf, IsTheFileNotThePath) {
  TempDir tmp;
  fs::path file = tmp.path() / "a.exe";
  testsupport::write_file(file, "MZ");
  fs::create_directory(tmp.path() / "elsewhere");
  fs::create_hard_link(file, tmp.path() / "elsewhere" / "hard.exe");
  fs::create_symlink(file, tmp.path() / "soft.exe");
  auto id = identity_of(file);
  ASSERT_TRUE(id);
  for (const fs::path& other : {tmp.path() / "elsewhere" / "hard.exe", tmp.path() / "soft.exe",
                                fs::path("/proc/self/root" + file.string()), tmp.path() / "elsewhere" / ".." / "a.exe"})
    EXPECT_EQ(identity_of(other), id) << other;

  fs::rename(file, tmp.path() / "elsewhere" / "moved.exe");
  EXPECT_EQ(identity_of(tmp.path() / "elsewhere" / "moved.exe"), id);
  EXPECT_FALSE(identity_of(file));
  EXPECT_FALSE(identity_of(""));
  // A new file of the same name is another file.
  testsupport::write_file(file, "MZ");
  EXPECT_NE(identity_of(file), id);
}

TEST(FileIdentityOf, AnOpenFileAndAFolderEntryWithoutFollowingItsLink) {
  TempDir tmp;
  fs::path file = tmp.path() / "a.exe";
  testsupport::write_file(file, "MZ");
  fs::create_symlink(file, tmp.path() / "soft.exe");
  int dir = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(platform::identity_of_fd(fd), identity_of(file));
  EXPECT_EQ(platform::identity_of_fd(dir), identity_of(tmp.path()));
  EXPECT_EQ(platform::identity_at(dir, "a.exe"), identity_of(file));
  auto link = platform::identity_at(dir, "soft.exe");
  ASSERT_TRUE(link);
  EXPECT_NE(link, identity_of(file));
  EXPECT_FALSE(platform::identity_at(dir, "missing.exe"));
  // Only a regular file itself counts as one: not a link to one, nor a folder.
  fs::create_directory(tmp.path() / "sub");
  EXPECT_EQ(platform::regular_file_at(dir, "a.exe"), identity_of(file));
  EXPECT_FALSE(platform::regular_file_at(dir, "soft.exe"));
  EXPECT_FALSE(platform::regular_file_at(dir, "sub"));
  EXPECT_FALSE(platform::regular_file_at(dir, "missing.exe"));
  ::close(fd);
  ::close(dir);
}

TEST(FileRegistry, KeepsFilesAndFoldersApart) {
  platform::FileRegistry registry;
  FileIdentity file{1, 10, 100}, folder{1, 20, 200};
  registry.remember_file(file);
  registry.remember_folder(folder);
  registry.remember_folder(folder);
  EXPECT_TRUE(registry.holds_file(file));
  EXPECT_FALSE(registry.holds_file(folder));
  EXPECT_EQ(registry.folders(), std::vector<FileIdentity>{folder});
  // The same inode number on another device, or born at another time, is another file.
  EXPECT_FALSE(registry.holds_file(FileIdentity{2, 10, 100}));
  EXPECT_FALSE(registry.holds_file(FileIdentity{1, 10, 101}));
}

TEST(FileRegistry, TakesFilesFromManyThreadsAtOnce) {
  platform::FileRegistry registry;
  constexpr std::uint64_t kThreads = 8, kEach = 2000;
  std::vector<std::thread> threads;
  for (std::uint64_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&registry, t] {
      for (std::uint64_t i = 0; i < kEach; ++i) {
        registry.remember_file(FileIdentity{t, i, 0});
        if (i % 100 == 0) registry.remember_folder(FileIdentity{t, i, 0});
        (void)registry.holds_file(FileIdentity{t, i / 2, 0});
        if (i % 500 == 0) (void)registry.folders();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::uint64_t t = 0; t < kThreads; ++t)
    for (std::uint64_t i = 0; i < kEach; ++i) ASSERT_TRUE(registry.holds_file(FileIdentity{t, i, 0}));
  EXPECT_EQ(registry.folders().size(), kThreads * kEach / 100);
}

}  // namespace

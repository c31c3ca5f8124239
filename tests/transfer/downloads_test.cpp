/*
 * Drives the installer downloads through begin, chunk and cancel on real files in a temporary
 * folder, and checks the answers, the bytes on disk and the progress events. The state between
 * calls sits in two independent slots, so a chunk needs an earlier begin on the same slot. Later
 * tests put links, files and other users' folders where the download folder belongs and check that
 * nothing is written through them. Some of these need root and are skipped without it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "test_support.h"
#include "transfer/downloads.h"

namespace {

namespace fs = std::filesystem;
using testsupport::b64;
using testsupport::ScopedEnv;
using testsupport::TempDir;

class Downloads : public ::testing::Test {
 protected:
  TempDir tmp;
  // Depends on tmp being declared above it, because members are initialised in the order of
  // declaration and this one reads its path.
  ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  transfer::UpdateSlot update;
  transfer::DovrelSlot dovrel;
  std::vector<std::string> events;  // each event's name and compact payload

  // The payload type keeps keys in the order they were inserted, so the dumped text can be
  // compared with key order included. The returned function refers to this fixture and must not
  // outlive it.
  transfer::Emit recorder() {
    return [this](std::string_view name, const nlohmann::ordered_json& payload) {
      events.push_back(std::string(name) + " " + payload.dump());
    };
  }
  fs::path dovrel_dir() const { return tmp.path() / "teliv-dovrel"; }
  fs::path update_dir() const { return tmp.path() / "teliv-update"; }
};


TEST_F(Downloads, BeginCreatesAnEmptyFileInAPrivateFolderAndAnswersItsPath) {
  // The name is reduced to its last part, so the leading ../ does not lead out of the download
  // folder.
  auto path = transfer::dovrel_begin(dovrel, "../x.exe", 10);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(path->get<std::string>(), (dovrel_dir() / "x.exe").string());
  EXPECT_EQ(fs::file_size(dovrel_dir() / "x.exe"), 0u);
  struct stat st;
  ASSERT_EQ(::lstat(dovrel_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST_F(Downloads, BadNamesAreRefusedBeforeAnyFileExists) {
  auto r = transfer::update_begin(update, "notes.txt", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "unsupported installer kind");
  // The name is checked before the folder is made, so a refused begin leaves nothing behind on
  // disk.
  EXPECT_FALSE(fs::exists(update_dir()));
  EXPECT_EQ(transfer::update_begin(update, "dir/", std::nullopt).error(), "bad installer name");
}

TEST_F(Downloads, ChunksAppendAndAnswerTheCount) {
  ASSERT_TRUE(transfer::dovrel_begin(dovrel, "a.msi", std::nullopt).ok());
  EXPECT_EQ(*transfer::dovrel_chunk(dovrel, b64("abc")), 3);
  // An empty chunk adds nothing and answers the current count, which other tests use to read the
  // count without changing it.
  EXPECT_EQ(*transfer::dovrel_chunk(dovrel, ""), 3);
  EXPECT_EQ(*transfer::dovrel_chunk(dovrel, b64("defgh")), 8);
  EXPECT_EQ(testsupport::read_file(dovrel_dir() / "a.msi"), "abcdefgh");
}

TEST_F(Downloads, BeginAgainWithTheSameNameEmptiesAndResets) {
  ASSERT_TRUE(transfer::dovrel_begin(dovrel, "a.exe", std::nullopt).ok());
  ASSERT_TRUE(transfer::dovrel_chunk(dovrel, b64("abc")).ok());
  ASSERT_TRUE(transfer::dovrel_begin(dovrel, "a.exe", std::nullopt).ok());
  EXPECT_EQ(fs::file_size(dovrel_dir() / "a.exe"), 0u);
  // The answer 1 shows that the count was reset together with the file; had it been kept, this
  // would be 4.
  EXPECT_EQ(*transfer::dovrel_chunk(dovrel, b64("z")), 1);
  ASSERT_TRUE(transfer::dovrel_begin(dovrel, "b.exe", std::nullopt).ok());
  // Beginning under another name moves the slot on but leaves the earlier file in place; it is
  // cancel that deletes.
  EXPECT_TRUE(fs::exists(dovrel_dir() / "a.exe"));
}

TEST_F(Downloads, ChunkWithoutADownloadAnswersNoDownloadInProgress) {
  EXPECT_EQ(transfer::dovrel_chunk(dovrel, b64("abc")).error(), "no download in progress");
  EXPECT_EQ(transfer::update_chunk(update, b64("abc"), recorder()).error(), "no download in progress");
  ASSERT_TRUE(transfer::dovrel_begin(dovrel, "a.exe", std::nullopt).ok());
  ASSERT_TRUE(transfer::dovrel_cancel(dovrel).ok());
  EXPECT_EQ(transfer::dovrel_chunk(dovrel, b64("abc")).error(), "no download in progress");
  EXPECT_TRUE(events.empty());
}

TEST_F(Downloads, BadBase64IsAnsweredBeforeTheSlotIsLookedAt) {
  // No download has begun here, yet the answer is about the base64: decoding comes before the slot
  // is consulted.
  EXPECT_EQ(transfer::dovrel_chunk(dovrel, "ab-c").error(), "bad base64");
  ASSERT_TRUE(transfer::dovrel_begin(dovrel, "a.exe", std::nullopt).ok());
  ASSERT_TRUE(transfer::dovrel_chunk(dovrel, b64("abc")).ok());
  EXPECT_EQ(transfer::dovrel_chunk(dovrel, "ab_c").error(), "bad base64");
  EXPECT_EQ(*transfer::dovrel_chunk(dovrel, ""), 3);
}

TEST_F(Downloads, ChunkIntoADeletedFileFailsAndKeepsTheCount) {
  ASSERT_TRUE(transfer::dovrel_begin(dovrel, "a.exe", std::nullopt).ok());
  ASSERT_TRUE(transfer::dovrel_chunk(dovrel, b64("abc")).ok());
  // The next chunk has to find the file by its path again and must not recreate it, or the
  // download would go on with its first bytes missing.
  fs::remove(dovrel_dir() / "a.exe");
  auto r = transfer::dovrel_chunk(dovrel, b64("def"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dovrel_dir() / "a.exe"));
  testsupport::write_file(dovrel_dir() / "a.exe", "abc");
  // Had the failed chunk been counted, this would answer 7 instead of 4.
  EXPECT_EQ(*transfer::dovrel_chunk(dovrel, b64("d")), 4);
}

TEST_F(Downloads, CancelDeletesThePartialFileAndEmptiesTheSlot) {
  // Cancelling an empty slot succeeds with a null answer, so a caller need not know whether a
  // download is running.
  EXPECT_EQ(*transfer::dovrel_cancel(dovrel), nullptr);
  ASSERT_TRUE(transfer::dovrel_begin(dovrel, "a.exe", 5).ok());
  ASSERT_TRUE(transfer::dovrel_chunk(dovrel, b64("ab")).ok());
  EXPECT_EQ(*transfer::dovrel_cancel(dovrel), nullptr);
  EXPECT_FALSE(fs::exists(dovrel_dir() / "a.exe"));
  EXPECT_EQ(transfer::dovrel_chunk(dovrel, b64("ab")).error(), "no download in progress");
}

TEST_F(Downloads, UpdateChunksReportProgressWithKeysInOrder) {
  ASSERT_TRUE(transfer::update_begin(update, "u.exe", 1000).ok());
  EXPECT_TRUE(events.empty());
  ASSERT_TRUE(transfer::update_chunk(update, b64("1234"), recorder()).ok());
  ASSERT_TRUE(transfer::update_chunk(update, b64("5"), recorder()).ok());
  EXPECT_EQ(transfer::update_chunk(update, "!", recorder()).error(), "bad base64");
  ASSERT_EQ(events.size(), 2u);
  // 4 of 1000 is 0.4 percent and rounds to 0, while 5 of 1000 is 0.5 and rounds up to 1. The
  // refused chunk adds no third event.
  EXPECT_EQ(events[0], "teliv://update-progress {\"received\":4,\"total\":1000,\"percent\":0}");
  EXPECT_EQ(events[1], "teliv://update-progress {\"received\":5,\"total\":1000,\"percent\":1}");
}

TEST_F(Downloads, WithoutATotalThePercentIsMinusOne) {
  ASSERT_TRUE(transfer::update_begin(update, "u.exe", std::nullopt).ok());
  ASSERT_TRUE(transfer::update_chunk(update, b64("abc"), recorder()).ok());
  ASSERT_EQ(events.size(), 1u);
  // An unknown total is reported as 0, and the percent of -1 tells it apart from a download that
  // has just started.
  EXPECT_EQ(events[0], "teliv://update-progress {\"received\":3,\"total\":0,\"percent\":-1}");
}

TEST_F(Downloads, AFailingEmitDoesNotFailTheChunk) {
  ASSERT_TRUE(transfer::update_begin(update, "u.exe", 3).ok());
  auto thrower = [](std::string_view, const nlohmann::ordered_json&) { throw std::runtime_error("gone"); };
  EXPECT_EQ(*transfer::update_chunk(update, b64("abc"), thrower), 3);
  // An empty callback is accepted as well. The count reaches 6 although 3 was announced, so the
  // total serves the progress report and does not limit the data.
  EXPECT_EQ(*transfer::update_chunk(update, b64("abc"), transfer::Emit{}), 6);
}

struct PercentCase {
  std::uint64_t received, total;
  std::int32_t percent;
};

class PercentTable : public ::testing::TestWithParam<PercentCase> {};

TEST_P(PercentTable, RoundsHalfAwayFromZeroAndCaps) {
  EXPECT_EQ(transfer::progress_percent(GetParam().received, GetParam().total), GetParam().percent);
}

// 1 of 8 is 12.5 percent and becomes 13. Anything past the total is capped at 100, and a zero
// total gives -1 instead of a division by zero. With UINT64_MAX received, multiplying by 100 in 64
// bits would overflow.
INSTANTIATE_TEST_SUITE_P(Cases, PercentTable,
                         ::testing::Values(PercentCase{4, 1000, 0}, PercentCase{5, 1000, 1},
                                           PercentCase{500, 1000, 50}, PercentCase{1200, 1000, 100},
                                           PercentCase{1, 8, 13}, PercentCase{0, 8, 0}, PercentCase{5, 0, -1},
                                           PercentCase{0, 0, -1}, PercentCase{999, 1000, 100},
                                           PercentCase{UINT64_MAX, 1, 100}));

TEST_F(Downloads, APoisonedSlotAnswersStatePoisonedForGood) {
  ASSERT_TRUE(transfer::dovrel_begin(dovrel, "a.exe", std::nullopt).ok());
  // An exception thrown under the slot's lock still reaches the caller, but it marks the slot for
  // good, since the state may have been left half changed.
  EXPECT_THROW(dovrel.locked([](transfer::Download&) -> platform::Result<void> { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_TRUE(dovrel.poisoned());
  EXPECT_EQ(transfer::dovrel_chunk(dovrel, b64("abc")).error(), "state poisoned");
  EXPECT_EQ(transfer::dovrel_cancel(dovrel).error(), "state poisoned");
  EXPECT_EQ(transfer::dovrel_begin(dovrel, "b.exe", std::nullopt).error(), "state poisoned");
  EXPECT_TRUE(fs::exists(dovrel_dir() / "b.exe"));  // made before the lock was asked for
  // Bad base64 is reported even now, because decoding happens before the lock is asked for.
  EXPECT_EQ(transfer::dovrel_chunk(dovrel, "-").error(), "bad base64");
  // The other slot is unaffected.
  EXPECT_TRUE(transfer::update_begin(update, "u.exe", std::nullopt).ok());
}

TEST_F(Downloads, ChunksFromManyThreadsAreAllAppended) {
  ASSERT_TRUE(transfer::dovrel_begin(dovrel, "a.exe", std::nullopt).ok());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < 50; ++i) ASSERT_TRUE(transfer::dovrel_chunk(dovrel, b64("0123456789ab")).ok());
    });
  }
  for (auto& t : threads) t.join();
  // 8 threads with 50 chunks of 12 bytes make 4800. A lost update would lower the count, and
  // overlapping writes would make the file shorter than that.
  EXPECT_EQ(*transfer::dovrel_chunk(dovrel, ""), 8 * 50 * 12);
  EXPECT_EQ(fs::file_size(dovrel_dir() / "a.exe"), 8u * 50 * 12);
}

TEST_F(Downloads, AFolderOfOursThatOthersMayReadIsClosedAndUsed) {
  fs::create_directory(update_dir());
  // Sets the mode explicitly because the mode given to a new folder is narrowed by the process's
  // umask.
  fs::permissions(update_dir(), fs::perms(0755));
  auto path = transfer::update_begin(update, "a.exe", std::nullopt);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(path->get<std::string>(), (update_dir() / "a.exe").string());
  EXPECT_EQ(fs::status(update_dir()).permissions(), fs::perms(0700));
  EXPECT_EQ(*transfer::update_chunk(update, b64("abc"), {}), 3);
}

// What stands at a download folder's name and cannot be ours gives way to a fresh folder of
// this process beside it; what was planted is left as it is.
struct PlantedCase {
  const char* what;
  // A plain function pointer, so the lambdas in the table cannot capture anything and get both
  // paths as arguments.
  void (*plant)(const fs::path& tmp, const fs::path& dir);
  bool needs_root = false;
};

class PlantedFolder : public Downloads, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedFolder, DownloadsGoToAFreshFolderOfTheirOwn) {
  if (GetParam().needs_root && ::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  GetParam().plant(tmp.path(), dovrel_dir());
  // A failed ASSERT inside the plant function returns from that function only, so the test has to
  // stop itself here.
  if (HasFatalFailure()) return;
  // Looks at the entry itself and not at a link's target, so the comparison further down would
  // notice if the link had been replaced by a folder.
  auto planted_before = fs::symlink_status(dovrel_dir());

  auto path = transfer::dovrel_begin(dovrel, "a.exe", std::nullopt);
  ASSERT_TRUE(path.ok()) << GetParam().what << ": " << path.error();
  fs::path file = path->get<std::string>();
  fs::path own = file.parent_path();
  EXPECT_EQ(own.parent_path(), tmp.path());
  EXPECT_TRUE(own.filename().string().starts_with("teliv-dovrel-")) << own;
  EXPECT_NE(own, dovrel_dir());
  struct stat st;
  ASSERT_EQ(::lstat(own.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask also covers the setuid, setgid and sticky bits, so the folder must have exactly 0700
  // and none of those.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(*transfer::dovrel_chunk(dovrel, b64("hello")), 5);
  EXPECT_EQ(testsupport::read_file(file), "hello");

  // The same fallback for the process's later downloads.
  auto again = transfer::dovrel_begin(dovrel, "b.exe", std::nullopt);
  // The second begin must reuse the folder chosen by the first, not make another one for each
  // download.
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(fs::path(again->get<std::string>()).parent_path(), own);
  EXPECT_EQ(fs::symlink_status(dovrel_dir()).type(), planted_before.type());
  // Only the link case creates this folder. It must still be empty, which shows that nothing was
  // written through the link.
  EXPECT_TRUE(fs::exists(tmp.path() / "elsewhere") ? fs::is_empty(tmp.path() / "elsewhere") : true);
  // The other slot is not moved by it.
  auto update_path = transfer::update_begin(update, "u.exe", std::nullopt);
  ASSERT_TRUE(update_path.ok());
  EXPECT_EQ(update_path->get<std::string>(), (update_dir() / "u.exe").string());
}

// Made by a real process of another user in a shared, sticky temporary folder.
void plant_as_another_user(const fs::path& tmp, const fs::path& dir) {
  // Others may create entries here, but the sticky bit keeps them from renaming or removing what
  // belongs to someone else.
  fs::permissions(tmp, fs::perms(01777));
  pid_t child = ::fork();
  if (child == 0) {
    // The group has to change first, because after setuid the child no longer has the right to
    // change it. _exit leaves without running the exit handlers inherited from the test process.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(::mkdir(dir.c_str(), 0777) == 0 && ::chmod(dir.c_str(), 0777) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user could not plant " << dir;
  struct stat st;
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, 65534u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedFolder,
    ::testing::Values(PlantedCase{"a link",
                                  [](const fs::path& tmp, const fs::path& dir) {
                                    fs::create_directory(tmp / "elsewhere");
                                    fs::create_directory_symlink(tmp / "elsewhere", dir);
                                  }},
                      PlantedCase{"a dangling link",
                                  [](const fs::path& tmp, const fs::path& dir) {
                                    // The target does not exist, so a check that follows links
                                    // would report the name as free although an entry stands
                                    // there.
                                    fs::create_symlink(tmp / "nowhere", dir);
                                  }},
                      PlantedCase{"a file", [](const fs::path&, const fs::path& dir) { testsupport::write_file(dir, ""); }},
                      PlantedCase{"a folder of another user", plant_as_another_user, true}));

TEST_F(Downloads, AFolderOfAnotherUserIsNotWrittenTo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  fs::create_directory(dovrel_dir());
  fs::permissions(dovrel_dir(), fs::perms(0777));
  // Here the folder is handed over with chown instead of being made by a second process, and the
  // test looks at what happens to it: it stays empty and keeps its mode.
  ASSERT_EQ(::chown(dovrel_dir().c_str(), 65534, 65534), 0);
  auto path = transfer::dovrel_begin(dovrel, "a.exe", std::nullopt);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_NE(fs::path(path->get<std::string>()).parent_path(), dovrel_dir());
  EXPECT_TRUE(fs::is_empty(dovrel_dir()));
  EXPECT_EQ(fs::status(dovrel_dir()).permissions(), fs::perms(0777));  // not ours to change
}

TEST_F(Downloads, ATemporaryFolderOthersMayRenameInIsRefused) {
  // Without the sticky bit, anyone who can write here could rename the download folder and put
  // another in its place, whatever its own mode is. Begin therefore refuses instead of falling
  // back to a fresh folder beside it.
  fs::permissions(tmp.path(), fs::perms(0777));
  EXPECT_EQ(transfer::dovrel_begin(dovrel, "a.exe", std::nullopt).error(),
            "unsafe download folder " + dovrel_dir().string() + ": other users can replace it");
  fs::permissions(tmp.path(), fs::perms(01777));
  // The same slot works once the sticky bit is set, so the refusal did not stick to it.
  EXPECT_TRUE(transfer::dovrel_begin(dovrel, "a.exe", std::nullopt).ok());
}

TEST_F(Downloads, AFileSwappedForALinkIsNotFollowed) {
  ASSERT_TRUE(transfer::dovrel_begin(dovrel, "a.exe", std::nullopt).ok());
  testsupport::write_file(tmp.path() / "target", "keep");
  // The swap happens between begin and chunk, while the slot still holds the path of the file it
  // made.
  fs::remove(dovrel_dir() / "a.exe");
  fs::create_symlink(tmp.path() / "target", dovrel_dir() / "a.exe");
  EXPECT_FALSE(transfer::dovrel_chunk(dovrel, b64("xyz")).ok());
  // Begin would empty the file it opens, so following the link here would wipe the target. Its
  // unchanged text rules that out for both calls.
  EXPECT_FALSE(transfer::dovrel_begin(dovrel, "a.exe", std::nullopt).ok());
  EXPECT_EQ(testsupport::read_file(tmp.path() / "target"), "keep");
}

}  // namespace

// The take of a slot's download before an install, in both of its modes.
#include <gtest/gtest.h>

#include "test_support.h"
#include "transfer/downloads.h"
#include "transfer/taken.h"

namespace {

namespace fs = std::filesystem;
using testsupport::b64;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using transfer::Completeness;
using transfer::TakeMode;

// Points TMPDIR at a private folder for each test. Members go in reverse order: the slot first,
// then TMPDIR is restored, then the folder is removed, so the folder must stay declared first.
class Taken : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  transfer::DovrelSlot slot;

  // Starts a download and delivers all its bytes in one chunk, then answers the path of the file.
  // Calling it again on the same slot replaces the current download.
  fs::path begin(const std::string& name, const std::string& bytes, std::optional<std::uint64_t> total) {
    auto path = transfer::dovrel_begin(slot, name, total);
    EXPECT_TRUE(path.ok()) << path.error();
    EXPECT_TRUE(transfer::dovrel_chunk(slot, b64(bytes)).ok());
    return path->get<std::string>();
  }
  // Copies the path out under the slot's lock. It tells what the slot remembers, not whether the
  // file exists.
  std::optional<fs::path> slot_path() {
    return slot.locked([](transfer::Download& d) -> platform::Result<std::optional<fs::path>> { return d.path; }).value();
  }
};

TEST_F(Taken, EmptyingTheSlotLeavesItWithoutAPath) {
  fs::path file = begin("a.exe", "abc", 3);
  auto taken = transfer::take_download(slot, TakeMode::kEmptySlot);
  ASSERT_TRUE(taken.ok()) << taken.error();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(testsupport::read_file(taken->file()), "abc");
  // The taken file sits in a folder of its own, directly inside the download folder.
  EXPECT_EQ(taken->file().parent_path().parent_path(), file.parent_path());
  EXPECT_FALSE(slot_path());
  // A chunk now finds no download; a new begin of the same name does not reach the taken file.
  EXPECT_EQ(transfer::dovrel_chunk(slot, b64("x")).error(), "no download in progress");
  begin("a.exe", "new", std::nullopt);
  EXPECT_EQ(testsupport::read_file(taken->file()), "abc");
  taken->discard();
  // Discarding removes that folder as well, and leaves the new download of the same name alone.
  EXPECT_FALSE(fs::exists(taken->file().parent_path()));
  EXPECT_EQ(testsupport::read_file(file), "new");
}

TEST_F(Taken, KeepingTheSlotAndPuttingBack) {
  fs::path file = begin("a.exe", "abc", std::nullopt);
  auto taken = transfer::take_download(slot, TakeMode::kKeepSlot);
  ASSERT_TRUE(taken.ok()) << taken.error();
  EXPECT_FALSE(fs::exists(file));
  // The slot still names the path although the file has moved away, which is what lets put_back
  // restore it.
  EXPECT_EQ(slot_path(), file);
  taken->put_back();
  EXPECT_EQ(testsupport::read_file(file), "abc");
  EXPECT_FALSE(fs::exists(taken->file().parent_path()));
  // The count survived the round trip: 3 bytes from before and 1 new one make 4.
  EXPECT_EQ(*transfer::dovrel_chunk(slot, b64("d")), 4);
}

TEST_F(Taken, ANewDownloadOfTheSameNameStaysWhenTheOldOneIsPutBack) {
  begin("a.exe", "old", std::nullopt);
  auto taken = transfer::take_download(slot, TakeMode::kKeepSlot);
  ASSERT_TRUE(taken.ok()) << taken.error();
  fs::path file = begin("a.exe", "new", std::nullopt);
  // The path is occupied by the new file, so the old one is dropped with its folder instead of
  // overwriting it.
  taken->put_back();
  EXPECT_EQ(testsupport::read_file(file), "new");
  EXPECT_FALSE(fs::exists(taken->file().parent_path()));
}

TEST_F(Taken, WithoutADownloadOrAFileToTake) {
  for (TakeMode mode : {TakeMode::kEmptySlot, TakeMode::kKeepSlot}) {
    EXPECT_EQ(transfer::take_download(slot, mode).error(), "no download in progress");
  }
  fs::path file = begin("a.exe", "abc", std::nullopt);
  fs::remove(file);
  // The order of the two modes matters. A failed take that keeps the slot leaves the path in place
  // for the second attempt, while one that empties it clears the path even though it fails.
  EXPECT_EQ(transfer::take_download(slot, TakeMode::kKeepSlot).error(), "incomplete download");
  EXPECT_EQ(slot_path(), file);
  EXPECT_EQ(transfer::take_download(slot, TakeMode::kEmptySlot).error(), "incomplete download");
  EXPECT_FALSE(slot_path());
}

TEST_F(Taken, AnUnsafeFolderAnswersItsOwnText) {
  fs::path file = begin("a.exe", "abc", std::nullopt);
  fs::permissions(tmp.path(), fs::perms(0777));
  // The keeping mode goes first, because a failed take in the other mode can clear the slot and
  // the next would then report no download.
  for (TakeMode mode : {TakeMode::kKeepSlot, TakeMode::kEmptySlot}) {
    EXPECT_EQ(transfer::take_download(slot, mode).error(),
              "unsafe download folder " + file.parent_path().string() + ": other users can replace it");
  }
  EXPECT_TRUE(fs::exists(file));  // neither read nor cleaned
  fs::permissions(tmp.path(), fs::perms(0700));
}

struct CompletenessCase {
  const char* what;
  std::string bytes;
  // 0 is passed on as a total but counts as unknown: 4 bytes with total 0 are complete.
  std::uint64_t total;
  std::string extra_on_disk;  // written behind the slot's back
  Completeness expected;
};

// Taken already brings in the Test base, so only the parameter interface is added; TestWithParam
// would bring a second one.
class CompletenessTable : public Taken, public ::testing::WithParamInterface<CompletenessCase> {};

TEST_P(CompletenessTable, ComparesTheFileWithTheCounts) {
  const auto& c = GetParam();
  fs::path file = begin("a.exe", c.bytes, c.total);
  // Rewrites the file without telling the slot, so the slot still counts 4 bytes while 5 are on
  // disk.
  if (!c.extra_on_disk.empty()) testsupport::write_file(file, c.bytes + c.extra_on_disk);
  auto taken = transfer::take_download(slot, TakeMode::kKeepSlot);
  ASSERT_TRUE(taken.ok()) << taken.error();
  EXPECT_EQ(taken->completeness(), c.expected) << c.what;
}

// The file size is judged against the counted bytes before the total is: 5 on disk, 4 counted and
// a total of 9 is kIncomplete, not kSizeMismatch. An empty download is incomplete even though all
// its numbers agree.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompletenessTable,
    ::testing::Values(CompletenessCase{"complete with its total", "abcd", 4, "", Completeness::kComplete},
                      CompletenessCase{"complete without a total", "abcd", 0, "", Completeness::kComplete},
                      CompletenessCase{"empty", "", 0, "", Completeness::kIncomplete},
                      CompletenessCase{"file size differs", "abcd", 0, "x", Completeness::kIncomplete},
                      CompletenessCase{"size differs first", "abcd", 9, "x", Completeness::kIncomplete},
                      CompletenessCase{"fewer than the total", "abcd", 9, "", Completeness::kSizeMismatch},
                      CompletenessCase{"more than the total", "abcd", 2, "", Completeness::kSizeMismatch}));

}  // namespace

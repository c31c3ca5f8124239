#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "test_support.h"
#include "transfer/downloads.h"
#include "transfer/signature.h"
#include "update/update.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ScopedEnv;
using testsupport::SigningKit;
using testsupport::StandIns;
using testsupport::TempDir;

// Remembers the exit request and when it came.
struct ExitRecorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> codes;

  update::RequestExit callback() {
    return [this](int code) {
      std::lock_guard lock(mutex);
      codes.push_back(code);
      changed.notify_all();
    };
  }
  bool wait_for_one(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [this] { return !codes.empty(); });
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return codes.size();
  }
};

std::optional<std::vector<std::string>> wait_for_args(const StandIns& bin, const std::string& name) {
  for (int i = 0; i < 500; ++i) {
    if (auto args = bin.args(name)) return args;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

class UpdateInstall : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  StandIns bin;
  transfer::UpdateSlot slot;
  ExitRecorder exits;
  transfer::SignaturePolicy policy{SigningKit::shared().ca_file(), "Teliv"};

  void SetUp() override { bin.record("cmd"); }

  // Streams `bytes` through begin and chunks; answers the file's path.
  fs::path download(const std::string& name, const std::string& bytes, std::optional<std::uint64_t> total) {
    auto path = transfer::update_begin(slot, name, total);
    EXPECT_TRUE(path.ok()) << path.error();
    std::string text;
    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
      std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
      for (int s = 18; s >= 0; s -= 6) text.push_back(kAlphabet[(v >> s) & 63]);
    }
    EXPECT_TRUE(transfer::update_chunk(slot, text, {}).ok());
    fs::path file = path->get<std::string>();
    if (i < bytes.size()) {
      // The tail goes in directly and is counted with a chunk of the same length.
      std::ofstream(file, std::ios::app | std::ios::binary) << bytes.substr(i);
      slot.locked([&](transfer::Download& d) -> platform::Result<void> {
        d.received += bytes.size() - i;
        return {};
      }).ok();
    }
    return file;
  }

  // The installer runs from a private folder of its own beside the download's file.
  static void expect_moved(const fs::path& ran, const fs::path& file) {
    EXPECT_EQ(ran.filename(), file.filename());
    EXPECT_EQ(ran.parent_path().parent_path(), file.parent_path());
    EXPECT_TRUE(ran.parent_path().filename().string().starts_with("taken-")) << ran;
  }

  std::string signed_pe(const std::string& cn = "Teliv", const std::string& org = "") {
    return SigningKit::shared().sign(testsupport::tiny_pe(), cn, org);
  }
};

TEST_F(UpdateInstall, WithoutABeginThereIsNoDownload) {
  EXPECT_EQ(update::update_install(slot, exits.callback(), policy).error(), "no download in progress");
}

TEST_F(UpdateInstall, ASignedExeStartsThroughTheStartLineAndTheShellExitsAfterwards) {
  fs::path file = download("Setup.exe", signed_pe(), std::nullopt);
  auto r = update::update_install(slot, exits.callback(), policy);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(exits.count(), 0u);  // answered first, exit later
  auto args = wait_for_args(bin, "cmd");
  ASSERT_TRUE(args);
  ASSERT_EQ(args->size(), 7u);
  EXPECT_EQ(*args, (std::vector<std::string>{"/C", "start", "", (*args)[3], "/S", "/UPDATE", "/R"}));
  expect_moved((*args)[3], file);
  // The answer names the file that was started, which exists.
  EXPECT_EQ(r->get<std::string>(), (*args)[3]);
  ASSERT_TRUE(exits.wait_for_one(10s));
  EXPECT_EQ(exits.codes, std::vector<int>{0});
  // The update's file is never deleted by the shell: it runs from its private folder.
  EXPECT_TRUE(fs::exists((*args)[3]));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(slot.locked([&](transfer::Download& d) -> platform::Result<bool> { return d.path == file; }).value());
}

TEST_F(UpdateInstall, AnMsiUpdateTakesTheSameStartLine) {
  fs::path file = download("Update.MSI", signed_pe("Teliv Signing", "Teliv"), std::nullopt);
  auto r = update::update_install(slot, exits.callback(), policy);
  ASSERT_TRUE(r.ok()) << r.error();
  auto args = wait_for_args(bin, "cmd");
  ASSERT_TRUE(args);
  ASSERT_EQ(args->size(), 7u);
  EXPECT_EQ(*args, (std::vector<std::string>{"/C", "start", "", (*args)[3], "/S", "/UPDATE", "/R"}));
  expect_moved((*args)[3], file);
  EXPECT_TRUE(exits.wait_for_one(10s));
}

TEST_F(UpdateInstall, CompletenessIsCheckedBeforeTheSignature) {
  download("a.exe", "", std::nullopt);
  EXPECT_EQ(update::update_install(slot, exits.callback(), policy).error(), "incomplete download");

  fs::path file = download("b.exe", "12345", 10);
  EXPECT_EQ(update::update_install(slot, exits.callback(), policy).error(), "size mismatch");
  std::ofstream(file, std::ios::app) << "x";  // the size now differs from the count
  EXPECT_EQ(update::update_install(slot, exits.callback(), policy).error(), "incomplete download");

  fs::remove(file);
  EXPECT_EQ(update::update_install(slot, exits.callback(), policy).error(), "incomplete download");
  EXPECT_FALSE(bin.args("cmd"));
  EXPECT_EQ(exits.count(), 0u);
}

TEST_F(UpdateInstall, ATotalOfZeroSkipsTheSizeComparison) {
  download("c.exe", "12345", 0);
  EXPECT_EQ(update::update_install(slot, exits.callback(), policy).error(), "installer signature is not valid");
}

struct RefusalCase {
  std::string name;
  std::string cn;      // empty: unsigned
  bool system_roots;   // trust only the system's roots, which do not hold the test's
  bool tamper;
  std::string error;
};

class UpdateRefusals : public UpdateInstall, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(UpdateRefusals, NothingStartsAndTheDownloadStays) {
  const auto& c = GetParam();
  std::string bytes = c.cn.empty() ? testsupport::tiny_pe() : signed_pe(c.cn);
  if (c.tamper) bytes[0x201] = '\x90';
  fs::path file = download(c.name, bytes, bytes.size());
  transfer::SignaturePolicy used = c.system_roots ? transfer::SignaturePolicy{} : policy;
  EXPECT_EQ(update::update_install(slot, exits.callback(), used).error(), c.error);
  EXPECT_EQ(update::update_install(slot, exits.callback(), used).error(), c.error);
  EXPECT_TRUE(fs::exists(file));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(bin.args("cmd"));
  EXPECT_EQ(exits.count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateRefusals,
    ::testing::Values(RefusalCase{"u.exe", "", false, false, "installer signature is not valid"},
                      RefusalCase{"u.exe", "Other", false, false, "installer publisher is not trusted"},
                      RefusalCase{"u.exe", "Teliv Ltd", false, false, "installer publisher is not trusted"},
                      RefusalCase{"u.exe", "Teliv", true, false, "installer signature is not valid"},
                      RefusalCase{"u.exe", "Teliv", false, true, "installer signature is not valid"},
                      RefusalCase{"Tool.AppImage", "", false, false, "installer kind cannot be verified"},
                      RefusalCase{"update.deb", "", false, false, "installer kind cannot be verified"}));

TEST_F(UpdateInstall, AFailedStartKeepsTheShellAndTheDownload) {
  fs::remove(bin.dir() / "cmd");
  ScopedEnv path("PATH", bin.dir().string() + ":/usr/bin:/bin");
  fs::path file = download("Setup.exe", signed_pe(), std::nullopt);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto r = update::update_install(slot, exits.callback(), policy);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to start installer: No such file or directory (os error 2)");
  }
  EXPECT_TRUE(fs::exists(file));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(exits.count(), 0u);
}

TEST(UpdateStartCommand, IsTheStartLineForAnMsiToo) {
  EXPECT_EQ(update::update_start_command("/t/Update.MSI"),
            (std::vector<std::string>{"cmd", "/C", "start", "", "/t/Update.MSI", "/S", "/UPDATE", "/R"}));
}

// Without a window of its own: no controlling terminal (a session of its own) and no input.
TEST_F(UpdateInstall, TheInstallerStartsWithoutAWindow) {
  const std::string seen = (bin.dir() / "seen").string();
  bin.record("cmd", "{ readlink /proc/self/fd/0; [ \"$(cut -d' ' -f6 /proc/$$/stat)\" = \"$$\" ] && echo leader; } > '" +
                        seen + ".part'; mv '" + seen + ".part' '" + seen + "'");
  download("Setup.exe", signed_pe(), std::nullopt);
  ASSERT_TRUE(update::update_install(slot, exits.callback(), policy).ok());
  for (int i = 0; i < 500 && !fs::exists(seen); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(testsupport::read_file(seen), "/dev/null\nleader\n");
  EXPECT_TRUE(exits.wait_for_one(10s));
}

}  // namespace

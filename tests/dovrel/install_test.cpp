#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "dovrel/dovrel.h"
#include "test_support.h"
#include "transfer/downloads.h"

namespace {

namespace fs = std::filesystem;
using testsupport::b64;
using testsupport::ScopedEnv;
using testsupport::SigningKit;
using testsupport::StandIns;
using testsupport::TempDir;


class DovrelInstall : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  StandIns bin;
  transfer::DovrelSlot slot;
  transfer::SignaturePolicy policy{SigningKit::shared().ca_file(), "Teliv"};

  // The stand-in notes whether the installer was still there while it ran.
  void SetUp() override { bin.record("cmd", "for a in \"$@\"; do [ -f \"$a\" ] && : > '" + bin.dir().string() + "/saw-file'; done"); }

  fs::path download(const std::string& name, const std::string& bytes, std::optional<std::uint64_t> total) {
    auto path = transfer::dovrel_begin(slot, name, total);
    EXPECT_TRUE(path.ok()) << path.error();
    EXPECT_TRUE(transfer::dovrel_chunk(slot, b64(bytes)).ok());
    return path->get<std::string>();
  }
  std::string signed_pe(const std::string& cn = "Teliv") { return SigningKit::shared().sign(testsupport::tiny_pe(), cn); }
  bool saw_file() const { return fs::exists(bin.dir() / "saw-file"); }
  // The installer runs from a private folder of its own beside the download's file.
  static void expect_moved(const fs::path& ran, const fs::path& file) {
    EXPECT_EQ(ran.filename(), file.filename());
    EXPECT_EQ(ran.parent_path().parent_path(), file.parent_path());
    EXPECT_TRUE(ran.parent_path().filename().string().starts_with("taken-")) << ran;
  }
  static bool empty_folder(const fs::path& folder) { return fs::is_empty(folder); }
};

TEST_F(DovrelInstall, ASignedExeRunsSilentlyAndIsDeleted) {
  std::string pe = signed_pe();
  fs::path file = download("setup.exe", pe, pe.size());
  auto r = dovrel::dovrel_install(slot, policy);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (nlohmann::json{{"exit", 0}}));
  auto args = *bin.args("cmd");
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args, (std::vector<std::string>{"/C", "start", "", "/wait", args[4], "/S"}));
  expect_moved(args[4], file);
  EXPECT_TRUE(saw_file());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(empty_folder(file.parent_path()));  // its private folder went with it
  EXPECT_EQ(dovrel::dovrel_install(slot, policy).error(), "no download in progress");
}

TEST_F(DovrelInstall, AnMsiRunsThroughWindowsInstaller) {
  fs::path file = download("SETUP.MSI", signed_pe(), std::nullopt);
  auto r = dovrel::dovrel_install(slot, policy);
  ASSERT_TRUE(r.ok()) << r.error();
  auto args = *bin.args("cmd");
  ASSERT_EQ(args.size(), 8u);
  EXPECT_EQ(args, (std::vector<std::string>{"/C", "start", "", "/wait", "msiexec", "/i", args[6], "/qn"}));
  expect_moved(args[6], file);
}

// Our standard output and error, sent to files while a test runs an installer.
class CapturedStreams {
 public:
  explicit CapturedStreams(const fs::path& folder) : out_(folder / "stdout"), err_(folder / "stderr") {
    std::fflush(nullptr);
    saved_out_ = ::dup(STDOUT_FILENO);
    saved_err_ = ::dup(STDERR_FILENO);
    redirect(out_, STDOUT_FILENO);
    redirect(err_, STDERR_FILENO);
  }
  ~CapturedStreams() { restore(); }
  void restore() {
    if (saved_out_ < 0) return;
    std::fflush(nullptr);
    ::dup2(saved_out_, STDOUT_FILENO);
    ::dup2(saved_err_, STDERR_FILENO);
    ::close(saved_out_);
    ::close(saved_err_);
    saved_out_ = saved_err_ = -1;
  }
  std::string out() const { return testsupport::read_file(out_); }
  std::string err() const { return testsupport::read_file(err_); }

 private:
  static void redirect(const fs::path& file, int fd) {
    int opened = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(opened, fd);
    ::close(opened);
  }
  fs::path out_, err_;
  int saved_out_ = -1, saved_err_ = -1;
};

TEST_F(DovrelInstall, TheInstallerWritesToTheShellsOwnStreams) {
  // Far more than any pipe holds: nothing of it is collected by the shell.
  bin.record("cmd", "head -c 4194304 /dev/zero | tr '\\0' x; echo ' out end'; echo 'err line' >&2");
  download("setup.exe", signed_pe(), std::nullopt);
  CapturedStreams streams(tmp.path());
  auto r = dovrel::dovrel_install(slot, policy);
  streams.restore();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (nlohmann::json{{"exit", 0}}));
  std::string out = streams.out();
  EXPECT_EQ(out.size(), 4194304u + 9u);
  EXPECT_TRUE(out.ends_with("x out end\n"));
  EXPECT_EQ(streams.err(), "err line\n");
}

TEST_F(DovrelInstall, AFailingInstallerIsAnsweredWithItsExitCode) {
  bin.set_exit("cmd", 2);
  download("setup.exe", signed_pe(), std::nullopt);
  auto r = dovrel::dovrel_install(slot, policy);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (nlohmann::json{{"exit", 2}}));
}

struct IncompleteCase {
  const char* what;
  std::size_t bytes;
  std::uint64_t total;
  int extra_on_disk;  // bytes added behind the slot's back
};

class Incomplete : public DovrelInstall, public ::testing::WithParamInterface<IncompleteCase> {};

TEST_P(Incomplete, IsDeletedAndEmptiesTheSlot) {
  const auto& c = GetParam();
  fs::path file = download("setup.exe", signed_pe().substr(0, c.bytes), c.total);
  if (c.extra_on_disk) std::ofstream(file, std::ios::app) << std::string(c.extra_on_disk, 'x');
  EXPECT_EQ(dovrel::dovrel_install(slot, policy).error(), "incomplete download") << c.what;
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(empty_folder(file.parent_path()));
  EXPECT_FALSE(bin.args("cmd"));
  EXPECT_EQ(dovrel::dovrel_install(slot, policy).error(), "no download in progress");
}

INSTANTIATE_TEST_SUITE_P(Cases, Incomplete,
                         ::testing::Values(IncompleteCase{"empty file", 0, 0, 0},
                                           IncompleteCase{"fewer than the total", 300, 1000, 0},
                                           IncompleteCase{"more than the total", 300, 200, 0},
                                           IncompleteCase{"file size differs", 300, 0, 5}));

TEST_F(DovrelInstall, ATotalOfZeroSkipsTheTotalComparison) {
  download("setup.exe", signed_pe(), 0);
  EXPECT_EQ(*dovrel::dovrel_install(slot, policy), (nlohmann::json{{"exit", 0}}));
}

struct RefusedCase {
  std::string name;
  std::string cn;  // empty: unsigned
  std::string error;
};

class Refused : public DovrelInstall, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(Refused, DoesNotRunAndIsDeleted) {
  const auto& c = GetParam();
  fs::path file = download(c.name, c.cn.empty() ? testsupport::tiny_pe() : signed_pe(c.cn), std::nullopt);
  EXPECT_EQ(dovrel::dovrel_install(slot, policy).error(), c.error);
  EXPECT_FALSE(bin.args("cmd"));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(empty_folder(file.parent_path()));
  EXPECT_EQ(dovrel::dovrel_install(slot, policy).error(), "no download in progress");
}

INSTANTIATE_TEST_SUITE_P(Cases, Refused,
                         ::testing::Values(RefusedCase{"setup.exe", "", "installer signature is not valid"},
                                           RefusedCase{"setup.msi", "Mallory", "installer publisher is not trusted"},
                                           RefusedCase{"app.AppImage", "", "installer kind cannot be verified"},
                                           RefusedCase{"app.deb", "", "installer kind cannot be verified"}));

TEST_F(DovrelInstall, TheSystemRootsDoNotTrustTheTestAuthority) {
  fs::path file = download("setup.exe", signed_pe(), std::nullopt);
  EXPECT_EQ(dovrel::dovrel_install(slot).error(), "installer signature is not valid");
  EXPECT_FALSE(bin.args("cmd"));
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(DovrelInstall, WithoutTheCommandInterpreterTheFileStays) {
  fs::remove(bin.dir() / "cmd");
  ScopedEnv path("PATH", bin.dir().string() + ":/usr/bin:/bin");
  fs::path file = download("setup.exe", signed_pe(), std::nullopt);
  EXPECT_EQ(dovrel::dovrel_install(slot, policy).error(), "No such file or directory (os error 2)");
  // The file stays, out of the slot's reach in its private folder.
  EXPECT_FALSE(fs::exists(file));
  std::vector<fs::path> left;
  for (const auto& entry : fs::recursive_directory_iterator(file.parent_path())) left.push_back(entry.path());
  ASSERT_EQ(left.size(), 2u);
  expect_moved(std::max(left[0], left[1]), file);
  EXPECT_EQ(dovrel::dovrel_install(slot, policy).error(), "no download in progress");
}

TEST_F(DovrelInstall, APoisonedSlotAnswersStatePoisoned) {
  EXPECT_THROW(slot.locked([](transfer::Download&) -> platform::Result<void> { throw 1; }), int);
  EXPECT_EQ(dovrel::dovrel_install(slot, policy).error(), "state poisoned");
}

TEST(InstallCommand, LowerCasesOnlyToChooseTheForm) {
  EXPECT_EQ(dovrel::install_command("/t/A.Msi"),
            (std::vector<std::string>{"cmd", "/C", "start", "", "/wait", "msiexec", "/i", "/t/A.Msi", "/qn"}));
  EXPECT_EQ(dovrel::install_command("/t/A.Exe"), (std::vector<std::string>{"cmd", "/C", "start", "", "/wait", "/t/A.Exe", "/S"}));
}

}  // namespace

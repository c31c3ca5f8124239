// The command-line sign-in modes end to end, as real processes, against a real gnome-keyring in a
// private D-Bus session (this binary runs inside tests/support/with-keyring.sh) and a fake
// sign-in service on 127.0.0.1.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <memory>
#include <string>
#include <vector>

#include "signin/cli_modes.h"
#include "shared_signin/signin.h"
#include "support/child.h"
#include "support/fake_service.h"
#include "support/scratch.h"

using namespace shared_signin;
using namespace std::chrono_literals;
using signin_test::ChildResult;
using signin_test::EnvChanges;
using signin_test::TempDir;

namespace {

const std::string kProbe = SIGNIN_CLI_PROBE;
const std::string kWorker = SIGNIN_LOCK_WORKER;
const std::string kWithKeyring = SIGNIN_WITH_KEYRING;
const std::string kRefresh = "refresh-token-of-the-record";
const std::string kRecord =
    R"({"v":1,"user_id":"user_1","refresh_token":")" + kRefresh + R"(","updated_at":42})";

// ------------------------------------------------------------ switch recognition

struct ArgsCase {
  std::vector<std::string> args;
  std::optional<signin::CliMode> mode;
};
void PrintTo(const ArgsCase& c, std::ostream* os) {
  for (const auto& a : c.args) *os << a << " ";
}

class SwitchRecognitionTest : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(SwitchRecognitionTest, MatchesWholeArgumentsOnly) {
  std::vector<const char*> argv;
  for (const auto& a : GetParam().args) argv.push_back(a.c_str());
  EXPECT_EQ(signin::cli_mode_from_args(static_cast<int>(argv.size()), argv.data()), GetParam().mode);
}

using signin::CliMode;
INSTANTIATE_TEST_SUITE_P(
    Arguments, SwitchRecognitionTest,
    ::testing::Values(
        ArgsCase{{"shell"}, std::nullopt},
        ArgsCase{{"shell", "--teliv-signin-state"}, CliMode::State},
        ArgsCase{{"shell", "--teliv-signout"}, CliMode::Signout},
        ArgsCase{{"shell", "https://app.teliv.com/x", "--teliv-signout"}, CliMode::Signout},
        ArgsCase{{"shell", "--teliv-signout", "--teliv-signin-state"}, CliMode::State},
        ArgsCase{{"shell", "--teliv-signin-state", "--teliv-signout"}, CliMode::State},
        ArgsCase{{"--teliv-signout"}, CliMode::Signout},  // the program's own path counts too
        ArgsCase{{"shell", "--teliv-signout=1"}, std::nullopt},
        ArgsCase{{"shell", "--TELIV-SIGNOUT"}, std::nullopt},
        ArgsCase{{"shell", "--teliv-signin-stat"}, std::nullopt},
        ArgsCase{{"shell", "--teliv-signout "}, std::nullopt},
        ArgsCase{{"shell", "-teliv-signout"}, std::nullopt},
        // Arguments that are not UTF-8 are no switch, whatever bytes they share with one.
        ArgsCase{{"shell", "--teliv-signout\xff"}, std::nullopt},
        ArgsCase{{"shell", "\xfe--teliv-signin-state"}, std::nullopt},
        ArgsCase{{"shell", "--teliv-sign\xc0\xafout"}, std::nullopt}));

// ------------------------------------------------------------ the modes as processes

class CliTest : public ::testing::Test {
 protected:
  ChildResult probe(std::vector<std::string> args, EnvChanges extra = {}) {
    args.insert(args.begin(), kProbe);
    extra.emplace_back("TELIV_SIGNIN_DIR", dir_.path().string());
    return signin_test::run(args, extra, 30s);
  }
  std::int64_t mark() const { return read_signed_out_at(dir_.path()); }
  bool has_record() const {
    auto r = load_record(SharedSignin::make(dir_.path()));
    return r.ok() && r->has_value();
  }
  void store_record(const std::string& text = kRecord) { ASSERT_TRUE(Vault{}.store(text).ok()); }

  TempDir dir_;
};

void expect_no_log_line(const ChildResult& r) {
  EXPECT_EQ(r.err.find("[teliv-signin]"), std::string::npos) << r.err;
}

TEST_F(CliTest, StateWithAnEmptyStoreIsSignedOut) {
  const auto r = probe({"--teliv-signin-state"});
  EXPECT_EQ(r.out, "shared sign-in: signed out\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "device.lock"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "signed-out-at"));
}

TEST_F(CliTest, StateWithARecordIsSignedIn) {
  store_record();
  const auto r = probe({"--teliv-signin-state"});
  EXPECT_EQ(r.out, "shared sign-in: signed in\n");
  EXPECT_EQ(r.exit_code, 0);
  expect_no_log_line(r);
}

TEST_F(CliTest, StateWithAnUnusableRecordIsSignedOut) {
  store_record(R"({"v":1,"user_id":"user 1","refresh_token":"abcdefghijklmnop","updated_at":42})");
  EXPECT_EQ(probe({"--teliv-signin-state"}).out, "shared sign-in: signed out\n");
}

TEST_F(CliTest, ModesIgnoreTheSwitch) {
  store_record();
  const auto state = probe({"--teliv-signin-state"}, {{"TELIV_SHARED_SIGNIN", "0"}});
  EXPECT_EQ(state.out, "shared sign-in: signed in\n");
  const auto signout = probe({"--teliv-signout"}, {{"TELIV_SHARED_SIGNIN", "0"}});
  EXPECT_EQ(signout.out, "shared sign-in: signed out (record removed)\n");
}

TEST_F(CliTest, ShippedStateEntryPoint) {
  EXPECT_EQ(probe({"--shipped", "--teliv-signin-state"}).out, "shared sign-in: signed out\n");
  store_record();
  const auto r = probe({"--shipped", "--teliv-signin-state"});
  EXPECT_EQ(r.out, "shared sign-in: signed in\n");
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(CliTest, ShippedSignoutEntryPointWithoutARecord) {
  // Without a record no call is made, so the shipped entry point is safe to run here.
  const auto r = probe({"--shipped", "--teliv-signout"});
  EXPECT_EQ(r.out, "shared sign-in: signed out (no record)\n");
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(CliTest, SignoutWithoutARecordStillAdvancesTheMark) {
  const auto before = now_ms();
  const auto r = probe({"--teliv-signout"});
  EXPECT_EQ(r.out, "shared sign-in: signed out (no record)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_GE(mark(), before);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "device.lock"));
}

TEST_F(CliTest, SignoutEndsTheSessionAtTheServiceAndRemovesTheRecord) {
  signin_test::FakeService service;
  service.set_reply("/api/auth/logout", 200, "{}");
  store_record();
  const auto r = probe({"--service", service.origin(), service.ca_file(), "--teliv-signout"});
  EXPECT_EQ(r.out, "shared sign-in: signed out (record removed)\n");
  EXPECT_EQ(r.exit_code, 0);
  expect_no_log_line(r);
  EXPECT_FALSE(has_record());
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/api/auth/logout");
  EXPECT_EQ(requests[0]["body"], R"({"everywhere":true,"refreshToken":")" + kRefresh + R"("})");
  EXPECT_EQ(probe({"--teliv-signin-state"}).out, "shared sign-in: signed out\n");
}

TEST_F(CliTest, SignoutGoesOnWhateverTheServiceSays) {
  signin_test::FakeService service;
  for (int status : {401, 500}) {
    service.set_reply("/api/auth/logout", status, "");
    store_record();
    const auto r = probe({"--service", service.origin(), service.ca_file(), "--teliv-signout"});
    EXPECT_EQ(r.out, "shared sign-in: signed out (record removed)\n") << status;
    EXPECT_FALSE(has_record());
  }
  // Unreachable: the probe's default aims at a closed loopback port.
  store_record();
  const auto r = probe({"--teliv-signout"});
  EXPECT_EQ(r.out, "shared sign-in: signed out (record removed)\n");
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(CliTest, SignoutWhileAnotherAppHoldsTheLockFails) {
  store_record();
  signin_test::write_file(dir_ / "signed-out-at", "5\n");
  signin_test::Child holder({kWorker, "hold", dir_.path().string(), "8000"});
  ASSERT_EQ(holder.read_line(10s), "held");
  const auto r = probe({"--teliv-signout"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "shared sign-in: sign-out failed (busy)\n");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(has_record());
  EXPECT_EQ(mark(), 5);
}

TEST_F(CliTest, ARefusedSigninFolderPrintsOnlyTheModesLine) {
  // A file where the folder should be: the lock cannot be taken, and the modes say nothing of
  // the folder beyond their own line.
  store_record();
  const auto file = dir_ / "not-a-folder";
  signin_test::write_file(file, "x");
  const EnvChanges env = {{"TELIV_SIGNIN_DIR", file.string()}};
  const auto signout = signin_test::run({kProbe, "--teliv-signout"}, env, 30s);
  EXPECT_EQ(signout.out, "");
  EXPECT_EQ(signout.err, "shared sign-in: sign-out failed (busy)\n");
  EXPECT_EQ(signout.exit_code, 2);
  const auto state = signin_test::run({kProbe, "--teliv-signin-state"}, env, 30s);
  EXPECT_EQ(state.out, "shared sign-in: signed in\n");
  EXPECT_EQ(state.err, "");
  EXPECT_TRUE(has_record());
}

TEST_F(CliTest, StateWinsOverSignout) {
  store_record();
  for (const auto& args : {std::vector<std::string>{"--teliv-signout", "--teliv-signin-state"},
                           std::vector<std::string>{"--teliv-signin-state", "--teliv-signout"}}) {
    const auto r = probe(args);
    EXPECT_EQ(r.out, "shared sign-in: signed in\n");
    EXPECT_EQ(r.exit_code, 0);
  }
  EXPECT_TRUE(has_record());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "signed-out-at"));
}

TEST_F(CliTest, LookalikeSwitchesAreNotModes) {
  store_record();
  for (const std::string arg : {"--teliv-signout=1", "--Teliv-Signout", "--teliv-signin-state=yes"}) {
    const auto r = probe({arg});
    EXPECT_EQ(r.out, "no mode\n") << arg;
    EXPECT_EQ(r.exit_code, 3);
  }
  EXPECT_TRUE(has_record());
}

TEST_F(CliTest, NoCredentialStore) {
  const std::vector<std::string> base = {kWithKeyring, "--no-keyring", kProbe};
  EnvChanges env = {{"TELIV_SIGNIN_DIR", dir_.path().string()}};
  auto state = base;
  state.push_back("--teliv-signin-state");
  const auto s = signin_test::run(state, env);
  EXPECT_EQ(s.out, "shared sign-in: signed out\n");
  EXPECT_EQ(s.exit_code, 0);
  auto signout = base;
  signout.push_back("--teliv-signout");
  const auto o = signin_test::run(signout, env);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "shared sign-in: sign-out failed (no-vault)\n");
  EXPECT_EQ(o.exit_code, 2);
  EXPECT_EQ(mark(), 0);
}

TEST_F(CliTest, LockedCredentialStore) {
  store_record();
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr);
  GList* collections = secret_service_get_collections(service);
  ASSERT_GT(secret_service_lock_sync(service, collections, nullptr, nullptr, nullptr), 0);
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);
  EXPECT_EQ(probe({"--teliv-signin-state"}).out, "shared sign-in: signed out\n");
  const auto r = probe({"--teliv-signout"});
  EXPECT_EQ(r.err, "shared sign-in: sign-out failed (no-vault)\n");
  EXPECT_EQ(r.exit_code, 2);
}

TEST_F(CliTest, ClosedStandardOutputKeepsTheExitCode) {
  for (const std::string mode : {"--teliv-signin-state", "--teliv-signout"}) {
    signin_test::Child child({kProbe, mode}, {{"TELIV_SIGNIN_DIR", dir_.path().string()}},
                             /*close_stdout=*/true);
    const auto r = child.wait(30s);
    EXPECT_EQ(r.exit_code, 0) << mode;
  }
}

TEST_F(CliTest, ConcurrentSignoutsNeverLoseAMark) {
  // A mark in the future makes every sign-out write exactly the previous mark + 1, so any two
  // that computed their mark at the same time would show as a lost step.
  const std::int64_t start = now_ms() + 86'400'000;
  signin_test::write_file(dir_ / "signed-out-at", std::to_string(start) + "\n");
  constexpr int kProcesses = 6;
  std::vector<std::unique_ptr<signin_test::Child>> children;
  for (int i = 0; i < kProcesses; ++i) {
    children.push_back(std::make_unique<signin_test::Child>(
        std::vector<std::string>{kProbe, "--teliv-signout"},
        EnvChanges{{"TELIV_SIGNIN_DIR", dir_.path().string()}}));
  }
  for (auto& c : children) {
    const auto r = c->wait(60s);
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  EXPECT_EQ(mark(), start + kProcesses);
}

}  // namespace

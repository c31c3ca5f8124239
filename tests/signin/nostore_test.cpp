// The shell's sign-in on a machine without a credential store (a private session bus with no
// Secret Service on it).
#include "signin/start.h"
#include "signin/workers.h"
#include "support.h"

using namespace signin_shell_test;

namespace {

class NoStoreTest : public StoreTest {};

TEST_F(NoStoreTest, StartIsNoVault) {
  signin::StartOutcome outcome;
  const auto log = stderr_of([&] { outcome = signin::start_signin("https://app.teliv.com/app/x", factory()); });
  EXPECT_EQ(outcome.first_address, "https://app.teliv.com/app/x");
  EXPECT_EQ(log, "[teliv-signin] start: own sign-in (no-vault)\n");
  EXPECT_TRUE(paths().empty());
  EXPECT_FALSE(lock_file_exists());
}

TEST_F(NoStoreTest, MintAndForgetAreNoVault) {
  service_.set_replies(
      {{"/api/sso/ticket", {{"status", 200}, {"body", R"({"ticket":"one-time-ticket_0123456789"})"}}},
       {"/api/sso/client-session",
        {{"status", 200}, {"body", R"({"user":{"id":"u"},"token":"","refreshToken":"refresh-token_0123456789"})"}}}});
  auto ctx = context();
  std::string log = stderr_of([&] {
    const auto minted = signin::mint_worker(ctx, "access-token");
    ASSERT_FALSE(minted.ok());
    EXPECT_EQ(minted.error().text(), "no-vault");
    const auto forgot = signin::forget_blocking(ctx);
    ASSERT_FALSE(forgot.ok());
    EXPECT_EQ(forgot.error().text(), "no-vault");
  });
  EXPECT_EQ(log, "[teliv-signin] mint: no-vault\n[teliv-signin] forget: no-vault\n");
  EXPECT_FALSE(lock_file_exists());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "signed-out-at"));
}

}  // namespace

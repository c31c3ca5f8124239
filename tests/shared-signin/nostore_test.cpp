// A machine without a credential store: a private D-Bus session with no Secret Service (run
// inside tests/support/with-keyring.sh --no-keyring).
#include <gtest/gtest.h>

#include <chrono>

#include "shared_signin/signin.h"
#include "support/scratch.h"

using namespace shared_signin;
using namespace std::chrono_literals;

namespace {

// Checks that without a credential store the vault calls, and the loading and sign-out built on
// them, return errors with a text or code and leave the folder untouched.
TEST(NoStoreTest, EveryStoreCallIsAnErrorText) {
  const auto entry = Vault{}.entry();
  ASSERT_FALSE(entry.ok());
  EXPECT_FALSE(entry.error().empty());
  EXPECT_FALSE(Vault{}.store(R"([1,"u","abcdefghijklmnop",1])").ok());
  EXPECT_FALSE(Vault{}.remove().ok());
  const auto record = load_record(SharedSignin::make("/nonexistent-signin-folder"));
  ASSERT_FALSE(record.ok());
  EXPECT_FALSE(record.error().empty());
}

TEST(NoStoreTest, SignOutIsNoVaultAndTouchesNothing) {
  signin_test::TempDir dir;
  auto ctx = SharedSignin::make(dir.path());
  const auto result = sign_out_everywhere(ctx);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), SigninError::no_vault());
  // A mark written before the store failed would announce a sign-out that did not happen.
  EXPECT_FALSE(std::filesystem::exists(dir / "signed-out-at"));
  // No lock file may stay behind either, since others would wait on it.
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
}

}  // namespace

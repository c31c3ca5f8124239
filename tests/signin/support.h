// What the sign-in tests of the shell share: a context aimed at the fake service, the stored
// record, and the log lines an operation wrote.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "shared_signin/shared_signin.h"
#include "signin/context.h"
#include "support/fake_service.h"
#include "support/scratch.h"

namespace signin_shell_test {

using namespace shared_signin;
using nlohmann::json;

inline const std::string kUser = "user_1";
inline const std::string kOldRefresh = "old-refresh-token_0123456789";

// Every test has its own folder, service and credential store; proxies and the switch of the
// environment stay out of the way.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY", "TELIV_SHARED_SIGNIN"}) {
      env_.unset(name);
    }
  }

  signin::ContextFactory factory() {
    return [this] {
      ClientSettings settings = service_.settings();
      settings.request_timeout = request_timeout_;
      return SharedSignin{Vault{}, dir_.path(), lock_timeout_, HttpClient(settings)};
    };
  }
  SharedSignin context() { return factory()(); }

  void store_old_record() {
    const auto record = SharedRecord::create(kUser, kOldRefresh);
    ASSERT_TRUE(record.has_value());
    ASSERT_TRUE(Vault{}.store(record->to_json()).ok());
  }
  std::optional<SharedRecord> stored() const {
    auto loaded = load_record(SharedSignin::make(dir_.path()));
    if (!loaded.ok()) ADD_FAILURE() << "store failed: " << loaded.error();
    return loaded.ok() ? *loaded : std::nullopt;
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : service_.requests()) out.push_back(r["path"]);
    return out;
  }
  bool lock_file_exists() const { return std::filesystem::exists(dir_ / "device.lock"); }
  // A lock that another app holds right now.
  void hold_lock() { signin_test::write_file(dir_ / "device.lock", "1\n"); }

  signin_test::EnvGuard env_;
  signin_test::TempDir dir_;
  signin_test::FakeService service_;
  std::chrono::milliseconds lock_timeout_{3000};
  std::chrono::milliseconds request_timeout_{8000};
};

// Runs `fn` and hands back what it wrote to standard error.
template <class F>
std::string stderr_of(F&& fn) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

}  // namespace signin_shell_test

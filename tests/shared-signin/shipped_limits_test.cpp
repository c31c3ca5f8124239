// The sign-in client's own time-outs (8 s for the head, 8 s more for the body) against a fake
// service that is slower than that.
#include <gtest/gtest.h>

#include <chrono>

#include "shared_signin/client.h"
#include "support/fake_service.h"

using namespace shared_signin;
using namespace std::chrono_literals;

namespace {

const std::string kReply = R"({"ticket":"ticket-0123456789abcdef"})";

class ShippedLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY"}) {
      env_.unset(name);
    }
  }

  // Runs one mint call and answers its outcome and how long it took.
  std::pair<std::optional<NetError::Kind>, std::chrono::steady_clock::duration> mint() {
    auto client = service_.client();
    EXPECT_EQ(client.settings().request_timeout, 8s);
    const auto start = std::chrono::steady_clock::now();
    const auto result = mint_ticket(client, "access-token");
    const auto took = std::chrono::steady_clock::now() - start;
    if (result.ok()) return {std::nullopt, took};
    return {result.error().kind, took};
  }

  signin_test::EnvGuard env_;
  signin_test::FakeService service_;
};

TEST_F(ShippedLimitsTest, SlowHead) {
  service_.set_reply("/api/sso/ticket", 200, kReply, 10.0);
  const auto [kind, took] = mint();
  EXPECT_EQ(kind, NetError::Kind::Unavailable);
  EXPECT_GE(took, 8s);
}

TEST_F(ShippedLimitsTest, SlowBody) {
  service_.set_reply("/api/sso/ticket", 200, kReply, 0, 10.0);
  const auto [kind, took] = mint();
  EXPECT_EQ(kind, NetError::Kind::BadReply);
  EXPECT_GE(took, 8s);
}

}  // namespace

// The sign-in at start against a real gnome-keyring (private session bus) and a fake service.
#include <string>

#include "signin/last_signed_out.h"
#include "signin/start.h"
#include "support.h"

using namespace signin_shell_test;
using namespace std::chrono_literals;

namespace {

const std::string kPanel = "https://app.teliv.com/app/vantoris?standalone=1&sv=1.0.0.10";
const std::string kNewAccess = "new-access-token_ABCDEFGHIJ";
const std::string kNewRefresh = "new-refresh-token_0123456789";
const std::string kTicket = "one-time-ticket_0123456789";

json reply(int status, const json& body) { return {{"status", status}, {"body", body.dump()}}; }
json renewed(const json& fields = {{"token", kNewAccess}, {"refreshToken", kNewRefresh}}) {
  return reply(200, fields);
}
json ticket_ok() { return reply(200, {{"ticket", kTicket}}); }

class StartTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    signin::last_signed_out_at = 0;
  }
  signin::StartOutcome start(const std::string& start_address = kPanel) {
    signin::StartOutcome outcome;
    log_ = stderr_of([&] { outcome = signin::start_signin(start_address, factory()); });
    return outcome;
  }
  void expect_own_signin(const signin::StartOutcome& outcome, const std::string& reason,
                         const std::string& start_address = kPanel) {
    EXPECT_EQ(outcome.first_address, start_address);
    EXPECT_EQ(outcome.message, "start: own sign-in (" + reason + ")");
    EXPECT_EQ(log_, "[teliv-signin] start: own sign-in (" + reason + ")\n");
  }
  std::string log_;
};

TEST_F(StartTest, ARenewedSessionBecomesTheTicketHandOff) {
  store_old_record();
  signin_test::write_file(dir_ / "signed-out-at", "1234\n");
  service_.set_replies({{"/api/auth/refresh", renewed()}, {"/api/sso/ticket", ticket_ok()}});

  const auto outcome = start();
  EXPECT_EQ(outcome.first_address,
            "https://app.teliv.com/api/sso/session?ticket=" + kTicket +
                "&next=%2Fapp%2Fvantoris%3Fstandalone%3D1%26sv%3D1.0.0.10");
  EXPECT_EQ(outcome.message, "start: shared session \u2192 ticket hand-off");
  EXPECT_EQ(log_, "[teliv-signin] start: shared session \xE2\x86\x92 ticket hand-off\n");

  const auto record = stored();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->user_id, kUser);
  EXPECT_EQ(record->refresh_token, kNewRefresh);

  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["path"], "/api/auth/refresh");
  EXPECT_EQ(requests[0]["body"], R"({"refreshToken":")" + kOldRefresh + R"("})");
  EXPECT_FALSE(requests[0]["headers"].contains("authorization"));
  EXPECT_EQ(requests[1]["path"], "/api/sso/ticket");
  EXPECT_EQ(requests[1]["headers"]["authorization"], "Bearer " + kNewAccess);
  EXPECT_EQ(requests[1]["body"], R"({"panel":"ilvo-desktop"})");

  // The renewed access token went only to the ticket call.
  EXPECT_EQ(outcome.first_address.find(kNewAccess), std::string::npos);
  EXPECT_EQ(log_.find(kNewAccess), std::string::npos);
  EXPECT_EQ(log_.find(kTicket), std::string::npos);
  EXPECT_EQ(signin::last_signed_out_at.load(), 1234);
  EXPECT_FALSE(lock_file_exists());
}

TEST_F(StartTest, TheNextPathStaysOnTheAppHost) {
  store_old_record();
  service_.set_replies({{"/api/auth/refresh", renewed()}, {"/api/sso/ticket", ticket_ok()}});
  struct Case {
    std::string start;
    std::string next;
  };
  for (const Case& c : {Case{"https://app.teliv.com/app/x#top", "%2Fapp%2Fx%23top"},
                        Case{"https://app.teliv.com//evil.example/p", "%2Fevil.example%2Fp"},
                        Case{"https://app.teliv.com", "%2F"}}) {
    const auto outcome = start(c.start);
    EXPECT_EQ(outcome.first_address,
              "https://app.teliv.com/api/sso/session?ticket=" + kTicket + "&next=" + c.next)
        << c.start;
  }
}

enum class After { Untouched, Deleted, Renewed };

struct FailureCase {
  std::string name;
  json replies;
  std::string reason;
  After record;
  std::vector<std::string> calls;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class StartFailureTest : public StartTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartFailureTest, LogsTheReasonAndKeepsTheStartAddress) {
  const FailureCase& c = GetParam();
  store_old_record();
  service_.set_replies(c.replies);
  expect_own_signin(start(), c.reason);
  EXPECT_EQ(paths(), c.calls);
  const auto record = stored();
  switch (c.record) {
    case After::Untouched:
      ASSERT_TRUE(record.has_value());
      EXPECT_EQ(record->refresh_token, kOldRefresh);
      break;
    case After::Deleted: EXPECT_FALSE(record.has_value()); break;
    case After::Renewed:
      ASSERT_TRUE(record.has_value());
      EXPECT_EQ(record->user_id, kUser);
      EXPECT_EQ(record->refresh_token, kNewRefresh);
      break;
  }
  EXPECT_FALSE(lock_file_exists());
}

const std::vector<std::string> kRefreshOnly{"/api/auth/refresh"};
const std::vector<std::string> kBoth{"/api/auth/refresh", "/api/sso/ticket"};

INSTANTIATE_TEST_SUITE_P(
    Table, StartFailureTest,
    ::testing::Values(
        FailureCase{"refresh403", {{"/api/auth/refresh", reply(403, json::object())}}, "refused", After::Deleted, kRefreshOnly},
        FailureCase{"refresh401", {{"/api/auth/refresh", reply(401, json::object())}}, "refused", After::Deleted, kRefreshOnly},
        FailureCase{"refresh500", {{"/api/auth/refresh", reply(500, json::object())}}, "offline", After::Untouched, kRefreshOnly},
        FailureCase{"refresh404", json::object(), "offline", After::Untouched, kRefreshOnly},
        FailureCase{"refreshNotJson", {{"/api/auth/refresh", {{"status", 200}, {"body", "<html>"}}}}, "offline", After::Untouched, kRefreshOnly},
        FailureCase{"noRefreshToken", {{"/api/auth/refresh", renewed({{"token", kNewAccess}})}}, "offline", After::Untouched, kRefreshOnly},
        FailureCase{"noToken", {{"/api/auth/refresh", renewed({{"refreshToken", kNewRefresh}})}}, "offline", After::Untouched, kRefreshOnly},
        FailureCase{"tokenNotString", {{"/api/auth/refresh", renewed({{"token", 5}, {"refreshToken", kNewRefresh}})}}, "offline", After::Untouched, kRefreshOnly},
        FailureCase{"shortRefreshToken", {{"/api/auth/refresh", renewed({{"token", kNewAccess}, {"refreshToken", "0123456789"}})}}, "no-vault", After::Untouched, kRefreshOnly},
        FailureCase{"badRefreshToken", {{"/api/auth/refresh", renewed({{"token", kNewAccess}, {"refreshToken", "has a blank in it!"}})}}, "no-vault", After::Untouched, kRefreshOnly},
        FailureCase{"ticket401", {{"/api/auth/refresh", renewed()}, {"/api/sso/ticket", reply(401, json::object())}}, "refused", After::Deleted, kBoth},
        FailureCase{"ticket500", {{"/api/auth/refresh", renewed()}, {"/api/sso/ticket", reply(500, json::object())}}, "offline", After::Renewed, kBoth},
        FailureCase{"ticketTooShort", {{"/api/auth/refresh", renewed()}, {"/api/sso/ticket", reply(200, {{"ticket", "fifteen-bytes.."}})}}, "offline", After::Renewed, kBoth}),
    [](const auto& info) { return info.param.name; });

TEST_F(StartTest, TheTicketCallTimingOutKeepsTheRenewedRecord) {
  request_timeout_ = 500ms;
  store_old_record();
  service_.set_replies({{"/api/auth/refresh", renewed()},
                        {"/api/sso/ticket", {{"status", 200}, {"body", json{{"ticket", kTicket}}.dump()}, {"head_delay", 3}}}});
  expect_own_signin(start(), "offline");
  const auto record = stored();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->refresh_token, kNewRefresh);
}

TEST_F(StartTest, AnUnreachableServiceIsOffline) {
  store_old_record();
  const auto closed = signin_test::closed_port();
  const signin::ContextFactory aimed_at_nothing = [&] {
    ClientSettings settings = service_.settings();
    settings.origin = "https://127.0.0.1:" + std::to_string(closed);
    return SharedSignin{Vault{}, dir_.path(), lock_timeout_, HttpClient(settings)};
  };
  signin::StartOutcome outcome;
  log_ = stderr_of([&] { outcome = signin::start_signin(kPanel, aimed_at_nothing); });
  expect_own_signin(outcome, "offline");
  EXPECT_EQ(stored()->refresh_token, kOldRefresh);
}

TEST_F(StartTest, NoRecordAsksNothing) {
  expect_own_signin(start(), "no-record");
  EXPECT_TRUE(paths().empty());
  EXPECT_FALSE(lock_file_exists());
}

TEST_F(StartTest, AnUnusableRecordIsNoRecord) {
  ASSERT_TRUE(Vault{}.store(R"({"v":1,"user_id":"user 1","refresh_token":"abcdefghijklmnop","updated_at":1})").ok());
  expect_own_signin(start(), "no-record");
  EXPECT_TRUE(paths().empty());
}

TEST_F(StartTest, AHeldLockIsBusyAndTheMarkIsReadBeforeIt) {
  lock_timeout_ = 300ms;
  store_old_record();
  signin_test::write_file(dir_ / "signed-out-at", "77\n");
  hold_lock();
  expect_own_signin(start(), "busy");
  EXPECT_TRUE(paths().empty());
  EXPECT_EQ(stored()->refresh_token, kOldRefresh);
  EXPECT_TRUE(lock_file_exists());  // the other app's lock stays
  EXPECT_EQ(signin::last_signed_out_at.load(), 77);
}

TEST_F(StartTest, SwitchedOffTouchesNothing) {
  store_old_record();
  signin_test::write_file(dir_ / "signed-out-at", "77\n");
  for (const char* value : {"0", " 0", "0 ", "0\n", "\t0\n"}) {
    env_.set("TELIV_SHARED_SIGNIN", value);
    const auto outcome = start();
    EXPECT_EQ(outcome.first_address, kPanel) << value;
    EXPECT_EQ(outcome.message, "start: off");
    EXPECT_EQ(log_, "[teliv-signin] start: off\n");
    EXPECT_EQ(signin::last_signed_out_at.load(), 0);
  }
  EXPECT_TRUE(paths().empty());
  EXPECT_FALSE(lock_file_exists());
  EXPECT_EQ(stored()->refresh_token, kOldRefresh);
}

TEST_F(StartTest, OtherValuesOfTheSwitchAreOn) {
  for (const char* value : {"", "1", "00", "false", "off"}) {
    env_.set("TELIV_SHARED_SIGNIN", value);
    expect_own_signin(start(), "no-record");
  }
}

}  // namespace

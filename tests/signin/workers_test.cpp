// The blocking work of the sign-in commands against a real gnome-keyring and a fake service.
#include <string>

#include "signin/workers.h"
#include "support.h"

using namespace signin_shell_test;
using namespace std::chrono_literals;

namespace {

const std::string kAccess = "page-access-token_0123456789";
const std::string kTicket = "one-time-ticket_0123456789";
const std::string kSessionRefresh = "session-refresh-token_0123456789";

// The body goes in as dumped text rather than nested JSON, so json::object() is given to the
// service as the two characters {}.
json reply(int status, const json& body) { return {{"status", status}, {"body", body.dump()}}; }
// Both fields are json parameters so that a failure case can swap one and keep the rest of the
// reply valid: session("user 9") changes the id alone.
json session(const json& user_id = "user_9", const json& refresh = kSessionRefresh) {
  return reply(200, {{"user", {{"id", user_id}}}, {"token", "session-access"}, {"refreshToken", refresh}});
}

using Worker = Result<void, SigninError> (*)(SharedSignin&, std::string_view);

class WorkersTest : public StoreTest {
 protected:
  // Builds a fresh context, runs the worker with standard error captured into log_, and hands back
  // the worker's own result type. The optional carries the result out of the lambda, because
  // stderr_of returns the log and not what the lambda computed.
  template <class F>
  auto run(F&& worker) {
    // Noted before the worker runs: a test that put the lock file there itself is excused from the
    // check below, while in other tests a file found afterwards is a failure.
    const bool held_before = lock_file_exists();
    auto ctx = context();
    std::optional<decltype(worker(ctx))> outcome;
    log_ = stderr_of([&] { outcome.emplace(worker(ctx)); });
    if (!held_before) {
      EXPECT_FALSE(lock_file_exists()) << "the lock was left behind";
    }
    return std::move(*outcome);
  }
  std::string outcome_text(const Result<void, SigninError>& r) { return r ? "ok" : r.error().text(); }
  std::string log_;
};

// ------------------------------------------------------------ mint and adopt

TEST_F(WorkersTest, MintMakesASharedRecordOfThePageSession) {
  service_.set_replies({{"/api/sso/ticket", reply(200, {{"ticket", kTicket}})}, {"/api/sso/client-session", session()}});
  const auto r = run([](SharedSignin& c) { return signin::mint_worker(c, kAccess); });
  EXPECT_EQ(outcome_text(r), "ok");
  EXPECT_EQ(log_, "[teliv-signin] mint: shared record written\n");
  const auto record = stored();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->user_id, "user_9");
  EXPECT_EQ(record->refresh_token, kSessionRefresh);
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer " + kAccess);
  EXPECT_EQ(requests[1]["path"], "/api/sso/client-session");
  EXPECT_EQ(requests[1]["body"], R"({"ticket":")" + kTicket + R"("})");
}

TEST_F(WorkersTest, ShareExchangesThePagesTicketAsGiven) {
  service_.set_replies({{"/api/sso/client-session", session()}});
  // The leading space is what the body check below looks for: a worker that trimmed the ticket
  // before sending it would fail there.
  const auto r = run([](SharedSignin& c) { return signin::adopt_worker(c, " " + kTicket); });
  EXPECT_EQ(outcome_text(r), "ok");
  EXPECT_EQ(log_, "[teliv-signin] adopt: shared record written\n");
  EXPECT_EQ(paths(), std::vector<std::string>{"/api/sso/client-session"});
  EXPECT_EQ(service_.requests()[0]["body"], R"({"ticket":" )" + kTicket + R"("})");
  EXPECT_EQ(stored()->refresh_token, kSessionRefresh);
}

TEST_F(WorkersTest, BlankArgumentsTouchNothing) {
  struct Case {
    Worker worker;
    std::string text;
    std::string what;
    std::string error;
  };
  // The third text ends in a no-break space, so a blank check that knew ASCII white space alone
  // would let it through to the lock and end in another error.
  for (const Case& c : {Case{signin::mint_worker, "   ", "mint", "bad-token"},
                        Case{signin::mint_worker, "", "mint", "bad-token"},
                        Case{signin::mint_worker, "\t\n\u00a0", "mint", "bad-token"},
                        Case{signin::adopt_worker, " \n", "adopt", "bad-ticket"}}) {
    hold_lock();  // never asked for: the answer comes at once
    const auto r = run([&](SharedSignin& ctx) { return c.worker(ctx, c.text); });
    EXPECT_EQ(outcome_text(r), c.error);
    EXPECT_EQ(log_, "[teliv-signin] " + c.what + ": " + c.error + "\n");
    std::filesystem::remove(dir_ / "device.lock");
  }
  EXPECT_TRUE(paths().empty());
}

struct MintFailure {
  std::string name;
  json replies;
  std::string error;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MintFailure. Failure messages then show the name of the case instead of its raw bytes.
void PrintTo(const MintFailure& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds GetParam() without bringing in a second testing::Test base, which
// WorkersTest already has.
class MintFailureTest : public WorkersTest, public ::testing::WithParamInterface<MintFailure> {};

// The old record is stored first so that the last check tells an untouched record from a replaced
// one: a successful exchange would have left kSessionRefresh there.
TEST_P(MintFailureTest, LeavesTheRecordAsItWas) {
  store_old_record();
  service_.set_replies(GetParam().replies);
  const auto r = run([](SharedSignin& c) { return signin::mint_worker(c, kAccess); });
  EXPECT_EQ(outcome_text(r), GetParam().error);
  EXPECT_EQ(log_, "[teliv-signin] mint: " + GetParam().error + "\n");
  EXPECT_EQ(stored()->refresh_token, kOldRefresh);
}

// Has to stay below kTicket: both are initialised at run time, in their order in this file.
const json kTicketOk = reply(200, {{"ticket", kTicket}});

// The first four cases end at the ticket request, the next two at the exchange. In the last two
// both requests answer 200, but an id with a space or the five-character refresh token ends as
// no-vault, not bad-reply. The case names become part of the test names, so they must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, MintFailureTest,
    ::testing::Values(
        MintFailure{"expiredAccess", {{"/api/sso/ticket", reply(401, json::object())}}, "refused"},
        MintFailure{"forbidden", {{"/api/sso/ticket", reply(403, json::object())}}, "refused"},
        MintFailure{"serviceDown", {{"/api/sso/ticket", reply(503, json::object())}}, "unavailable"},
        MintFailure{"noTicket", {{"/api/sso/ticket", reply(200, json::object())}}, "bad-reply"},
        MintFailure{"exchangeRefused", {{"/api/sso/ticket", kTicketOk}, {"/api/sso/client-session", reply(401, json::object())}}, "refused"},
        MintFailure{"exchangeNoUser", {{"/api/sso/ticket", kTicketOk}, {"/api/sso/client-session", reply(200, {{"token", ""}, {"refreshToken", kSessionRefresh}})}}, "bad-reply"},
        MintFailure{"badUserId", {{"/api/sso/ticket", kTicketOk}, {"/api/sso/client-session", session("user 9")}}, "no-vault"},
        MintFailure{"shortRefresh", {{"/api/sso/ticket", kTicketOk}, {"/api/sso/client-session", session("user_9", "short")}}, "no-vault"}),
    [](const auto& info) { return info.param.name; });

TEST_F(WorkersTest, AHeldLockIsBusy) {
  // Set before context() is called, because the factory copies the timeout into the context it
  // builds. With the fixture's 3000 ms both rounds would wait much longer.
  lock_timeout_ = 300ms;
  hold_lock();
  for (Worker worker : {signin::mint_worker, signin::adopt_worker}) {
    auto ctx = context();
    testing::internal::CaptureStderr();
    const auto r = worker(ctx, kTicket);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome_text(r), "busy");
    // The loop does not carry the worker's name, so the line of either one is accepted.
    EXPECT_TRUE(log == "[teliv-signin] mint: busy\n" || log == "[teliv-signin] adopt: busy\n") << log;
  }
  EXPECT_TRUE(paths().empty());
  // The file stands for another app's lock, so a worker that gave up waiting must leave it in
  // place.
  EXPECT_TRUE(lock_file_exists());
}

// ------------------------------------------------------------ forget

TEST_F(WorkersTest, ForgetWithARecordEndsTheSessionAndAdvancesTheMark) {
  store_old_record();
  service_.set_replies({{"/api/auth/logout", reply(200, json::object())}});
  // Read before the call, so the new mark can be checked as a lower bound without knowing the
  // exact time it was written.
  const auto before = now_ms();
  const auto r = run([](SharedSignin& c) { return signin::forget_blocking(c); });
  ASSERT_TRUE(r.ok());
  // The value tells whether there was a record to remove; finding none is a success too, with
  // false.
  EXPECT_TRUE(*r);
  EXPECT_EQ(log_, "[teliv-signin] forget: record removed\n");
  EXPECT_FALSE(stored().has_value());
  EXPECT_EQ(paths(), std::vector<std::string>{"/api/auth/logout"});
  EXPECT_GE(read_signed_out_at(dir_.path()), before);
}

TEST_F(WorkersTest, ForgetWithoutARecordStillAdvancesTheMark) {
  signin_test::write_file(dir_ / "signed-out-at", "5\n");
  const auto r = run([](SharedSignin& c) { return signin::forget_blocking(c); });
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  EXPECT_EQ(log_, "[teliv-signin] forget: no record\n");
  EXPECT_TRUE(paths().empty());
  EXPECT_GT(read_signed_out_at(dir_.path()), 5);
}

TEST_F(WorkersTest, ForgetWhileTheLockIsHeldIsBusy) {
  lock_timeout_ = 300ms;
  store_old_record();
  hold_lock();
  auto ctx = context();
  std::string log = stderr_of([&] {
    const auto r = signin::forget_blocking(ctx);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "busy");
  });
  EXPECT_EQ(log, "[teliv-signin] forget: busy\n");
  EXPECT_TRUE(stored().has_value());
  // This test writes no mark, and an absent one reads as 0. A busy forget must leave both the mark
  // and the record alone.
  EXPECT_EQ(read_signed_out_at(dir_.path()), 0);
}

}  // namespace

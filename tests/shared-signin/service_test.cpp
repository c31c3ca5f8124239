// The sign-in service client against a fake HTTPS service of ours on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "shared_signin/client.h"
#include "shared_signin/url.h"
#include "support/fake_service.h"

using namespace shared_signin;
using namespace std::chrono_literals;
using nlohmann::json;
using signin_test::EnvGuard;
using signin_test::FakeService;

namespace {

// The fake replies below spell this value out again inside raw strings, so a new value has to be
// put there too. MintSendsTheBearerAndTheFixedBody compares the two.
const std::string kTicket = "ticket-0123456789abcdef";
const std::string kAccess = "access.token-VALUE_0123456789";
const std::string kRefresh = "refresh.token-VALUE_0123456789";

// The switch has no default, so compilers that warn about unhandled enumerators can point here
// when a kind is added. Until it gets a case it reads "?", which matches no expected value in the
// tables.
std::string kind_name(NetError::Kind kind) {
  switch (kind) {
    case NetError::Kind::Refused: return "Refused";
    case NetError::Kind::Unavailable: return "Unavailable";
    case NetError::Kind::BadReply: return "BadReply";
  }
  return "?";
}

// Reduces a result to one word that a table row can hold. "ok" tells nothing about the value
// inside, so tests that care about the payload check it themselves.
template <class T>
std::string outcome(const Result<T, NetError>& r) {
  return r.ok() ? "ok" : kind_name(r.error().kind);
}

// Every test talks to its own service; proxies of the environment must not get in the way.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      env_.unset(name);
    }
  }
  EnvGuard env_;
  FakeService service_;
};

// ------------------------------------------------------------ statuses

struct StatusCase {
  int status;
  std::string body;
  std::string expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StatusCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.status << " " << c.body; }

// ServiceTest already derives from ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class StatusTest : public ServiceTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTest, MapsTheAnswer) {
  service_.set_reply("/api/sso/ticket", GetParam().status, GetParam().body);
  auto client = service_.client();
  EXPECT_EQ(outcome(mint_ticket(client, kAccess)), GetParam().expected)
      << "status " << GetParam().status;
}

// Several failing rows carry a perfectly good ticket: with 401, 400 or 503 the status must decide
// before the body counts. Among the 2xx rows the body decides, so 204 with nothing in it is
// BadReply, not "ok". The row ending in " x" has a complete object followed by stray text, which a
// parser that stops after the first value would accept.
INSTANTIATE_TEST_SUITE_P(
    Statuses, StatusTest,
    ::testing::Values(StatusCase{200, R"({"ticket":"ticket-0123456789abcdef"})", "ok"},
                      StatusCase{201, R"({"ticket":"ticket-0123456789abcdef"})", "ok"},
                      StatusCase{401, R"({"ticket":"ticket-0123456789abcdef"})", "Refused"},
                      StatusCase{403, "", "Refused"},
                      StatusCase{400, R"({"ticket":"ticket-0123456789abcdef"})", "Unavailable"},
                      StatusCase{404, "", "Unavailable"}, StatusCase{429, "", "Unavailable"},
                      StatusCase{500, "oops", "Unavailable"},
                      StatusCase{503, R"({"ticket":"ticket-0123456789abcdef"})", "Unavailable"},
                      StatusCase{204, "", "BadReply"}, StatusCase{200, "", "BadReply"},
                      StatusCase{200, "not json", "BadReply"},
                      StatusCase{200, R"({"ticket":"ticket-0123456789abcdef"} x)", "BadReply"},
                      StatusCase{200, R"(["ticket-0123456789abcdef"])", "BadReply"}));

// The target of the redirect would answer with a valid ticket, so a client that followed it would
// report "ok". The request count shows in addition that /elsewhere was not even asked.
TEST_F(ServiceTest, RedirectIsNotFollowed) {
  service_.set_replies({{"/api/sso/ticket",
                         {{"status", 302},
                          {"body", ""},
                          {"headers", {{"Location", service_.origin() + "/elsewhere"}}}}},
                        {"/elsewhere", {{"status", 200}, {"body", R"({"ticket":"ticket-0123456789abcdef"})"}}}});
  auto client = service_.client();
  EXPECT_EQ(outcome(mint_ticket(client, kAccess)), "Unavailable");
  EXPECT_EQ(service_.requests().size(), 1u);
}

// ------------------------------------------------------------ the calls on the wire

TEST_F(ServiceTest, MintSendsTheBearerAndTheFixedBody) {
  // The extra key "x" must be ignored, not rejected.
  service_.set_reply("/api/sso/ticket", 200, R"({"ticket":"ticket-0123456789abcdef","x":1})");
  auto client = service_.client();
  const auto ticket = mint_ticket(client, kAccess);
  ASSERT_TRUE(ticket.ok());
  EXPECT_EQ(*ticket, kTicket);
  const auto requests = service_.requests();
  // An ASSERT, because requests[0] below needs an entry; an EXPECT would carry on and index an
  // empty list.
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r["method"], "POST");
  EXPECT_EQ(r["path"], "/api/sso/ticket");
  EXPECT_EQ(r["headers"]["authorization"], "Bearer " + kAccess);
  EXPECT_EQ(r["headers"]["content-type"], "application/json");
  EXPECT_EQ(r["headers"]["user-agent"], "TelivDesktop-Signin/0.1.0");
  // Compared as text, not as parsed JSON, so added whitespace or another key fails the test.
  EXPECT_EQ(r["body"], R"({"panel":"ilvo-desktop"})");
}

TEST_F(ServiceTest, ExchangeSendsTheTicketWithoutAuthorization) {
  // The reply holds an empty token, which has to arrive as an empty access_token and not as an
  // error. The user's extra "name" is ignored.
  service_.set_reply("/api/sso/client-session", 200,
                     R"({"user":{"id":"user_7","name":"x"},"token":"","refreshToken":")" + kRefresh + R"("})");
  auto client = service_.client();
  // The leading space makes any trimming on the way out visible in the body check below.
  const auto session = exchange_ticket(client, " " + kTicket);
  ASSERT_TRUE(session.ok());
  EXPECT_EQ(session->user_id, "user_7");
  EXPECT_EQ(session->access_token, "");
  EXPECT_EQ(session->refresh_token, kRefresh);
  const auto r = service_.requests().at(0);
  EXPECT_EQ(r["path"], "/api/sso/client-session");
  EXPECT_FALSE(r["headers"].contains("authorization"));
  EXPECT_EQ(r["body"], R"({"ticket":" ticket-0123456789abcdef"})");  // sent as given, not trimmed
}

TEST_F(ServiceTest, RefreshAndLogoutBodies) {
  // Both paths are set up in one call because the two requests go through the same client and are
  // then checked in the order they arrived.
  service_.set_replies({{"/api/auth/refresh", {{"status", 200}, {"body", R"({"token":"a","refreshToken":"b"})"}}},
                        {"/api/auth/logout", {{"status", 200}, {"body", "{}"}}}});
  auto client = service_.client();
  const auto renewed = refresh_session(client, kRefresh);
  ASSERT_TRUE(renewed.ok());
  EXPECT_EQ(renewed->access_token, "a");
  EXPECT_EQ(renewed->refresh_token, "b");
  EXPECT_TRUE(logout_everywhere(client, kRefresh).ok());
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["body"], R"({"refreshToken":")" + kRefresh + R"("})");
  EXPECT_EQ(requests[1]["path"], "/api/auth/logout");
  // The text fixes the key order too: "everywhere" comes before "refreshToken".
  EXPECT_EQ(requests[1]["body"], R"({"everywhere":true,"refreshToken":")" + kRefresh + R"("})");
}

TEST_F(ServiceTest, LogoutDoesNotReadTheAnswer) {
  // A body that never completes would hold a reader for the whole time-out.
  service_.set_replies({{"/api/auth/logout", {{"status", 200}, {"body", "{}"}, {"body_delay", 6.0}}}});
  auto settings = service_.settings();
  // The body comes after 6 s and the limit is 3 s, so a client that waited for it would use up the
  // full limit and fail the EXPECT_LT below. Success therefore has to rest on the status alone.
  settings.request_timeout = 3s;
  HttpClient client(settings);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(logout_everywhere(client, kRefresh).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // The same client goes on after an answer whose body it left unread. Ignoring the body must not
  // mean ignoring the status, so 403 and 500 still have to come out as different kinds.
  service_.set_reply("/api/auth/logout", 403, "");
  EXPECT_EQ(outcome(logout_everywhere(client, kRefresh)), "Refused");
  service_.set_reply("/api/auth/logout", 500, "");
  EXPECT_EQ(outcome(logout_everywhere(client, kRefresh)), "Unavailable");
}

// ------------------------------------------------------------ reply keys

struct ReplyCase {
  // Serves twice: it is the path the fake service answers on, and it selects which client call the
  // test makes.
  std::string path;
  std::string body;
  std::string expected;
};
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.path << " " << c.body; }

class ReplyKeyTest : public ServiceTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyKeyTest, ChecksTheKeys) {
  service_.set_reply(GetParam().path, 200, GetParam().body);
  auto client = service_.client();
  // Stays empty if a row names a path that none of the three branches knows. No row expects an
  // empty string, so a mistyped path fails instead of passing unnoticed.
  std::string got;
  if (GetParam().path == "/api/sso/ticket") got = outcome(mint_ticket(client, kAccess));
  if (GetParam().path == "/api/sso/client-session") got = outcome(exchange_ticket(client, kTicket));
  if (GetParam().path == "/api/auth/refresh") got = outcome(refresh_session(client, kRefresh));
  EXPECT_EQ(got, GetParam().expected) << GetParam().body;
}

// The first two rows mark the shortest ticket: 16 characters pass, 15 do not. The numeric ticket
// has 19 digits, so it is its type that fails, not its length. For sessions, user.id must be a
// non-empty string inside an object, while token and refreshToken must be present as strings but
// may be empty; null does not count as empty. The last row is valid JSON, but a bare string
// instead of an object.
INSTANTIATE_TEST_SUITE_P(
    Keys, ReplyKeyTest,
    ::testing::Values(
        ReplyCase{"/api/sso/ticket", R"({"ticket":"0123456789abcdef"})", "ok"},
        ReplyCase{"/api/sso/ticket", R"({"ticket":"0123456789abcde"})", "BadReply"},
        ReplyCase{"/api/sso/ticket", R"({"ticket":1234567890123456789})", "BadReply"},
        ReplyCase{"/api/sso/ticket", R"({"ticket":null})", "BadReply"},
        ReplyCase{"/api/sso/ticket", R"({})", "BadReply"},
        ReplyCase{"/api/sso/client-session", R"({"user":{"id":"u"},"token":"t","refreshToken":"r"})", "ok"},
        ReplyCase{"/api/sso/client-session", R"({"user":{"id":""},"token":"t","refreshToken":"r"})", "BadReply"},
        ReplyCase{"/api/sso/client-session", R"({"user":{"id":7},"token":"t","refreshToken":"r"})", "BadReply"},
        ReplyCase{"/api/sso/client-session", R"({"user":"u","token":"t","refreshToken":"r"})", "BadReply"},
        ReplyCase{"/api/sso/client-session", R"({"id":"u","token":"t","refreshToken":"r"})", "BadReply"},
        ReplyCase{"/api/sso/client-session", R"({"user":{"id":"u"},"refreshToken":"r"})", "BadReply"},
        ReplyCase{"/api/sso/client-session", R"({"user":{"id":"u"},"token":"t","refreshToken":null})", "BadReply"},
        ReplyCase{"/api/sso/client-session", R"({"user":{"id":"u"},"token":"","refreshToken":""})", "ok"},
        ReplyCase{"/api/auth/refresh", R"({"token":"t","refreshToken":"r"})", "ok"},
        ReplyCase{"/api/auth/refresh", R"({"token":"","refreshToken":""})", "ok"},
        ReplyCase{"/api/auth/refresh", R"({"token":"t"})", "BadReply"},
        ReplyCase{"/api/auth/refresh", R"({"refreshToken":"r"})", "BadReply"},
        ReplyCase{"/api/auth/refresh", R"({"token":1,"refreshToken":"r"})", "BadReply"},
        ReplyCase{"/api/auth/refresh", R"("token")", "BadReply"}));

// ------------------------------------------------------------ requests that cannot go out

TEST_F(ServiceTest, TokenThatCannotFormAHeaderIsNotSent) {
  // A good reply is prepared so that a request that did go out would come back "ok" and fail the
  // loop.
  service_.set_reply("/api/sso/ticket", 200, R"({"ticket":"ticket-0123456789abcdef"})");
  auto client = service_.client();
  // The line break would end the header and start another one. The second token needs its explicit
  // length of 6, since a plain literal would stop at the NUL and leave the harmless "tok".
  for (const std::string& bad :
       std::vector<std::string>{"tok\r\nX-Injected: 1", std::string("tok\0en", 6), "tok\x7f"}) {
    const auto r = mint_ticket(client, bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, NetError::Kind::Unavailable);
  }
  // Must stay ahead of the next call, which does reach the service.
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_TRUE(mint_ticket(client, "tok\ten \xc3\xa9").ok());  // tab and high bytes are fine
}

TEST_F(ServiceTest, NothingListeningIsUnavailableAndNamesNoToken) {
  auto settings = service_.settings();
  // Nothing accepts connections on this port, so the call fails before any HTTP is spoken.
  settings.origin = "https://127.0.0.1:" + std::to_string(signin_test::closed_port());
  HttpClient client(settings);
  const auto r = mint_ticket(client, kAccess);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, NetError::Kind::Unavailable);
  // The detail text may end up in messages or logs, so the access token must not occur in it.
  EXPECT_EQ(r.error().detail.find(kAccess), std::string::npos);
}

TEST_F(ServiceTest, UntrustedCertificateIsUnavailable) {
  service_.set_reply("/api/sso/ticket", 200, R"({"ticket":"ticket-0123456789abcdef"})");
  auto settings = service_.settings();
  // The service keeps its certificate; only the authority the client checks it against changes.
  settings.ca_file = service_.other_ca_file();
  HttpClient client(settings);
  EXPECT_EQ(outcome(mint_ticket(client, kAccess)), "Unavailable");
  // The connection has to fail before the request is sent, so the bearer token does not reach a
  // server that could not prove itself.
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(ServiceTest, SystemTrustDoesNotKnowOurTestAuthority) {
  service_.set_reply("/api/sso/ticket", 200, R"({"ticket":"ticket-0123456789abcdef"})");
  auto settings = service_.settings();
  // This is the only difference from the usual settings, so the failure shows that the tests which
  // do connect owe it to ca_file.
  settings.ca_file.clear();
  HttpClient client(settings);
  EXPECT_EQ(outcome(mint_ticket(client, kAccess)), "Unavailable");
}

TEST_F(ServiceTest, EnvironmentProxyIsUsedForTheService) {
  service_.set_reply("/api/sso/ticket", 200, R"({"ticket":"ticket-0123456789abcdef"})");
  // No proxy listens there, so the failure proves that the variable was followed: the service
  // itself is up and has a good reply ready.
  env_.set("https_proxy", "http://127.0.0.1:" + std::to_string(signin_test::closed_port()));
  auto client = service_.client();
  EXPECT_EQ(outcome(mint_ticket(client, kAccess)), "Unavailable");
  env_.set("no_proxy", "127.0.0.1");
  // The dead proxy is still set, so "ok" can only come from the bypass. A new client is made after
  // the change, so the test does not depend on when a client reads the environment.
  auto bypassing = service_.client();
  EXPECT_EQ(outcome(mint_ticket(bypassing, kAccess)), "ok");
}

TEST_F(ServiceTest, OversizedReplyIsBadReply) {
  // Ten spaces repeated 110000 times make 1,100,000 bytes. The status is 200, so the failure has
  // to come from the body.
  service_.set_replies({{"/api/sso/ticket", {{"status", 200}, {"body", "          "}, {"body_repeat", 110000}}}});
  auto client = service_.client();
  EXPECT_EQ(outcome(mint_ticket(client, kAccess)), "BadReply");
}

// ------------------------------------------------------------ time-outs

class TimeoutTest : public ServiceTest {
 protected:
  // Changes a copy, so the settings held by the service stay as they were for other clients.
  HttpClient quick_client(std::chrono::milliseconds limit) {
    auto settings = service_.settings();
    settings.request_timeout = limit;
    return HttpClient(settings);
  }
};

TEST_F(TimeoutTest, SlowHeadIsUnavailable) {
  // The fourth argument holds back the head for 4 s, well past the 1.5 s limit. With no status
  // received, the service counts as not reachable.
  service_.set_reply("/api/sso/ticket", 200, R"({"ticket":"ticket-0123456789abcdef"})", 4.0);
  auto client = quick_client(1500ms);
  EXPECT_EQ(outcome(mint_ticket(client, kAccess)), "Unavailable");
}

TEST_F(TimeoutTest, SlowBodyIsBadReply) {
  // Here the head comes at once and the fifth argument delays the body. The 200 has been seen, so
  // running out of time is a fault of the reply: BadReply, not Unavailable.
  service_.set_reply("/api/sso/ticket", 200, R"({"ticket":"ticket-0123456789abcdef"})", 0, 4.0);
  auto client = quick_client(1500ms);
  EXPECT_EQ(outcome(mint_ticket(client, kAccess)), "BadReply");
}

// The same delay as in SlowBodyIsBadReply, but with a failing status the kind must come from the
// status. The second call uses the same client, so a body left behind by the first must not
// disturb it.
TEST_F(TimeoutTest, SlowBodyOfAFailureIsNotWaitedFor) {
  service_.set_reply("/api/sso/ticket", 500, "{\"error\":\"x\"}", 0, 4.0);
  auto client = quick_client(1500ms);
  EXPECT_EQ(outcome(mint_ticket(client, kAccess)), "Unavailable");
  service_.set_reply("/api/sso/ticket", 401, "{\"error\":\"x\"}", 0, 4.0);
  EXPECT_EQ(outcome(mint_ticket(client, kAccess)), "Refused");
}

TEST_F(TimeoutTest, BodyDeadlineCountsFromTheHead) {
  // Head and body each come within the limit, together they take longer.
  service_.set_reply("/api/sso/ticket", 200, R"({"ticket":"ticket-0123456789abcdef"})", 0.9, 0.9);
  auto client = quick_client(1500ms);
  EXPECT_EQ(outcome(mint_ticket(client, kAccess)), "ok");
}

}  // namespace

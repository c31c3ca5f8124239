#include <gtest/gtest.h>

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "shell/offline_gate.h"

namespace {

using shell::web_error_status;

struct Case {
  GQuark domain;
  int code;
  GTlsCertificateFlags tls;
  int status;
};

TEST(OfflineGate, ErrorStatusOfLoadFailures) {
  const auto none = GTlsCertificateFlags(0);
  const Case cases[] = {
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, none, 12},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, none, 13},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, none, 13},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, none, 7},
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, none, 14},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, none, 6},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, none, 6},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, none, 10},
      {G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED, none, 11},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, none, 14},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, none, 0},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, none, 14},
      // mailto: or an app's own scheme: the engine declines to show it and the page stays.
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, none, 14},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT, none, 0},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FAILED, none, 0},
      // libsoup's session errors, in the order of its enumeration.
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_PARSING, none, 8},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_ENCODING, none, 8},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS, none, 15},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_TOO_MANY_RESTARTS, none, 15},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_REDIRECT_NO_LOCATION, none, 15},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_REDIRECT_BAD_URI, none, 15},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_MESSAGE_ALREADY_IN_QUEUE, none, 16},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, none, 5},
      {G_TLS_ERROR, G_TLS_ERROR_CERTIFICATE_REQUIRED, none, 3},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, G_TLS_CERTIFICATE_BAD_IDENTITY, 1},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, G_TLS_CERTIFICATE_EXPIRED, 2},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, G_TLS_CERTIFICATE_REVOKED, 4},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, G_TLS_CERTIFICATE_UNKNOWN_CA, 5},
      {g_quark_from_static_string("some-other-error-quark"), 1, none, 0},
  };
  for (const auto& c : cases) {
    GError* error = g_error_new_literal(c.domain, c.code, "x");
    EXPECT_EQ(web_error_status(error, c.tls), c.status) << g_quark_to_string(c.domain) << " " << c.code;
    g_error_free(error);
  }
  EXPECT_EQ(web_error_status(nullptr, GTlsCertificateFlags(0)), 0);
}

TEST(OfflineGate, TheEnginesRedirectLimitIsARedirectFailure) {
  struct Failure {
    const char* domain;
    int code;
    unsigned redirects;
    int status;
  };
  // WebKit's own "Load cannot follow more than 20 redirections" carries no domain and code 0.
  const Failure cases[] = {
      {"", 0, 20, 15},
      {"", 0, 21, 15},
      {"", 0, 19, 0},
      {"", 0, 0, 0},
      {"", 1, 20, 0},
      {"g-io-error-quark", G_IO_ERROR_CONNECTION_REFUSED, 20, 12},
      {"soup-session-error-quark", SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS, 0, 15},
  };
  for (const auto& c : cases) {
    GError* error = g_error_new_literal(g_quark_from_string(c.domain), c.code, "x");
    EXPECT_EQ(web_error_status(error, GTlsCertificateFlags(0), c.redirects), c.status)
        << "'" << c.domain << "' " << c.code << " after " << c.redirects;
    g_error_free(error);
  }
}

TEST(OfflineGate, HttpErrorStatusesOfTheMainResponseFail) {
  struct Response {
    const char* uri;
    unsigned status;
    bool failed;
  };
  const Response cases[] = {
      {"https://app.teliv.com/app/vantoris", 200, false},
      {"https://app.teliv.com/app/vantoris", 204, false},
      {"https://app.teliv.com/app/vantoris", 304, false},
      {"https://app.teliv.com/app/vantoris", 399, false},
      {"https://app.teliv.com/app/vantoris", 400, true},
      {"https://app.teliv.com/app/vantoris", 401, true},
      {"https://app.teliv.com/app/vantoris", 404, true},
      {"https://app.teliv.com/app/vantoris", 503, true},
      {"http://app.teliv.com/", 500, true},
      {"https://app.teliv.com/", 599, true},
      {"https://app.teliv.com/", 999, true},
      {"https://app.teliv.com/", 0, false},
      // Pages that are no HTTP response: the gate's own, local and script-made ones.
      {"about:blank", 0, false},
      {"about:blank", 404, false},
      {"tether://localhost/index.html", 404, false},
      {"data:text/html,x", 500, false},
      {"httpx://app.teliv.com/", 500, false},
      {nullptr, 500, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::is_failed_http_response(c.uri, c.status), c.failed)
        << (c.uri ? c.uri : "(none)") << " " << c.status;
  }
}

TEST(OfflineGate, PageCarriesTheStatusAndTheRetryAddress) {
  auto page = shell::gate_page("Corvane", 12, "https://app.teliv.com/app/vantoris?standalone=1&sv=1");
  EXPECT_NE(page.find("<small>کدِ خطا · error 12</small>"), std::string::npos);
  EXPECT_NE(page.find("<title>Corvane</title>"), std::string::npos);
  EXPECT_EQ(page.find("{0}"), std::string::npos);
  EXPECT_EQ(page.find("{1}"), std::string::npos);
  EXPECT_EQ(page.find("{2}"), std::string::npos);
}

}  // namespace

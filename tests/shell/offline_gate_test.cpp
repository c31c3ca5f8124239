#include <gtest/gtest.h>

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

TEST(OfflineGate, PageCarriesTheStatusAndTheRetryAddress) {
  auto page = shell::gate_page("Corvane", 12, "https://app.teliv.com/app/vantoris?standalone=1&sv=1");
  EXPECT_NE(page.find("<small>کدِ خطا · error 12</small>"), std::string::npos);
  EXPECT_NE(page.find("<title>Corvane</title>"), std::string::npos);
  EXPECT_EQ(page.find("{0}"), std::string::npos);
  EXPECT_EQ(page.find("{1}"), std::string::npos);
  EXPECT_EQ(page.find("{2}"), std::string::npos);
}

}  // namespace

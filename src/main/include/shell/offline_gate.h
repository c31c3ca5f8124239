// The offline gate: the page the main window shows in place of a failed navigation, with a
// Retry button and a retry of the start address every 10 seconds.
#pragma once

#include <gio/gio.h>

#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace shell {

// Web error statuses of a failed navigation, as the gate shows them.
enum WebErrorStatus : int {
  kUnknown = 0,
  kCertificateCommonNameIsIncorrect = 1,
  kCertificateExpired = 2,
  kClientCertificateContainsErrors = 3,
  kCertificateRevoked = 4,
  kCertificateIsInvalid = 5,
  kServerUnreachable = 6,
  kTimeout = 7,
  kErrorHttpInvalidServerResponse = 8,
  kConnectionAborted = 9,
  kConnectionReset = 10,
  kDisconnected = 11,
  kCannotConnect = 12,
  kHostNameNotResolved = 13,
  kOperationCanceled = 14,
  kRedirectFailed = 15,
  kUnexpectedError = 16,
};

// The status of a load failure; `tls_errors` are the certificate flags of a TLS failure that
// preceded it (0 when none), `redirects` how many redirects the load had followed.
int web_error_status(const GError* error, GTlsCertificateFlags tls_errors, unsigned redirects = 0);

// Whether a top-frame navigation whose main response came from `uri` with `status_code` failed:
// an HTTP status of 400 or above counts as a failure with status 0, as a network error does.
bool is_failed_http_response(const char* uri, unsigned status_code);

// The whole gate page for a failed navigation.
std::string gate_page(std::string_view title, int status, std::string_view retry_address);

// Switches the engine's own error page off and shows the gate after every failed top-frame
// navigation of `view`: a load failure (never a cancelled or declined one) or a main response
// with an HTTP error status. Runs on the main thread.
void install_offline_gate(WebKitWebView* view, std::string title, std::string retry_address);

}  // namespace shell

#include "shell/offline_gate.h"

#include <webkit2/webkit2.h>

#include <cstring>
#include <string_view>

#include "bridge/scripts.h"

namespace shell {

namespace {

int tls_status(GTlsCertificateFlags flags) {
  if (flags & G_TLS_CERTIFICATE_BAD_IDENTITY) return kCertificateCommonNameIsIncorrect;
  if (flags & (G_TLS_CERTIFICATE_EXPIRED | G_TLS_CERTIFICATE_NOT_ACTIVATED)) return kCertificateExpired;
  if (flags & G_TLS_CERTIFICATE_REVOKED) return kCertificateRevoked;
  return kCertificateIsInvalid;
}

int io_status(int code) {
  switch (code) {
    case G_IO_ERROR_CANCELLED: return kOperationCanceled;
    case G_IO_ERROR_TIMED_OUT: return kTimeout;
    case G_IO_ERROR_CONNECTION_REFUSED: return kCannotConnect;
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_NETWORK_UNREACHABLE: return kServerUnreachable;
    case G_IO_ERROR_HOST_NOT_FOUND: return kHostNameNotResolved;
    case G_IO_ERROR_CONNECTION_CLOSED: return kConnectionReset;  // the same code as a broken pipe
    case G_IO_ERROR_NOT_CONNECTED: return kDisconnected;
    case G_IO_ERROR_PROXY_FAILED:
    case G_IO_ERROR_PROXY_AUTH_FAILED:
    case G_IO_ERROR_PROXY_NEED_AUTH:
    case G_IO_ERROR_PROXY_NOT_ALLOWED: return kCannotConnect;
    case G_IO_ERROR_INVALID_DATA:
    case G_IO_ERROR_PARTIAL_INPUT: return kErrorHttpInvalidServerResponse;
    default: return kUnknown;
  }
}

// WebKit follows at most this many redirects of one load.
constexpr unsigned kEngineRedirectLimit = 20;

bool domain_is(const GError* error, const char* name) {
  const char* domain = g_quark_to_string(error->domain);
  return domain && std::strcmp(domain, name) == 0;
}

}  // namespace

int web_error_status(const GError* error, GTlsCertificateFlags tls_errors, unsigned redirects) {
  if (tls_errors) return tls_status(tls_errors);
  if (!error) return kUnknown;
  // The engine stops following redirects itself, with an error of no domain and code 0.
  if (redirects >= kEngineRedirectLimit && error->code == 0 &&
      (error->domain == 0 || domain_is(error, "")))
    return kRedirectFailed;
  if (error->domain == WEBKIT_NETWORK_ERROR) {
    if (error->code == WEBKIT_NETWORK_ERROR_CANCELLED) return kOperationCanceled;
    return kUnknown;
  }
  if (error->domain == WEBKIT_POLICY_ERROR) {
    // A navigation that turned into a download or was stopped by policy was superseded; one to
    // an address the engine does not show (mailto:, an app's own scheme) never left the page.
    // Neither is a failure: the page stays as it is.
    if (error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE ||
        error->code == WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI)
      return kOperationCanceled;
    return kUnknown;
  }
  if (error->domain == G_IO_ERROR) return io_status(error->code);
  if (error->domain == G_RESOLVER_ERROR) return kHostNameNotResolved;
  if (error->domain == G_TLS_ERROR) {
    if (error->code == G_TLS_ERROR_CERTIFICATE_REQUIRED) return kClientCertificateContainsErrors;
    if (error->code == G_TLS_ERROR_EOF) return kConnectionAborted;
    return kCertificateIsInvalid;
  }
  if (domain_is(error, "soup-session-error-quark") || domain_is(error, "soup_session_error_quark")) {
    // libsoup's session errors: parsing and encoding failures, then the four redirect
    // failures (too many redirects, too many restarts, no Location, a bad Location).
    switch (error->code) {
      case 0: case 1: return kErrorHttpInvalidServerResponse;
      case 2: case 3: case 4: case 5: return kRedirectFailed;
      default: return kUnexpectedError;
    }
  }
  return kUnknown;
}

bool is_failed_http_response(const char* uri, unsigned status_code) {
  if (status_code < 400 || !uri) return false;
  const std::string_view address(uri);
  return address.starts_with("https:") || address.starts_with("http:");
}

std::string gate_page(std::string_view title, int status, std::string_view retry_address) {
  return bridge::fill_offline_gate(title, bridge::offline_gate_error_line(status), retry_address);
}

namespace {

struct Gate {
  std::string title;
  std::string retry_address;
  GTlsCertificateFlags pending_tls_errors = GTlsCertificateFlags(0);
  unsigned redirects = 0;  // of the current top-frame load
};

gboolean on_tls_errors(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags errors,
                       gpointer data) {
  // Not handled here: the engine goes on to report the load as failed.
  static_cast<Gate*>(data)->pending_tls_errors = errors;
  return FALSE;
}

void show_gate(WebKitWebView* view, const Gate& gate, int status) {
  auto page = gate_page(gate.title, status, gate.retry_address);
  webkit_web_view_load_html(view, page.c_str(), nullptr);
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
  auto* gate = static_cast<Gate*>(data);
  int status = web_error_status(error, gate->pending_tls_errors, gate->redirects);
  gate->pending_tls_errors = GTlsCertificateFlags(0);
  if (status != kOperationCanceled) show_gate(view, *gate, status);
  return TRUE;  // the engine's own error page stays off
}

// The top frame's main response, once its page is committed. Sub-resources and sub-frames have
// responses of their own and never reach here; the gate's own page is no HTTP response.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* gate = static_cast<Gate*>(data);
  if (event == WEBKIT_LOAD_STARTED) gate->redirects = 0;
  if (event == WEBKIT_LOAD_REDIRECTED) ++gate->redirects;
  if (event != WEBKIT_LOAD_COMMITTED) return;
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
  if (!response) return;
  if (!is_failed_http_response(webkit_uri_response_get_uri(response),
                               webkit_uri_response_get_status_code(response)))
    return;
  show_gate(view, *gate, kUnknown);
}

void free_gate(gpointer data, GClosure*) { delete static_cast<Gate*>(data); }

}  // namespace

void install_offline_gate(WebKitWebView* view, std::string title, std::string retry_address) {
  if (!view) return;
  auto* gate = new Gate{std::move(title), std::move(retry_address)};
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), gate);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), gate);
  g_signal_connect_data(view, "load-failed", G_CALLBACK(on_load_failed), gate, free_gate,
                        GConnectFlags(0));
}

}  // namespace shell

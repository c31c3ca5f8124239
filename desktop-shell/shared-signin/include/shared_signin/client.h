// The client of the platform's sign-in service on the app host: the HTTP client, the calls on
// the wire and the reading of their replies.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shared_signin/errors.h"
#include "shared_signin/result.h"

typedef void CURL;

namespace shared_signin {

// The service origin: "https://" + the app host, no port, no trailing slash (compiled in).
std::string_view service_origin();

struct ClientSettings {
  std::string origin;       // calls go to origin + path
  std::string user_agent;   // empty: the HTTP library's own
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Bounds connecting, sending and receiving the answer's head; reading a body then gets the
  // same time again.
  std::chrono::milliseconds request_timeout{8000};
  // A CA bundle to trust instead of the system's. Only tests set it, to reach a service of their
  // own on the loopback address; the shipped shell has no way to change origin or trust.
  std::string ca_file;
};

// "TelivDesktop-Signin/0.1.0", 4 s to connect, 8 s for the request, the compiled-in origin.
ClientSettings signin_client_settings();
// The HTTP library's defaults: no user agent of ours, no connect time-out, 30 s for the request.
ClientSettings fallback_client_settings();

// A received answer. The body is read only for a 2xx answer when the call wants it.
struct HttpResponse {
  enum class Body { Read, NotRead, TimedOut, TooLarge, Failed };
  long status = 0;
  Body body_state = Body::NotRead;
  std::string body;
};

// A blocking HTTPS client for one sign-in operation on one thread. Proxy: the one that GLib's
// proxy resolver gives for the address (the route the web view takes), else the HTTP library's
// environment defaults. Redirects are not followed. No header, token or body ever reaches a log.
class HttpClient {
 public:
  explicit HttpClient(ClientSettings settings);
  HttpClient(HttpClient&& other) noexcept;
  HttpClient& operator=(HttpClient&& other) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  const ClientSettings& settings() const { return settings_; }
  // False when the settings could not be applied (then http_client() falls back).
  bool usable() const { return handle_ != nullptr && usable_; }

  // POSTs `body` as compact JSON (keys in byte order) with the content type "application/json",
  // with "Authorization: Bearer <bearer>" when given. Fails with Unavailable when the request
  // cannot be formed (a control character in the bearer token), sent, or answered in time.
  Result<HttpResponse, NetError> post_json(std::string_view path, const nlohmann::json& body,
                                           std::optional<std::string_view> bearer = std::nullopt,
                                           bool read_body = true);

 private:
  ClientSettings settings_;
  CURL* handle_ = nullptr;
  bool usable_ = false;
};

// The sign-in client with signin_client_settings(), or the fallback client when that one cannot
// be built. A new one for every SharedSignin.
HttpClient http_client();

// 401/403 → Refused; 2xx → the body parsed as one JSON value (BadReply when it was not read in
// time or is not JSON); any other status → Unavailable.
Result<nlohmann::json, NetError> read_reply(const HttpResponse& response);

// POST /api/sso/ticket with the page's access token as the bearer; the reply's `ticket` (a
// string of at least 16 bytes).
Result<std::string, NetError> mint_ticket(HttpClient& client, std::string_view access_token);

// What the service hands for a ticket. Holds tokens: never log it.
struct ExchangedSession {
  std::string user_id;
  std::string access_token;
  std::string refresh_token;
};
// POST /api/sso/client-session with {"ticket"}; the reply's user.id (non-empty), token and
// refreshToken (strings, possibly empty). The caller validates with SharedRecord::create.
Result<ExchangedSession, NetError> exchange_ticket(HttpClient& client, std::string_view ticket);

// Holds tokens: never log it.
struct RenewedSession {
  std::string access_token;
  std::string refresh_token;
};
// POST /api/auth/refresh with {"refreshToken"}; the reply's token and refreshToken (strings,
// possibly empty).
Result<RenewedSession, NetError> refresh_session(HttpClient& client, std::string_view refresh_token);

// POST /api/auth/logout with {"everywhere":true,"refreshToken"}; the answer's body is not read.
// Success is any 2xx answer; callers that sign out ignore the outcome.
Result<void, NetError> logout_everywhere(HttpClient& client, std::string_view refresh_token);

}  // namespace shared_signin

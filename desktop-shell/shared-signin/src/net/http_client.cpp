/*
 * Sends JSON POST requests over HTTPS with libcurl and gives back a response or a network error.
 * http_client builds a client from the sign-in settings, or from the plainer fallback settings if
 * those cannot be applied. Each post_json call resets the client's one curl handle, sets it up
 * again and hands libcurl's callbacks a Transfer on the stack, from which it then builds the
 * result. Since calls on one client share that handle, they must not run at the same time.
 */
#include <curl/curl.h>

#include <mutex>

#include "proxy.h"
#include "shared_signin/client.h"

#ifndef TELIV_APP_HOST
#error "TELIV_APP_HOST must name the app host"
#endif

namespace shared_signin {
namespace {

constexpr std::size_t kMaxReplyBytes = 1 << 20;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one transfer saw, filled in by libcurl's callbacks.
struct Transfer {
  // Tells apart the aborts made by the callbacks, because libcurl's result code does not say which
  // limit was hit.
  enum class Stop { None, AfterHead, HeadTimeout, BodyTimeout, TooLarge };
  CURL* handle = nullptr;
  bool read_body = true;
  std::chrono::milliseconds limit{};
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point head_at{};
  bool head_done = false;
  long status = 0;
  std::string body;
  Stop stop = Stop::None;
};

// libcurl passes one header line per call, so an empty line ends a head. Returning fewer bytes
// than were given makes libcurl abort, which is how an unwanted body is skipped.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line != "\r\n" && line != "\n") return size * count;
  long code = 0;
  curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
  // 1xx heads and a proxy's CONNECT answer (code 0 here) are not the answer.
  if (code < 200) return size * count;
  t->head_done = true;
  t->head_at = std::chrono::steady_clock::now();
  t->status = code;
  // A 401, for example, stops here with its status kept and its body unread, even if the caller
  // asked for the body.
  if (!t->read_body || code < 200 || code > 299) {
    t->stop = Transfer::Stop::AfterHead;
    return 0;
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->body.size() + size * count > kMaxReplyBytes) {
    t->stop = Transfer::Stop::TooLarge;
    return 0;
  }
  t->body.append(data, size * count);
  return size * count;
}

// The head must arrive within the limit of the start, the body within the limit of the head.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // libcurl calls this even while no data moves, though perhaps only about once a second, so a
  // limit can be overrun by that much. Returning non-zero aborts the transfer.
  auto* t = static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (!t->head_done && now - t->start > t->limit) {
    t->stop = Transfer::Stop::HeadTimeout;
    return 1;
  }
  if (t->head_done && now - t->head_at > t->limit) {
    t->stop = Transfer::Stop::BodyTimeout;
    return 1;
  }
  return 0;
}

// Header values may hold visible ASCII, tabs and bytes of 128 or more; control characters would
// end the header line early or split it.
bool can_form_header(std::string_view value) {
  // As signed char, bytes of 128 or more would be negative and be refused as control characters.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

class HeaderList {
 public:
  ~HeaderList() { curl_slist_free_all(list_); }
  bool add(const std::string& line) {
    // On failure the old list stays intact, so list_ is replaced only on success and the
    // destructor can still free it.
    curl_slist* next = curl_slist_append(list_, line.c_str());
    if (!next) return false;
    list_ = next;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// Runs in the constructor as a trial and again in post_json, where the reset has cleared every
// option. After the first refused option the rest are skipped and the result is false.
bool apply_settings(CURL* h, const ClientSettings& s) {
  bool ok = curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
  // A redirect comes back as its 3xx status, so the token and body are not sent on to another
  // address.
  ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  if (!s.user_agent.empty()) {
    ok = ok && curl_easy_setopt(h, CURLOPT_USERAGENT, s.user_agent.c_str()) == CURLE_OK;
  }
  if (s.connect_timeout) {
    ok = ok && curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                                static_cast<long>(s.connect_timeout->count())) == CURLE_OK;
  }
  // A hard stop behind the split head and body limits that the progress callback enforces.
  ok = ok && curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                              static_cast<long>(2 * s.request_timeout.count() + 2000)) == CURLE_OK;
  if (!s.ca_file.empty()) {
    ok = ok && curl_easy_setopt(h, CURLOPT_CAINFO, s.ca_file.c_str()) == CURLE_OK;
    // Clears the default certificate directory, so it is not searched in addition to the given
    // file.
    ok = ok && curl_easy_setopt(h, CURLOPT_CAPATH, nullptr) == CURLE_OK;
  }
  return ok;
}

}  // namespace

std::string_view service_origin() { return "https://" TELIV_APP_HOST; }

// With 8000 ms for each phase, the hard stop in apply_settings is 2 * 8000 + 2000 = 18000 ms.
ClientSettings signin_client_settings() {
  ClientSettings s;
  s.origin = std::string(service_origin());
  s.user_agent = "TelivDesktop-Signin/0.1.0";
  s.connect_timeout = std::chrono::milliseconds(4000);
  s.request_timeout = std::chrono::milliseconds(8000);
  return s;
}

ClientSettings fallback_client_settings() {
  ClientSettings s;
  s.origin = std::string(service_origin());
  s.request_timeout = std::chrono::milliseconds(30000);
  return s;
}

HttpClient::HttpClient(ClientSettings settings) : settings_(std::move(settings)) {
  init_curl_once();
  handle_ = curl_easy_init();
  usable_ = handle_ != nullptr && apply_settings(handle_, settings_);
}

HttpClient::HttpClient(HttpClient&& other) noexcept
    : settings_(std::move(other.settings_)), handle_(other.handle_), usable_(other.usable_) {
  // The handle has one owner: a moved-from client holds null, so its destructor frees nothing and
  // its post_json fails.
  other.handle_ = nullptr;
}

HttpClient& HttpClient::operator=(HttpClient&& other) noexcept {
  if (this != &other) {
    if (handle_) curl_easy_cleanup(handle_);
    settings_ = std::move(other.settings_);
    handle_ = other.handle_;
    usable_ = other.usable_;
    other.handle_ = nullptr;
  }
  return *this;
}

HttpClient::~HttpClient() {
  if (handle_) curl_easy_cleanup(handle_);
}

// The fallback is returned without a second check; if it has no handle either, post_json reports
// that as unavailable.
HttpClient http_client() {
  HttpClient client(signin_client_settings());
  if (client.usable()) return client;
  return HttpClient(fallback_client_settings());
}

// An error means that the request could not be formed or no final head arrived. Any final status,
// even 500, is a response, and body_state then tells whether the body is there.
Result<HttpResponse, NetError> HttpClient::post_json(std::string_view path,
                                                     const nlohmann::json& body,
                                                     std::optional<std::string_view> bearer,
                                                     bool read_body) {
  if (!handle_) return fail(NetError::unavailable("no HTTP client"));
  std::string payload;
  try {
    payload = body.dump();
  } catch (const nlohmann::json::exception&) {
    return fail(NetError::unavailable("the request body cannot be formed"));
  }
  if (bearer && !can_form_header(*bearer)) {
    return fail(NetError::unavailable("the authorization header cannot be formed"));
  }
  HeaderList headers;
  // The empty Expect stops libcurl from adding its own to larger posts and waiting for a 100 reply
  // before sending the body.
  bool ok = headers.add("Content-Type: application/json") && headers.add("Expect:");
  if (bearer) ok = ok && headers.add("Authorization: Bearer " + std::string(*bearer));
  if (!ok) return fail(NetError::unavailable("out of memory"));

  const std::string url = settings_.origin + std::string(path);
  Transfer t;
  t.handle = handle_;
  t.read_body = read_body;
  t.limit = settings_.request_timeout;
  char error_text[CURL_ERROR_SIZE] = {};

  CURL* h = handle_;
  curl_easy_reset(h);  // keeps the open connection for the next call of this operation
  ok = apply_settings(h, settings_);
  ok = ok && curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size())) == CURLE_OK;
  // libcurl keeps this pointer without copying the text, so payload must live until the transfer
  // ends.
  ok = ok && curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HEADERDATA, &t) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &t) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text) == CURLE_OK;
  // An empty string turns proxies off, even those named in the environment, while no answer leaves
  // the option unset. libcurl copies the string, so proxy may go out of scope.
  if (const auto proxy = detail::system_proxy_for(url)) {
    ok = ok && curl_easy_setopt(h, CURLOPT_PROXY, proxy->c_str()) == CURLE_OK;
  }
  if (!ok) {
    curl_easy_reset(h);
    return fail(NetError::unavailable("the request cannot be formed"));
  }

  const CURLcode code = curl_easy_perform(h);
  // Nothing of this call may outlive it inside the handle: the header list and the buffers.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);

  if (!t.head_done) {
    if (t.stop == Transfer::Stop::HeadTimeout) return fail(NetError::unavailable("no answer in time"));
    // The buffer can stay empty; the general text for the code then stands in.
    std::string detail = error_text[0] ? error_text : curl_easy_strerror(code);
    return fail(NetError::unavailable(std::move(detail)));
  }
  HttpResponse response;
  response.status = t.status;
  if (code == CURLE_OK) {
    response.body_state = t.read_body ? HttpResponse::Body::Read : HttpResponse::Body::NotRead;
    response.body = std::move(t.body);
  } else {
    switch (t.stop) {
      case Transfer::Stop::AfterHead: response.body_state = HttpResponse::Body::NotRead; break;
      case Transfer::Stop::BodyTimeout: response.body_state = HttpResponse::Body::TimedOut; break;
      case Transfer::Stop::TooLarge: response.body_state = HttpResponse::Body::TooLarge; break;
      // The head arrived but the body broke off, for instance through a lost connection or the
      // hard stop.
      default: response.body_state = HttpResponse::Body::Failed; break;
    }
  }
  return response;
}

}  // namespace shared_signin

// The second half of a call with a long string: the private world announces the call on the
// message channel, gets a one-time token, and posts the string as the body of a request to
// tether-ipc://localhost/<token>. The scheme is reachable by any page's fetch(), so a request
// counts only with a token that was handed out for an announced call of the same web view;
// the token is spent by its first use, whatever that use was. A body is read only as far as
// the length announced for its string allows.
#include <sys/random.h>

#include <cstdio>

#include "body_read.h"
#include "internal.h"
#include "platform/base64.h"

namespace tether {

namespace {

std::string fresh_token() {
  unsigned char raw[16];
  std::size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "no random bytes for a call token: %s\n", g_strerror(errno));
      std::fflush(stderr);
      std::abort();
    }
    got += std::size_t(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : raw) {
    token.push_back(digits[byte >> 4]);
    token.push_back(digits[byte & 15]);
  }
  return token;
}

void refuse(WebKitURISchemeRequest* request, const char* why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// The request's body, read as far as `bound` allows; none when it holds more.
template <class Buffer>
std::optional<Buffer> read_body(WebKitURISchemeRequest* request, BodyBound bound) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return Buffer();
  auto body = read_bounded<Buffer>(stream, bound);
  g_object_unref(stream);
  return body;
}

// Answers the call through the request's response, on the main thread wherever it is resolved,
// and gives the call's share of the long-call bounds back once the answer is delivered.
Reply reply_through(App& app, WebKitURISchemeRequest* request, LongCallShare share) {
  auto* held = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  auto held_share = std::make_shared<LongCallShare>(std::move(share));
  auto send = [held, held_share](const std::string& text) {
    auto* owned = new std::string(text);
    auto* stream = g_memory_input_stream_new_from_data(owned->data(), gssize(owned->size()),
                                                      nullptr);
    g_object_set_data_full(G_OBJECT(stream), "tether-answer", owned,
                           [](gpointer p) { delete static_cast<std::string*>(p); });
    auto* response = webkit_uri_scheme_response_new(stream, gint64(owned->size()));
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Only the holder of the token gets this far, so the answer may be read cross-origin.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(held, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_object_unref(held);
    held_share->release();
  };
  return main_thread_reply(app, std::move(send));
}

// The announced call completed by its body; none when the body does not fit the call or is
// longer than the announced length allows. A `decoded` body is the bytes of the long string's
// base64 text, decoded by the private world.
std::optional<PageCall> complete(AnnouncedCall& announced, WebKitURISchemeRequest* request,
                                 bool decoded) {
  PageCall call = std::move(announced.call);
  auto text = text_body_bound(announced.length);
  auto bytes_of = bytes_body_bound(announced.length);
  if (announced.key) {
    Json* args = std::get_if<Json>(&call.payload.value);
    if (!args || !args->is_object()) return std::nullopt;
    if (decoded) {
      auto bytes = read_body<std::vector<std::uint8_t>>(request, bytes_of);
      if (!bytes) return std::nullopt;
      args->erase(*announced.key);
      call.payload.decoded = Payload::DecodedText{*announced.key, std::move(*bytes)};
      return call;
    }
    auto body = read_body<std::string>(request, text);
    if (!body) return std::nullopt;
    (*args)[*announced.key] = Json(std::move(*body));
    return call;
  }
  if (decoded) {
    auto bytes = read_body<std::vector<std::uint8_t>>(request, bytes_of);
    if (!bytes) return std::nullopt;
    call.payload.value = std::move(*bytes);
    return call;
  }
  auto body = read_body<std::string>(request, text);
  if (!body) return std::nullopt;
  auto bytes = platform::decode_base64(*body, platform::Base64Mode::kStrict);
  if (!bytes) return std::nullopt;
  call.payload.value = std::move(*bytes);
  return call;
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<App*>(data);
  auto& announced = app.internals()->announced;
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view token = path && *path == '/' ? std::string_view(path + 1) : std::string_view();
  // "/<token>" for a text body, "/<token>/bytes" for decoded bytes. Nothing of the body is read
  // before the token, the web view and the method are found right.
  constexpr std::string_view kBytes = "/bytes";
  bool decoded = token.ends_with(kBytes);
  if (decoded) token.remove_suffix(kBytes.size());
  auto it = announced.find(token);
  if (it == announced.end()) {
    refuse(request, "no such call");
    return;
  }
  AnnouncedCall call = std::move(it->second);
  announced.erase(it);

  auto state = call.state.lock();
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!state || !state->alive.load() || !state->webview ||
      static_cast<const void*>(webkit_uri_scheme_request_get_web_view(request)) != call.webview ||
      state->webview != call.webview || !method || std::string_view(method) != "POST") {
    refuse(request, "no such call");
    return;
  }
  Reply reply = reply_through(app, request, std::move(call.share));
  auto completed = complete(call, request, decoded);
  if (!completed) {
    reply.reject("malformed command call");
    return;
  }
  run_page_call(app, state, std::move(*completed), reply);
}

}  // namespace

std::string announce_call(App& app, AnnouncedCall call) {
  std::string token = fresh_token();
  app.internals()->announced.emplace(token, std::move(call));
  return token;
}

void forget_announced_calls(App& app, const void* webview) {
  auto& announced = app.internals()->announced;
  std::erase_if(announced, [webview](const auto& entry) { return entry.second.webview == webview; });
}

void register_body_scheme(App& app, WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kBodyScheme, serve, &app, nullptr);
  auto* security = webkit_web_context_get_security_manager(context);
  // Fetched from https pages: secure, so it is no mixed content, and CORS-enabled, so the
  // private world can read the answer.
  webkit_security_manager_register_uri_scheme_as_secure(security, kBodyScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kBodyScheme);
}

}  // namespace tether

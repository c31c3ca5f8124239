// The native end of the command channel: decodes a page's call, runs the access check and hands
// the call to the framework's own commands or to the application's handler.
#include "internal.h"
#include "weburl/url.h"

namespace tether {

namespace detail {
std::shared_ptr<Reply::State> make_reply_state(std::function<void(std::string)> deliver);
}

namespace {

struct NativeReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// A reply that answers the page on the main thread, wherever it is resolved.
Reply make_reply(App& app, JSCValue* message, WebKitScriptMessageReply* native) {
  auto holder = std::make_shared<NativeReply>(
      NativeReply{webkit_script_message_reply_ref(native),
                  JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))});
  auto send = [holder](const std::string& text) {
    auto* value = jsc_value_new_string(holder->context, text.c_str());
    webkit_script_message_reply_return_value(holder->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(holder->reply);
    g_object_unref(holder->context);
  };
  return Reply(detail::make_reply_state([&app, send](std::string text) {
    if (app.on_main_thread()) {
      send(text);
      return;
    }
    if (!app.post([send, text = std::move(text)] { send(text); })) {
      // The loop has ended; the page is gone with it.
    }
  }));
}

std::optional<std::vector<std::uint8_t>> decode_bytes(const std::string& text) {
  gsize length = 0;
  guchar* raw = g_base64_decode(text.c_str(), &length);
  if (!raw) return std::vector<std::uint8_t>{};
  std::vector<std::uint8_t> bytes(raw, raw + length);
  g_free(raw);
  return bytes;
}

bool is_local_page(const weburl::Url& page) {
  return page.scheme == kLocalScheme && page.host && *page.host == "localhost";
}

}  // namespace

void handle_page_call(App& app, const std::shared_ptr<WindowState>& state, JSCValue* message,
                      WebKitScriptMessageReply* native_reply) {
  Reply reply = make_reply(app, message, native_reply);
  if (!jsc_value_is_string(message)) {
    reply.reject("malformed command call");
    return;
  }
  char* raw = jsc_value_to_string(message);
  Json call = Json::parse(raw, nullptr, false);
  g_free(raw);
  if (!call.is_object() || !call.contains("c") || !call["c"].is_string()) {
    reply.reject("malformed command call");
    return;
  }

  Request request;
  request.command = call["c"].get<std::string>();
  request.window = Window(state);
  if (auto it = call.find("b"); it != call.end() && it->is_string())
    request.payload.value = *decode_bytes(it->get<std::string>());
  else if (auto args = call.find("a"); args != call.end())
    request.payload.value = std::move(*args);
  else
    request.payload.value = Json::object();

  // The calling page is the one the web view shows, as the UI process knows it.
  const char* uri = webkit_web_view_get_uri(state->webview);
  auto page = weburl::parse(uri ? uri : "");
  Caller caller;
  caller.key = request.command;
  caller.window_label = state->label;
  caller.webview_label = state->label;
  caller.local_page = page && is_local_page(*page);
  caller.page = page && !caller.local_page ? &*page : nullptr;
  auto access = check_access(app.context().resolved_acl, caller);
  if (!access) {
    reply.reject(access.error());
    return;
  }
  request.access = std::move(access.value());
  request.reply = reply;

  if (request.command.rfind("plugin:", 0) == 0) {
    const Json empty = Json::object();
    const Json& args = request.payload.json() ? *request.payload.json() : empty;
    if (!handle_core_command(app, state, request.command, args, reply))
      reply.reject("Command " + request.command + " not found");
    return;
  }
  std::string name = request.command;
  auto& handler = app.internals()->handler;
  if (!handler || !handler(std::move(request))) reply.reject("Command " + name + " not found");
}

}  // namespace tether

// The native end of the command channel: decodes a page's call, runs the access check and hands
// the call to the framework's own commands or to the application's handler.
#include "base64.h"
#include "internal.h"
#include "weburl/url.h"

namespace tether {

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

// Calls nested deeper than this are refused.
constexpr int kMaxDepth = 256;

// A script string as UTF-8, whole, NUL characters included.
std::string bytes_text(JSCValue* value) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  if (!bytes) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data ? data : "", data ? size : 0);
  g_bytes_unref(bytes);
  return out;
}

bool is_local_page(const weburl::Url& page) {
  return page.scheme == kLocalScheme && page.host && *page.host == "localhost";
}

// The access check for `key` from a page at `address` in the window of `state`.
Result<std::vector<const CommandGrant*>> check_page(const App& app, const WindowState& state,
                                                    const std::string& key,
                                                    const std::string& address) {
  auto page = weburl::parse(address);
  Caller caller;
  caller.key = key;
  caller.window_label = state.label;
  caller.webview_label = state.label;
  caller.local_page = page && is_local_page(*page);
  caller.page = page && !caller.local_page ? &*page : nullptr;
  return check_access(app.context().resolved_acl, caller);
}

}  // namespace

// A call sent as JSON text: one conversion out of the script value and one parse, which is
// cheaper for the small calls that take this channel than walking a value. The private world
// writes the text with JSON.stringify, so it is well-formed and its lone surrogates are already
// escapes of U+FFFD.
std::optional<Json> json_of_text(JSCValue* value) {
  struct TooDeep {};
  std::string text = bytes_text(value);
  try {
    return Json::parse(text, [](int depth, Json::parse_event_t event, Json&) {
      bool nests = event == Json::parse_event_t::object_start ||
                   event == Json::parse_event_t::array_start || event == Json::parse_event_t::value;
      if (nests && depth > kMaxDepth) throw TooDeep{};
      return true;
    });
  } catch (const TooDeep&) {
    return std::nullopt;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

void handle_page_call(App& app, const std::shared_ptr<WindowState>& state, JSCValue* message,
                      WebKitScriptMessageReply* native_reply) {
  Reply reply = make_reply(app, message, native_reply);
  // The private world sends every call as JSON text.
  std::optional<Json> decoded;
  if (jsc_value_is_string(message)) decoded = json_of_text(message);
  if (!decoded || !decoded->is_object() || !decoded->contains("c") || !(*decoded)["c"].is_string()) {
    reply.reject("malformed command call");
    return;
  }

  Json& message_json = *decoded;
  PageCall call;
  auto document = message_json.find("u");
  if (document == message_json.end() || !document->is_string()) {
    reply.reject("malformed command call");
    return;
  }
  call.command = message_json["c"].get<std::string>();
  call.document = document->get<std::string>();
  auto args = message_json.find("a");
  if (auto key = message_json.find("k"); key != message_json.end()) {
    // The call's long string follows as a request body: keep the call until it comes.
    AnnouncedCall announced;
    if (key->is_string()) {
      if (args == message_json.end() || !args->is_object()) {
        reply.reject("malformed command call");
        return;
      }
      announced.key = key->get<std::string>();
      if (auto decoded = message_json.find("d"); decoded != message_json.end()) {
        if (!decoded->is_boolean()) {
          reply.reject("malformed command call");
          return;
        }
        announced.decoded = decoded->get<bool>();
      }
      call.payload.value = std::move(*args);
    } else if (!key->is_boolean() || !key->get<bool>()) {
      reply.reject("malformed command call");
      return;
    }
    announced.state = state;
    announced.webview = state->webview;
    announced.call = std::move(call);
    reply.resolve(announce_call(app, std::move(announced)));
    return;
  }
  if (auto bytes = message_json.find("b"); bytes != message_json.end() && bytes->is_string()) {
    auto decoded_bytes = decode_base64_strict(bytes->get_ref<const std::string&>());
    if (!decoded_bytes) {
      reply.reject("malformed command call");
      return;
    }
    call.payload.value = std::move(*decoded_bytes);
  } else if (args != message_json.end()) {
    call.payload.value = std::move(*args);
  } else {
    call.payload.value = Json::object();
  }
  run_page_call(app, state, std::move(call), reply);
}

void run_page_call(App& app, const std::shared_ptr<WindowState>& state, PageCall call,
                   const Reply& reply) {
  Request request;
  request.command = std::move(call.command);
  request.window = Window(state, std::move(call.document));
  request.payload = std::move(call.payload);

  // The calling page is the document that sent the call. The web view's address runs ahead of
  // it during a load (a redirect's target, a navigation the application started) and a call
  // of an old web process may arrive after the next document has committed, so a call must
  // pass for both addresses.
  const char* uri = webkit_web_view_get_uri(state->webview);
  auto access = check_page(app, *state, request.command, *request.window.document_url());
  auto shown = check_page(app, *state, request.command, uri ? uri : "");
  if (!access || !shown) {
    reply.reject(!access ? access.error() : shown.error());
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

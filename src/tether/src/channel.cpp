// The native end of the command channel: decodes a page's call, runs the access check and hands
// the call to the framework's own commands or to the application's handler.
#include <cmath>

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

// Values deeper than this are refused rather than walked.
constexpr int kMaxDepth = 256;

// A number as the JSON reader would have read it from JSON text: integral values in range as
// integers, the rest as floating point.
Json number_of(double x) {
  if (std::isfinite(x) && std::trunc(x) == x) {
    if (x >= 0 && x < 18446744073709551616.0) return Json(static_cast<std::uint64_t>(x));
    if (x < 0 && x >= -9223372036854775808.0) return Json(static_cast<std::int64_t>(x));
  }
  return Json(x);
}

std::string string_of(JSCValue* value) {
  char* text = jsc_value_to_string(value);
  std::string out(text ? text : "");
  g_free(text);
  return out;
}

// The JSON value a page's call carries, read from the script value that JSON.parse made.
std::optional<Json> json_of(JSCValue* value, int depth) {
  if (depth > kMaxDepth) return std::nullopt;
  if (jsc_value_is_null(value) || jsc_value_is_undefined(value)) return Json(nullptr);
  if (jsc_value_is_boolean(value)) return Json(bool(jsc_value_to_boolean(value)));
  if (jsc_value_is_number(value)) return number_of(jsc_value_to_double(value));
  if (jsc_value_is_string(value)) return Json(string_of(value));
  if (jsc_value_is_array(value)) {
    JSCValue* length_value = jsc_value_object_get_property(value, "length");
    auto length = static_cast<guint>(jsc_value_to_int32(length_value));
    g_object_unref(length_value);
    Json array = Json::array();
    for (guint i = 0; i < length; ++i) {
      JSCValue* item = jsc_value_object_get_property_at_index(value, i);
      auto converted = json_of(item, depth + 1);
      g_object_unref(item);
      if (!converted) return std::nullopt;
      array.push_back(std::move(*converted));
    }
    return array;
  }
  if (jsc_value_is_object(value)) {
    Json object = Json::object();
    gchar** names = jsc_value_object_enumerate_properties(value);
    for (gchar** name = names; name && *name; ++name) {
      JSCValue* item = jsc_value_object_get_property(value, *name);
      auto converted = json_of(item, depth + 1);
      g_object_unref(item);
      if (!converted) {
        g_strfreev(names);
        return std::nullopt;
      }
      object[*name] = std::move(*converted);
    }
    g_strfreev(names);
    return object;
  }
  return std::nullopt;
}

bool is_local_page(const weburl::Url& page) {
  return page.scheme == kLocalScheme && page.host && *page.host == "localhost";
}

}  // namespace

void handle_page_call(App& app, const std::shared_ptr<WindowState>& state, JSCValue* message,
                      WebKitScriptMessageReply* native_reply) {
  Reply reply = make_reply(app, message, native_reply);
  auto decoded = json_of(message, 0);
  if (!decoded || !decoded->is_object() || !decoded->contains("c") || !(*decoded)["c"].is_string()) {
    reply.reject("malformed command call");
    return;
  }

  Json& call = *decoded;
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

// The native end of the command channel: decodes a page's call, runs the access check and hands
// the call to the framework's own commands or to the application's handler.
#include "base64.h"
#include "internal.h"
#include "weburl/url.h"

namespace tether {

namespace {

// A reply that answers the page on the main thread, wherever it is resolved, and lets go of the
// engine's reply there: the answer text after the call's number and a newline. The text goes back
// as the reply's error message, which crosses as a plain string; a script value would be
// serialized here and rebuilt in the page, for a text the private world passes on as it is.
Reply make_reply(App& app, WebKitScriptMessageReply* native, std::string id) {
  auto* held = webkit_script_message_reply_ref(native);
  auto send = [held, id = std::move(id)](const std::string& text) {
    std::string line = id;
    line += '\n';
    line += text;
    webkit_script_message_reply_return_error_message(held, line.c_str());
    webkit_script_message_reply_unref(held);
  };
  return main_thread_reply(app, std::move(send));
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

// Whether arrays and objects in `json` nest deeper than kMaxDepth. Counted on the text before
// parsing, so the parser itself needs no callback and no deep call is ever built.
bool nests_too_deep(std::string_view json) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if ((c == '[' || c == '{') && ++depth > kMaxDepth) return true;
    else if (c == ']' || c == '}') --depth;
  }
  return false;
}

// The lines of a call as the private world sends it.
struct CallText {
  std::string_view mode;       // "call", or "announce" when a body follows
  std::string_view document;   // the calling document's address
  std::string_view id;         // the private world's number for the call, given back with its answer
  std::string_view json;
};

std::optional<CallText> split_call(std::string_view text) {
  std::string_view lines[3];
  for (auto& line : lines) {
    auto cut = text.find('\n');
    if (cut == std::string_view::npos) return std::nullopt;
    line = text.substr(0, cut);
    text.remove_prefix(cut + 1);
  }
  return CallText{lines[0], lines[1], lines[2], text};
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

// The access check of `key` for the calling document, remembered for the document's address:
// a page calls the same few commands over and over, and the check's answer depends on nothing
// else that changes.
Result<std::vector<const CommandGrant*>> checked_page(const App& app, WindowState& state,
                                                      const std::string& key,
                                                      const std::string& address) {
  constexpr std::size_t kMaxRemembered = 256;
  if (state.checked_address != address || state.checked.size() >= kMaxRemembered) {
    state.checked.clear();
    state.checked_address = address;
  }
  if (auto it = state.checked.find(key); it != state.checked.end()) return it->second;
  auto access = check_page(app, state, key, address);
  state.checked.emplace(key, access);
  return access;
}

std::optional<Json> parse_call(std::string_view json) {
  if (nests_too_deep(json)) return std::nullopt;
  try {
    return Json::parse(json);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// A call arrives as "<mode>\n<document address>\n<call number>\n<call JSON>", as text: one
// conversion out of the script value and one parse is cheaper for the small calls of this
// channel than walking a value. The page writes the JSON with JSON.stringify and the private
// world makes its escaped lone surrogates U+FFFD.
void handle_page_call(App& app, const std::shared_ptr<WindowState>& state, JSCValue* message,
                      WebKitScriptMessageReply* native_reply) {
  std::string text = jsc_value_is_string(message) ? bytes_text(message) : std::string();
  auto lines = split_call(text);
  Reply reply = make_reply(app, native_reply, lines ? std::string(lines->id) : std::string());
  std::optional<Json> decoded;
  if (lines) decoded = parse_call(lines->json);
  bool announced = lines && lines->mode == "announce";
  if (!decoded || !decoded->is_object() || !decoded->contains("c") || !(*decoded)["c"].is_string() ||
      (!announced && lines->mode != "call") || announced != decoded->contains("k")) {
    reply.reject("malformed command call");
    return;
  }

  Json& message_json = *decoded;
  PageCall call;
  call.command = message_json["c"].get<std::string>();
  call.document = std::string(lines->document);
  auto args = message_json.find("a");
  if (announced) {
    // The call's long string follows as a request body: keep the call until it comes.
    auto key = message_json.find("k");
    AnnouncedCall waiting;
    if (key->is_string()) {
      if (args == message_json.end() || !args->is_object()) {
        reply.reject("malformed command call");
        return;
      }
      waiting.key = key->get<std::string>();
      call.payload.value = std::move(*args);
    } else if (!key->is_boolean() || !key->get<bool>()) {
      reply.reject("malformed command call");
      return;
    }
    waiting.state = state;
    waiting.webview = state->webview;
    waiting.call = std::move(call);
    reply.resolve(announce_call(app, std::move(waiting)));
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
  const std::string& document = *request.window.document_url();
  const char* uri = webkit_web_view_get_uri(state->webview);
  auto access = checked_page(app, *state, request.command, document);
  auto shown = uri && document == uri ? access : check_page(app, *state, request.command, uri ? uri : "");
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

// The native end of the command channel: reads a page's call, runs the access check on what its
// lines carry before any of its arguments is parsed or kept, and hands an admitted call to the
// framework's own commands or to the application's handler.
#include "call_text.h"
#include "internal.h"
#include "platform/base64.h"
#include "weburl/url.h"

namespace tether {

namespace {

using Grants = std::vector<const CommandGrant*>;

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

// A script string's UTF-8 text, NUL characters included: taken out of the value once and read
// in place. Anything but a string (or no value) has no text.
class MessageText {
 public:
  explicit MessageText(JSCValue* value)
      : bytes_(value && jsc_value_is_string(value) ? jsc_value_to_string_as_bytes(value) : nullptr) {}
  ~MessageText() {
    if (bytes_) g_bytes_unref(bytes_);
  }
  MessageText(const MessageText&) = delete;
  MessageText& operator=(const MessageText&) = delete;

  std::string_view view() const {
    if (!bytes_) return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes_, &size));
    return data ? std::string_view(data, size) : std::string_view();
  }

 private:
  GBytes* bytes_ = nullptr;
};

// A message as it crossed: one text, or [head, call JSON] for a long call, the head being its
// lines up to and with the command line. The JSON of a split message stays a script value
// until the call is admitted.
class CallMessage {
 public:
  explicit CallMessage(JSCValue* message) {
    if (!jsc_value_is_array(message)) {
      head_ = JSC_VALUE(g_object_ref(message));
      return;
    }
    head_ = jsc_value_object_get_property_at_index(message, 0);
    json_ = jsc_value_object_get_property_at_index(message, 1);
  }
  ~CallMessage() {
    g_clear_object(&head_);
    g_clear_object(&json_);
  }
  CallMessage(const CallMessage&) = delete;
  CallMessage& operator=(const CallMessage&) = delete;

  JSCValue* head() const { return head_; }
  // The call JSON's value when the message was split; null otherwise.
  JSCValue* json() const { return json_; }

 private:
  JSCValue* head_ = nullptr;
  JSCValue* json_ = nullptr;
};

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

// The call JSON as an object; none when it is anything else.
std::optional<Json> parse_call(std::string_view json) {
  if (nests_too_deep(json)) return std::nullopt;
  try {
    auto parsed = Json::parse(json);
    if (!parsed.is_object()) return std::nullopt;
    return parsed;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

bool is_local_page(const weburl::Url& page) {
  return page.scheme == kLocalScheme && page.host && *page.host == "localhost";
}

// The access check for `key` from a page at `address` in the window of `state`.
Result<Grants> check_page(const App& app, const WindowState& state, std::string_view key,
                          std::string_view address) {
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
Result<Grants> checked_page(const App& app, WindowState& state, std::string_view key,
                            std::string_view address) {
  constexpr std::size_t kMaxRemembered = 256;
  if (state.checked_address != address || state.checked.size() >= kMaxRemembered) {
    state.checked.clear();
    state.checked_address = address;
  }
  if (auto it = state.checked.find(key); it != state.checked.end()) return it->second;
  auto access = check_page(app, state, key, address);
  state.checked.emplace(std::string(key), access);
  return access;
}

// The calling page is the document that sent the call. The web view's address runs ahead of it
// during a load (a redirect's target, a navigation the application started) and a call of an
// old web process may arrive after the next document has committed, so a call must pass for
// both addresses.
Result<Grants> admit(const App& app, WindowState& state, std::string_view command,
                     std::string_view document) {
  auto access = checked_page(app, state, command, document);
  if (!access) return access;
  const char* uri = webkit_web_view_get_uri(state.webview);
  if (uri && document == uri) return access;
  auto shown = check_page(app, state, command, uri ? uri : "");
  if (!shown) return shown;
  return access;
}

void dispatch(App& app, const std::shared_ptr<WindowState>& state, PageCall call, Grants access,
              const Reply& reply) {
  Request request;
  request.command = std::move(call.command);
  request.window = Window(state, std::move(call.document));
  request.payload = std::move(call.payload);
  request.access = std::move(access);
  request.reply = reply;

  if (request.command.starts_with("plugin:")) {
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

// What a call's lines say, as read before its JSON.
struct ReadCall {
  CallMode mode;
  std::string_view document;
  std::string_view command;
  std::string_view json;
};

// An admitted call that carries all its arguments: {"a": args} or {"b": base64 of bytes}.
void run_now(App& app, const std::shared_ptr<WindowState>& state, const ReadCall& read,
             Grants access, const Reply& reply) {
  auto decoded = parse_call(read.json);
  if (!decoded || decoded->contains("k")) {
    reply.reject("malformed command call");
    return;
  }
  PageCall call;
  call.command = std::string(read.command);
  call.document = std::string(read.document);
  if (auto bytes = decoded->find("b"); bytes != decoded->end() && bytes->is_string()) {
    auto decoded_bytes = platform::decode_base64(bytes->get_ref<const std::string&>(), platform::Base64Mode::kStrict);
    if (!decoded_bytes) {
      reply.reject("malformed command call");
      return;
    }
    call.payload.value = std::move(*decoded_bytes);
  } else if (auto args = decoded->find("a"); args != decoded->end()) {
    call.payload.value = std::move(*args);
  } else {
    call.payload.value = Json::object();
  }
  dispatch(app, state, std::move(call), std::move(access), reply);
}

// An admitted call whose long string follows as a request body, {"a": args, "k": key} or
// {"k": true} for the bytes' base64 text: kept, within the web view's bounds, until it comes.
void announce(App& app, const std::shared_ptr<WindowState>& state, const ReadCall& read,
              const Reply& reply) {
  std::uint64_t length = read.mode.length;
  std::uint64_t held = length > UINT64_MAX - read.json.size() ? UINT64_MAX : length + read.json.size();
  auto share = state->long_calls->take(held);
  if (!share) {
    reply.reject(share.error());
    return;
  }
  auto decoded = parse_call(read.json);
  if (!decoded || !decoded->contains("k")) {
    reply.reject("malformed command call");
    return;
  }
  auto key = decoded->find("k");
  AnnouncedCall waiting;
  if (key->is_string()) {
    auto args = decoded->find("a");
    if (args == decoded->end() || !args->is_object()) {
      reply.reject("malformed command call");
      return;
    }
    waiting.key = key->get<std::string>();
    waiting.call.payload.value = std::move(*args);
  } else if (!key->is_boolean() || !key->get<bool>()) {
    reply.reject("malformed command call");
    return;
  }
  waiting.state = state;
  waiting.webview = state->webview;
  waiting.call.command = std::string(read.command);
  waiting.call.document = std::string(read.document);
  waiting.length = length;
  waiting.share = std::move(share).value();
  reply.resolve(announce_call(app, std::move(waiting)));
}

// The call's lines up to its JSON; none when any of them is malformed. A split message's head
// ends with the command line; its JSON is read later.
std::optional<ReadCall> read_lines(const CallHeader& header, bool split, std::string& name_storage) {
  auto mode = read_call_mode(header.mode);
  if (!mode) return std::nullopt;
  auto lines = split ? std::optional<PageLines>(PageLines{header.rest, {}}) : split_page_lines(header.rest);
  auto command = lines ? read_command_name(lines->command, name_storage) : std::nullopt;
  if (!command) return std::nullopt;
  return ReadCall{*mode, header.document, *command, lines->json};
}

}  // namespace

// A call arrives as "<mode>\n<document address>\n<call number>\n<command name>\n<call JSON>",
// as text: one conversion out of the script value and one parse is cheaper for the small calls
// of this channel than walking a value. The first three lines are the private world's, the
// others the page's as it wrote them (the page API writes them with JSON.stringify), lone
// surrogates made U+FFFD. A long call crosses split in two, its call JSON apart, and that JSON
// is taken out of the message only for an admitted call. Nothing of the arguments is parsed,
// nor a long call kept, before the access check has admitted the command.
void handle_page_call(App& app, const std::shared_ptr<WindowState>& state, JSCValue* value,
                      WebKitScriptMessageReply* native_reply) {
  CallMessage message(value);
  MessageText text(message.head());
  auto header = split_call_header(text.view());
  Reply reply = make_reply(app, native_reply, header ? std::string(header->id) : std::string());
  std::string name_storage;
  auto read = header ? read_lines(*header, message.json() != nullptr, name_storage) : std::nullopt;
  if (!read) {
    reply.reject("malformed command call");
    return;
  }
  auto access = admit(app, *state, read->command, read->document);
  if (!access) {
    reply.reject(access.error());
    return;
  }
  std::optional<MessageText> json;
  if (message.json()) read->json = json.emplace(message.json()).view();
  if (read->mode.announced)
    announce(app, state, *read, reply);
  else
    run_now(app, state, *read, std::move(access).value(), reply);
}

void run_page_call(App& app, const std::shared_ptr<WindowState>& state, PageCall call,
                   const Reply& reply) {
  auto access = admit(app, *state, call.command, call.document);
  if (!access) {
    reply.reject(access.error());
    return;
  }
  dispatch(app, state, std::move(call), std::move(access).value(), reply);
}

}  // namespace tether

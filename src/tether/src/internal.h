// Internals shared by the framework layer's sources.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <asio/thread_pool.hpp>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <typeindex>

#include "blocking_pool.h"
#include "long_calls.h"
#include "tether/app.h"
#include "tether/engine_downloads.h"

namespace tether {

// The scheme and host of pages served from the compiled-in front end.
inline constexpr const char* kLocalScheme = "tether";
inline constexpr const char* kLocalOrigin = "tether://localhost";
// The private script world that holds the native command channel.
inline constexpr const char* kChannelWorld = "tether-channel";
inline constexpr const char* kChannelName = "tether";
// The scheme that carries a call's long string as a request body.
inline constexpr const char* kBodyScheme = "tether-ipc";

struct WindowState {
  std::string label;
  App* app = nullptr;
  // Touched on the main thread only.
  GtkWindow* window = nullptr;
  WebKitWebView* webview = nullptr;
  std::vector<std::function<void(WindowEvent)>> event_handlers;
  std::set<std::string> listened_events;   // events the current page listens for
  // The access checks of calls from the document address last seen, by command.
  std::string checked_address;
  std::map<std::string, Result<std::vector<const CommandGrant*>>, std::less<>> checked;
  // What the web view's long calls hold, announced or running.
  std::shared_ptr<LongCallLedger> long_calls = std::make_shared<LongCallLedger>();
  std::atomic<bool> alive{true};
};

// A page's call as the channel decoded it, before the access check.
struct PageCall {
  std::string command;
  Payload payload;
  // The address of the calling document as the private world read it; a call announced for
  // a body is checked with it when announced and again when its body arrives.
  std::string document;
};

// A call announced on the message channel whose long string follows as a request body.
struct AnnouncedCall {
  std::weak_ptr<WindowState> state;
  const void* webview = nullptr;   // the announcing web view, compared only
  PageCall call;
  // The argument that the body's text fills; none when the body is the bytes' base64 text.
  std::optional<std::string> key;
  // The long string's length in UTF-16 code units, which bounds the body.
  std::uint64_t length = 0;
  // The call's part of its web view's long-call bounds, held until its answer is delivered.
  LongCallShare share;
};

struct App::Impl {
  AppContext context;
  CommandHandler handler;
  SetupHook setup;

  std::thread::id main_thread;
  GMainLoop* loop = nullptr;
  std::atomic<bool> loop_running{false};
  int exit_code = 0;

  // What post() queued for the main loop, run by one idle source per batch.
  std::mutex queue_mutex;
  std::deque<std::function<void()>> queued;
  GSource* queue_source = nullptr;  // attached while `queued` waits for the loop
  bool queue_closed = false;        // the loop has ended: nothing is queued any more

  // What the loop still owes an answer for (an engine's callback), by ticket; finished with an
  // error once the loop has ended. Main thread only.
  std::map<std::uint64_t, std::function<void()>> owed;
  std::uint64_t next_owed = 0;

  WebKitWebContext* web_context = nullptr;
  // How the engine's own downloads are saved; none: they are cancelled.
  std::shared_ptr<const EngineDownloads> engine_downloads;
  // Announced calls by their one-time token; main thread only.
  std::map<std::string, AnnouncedCall, std::less<>> announced;

  mutable std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<WindowState>, std::less<>> windows;

  mutable std::mutex state_mutex;
  std::map<std::type_index, std::shared_ptr<void>> state;

  asio::thread_pool workers{4};
  // Grows with the blocking work in flight, so a slow job never waits for another; a thread
  // idle for 10 s ends.
  BlockingPool blocking_pool{512, std::chrono::seconds(10)};
};

namespace detail {
// A reply whose answer text ({"ok":...} or {"err":"..."}) goes to `deliver`, once.
std::shared_ptr<Reply::State> make_reply_state(std::function<void(std::string)> deliver);
}  // namespace detail

inline constexpr const char* kLoopNotRunning = "event loop is not running";

// Work the loop completes later, such as an engine's callback: `finish` runs on the main thread
// once the loop has ended unless the ticket is settled first, so nobody waits for it for ever.
// Main thread only.
std::uint64_t owe_until_loop_end(App& app, std::function<void()> finish);
// The callback came: the ticket's `finish` will not run. False when it already has.
bool settle(App& app, std::uint64_t ticket);

// Reports on standard error, as one line, the exception that `what` ended with; for code that
// C calls, where nothing may unwind.
void report_failure(const char* what) noexcept;

// A reply whose answer text goes to `send` on the main thread, wherever it is resolved; once the
// loop has ended it goes nowhere, the page being gone with it.
Reply main_thread_reply(App& app, std::function<void(const std::string&)> send);

// Creates the native window and web view of `state` on the main thread.
Result<void> create_native_window(App& app, const std::shared_ptr<WindowState>& state,
                                  const WindowConfig& config);
// Serves the compiled-in front end through the local scheme.
void register_local_scheme(App& app, WebKitWebContext* context);
// Handles a call that reached the native channel.
void handle_page_call(App& app, const std::shared_ptr<WindowState>& state, JSCValue* message,
                      WebKitScriptMessageReply* reply);
// Admits `call` by the access check and hands it to its command; every answer goes to `reply`.
// For the calls completed by their bodies; the channel checks a call before reading it.
void run_page_call(App& app, const std::shared_ptr<WindowState>& state, PageCall call,
                   const Reply& reply);
// Keeps `call` until its body arrives; answers the one-time token the body must be sent under.
// The call's share of its web view's long-call bounds is already taken.
std::string announce_call(App& app, AnnouncedCall call);
// Forgets the calls a web view announced (its document is gone).
void forget_announced_calls(App& app, const void* webview);
// Decides every download the engine starts by itself (engine_downloads.h).
void watch_engine_downloads(App& app, WebKitWebContext* context);
// Receives the bodies of announced calls.
void register_body_scheme(App& app, WebKitWebContext* context);
// Answers the framework's own commands ("plugin:...|..."); false when it has no body for `key`.
bool handle_core_command(App& app, const std::shared_ptr<WindowState>& state,
                         const std::string& key, const Json& args, const Reply& reply);
std::string_view channel_script();

void forget_window(App& app, const std::string& label);

}  // namespace tether

// Handles to the application's windows. Every window holds one web view with the same label.
// A handle may be used from any thread: operations run on the main thread (at once when called
// there) and answer an error once the window is gone.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tether/result.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace tether {

class App;
struct WindowState;

struct WindowConfig {
  std::string label;
  // An external address ("https://...") or, with `local`, a path of the compiled-in front end.
  std::string url;
  bool local = false;
  std::string title;
  double width = 800, height = 600;                       // inner size, logical pixels
  std::optional<std::pair<double, double>> min_size;
  bool maximized = false;
  bool visible = true;
  bool focused = true;
  bool center = false;
  // Scripts run in the main frame only, before the page's own scripts, on every load.
  std::vector<std::string> init_scripts;
};

enum class WindowEvent { Focused, Unfocused, Resized, Moved, CloseRequested, Destroyed };

struct Size {
  int width = 0, height = 0;
};

class Window {
 public:
  Window() = default;
  explicit Window(std::shared_ptr<WindowState> state) : state_(std::move(state)) {}
  // The window as a page's call reaches it: with the address of the document that called.
  Window(std::shared_ptr<WindowState> state, std::string document_url)
      : state_(std::move(state)), document_url_(std::move(document_url)) {}

  const std::string& label() const;
  bool alive() const;

  // The address the web view shows now. During a load it already names the next page while
  // the old document still runs.
  Result<std::string> url() const;
  // The address of the document that made the call this handle came with, as that document
  // read it at the moment of the call; none for a handle that came with no call.
  const std::optional<std::string>& document_url() const { return document_url_; }
  Result<void> navigate(const std::string& url) const;
  // Shows `html` as a page with no base address (about:blank).
  Result<void> load_html(const std::string& html) const;
  // Clears all website data of the web view's profile (cookies, storage, caches, history),
  // then calls `done` once on the main thread: with the engine's outcome when it has finished,
  // "window not found" when the window is gone, "event loop is not running" when the loop ends
  // first. From any thread; `done` runs inside this call only when the loop has already ended
  // (then on the calling thread) or the handle is empty.
  void clear_browsing_data(std::function<void(Result<void>)> done) const;
  Result<void> eval(const std::string& script) const;

  Result<void> show() const;
  Result<void> hide() const;
  Result<void> set_focus() const;
  Result<void> close() const;
  Result<std::string> title() const;
  Result<void> set_title(const std::string& title) const;
  Result<Size> inner_size() const;
  Result<void> set_size(double width, double height) const;
  Result<void> set_min_size(double width, double height) const;
  Result<void> center() const;
  Result<bool> is_visible() const;
  Result<bool> is_focused() const;
  Result<bool> is_maximized() const;
  Result<void> maximize() const;
  Result<void> unmaximize() const;
  Result<bool> is_fullscreen() const;
  Result<void> set_fullscreen(bool on) const;
  Result<bool> is_decorated() const;
  Result<void> set_decorations(bool on) const;

  // Runs `fn` on the main thread with the native window and web view.
  Result<void> with_native(const std::function<void(GtkWindow*, WebKitWebView*)>& fn) const;
  // Calls `fn` on the main thread for every event of this window.
  void on_event(std::function<void(WindowEvent)> fn) const;

  // The layer's own state; not for application code.
  const std::shared_ptr<WindowState>& internals() const { return state_; }

  friend bool operator==(const Window& a, const Window& b) { return a.state_ == b.state_; }

 private:
  std::shared_ptr<WindowState> state_;
  std::optional<std::string> document_url_;
};

}  // namespace tether

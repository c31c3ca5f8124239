#include <memory>

#include "internal.h"

namespace tether {

namespace {

// Runs `fn` on the main thread against a live window; answers "window not found" otherwise.
template <class T, class F>
Result<T> on_window(const std::shared_ptr<WindowState>& state, F&& fn) {
  if (!state || !state->alive.load()) return error("window not found");
  std::optional<Result<T>> out;
  auto ran = state->app->run_on_main([&] {
    if (!state->alive.load() || !state->window)
      out.emplace(error("window not found"));
    else
      out.emplace(fn(state->window, state->webview));
  });
  if (!ran) return std::move(ran).take_error();
  return std::move(*out);
}

// Called from the toolkit's signals, so a handler's exception stops here.
void notify(WindowState* state, WindowEvent event) {
  auto handlers = state->event_handlers;  // a handler may add handlers
  for (auto& handler : handlers) {
    try {
      handler(event);
    } catch (...) {
      report_failure("a window event handler");
    }
  }
}

// The caller's `done` of one clearing of website data: answered once, with the engine's outcome
// or, when that never comes (the window or the loop went first), with why.
class ClearDone {
 public:
  explicit ClearDone(std::function<void(Result<void>)> done) : done_(std::move(done)) {}
  ~ClearDone() { finish(error(kLoopNotRunning)); }
  ClearDone(const ClearDone&) = delete;
  ClearDone& operator=(const ClearDone&) = delete;

  void finish(Result<void> outcome) noexcept {
    if (!done_) return;
    auto done = std::move(done_);
    done_ = nullptr;
    try {
      done(std::move(outcome));
    } catch (...) {
      report_failure("the continuation of a clearing of website data");
    }
  }

 private:
  std::function<void(Result<void>)> done_;
};

// What the engine's callback gets: the answer to give and the loop's ticket for it.
struct ClearCall {
  App* app;
  std::shared_ptr<ClearDone> done;
  std::uint64_t ticket;
};

void on_cleared(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ClearCall> call(static_cast<ClearCall*>(data));
  GError* failure = nullptr;
  webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &failure);
  Result<void> outcome;
  if (failure) {
    outcome = error(failure->message);
    g_error_free(failure);
  }
  if (settle(*call->app, call->ticket)) call->done->finish(std::move(outcome));
}

// On the main thread: asks the engine to clear everything; the loop owes `done` its answer.
void start_clear(App& app, WebKitWebView* view, const std::shared_ptr<ClearDone>& done) {
  auto ticket = owe_until_loop_end(app, [done] { done->finish(error(kLoopNotRunning)); });
  auto* manager = webkit_web_view_get_website_data_manager(view);
  webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, on_cleared,
                                    new ClearCall{&app, done, ticket});
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  notify(static_cast<WindowState*>(data), WindowEvent::Focused);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  notify(static_cast<WindowState*>(data), WindowEvent::Unfocused);
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  notify(static_cast<WindowState*>(data), WindowEvent::Resized);
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  notify(static_cast<WindowState*>(data), WindowEvent::CloseRequested);
  return FALSE;
}

struct DestroyContext {
  std::shared_ptr<WindowState> state;
};

void on_destroy(GtkWidget*, gpointer data) {
  auto state = static_cast<DestroyContext*>(data)->state;
  state->alive = false;
  forget_announced_calls(*state->app, state->webview);
  state->window = nullptr;
  state->webview = nullptr;
  notify(state.get(), WindowEvent::Destroyed);
  state->event_handlers.clear();
  forget_window(*state->app, state->label);
}

void free_destroy_context(gpointer data, GClosure*) { delete static_cast<DestroyContext*>(data); }

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A new document starts with no listeners and no announced calls of its own.
  auto* state = static_cast<WindowState*>(data);
  state->listened_events.clear();
  forget_announced_calls(*state->app, view);
}

struct ChannelContext {
  std::weak_ptr<WindowState> state;
};

gboolean on_channel_message(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer data) {
  auto state = static_cast<ChannelContext*>(data)->state.lock();
  if (!state || !state->alive.load()) return FALSE;
  handle_page_call(*state->app, state, value, reply);
  return TRUE;
}

void free_channel_context(gpointer data, GClosure*) { delete static_cast<ChannelContext*>(data); }

WebKitUserScript* main_frame_script(std::string_view source, const char* world = nullptr) {
  std::string text(source);
  return world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                  world, nullptr, nullptr)
               : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                        nullptr);
}

void add_script(WebKitUserContentManager* manager, WebKitUserScript* script) {
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

WebKitUserContentManager* content_manager_for(App& app, const std::shared_ptr<WindowState>& state,
                                              const WindowConfig& config) {
  auto* manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kChannelName,
                                                                         kChannelWorld);
  g_signal_connect_data(manager, "script-message-with-reply-received::tether",
                        G_CALLBACK(on_channel_message), new ChannelContext{state},
                        free_channel_context, GConnectFlags(0));
  add_script(manager, main_frame_script(channel_script(), kChannelWorld));
  if (app.context().config.global_page_api)
    for (auto script : app.context().page_api_scripts) add_script(manager, main_frame_script(script));
  for (auto& script : config.init_scripts) add_script(manager, main_frame_script(script));
  return manager;
}

std::string local_url(const std::string& path) {
  std::string url = kLocalOrigin;
  if (path.empty() || path[0] != '/') url += '/';
  return url + path;
}

void set_default_icon(const Icon& icon) {
  if (icon.rgba.size() != size_t(icon.width) * icon.height * 4) return;
  auto* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  auto* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                           int(icon.height), int(icon.width) * 4);
  GList list{pixbuf, nullptr, nullptr};
  gtk_window_set_default_icon_list(&list);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
}

}  // namespace

Result<void> create_native_window(App& app, const std::shared_ptr<WindowState>& state,
                                  const WindowConfig& config) {
  static bool icon_set = false;
  if (!icon_set) {
    set_default_icon(app.context().default_icon);
    icon_set = true;
  }
  auto* manager = content_manager_for(app, state, config);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                            app.internals()->web_context, "user-content-manager",
                                            manager, nullptr));
  g_object_unref(manager);
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  state->window = window;
  state->webview = view;

  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, int(config.width), int(config.height));
  if (config.min_size) {
    GdkGeometry hints{};
    hints.min_width = int(config.min_size->first);
    hints.min_height = int(config.min_size->second);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (config.maximized) gtk_window_maximize(window);
  gtk_window_set_focus_on_map(window, config.focused);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), state.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), state.get());
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), state.get());
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), state.get());
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy), new DestroyContext{state},
                        free_destroy_context, GConnectFlags(0));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state.get());

  std::string url = config.local ? local_url(config.url) : config.url;
  webkit_web_view_load_uri(view, url.c_str());
  gtk_widget_show(GTK_WIDGET(view));
  if (config.visible) gtk_widget_show(GTK_WIDGET(window));
  if (config.visible && config.focused) gtk_window_present(window);
  return {};
}

// ---- Window ----------------------------------------------------------------------------------

const std::string& Window::label() const {
  static const std::string none;
  return state_ ? state_->label : none;
}

bool Window::alive() const { return state_ && state_->alive.load(); }

Result<std::string> Window::url() const {
  return on_window<std::string>(state_, [](GtkWindow*, WebKitWebView* view) -> Result<std::string> {
    const char* uri = webkit_web_view_get_uri(view);
    return std::string(uri ? uri : "");
  });
}

Result<void> Window::navigate(const std::string& url) const {
  return on_window<void>(state_, [&](GtkWindow*, WebKitWebView* view) -> Result<void> {
    webkit_web_view_load_uri(view, url.c_str());
    return {};
  });
}

Result<void> Window::load_html(const std::string& html) const {
  return on_window<void>(state_, [&](GtkWindow*, WebKitWebView* view) -> Result<void> {
    webkit_web_view_load_html(view, html.c_str(), nullptr);
    return {};
  });
}

Result<void> Window::eval(const std::string& script) const {
  return on_window<void>(state_, [&](GtkWindow*, WebKitWebView* view) -> Result<void> {
    webkit_web_view_evaluate_javascript(view, script.c_str(), gssize(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return {};
  });
}

void Window::clear_browsing_data(std::function<void(Result<void>)> done) const {
  if (!state_) {
    done(error("window not found"));
    return;
  }
  auto pending = std::make_shared<ClearDone>(std::move(done));
  auto state = state_;
  // Dropped unrun when the loop has ended, which answers `done` through ClearDone.
  (void)state->app->post([state, pending] {
    if (!state->alive.load() || !state->webview) {
      pending->finish(error("window not found"));
      return;
    }
    start_clear(*state->app, state->webview, pending);
  });
}

#define TETHER_WINDOW_OP(name, ...)                                                        \
  Result<void> Window::name() const {                                                      \
    return on_window<void>(state_, [&](GtkWindow* w, WebKitWebView*) -> Result<void> {     \
      __VA_ARGS__;                                                                         \
      return {};                                                                           \
    });                                                                                    \
  }

TETHER_WINDOW_OP(show, gtk_widget_show(GTK_WIDGET(w)))
TETHER_WINDOW_OP(hide, gtk_widget_hide(GTK_WIDGET(w)))
TETHER_WINDOW_OP(set_focus, gtk_window_present(w))
TETHER_WINDOW_OP(close, gtk_widget_destroy(GTK_WIDGET(w)))
TETHER_WINDOW_OP(maximize, gtk_window_maximize(w))
TETHER_WINDOW_OP(unmaximize, gtk_window_unmaximize(w))
TETHER_WINDOW_OP(center, {
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  GdkRectangle area{};
  auto* display = gtk_widget_get_display(GTK_WIDGET(w));
  auto* monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(GTK_WIDGET(w)));
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  gtk_window_move(w, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
})
#undef TETHER_WINDOW_OP

Result<std::string> Window::title() const {
  return on_window<std::string>(state_, [](GtkWindow* w, WebKitWebView*) -> Result<std::string> {
    const char* title = gtk_window_get_title(w);
    return std::string(title ? title : "");
  });
}

Result<void> Window::set_title(const std::string& title) const {
  return on_window<void>(state_, [&](GtkWindow* w, WebKitWebView*) -> Result<void> {
    gtk_window_set_title(w, title.c_str());
    return {};
  });
}

Result<Size> Window::inner_size() const {
  return on_window<Size>(state_, [](GtkWindow* w, WebKitWebView*) -> Result<Size> {
    Size size;
    gtk_window_get_size(w, &size.width, &size.height);
    return size;
  });
}

Result<void> Window::set_size(double width, double height) const {
  return on_window<void>(state_, [&](GtkWindow* w, WebKitWebView*) -> Result<void> {
    gtk_window_resize(w, int(width), int(height));
    return {};
  });
}

Result<void> Window::set_min_size(double width, double height) const {
  return on_window<void>(state_, [&](GtkWindow* w, WebKitWebView*) -> Result<void> {
    GdkGeometry hints{};
    hints.min_width = int(width);
    hints.min_height = int(height);
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    return {};
  });
}

namespace {
bool has_state(GtkWindow* w, GdkWindowState flag) {
  auto* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  return gdk && (gdk_window_get_state(gdk) & flag);
}
}  // namespace

Result<bool> Window::is_visible() const {
  return on_window<bool>(state_, [](GtkWindow* w, WebKitWebView*) -> Result<bool> {
    return bool(gtk_widget_get_visible(GTK_WIDGET(w)));
  });
}

Result<bool> Window::is_focused() const {
  return on_window<bool>(state_, [](GtkWindow* w, WebKitWebView*) -> Result<bool> {
    return bool(gtk_window_is_active(w));
  });
}

Result<bool> Window::is_maximized() const {
  return on_window<bool>(state_, [](GtkWindow* w, WebKitWebView*) -> Result<bool> {
    return bool(gtk_window_is_maximized(w));
  });
}

Result<bool> Window::is_fullscreen() const {
  return on_window<bool>(state_, [](GtkWindow* w, WebKitWebView*) -> Result<bool> {
    return has_state(w, GDK_WINDOW_STATE_FULLSCREEN);
  });
}

Result<void> Window::set_fullscreen(bool on) const {
  return on_window<void>(state_, [&](GtkWindow* w, WebKitWebView*) -> Result<void> {
    if (on)
      gtk_window_fullscreen(w);
    else
      gtk_window_unfullscreen(w);
    return {};
  });
}

Result<bool> Window::is_decorated() const {
  return on_window<bool>(state_, [](GtkWindow* w, WebKitWebView*) -> Result<bool> {
    return bool(gtk_window_get_decorated(w));
  });
}

Result<void> Window::set_decorations(bool on) const {
  return on_window<void>(state_, [&](GtkWindow* w, WebKitWebView*) -> Result<void> {
    gtk_window_set_decorated(w, on);
    return {};
  });
}

Result<void> Window::with_native(const std::function<void(GtkWindow*, WebKitWebView*)>& fn) const {
  return on_window<void>(state_, [&](GtkWindow* w, WebKitWebView* v) -> Result<void> {
    fn(w, v);
    return {};
  });
}

void Window::on_event(std::function<void(WindowEvent)> fn) const {
  if (!state_) return;
  auto state = state_;
  (void)state->app->run_on_main([&] {
    if (state->alive.load()) state->event_handlers.push_back(std::move(fn));
  });
}

}  // namespace tether

// Bodies of the framework's own commands that pages reach through the access check: the event
// plugin and the window plugin's read-only queries.
#include "internal.h"

namespace tether {

namespace {

using Body = std::function<void(App&, WindowState&, const Json&, const Reply&)>;

// Yields an empty string only after rejecting the call, so a caller that gets one must return
// without answering again.
std::string event_name(const Json& args, const Reply& reply) {
  auto it = args.find("event");
  // The order matters: `get_ref` throws on a value that is not a string, so the type is tested
  // before the text is looked at.
  if (it == args.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    reply.reject("invalid args `event` for command `listen`: expected a non-empty event name");
    return {};
  }
  return it->get<std::string>();
}

void listen(App&, WindowState& state, const Json& args, const Reply& reply) {
  auto name = event_name(args, reply);
  if (name.empty()) return;
  // A set, so listening twice for one event keeps one entry; `unlisten` leaves the entry in place.
  state.listened_events.insert(name);
  auto handler = args.find("handler");
  // Echoes the page's own `handler` value back as the answer, or null when the call carried none.
  reply.resolve(handler != args.end() ? *handler : Json(nullptr));
}

void unlisten(App&, WindowState&, const Json&, const Reply& reply) {
  // Listeners live in the page; delivery to a page without a listener does nothing.
  reply.resolve(nullptr);
}

void emit(App& app, WindowState&, const Json& args, const Reply& reply) {
  auto name = event_name(args, reply);
  if (name.empty()) return;
  auto payload = args.find("payload");
  // A missing payload is sent as null, so the event goes out either way.
  app.emit(name, payload != args.end() ? *payload : Json(nullptr));
  reply.resolve(nullptr);
}

// Wraps a function of the window state as a full command body. The query is copied into the
// closure, which the table keeps, and its result is the answer; arguments are ignored.
template <class Query>
Body window_query(Query query) {
  return [query](App&, WindowState& state, const Json&, const Reply& reply) {
    reply.resolve(query(state));
  };
}

// Answers in device pixels. The outer size is that of the frame, window manager decorations
// included, which only a realized window can tell; before that the outer query falls back to the
// plain window size.
Json size_of(GtkWindow* w, bool outer) {
  int width = 0, height = 0;
  if (outer && gtk_widget_get_window(GTK_WIDGET(w))) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(w)), &frame);
    width = frame.width;
    height = frame.height;
  } else {
    gtk_window_get_size(w, &width, &height);
  }
  // GTK counts in logical pixels: 800 by 600 at scale factor 2 is answered as 1600 by 1200.
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  return {{"width", width * scale}, {"height", height * scale}};
}

Json position_of(GtkWindow* w) {
  int x = 0, y = 0;
  gtk_window_get_position(w, &x, &y);
  return {{"x", x}, {"y", y}};
}

// A window not yet realized has no GdkWindow, and every flag then reads as false.
bool gdk_state(GtkWindow* w, GdkWindowState flag) {
  auto* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  return gdk && (gdk_window_get_state(gdk) & flag);
}

// The command table, built once on the first call and unchanged afterwards. Both the listing and
// the dispatch below read it, so an entry added here shows up in both.
const std::map<std::string, Body, std::less<>>& bodies() {
  static const std::map<std::string, Body, std::less<>> table = {
      {"plugin:event|listen", listen},
      {"plugin:event|unlisten", unlisten},
      {"plugin:event|emit", emit},
      {"plugin:window|title", window_query([](WindowState& s) {
         const char* t = gtk_window_get_title(s.window);
         // A window without a title gives a null pointer, which must not reach the string
         // constructor.
         return Json(t ? t : "");
       })},
      {"plugin:window|inner_size", window_query([](WindowState& s) { return size_of(s.window, false); })},
      {"plugin:window|outer_size", window_query([](WindowState& s) { return size_of(s.window, true); })},
      {"plugin:window|inner_position", window_query([](WindowState& s) { return position_of(s.window); })},
      {"plugin:window|outer_position", window_query([](WindowState& s) { return position_of(s.window); })},
      {"plugin:window|scale_factor", window_query([](WindowState& s) {
         return Json(gtk_widget_get_scale_factor(GTK_WIDGET(s.window)));
       })},
      {"plugin:window|is_fullscreen", window_query([](WindowState& s) {
         return Json(gdk_state(s.window, GDK_WINDOW_STATE_FULLSCREEN));
       })},
      {"plugin:window|is_maximized", window_query([](WindowState& s) {
         // GTK's `gboolean` is an int: without the conversion the page would get the number 1 or 0
         // instead of true or false. The queries below convert for the same reason.
         return Json(bool(gtk_window_is_maximized(s.window)));
       })},
      {"plugin:window|is_minimized", window_query([](WindowState& s) {
         return Json(gdk_state(s.window, GDK_WINDOW_STATE_ICONIFIED));
       })},
      {"plugin:window|is_focused", window_query([](WindowState& s) {
         return Json(bool(gtk_window_is_active(s.window)));
       })},
      {"plugin:window|is_decorated", window_query([](WindowState& s) {
         return Json(bool(gtk_window_get_decorated(s.window)));
       })},
      {"plugin:window|is_resizable", window_query([](WindowState& s) {
         return Json(bool(gtk_window_get_resizable(s.window)));
       })},
      {"plugin:window|is_visible", window_query([](WindowState& s) {
         return Json(bool(gtk_widget_get_visible(GTK_WIDGET(s.window))));
       })},
  };
  return table;
}

}  // namespace

std::vector<std::string> implemented_core_commands() {
  std::vector<std::string> keys;
  for (auto& [key, body] : bodies()) keys.push_back(key);
  return keys;
}

// False means that the key is unknown and `reply` is untouched, so the caller can still answer.
// True means the call was taken over here, even when it was rejected.
bool handle_core_command(App& app, const std::shared_ptr<WindowState>& state,
                         const std::string& key, const Json& args, const Reply& reply) {
  auto it = bodies().find(key);
  if (it == bodies().end()) return false;
  // The bodies hand the window to GTK unchecked, so this one test covers them all; it also turns
  // away event commands once the window is gone.
  if (!state->window) {
    reply.reject("window not found");
    return true;
  }
  it->second(app, *state, args, reply);
  return true;
}

}  // namespace tether

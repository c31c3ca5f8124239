// The window commands: further windows on the app host, second instances of the shell, and
// control of the calling window.
#include "windows/commands.h"

#include <gtk/gtk.h>

#include "bridge/scripts.h"
#include "commands/args.h"
#include "platform/identity.h"
#include "platform/process.h"
#include "platform/system_text.h"
#include "windows/windows.h"

namespace windows {

namespace {

using commands::answering;
using commands::answering_task;
using commands::Args;
using commands::async_command;
using commands::Command;
using commands::Form;
using platform::Result;
using tether::Json;
using tether::Window;

// ---- teliv_open_window -----------------------------------------------------------------------

// Failures of either step leave the window as it is.
void bring_forward(const Window& window) {
  (void)window.show();
  (void)window.set_focus();
}

Result<Json> open_window(tether::App& app, tether::Request& request) {
  Args args("teliv_open_window", request.payload);
  auto url = args.string("url");
  if (!url) return std::move(url).take_error();
  auto width = args.optional_number("width");
  if (!width) return std::move(width).take_error();
  auto height = args.optional_number("height");
  if (!height) return std::move(height).take_error();
  auto label = args.optional_string("label");
  if (!label) return std::move(label).take_error();
  auto title = args.optional_string("title");
  if (!title) return std::move(title).take_error();

  auto address = check_app_address(*url, kOpenWindowTexts);
  if (!address) return std::move(address).take_error();
  // The window system reads a title up to its first NUL.
  if (*title && platform::holds_nul(**title)) return platform::error(std::string(kNulInTitle));

  auto config = further_window_config(
      {address->href, *width, *height, std::move(*label), std::move(*title)},
      bridge::desktop_bridge_script());
  if (auto existing = app.window(config.label)) {
    bring_forward(*existing);
    return Json(nullptr);
  }
  std::string wanted = config.label;
  auto created = app.create_window(std::move(config));
  if (!created) {
    // Another call created a window of this label since the lookup: bring that one forward,
    // as a call after it would.
    if (auto existing = app.window(wanted)) {
      bring_forward(*existing);
      return Json(nullptr);
    }
    return std::move(created).take_error();
  }
  (void)created->set_focus();
  return Json(nullptr);
}

// ---- teliv_open_app_window -------------------------------------------------------------------

Result<Json> open_app_window(tether::App&, tether::Request& request) {
  Args args("teliv_open_app_window", request.payload);
  auto url = args.string("url");
  if (!url) return std::move(url).take_error();
  auto address = check_app_address(*url, kOpenAppWindowTexts);
  if (!address) return std::move(address).take_error();

  auto executable = platform::own_executable();
  if (!executable) return std::move(executable).take_error();
  platform::SpawnOptions options;
  options.inherit_stdin = true;
  auto started = platform::spawn_detached({executable->string(), address->href}, options);
  if (!started) return std::move(started).take_error();
  return Json(nullptr);
}

// ---- teliv_window_ctl ------------------------------------------------------------------------

// Centres the window for the size just requested: the window's own size is only known once the
// window system has applied the request.
Result<void> centre_at(const Window& window, WindowSize size) {
  return window.with_native([size](GtkWindow* native, WebKitWebView*) {
    auto* display = gtk_widget_get_display(GTK_WIDGET(native));
    GdkMonitor* monitor = nullptr;
    if (auto* gdk = gtk_widget_get_window(GTK_WIDGET(native)))
      monitor = gdk_display_get_monitor_at_window(display, gdk);
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
      monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    gtk_window_move(native, area.x + (area.width - int(size.width)) / 2,
                    area.y + (area.height - int(size.height)) / 2);
  });
}

Result<void> resize_and_centre(const Window& window, WindowSize size) {
  (void)window.set_fullscreen(false);
  (void)window.unmaximize();
  auto sized = window.set_size(size.width, size.height);
  if (!sized) return sized;
  (void)centre_at(window, size);
  return {};
}

Result<void> bring_to_front(const Window& window) {
  (void)window.show();
  return window.set_focus();
}

// The close a user's click on the frame asks for, which the window's handlers see; not a forced
// destroy.
Result<void> request_close(const Window& window) {
  return window.with_native([](GtkWindow* native, WebKitWebView*) { gtk_window_close(native); });
}

Result<void> apply_window_op(const Window& window, WindowOp op, std::optional<double> width,
                             std::optional<double> height) {
  switch (op) {
    case WindowOp::Size:
      return resize_and_centre(window, clamp_window_size(width, height, kWindowCtlLimits));
    case WindowOp::Front: return bring_to_front(window);
    case WindowOp::Close: return request_close(window);
    case WindowOp::Framed: return window.set_decorations(true);
    case WindowOp::Frameless: return window.set_decorations(false);
    case WindowOp::Maximize: return window.maximize();
    case WindowOp::Fullscreen: return window.set_fullscreen(true);
  }
  return {};
}

Result<Json> window_ctl(tether::App&, tether::Request& request) {
  Args args("teliv_window_ctl", request.payload);
  auto op = args.string("op");
  if (!op) return std::move(op).take_error();
  auto width = args.optional_number("width");
  if (!width) return std::move(width).take_error();
  auto height = args.optional_number("height");
  if (!height) return std::move(height).take_error();

  auto chosen = parse_window_op(*op);
  if (!chosen) return platform::error("teliv_window_ctl: unknown op");
  auto done = apply_window_op(request.window, *chosen, *width, *height);
  if (!done) return std::move(done).take_error();
  return Json(nullptr);
}

}  // namespace

void add_commands(commands::CommandTable& table) {
  table.emplace("teliv_open_window", async_command(answering_task(open_window)));
  table.emplace("teliv_open_app_window", Command{Form::Sync, answering(open_app_window)});
  table.emplace("teliv_window_ctl", async_command(answering_task(window_ctl)));
}

}  // namespace windows

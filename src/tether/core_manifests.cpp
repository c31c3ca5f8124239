// The framework's own permission manifests: one per core plugin, each with an allow and a deny
// permission for every command and a default set, and "core", whose default set gathers the
// plugins' default sets into "core:default".
#include <span>

#include "tether/acl.h"

namespace tether {

namespace {

struct CoreCommand {
  std::string_view name;
  bool in_default;  // part of the plugin's default set
};

struct CorePlugin {
  std::string_view name;
  std::span<const CoreCommand> commands;
};

// Queries of the application's identity, and listener registration, are safe for any page.
constexpr CoreCommand kApp[] = {
    {"name", true},
    {"version", true},
    {"framework_version", true},
    {"identifier", true},
    {"bundle_type", true},
    {"supports_multiple_windows", true},
    {"register_listener", true},
    {"remove_listener", true},
    {"show", false},
    {"hide", false},
    {"default_window_icon", false},
    {"set_theme", false},
    {"set_dock_visibility", false},
    {"data_store_identifiers", false},
    {"remove_data_store", false},
};

constexpr CoreCommand kEvent[] = {
    {"listen", true},
    {"unlisten", true},
    {"emit", true},
    {"emit_to", true},
};

constexpr CoreCommand kImage[] = {
    {"new", true}, {"from_bytes", true}, {"from_path", true}, {"rgba", true}, {"size", true},
};

constexpr CoreCommand kMenu[] = {
    {"new", true},
    {"append", true},
    {"prepend", true},
    {"insert", true},
    {"remove", true},
    {"remove_at", true},
    {"items", true},
    {"get", true},
    {"popup", true},
    {"create_default", true},
    {"set_as_app_menu", true},
    {"set_as_window_menu", true},
    {"text", true},
    {"set_text", true},
    {"is_enabled", true},
    {"set_enabled", true},
    {"set_accelerator", true},
    {"set_as_windows_menu", true},
    {"set_as_help_menu", true},
    {"is_checked", true},
    {"set_checked", true},
    {"set_icon", true},
};

constexpr CoreCommand kPath[] = {
    {"resolve_directory", true}, {"resolve", true}, {"normalize", true}, {"join", true},
    {"dirname", true},           {"extname", true}, {"basename", true},  {"is_absolute", true},
};

constexpr CoreCommand kResources[] = {
    {"close", true},
};

constexpr CoreCommand kTray[] = {
    {"new", true},
    {"get_by_id", true},
    {"remove_by_id", true},
    {"set_icon", true},
    {"set_menu", true},
    {"set_tooltip", true},
    {"set_title", true},
    {"set_visible", true},
    {"set_temp_dir_path", true},
    {"set_icon_as_template", true},
    {"set_show_menu_on_left_click", true},
    {"rect", true},
};

// Only reading web views and the developer tools' toggle are granted by default.
constexpr CoreCommand kWebview[] = {
    {"get_all_webviews", true},
    {"webview_position", true},
    {"webview_size", true},
    {"toggle_devtools", true},
    {"create_webview", false},
    {"create_webview_window", false},
    {"webview_close", false},
    {"webview_show", false},
    {"webview_hide", false},
    {"set_webview_size", false},
    {"set_webview_position", false},
    {"set_webview_focus", false},
    {"set_webview_zoom", false},
    {"set_webview_background_color", false},
    {"set_webview_auto_resize", false},
    {"print", false},
    {"reparent", false},
    {"clear_all_browsing_data", false},
};

// The default set holds the read-only queries; everything that changes a window is opt-in.
constexpr CoreCommand kWindow[] = {
    {"get_all_windows", true},
    {"scale_factor", true},
    {"inner_position", true},
    {"outer_position", true},
    {"inner_size", true},
    {"outer_size", true},
    {"is_fullscreen", true},
    {"is_minimized", true},
    {"is_maximized", true},
    {"is_focused", true},
    {"is_decorated", true},
    {"is_resizable", true},
    {"is_maximizable", true},
    {"is_minimizable", true},
    {"is_closable", true},
    {"is_visible", true},
    {"is_enabled", true},
    {"is_always_on_top", true},
    {"is_content_protected", true},
    {"is_skip_taskbar", true},
    {"is_visible_on_all_workspaces", true},
    {"title", true},
    {"current_monitor", true},
    {"primary_monitor", true},
    {"monitor_from_point", true},
    {"available_monitors", true},
    {"cursor_position", true},
    {"theme", true},
    {"create", false},
    {"center", false},
    {"request_user_attention", false},
    {"set_resizable", false},
    {"set_maximizable", false},
    {"set_minimizable", false},
    {"set_closable", false},
    {"set_title", false},
    {"maximize", false},
    {"unmaximize", false},
    {"toggle_maximize", false},
    {"minimize", false},
    {"unminimize", false},
    {"show", false},
    {"hide", false},
    {"close", false},
    {"destroy", false},
    {"set_decorations", false},
    {"set_shadow", false},
    {"set_effects", false},
    {"set_always_on_top", false},
    {"set_always_on_bottom", false},
    {"set_content_protected", false},
    {"set_size", false},
    {"set_min_size", false},
    {"set_max_size", false},
    {"set_size_constraints", false},
    {"set_position", false},
    {"set_fullscreen", false},
    {"set_simple_fullscreen", false},
    {"set_focus", false},
    {"set_focusable", false},
    {"set_skip_taskbar", false},
    {"set_cursor_grab", false},
    {"set_cursor_visible", false},
    {"set_cursor_icon", false},
    {"set_cursor_position", false},
    {"set_ignore_cursor_events", false},
    {"start_dragging", false},
    {"start_resize_dragging", false},
    {"set_progress_bar", false},
    {"set_icon", false},
    {"set_visible_on_all_workspaces", false},
    {"set_title_bar_style", false},
    {"set_theme", false},
    {"set_badge_count", false},
    {"set_badge_label", false},
    {"set_overlay_icon", false},
    {"set_enabled", false},
    {"set_background_color", false},
};

constexpr CorePlugin kPlugins[] = {
    {"app", kApp},   {"event", kEvent},     {"image", kImage},
    {"menu", kMenu}, {"path", kPath},       {"resources", kResources},
    {"tray", kTray}, {"webview", kWebview}, {"window", kWindow},
};

AclManifest plugin_manifest(const CorePlugin& plugin) {
  std::vector<std::string> names;
  PermissionSet defaults{"default", {}};
  for (const auto& command : plugin.commands) {
    names.emplace_back(command.name);
    if (command.in_default) defaults.permissions.push_back(allow_identifier(command.name));
  }
  AclManifest manifest = app_manifest(names);
  manifest.default_set = std::move(defaults);
  return manifest;
}

}  // namespace

AclTable core_manifests() {
  AclTable table;
  PermissionSet core_default{"default", {}};
  for (const auto& plugin : kPlugins) {
    std::string owner = "core:" + std::string(plugin.name);
    core_default.permissions.push_back(owner + ":default");
    table.emplace(std::move(owner), plugin_manifest(plugin));
  }
  AclManifest core;
  core.default_set = std::move(core_default);
  table.emplace("core", std::move(core));
  return table;
}

}  // namespace tether

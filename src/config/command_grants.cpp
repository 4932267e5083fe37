// Which window may call which plug-in command. The program's own commands are
// not listed: every window of the app may call them.
#include "config/app_context.h"
#include "config/deployment.h"

namespace config {

namespace {

struct Namespace {
  const char* name;
  std::vector<const char*> commands;
};

const std::vector<Namespace>& granted() {
  static const std::vector<Namespace> table = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "shell_version"}},
      {"autostart", {"disable", "enable", "is_enabled"}},
      {"clipboard-manager", {"write_text"}},
      {"deep-link", {"get_current"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs",
       {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "request_permission", "show"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"positioner", {"move_window", "move_window_constrained", "set_tray_icon_state"}},
      {"process", {"restart"}},
      {"resources", {"close"}},
      {"shell", {"open"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"available_monitors", "center", "close", "current_monitor", "cursor_position", "get_all_windows", "hide",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "set_focus", "set_position", "set_size", "show", "theme",
        "title"}},
  };
  return table;
}

}  // namespace

shell::GrantTable command_grants() {
  shell::GrantTable t;
  for (const auto& ns : granted()) {
    // The region selector sends its result to the main window, so it may use
    // the event commands too.
    std::vector<std::string> windows{"dictate-hud", "main"};
    if (std::string_view(ns.name) == "event") windows.push_back("region-selector");
    for (const char* cmd : ns.commands)
      t.allowed[std::string("plugin:") + ns.name + "|" + cmd].push_back({windows, true});
  }
  t.scope_allow["fs"] = {"$APPDATA/**", "$TEMP/**"};
  if (deployment::kTestBuild)
    for (const char* hook : {"emit_from_worker", "emitted", "tray", "page_calls"})
      t.allowed[std::string("plugin:test|") + hook].push_back({{"main"}, true});
  return t;
}

}  // namespace config

/*
 * Decides which "plugin:FACILITY|COMMAND" names the interface may call and which addresses the
 * opener may open. check_shell_command splits the name and asks granted. granted handles the
 * updater through a fixed set of four commands and every other facility through the static grants
 * table. check_open_url accepts only a few address prefixes. Each refusal carries the text the
 * caller reports.
 */
#include "shell/permissions.hpp"

#include <algorithm>
#include <array>

namespace orvanel::shell {

namespace {

// Every granted command, by facility (109 in all).
struct Grant {
  std::string_view facility;
  std::initializer_list<std::string_view> commands;
};

// The table is built on the first call and kept for the process. Each facility appears in it once,
// so granted decides at the first facility match.
const std::array<Grant, 13>& grants() {
  static const std::array<Grant, 13> g{{
      {"app",
       {"version", "name", "identifier", "bundle_type", "register_listener", "remove_listener",
        "supports_multiple_windows", "shell_version"}},
      {"event", {"listen", "unlisten", "emit", "emit_to"}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"menu",
       {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
        "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled",
        "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
        "set_checked", "set_icon"}},
      {"path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
      {"resources", {"close"}},
      {"tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
        "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
        "set_show_menu_on_left_click"}},
      {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
      {"window",
       {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
        "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
        "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title",
        "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
        "theme", "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize", "show",
        "set_title", "set_theme", "destroy", "close"}},
      {"clipboard-manager", {"write_text"}},
      {"dialog", {"message", "save", "open"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"process", {"exit", "restart"}},
  }};
  return g;
}

// A facility absent from both the updater case and the table grants nothing. Commands must match
// exactly, case included.
bool granted(std::string_view facility, std::string_view command) {
  if (facility == "updater")
    return command == "check" || command == "download" || command == "install" ||
           command == "download_and_install";
  for (const Grant& g : grants())
    if (g.facility == facility) return std::ranges::find(g.commands, command) != g.commands.end();
  return false;
}

}  // namespace

// Only the prefix is checked here, so a name that passes may still be refused by
// check_shell_command.
bool is_shell_command(std::string_view name) { return name.starts_with("plugin:"); }

std::expected<void, std::string> check_shell_command(std::string_view name) {
  std::string_view rest = name;
  if (rest.starts_with("plugin:")) {
    // Skips the seven characters of "plugin:". The facility is the text before the first "|" and
    // the command is everything after it, so "plugin:window|show" gives "window" and "show". A
    // name without "|" is refused.
    rest.remove_prefix(7);
    const auto bar = rest.find('|');
    if (bar != std::string_view::npos && granted(rest.substr(0, bar), rest.substr(bar + 1))) return {};
  }
  // Every other name, including one without the prefix, gets this same refusal text.
  return std::unexpected("Command " + std::string(name) + " not allowed by ACL");
}

std::expected<void, std::string> check_open_url(std::string_view url) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
    if (url.starts_with(prefix)) return {};
  return std::unexpected("Not allowed to open url " + std::string(url));
}

}  // namespace orvanel::shell

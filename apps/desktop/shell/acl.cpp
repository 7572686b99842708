/*
 * Decides whether a page may call a plugin command. A constant table of plugins and commands is
 * flattened once, on first use, into a sorted list of keys, and check searches that list for the
 * caller's key. The same call must also come from a window whose label fits one of the patterns
 * and from a page of local origin. The three conditions are independent of the plugin, so each
 * granted key is open to every window the patterns admit. Nothing changes after the lists are
 * built.
 */
#include "apps/desktop/shell/acl.hpp"

#include <algorithm>
#include <utility>

#include "core/base/text.hpp"

namespace vexa_workbench::shell::acl {
namespace {

// One row of the table: a plugin and the commands granted under it. granted_keys() joins the two,
// so the names here carry neither the "plugin:" prefix nor the "|".
struct PluginGrant {
  const char* plugin;
  std::vector<const char*> commands;
};

// The interface capability: the default sets of the shell's core modules, a few
// named window and webview permissions, the clipboard text commands, the
// notification defaults and the process restart. Nothing of dialog, shell or
// updater, and no process exit: pages reach those only through application
// commands that the backend checks itself.
const std::vector<PluginGrant>& grants() {
  static const std::vector<PluginGrant> table = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version", "runtime_version"}},
      {"clipboard-manager", {"read_text", "write_text"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
        "register_action_types", "register_listener", "remove_active", "request_permission",
        "show"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"process", {"restart"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size",
        "create_webview_window", "set_webview_zoom"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "theme",
        "title",
        "close",
        "set_focus",
        "set_theme",
        "show",
        "start_dragging",
        "unminimize"}},
  };
  return table;
}

}  // namespace

// Built inside a function-local static, so the first caller pays for it and concurrent first calls
// still build it once. The row {"process", {"restart"}} becomes "plugin:process|restart".
const std::vector<std::string>& granted_keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (const auto& grant : grants()) {
      for (const char* command : grant.commands) {
        out.push_back(std::string("plugin:") + grant.plugin + "|" + command);
      }
    }
    // check() uses a binary search, which gives wrong answers on an unsorted list. Sorting here
    // leaves the table free to be written in any order.
    std::sort(out.begin(), out.end());
    return out;
  }();
  return keys;
}

const std::vector<std::string>& window_patterns() {
  // A pattern without a star fits only the identical label, so "main" does not admit "mainx".
  // "viewer-*" admits "viewer-" too, but not "viewer".
  static const std::vector<std::string> patterns = {"experiment-*", "main", "viewer-*"};
  return patterns;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with backtracking to the last star: linear in practice and
  // never recursive, so a long label cannot blow the stack.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  // Tracing "a*c" against "abcb": the star first takes nothing, then "b", and "c" matches. The
  // last "b" has no partner, so the star takes more until the text ends with "c" still unmatched,
  // and the answer is false.
  while (t < text.size()) {
    // The star is tested before the literal comparison, so a star in the pattern is a wildcard
    // even where the text holds a star itself.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more character and matching resumes just behind it.
      // Earlier stars need no retry, since the last one can absorb whatever they would have.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up here. Trailing stars match nothing and were skipped, so anything left in
  // the pattern is a literal without a partner.
  return p == pattern.size();
}

// The key is compared whole and byte for byte; a missing prefix or a trailing space refuses it.
// All refusals give the same message, which does not tell which condition failed.
tep_core::Status check(std::string_view key, std::string_view window_label, CallerContext context) {
  const auto& keys = granted_keys();
  const bool granted = std::binary_search(keys.begin(), keys.end(), key);
  const bool window_fits =
      std::any_of(window_patterns().begin(), window_patterns().end(),
                  [&](const std::string& pattern) { return glob_match(pattern, window_label); });
  if (granted && window_fits && context == CallerContext::Local) return {};
  return tep_core::fail("Command " + tep_core::echo_cut(key) + " not allowed by ACL");
}

}  // namespace vexa_workbench::shell::acl

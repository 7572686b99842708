#pragma once
// The permission table of the plugin commands that pages may call.
//
// Plugin commands ("plugin:<plugin>|<command>") reach the shell's own modules
// (windows, clipboard, notifications, ...), so each one must be granted to the
// calling window. Application commands never pass through here.
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace vexa_workbench::shell::acl {

// Where the calling page came from: the application's own embedded files, or
// anything else (which no entry of the table admits).
enum class CallerContext { Local, Remote };

// The granted keys, each in the form "plugin:<plugin>|<command>", sorted.
const std::vector<std::string>& granted_keys();

// The window-label patterns every granted key carries.
const std::vector<std::string>& window_patterns();

// "*" matches any run of characters (none included); the match covers the whole text.
bool glob_match(std::string_view pattern, std::string_view text);

// Admits the call of `key` from the window `window_label`, or refuses it with
// "Command {key} not allowed by ACL".
[[nodiscard]] tep_core::Status check(std::string_view key, std::string_view window_label,
                                     CallerContext context);

}  // namespace vexa_workbench::shell::acl

#pragma once
// Changing where the researcher's work lives: the base workspace, the active workspace and
// the conversation workspaces. The readers of these settings are the Env's layout
// (core/env/layout), which every layer uses to find the folders.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/env/layout.hpp"

namespace tep_core::runtime {

// Records a new base workspace (created with its projects and sessions folders) and
// answers the recorded canonical path. Holds a library write admission throughout.
// Refused while the library lives in the internal store.
[[nodiscard]] Result<std::string> set_workspace_base(const env::Env& env, std::string_view path);

// Records a new active workspace (created when missing) and answers the recorded
// canonical path; then points the workspace watcher at it. Holds a library write
// admission throughout.
[[nodiscard]] Result<std::string> set_workspace(const env::Env& env, std::string_view path);

// Whether a new conversation workspace also becomes the active one.
enum class Activate { No, Yes };

// Creates {base}/sessions/{name} (or {name}-1, {name}-2 ... when taken, also when another
// caller takes the name at the same moment), seeds its harness files and its first
// snapshot, optionally activates it, and answers its canonical path. A name that is
// empty, holds "/" or "\" or contains ".." is refused with "invalid folder name".
[[nodiscard]] Result<std::string> new_dated_workspace(const env::Env& env, std::string_view name,
                                                      Activate activate);

// After a project folder moved from `old_path` to `new_path`: when the active record is
// exactly `old_path`, it becomes `new_path` and the watcher follows. Takes no admission.
[[nodiscard]] Status follow_moved_workspace(const env::Env& env, std::string_view old_path,
                                            std::string_view new_path);

}  // namespace tep_core::runtime

#pragma once
// Where the application keeps its private working files and where the researcher's work
// lives.
//
//   {data}/runtime                     the runtime folder (engine homes, settings, state)
//   {data}/runtime/base-workspace.txt  the chosen base workspace (the "library")
//   {data}/runtime/active-workspace.txt the chosen active workspace
//   {data}/library                     the default base workspace
//   {base}/projects, {base}/sessions   registered projects and conversation workspaces
//
// Nothing is cached: every call reads the settings files again, so a change made by one
// caller is seen by the next call anywhere in the process. The settings files hold one
// canonical absolute path as UTF-8 without a line feed; readers trim white space. They
// are replaced whole through write_atomic, so a reader sees the old or the new path.
//
// These functions are the only way any part of the workbench finds these folders.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/runtime/env.hpp"

namespace tep_core::runtime {

// {data}/runtime, created with its missing ancestors on every call. Fails with
// "could not create {folder}: {reason}".
[[nodiscard]] Result<std::filesystem::path> runtime_root(const env::Env& env);

// The two settings files inside the runtime folder (the runtime folder's error passes on).
[[nodiscard]] Result<std::filesystem::path> base_workspace_file(const env::Env& env);
[[nodiscard]] Result<std::filesystem::path> active_workspace_file(const env::Env& env);

// Creates `path`, `path/projects` and `path/sessions` (with missing ancestors) and answers
// `path` unchanged; the first failure answers the system's error text.
[[nodiscard]] Result<std::filesystem::path> ensure_base_layout(const std::filesystem::path& path);

// The base workspace: the recorded one (which must still be a folder: "The saved library
// is unavailable: {path}"), else "Initialize the Quamor library before opening
// workspaces" while the older {Documents}/Quamor folder exists, else {data}/library.
[[nodiscard]] Result<std::filesystem::path> base_workspace_dir(const env::Env& env);

// {base}/projects and {base}/sessions; they only join the name, creating nothing.
[[nodiscard]] Result<std::filesystem::path> projects_dir(const env::Env& env);
[[nodiscard]] Result<std::filesystem::path> sessions_dir(const env::Env& env);

// The active workspace: the recorded folder while it still is one, else the base
// workspace. A stale record is neither reported nor removed.
[[nodiscard]] Result<std::filesystem::path> workspace_dir(const env::Env& env);

// The base and the active workspace as text (invalid UTF-8 replaced by U+FFFD).
[[nodiscard]] Result<std::string> workspace_base(const env::Env& env);
[[nodiscard]] Result<std::string> workspace_path(const env::Env& env);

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

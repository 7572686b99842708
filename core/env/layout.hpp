#pragma once
// Where the application keeps its private working files and where the researcher's work
// lives: the readers of the layout, for every layer that needs to find these folders.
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
// These functions are the only way any part of the workbench finds these folders; the
// runtime's workspace module (core/runtime/workspace) is the only one that changes them.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/env/env.hpp"

namespace tep_core::env {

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

// The files and folders the lookups of the base and the active workspace depend on, named
// without creating anything (the settings files are read to name the folders they record):
// the two settings files, the recorded folders and the older {Documents}/Quamor folder. A
// caller that keeps a lookup's answer can tell from their metadata that it still holds.
[[nodiscard]] std::vector<std::filesystem::path> workspace_inputs(const env::Env& env);

// The base and the active workspace as text (invalid UTF-8 replaced by U+FFFD).
[[nodiscard]] Result<std::string> workspace_base(const env::Env& env);
[[nodiscard]] Result<std::string> workspace_path(const env::Env& env);

// A settings file's trimmed text; nothing when it is missing or is not UTF-8. A file
// that is a link, not a regular file or larger than the small-file limit is refused with
// the reader's sentence, which names the file and never repeats its content.
[[nodiscard]] Result<std::optional<std::string>> read_setting(const std::filesystem::path& file);

}  // namespace tep_core::env

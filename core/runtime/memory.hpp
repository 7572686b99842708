#pragma once
// Agent memory files and the application instructions.
//
//   scope "global"   runtime/xdg-config/opencode/MEMORY.md (the engine's global memory)
//   scope "project"  {project folder}/AGENTS.md
//
// The caller decides which project folders are acceptable: the command layer admits only
// folders of the workspace (projects and the base workspace), never an arbitrary path,
// and hands the folder over held open, so the file is read and written in the folder
// that was checked even when its path is swapped for a link meanwhile.
//
// A memory file is read only when it is a regular file of at most 1 MiB
// (kSmallFileLimit), opened without following a link and without blocking; anything
// else is refused with a sentence that names the file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/workspace_files/paths.hpp"

namespace tep_core::runtime {

// runtime/xdg-config/opencode/MEMORY.md, or the runtime folder's error.
[[nodiscard]] Result<std::filesystem::path> global_memory_file(const env::Env& env);

// The project folder of a memory call, held open; nullptr when there is none.
using ProjectFolder = const workspace_files::Folder*;

// The memory file of `scope`. Fails with "no project folder" (project scope without a
// folder) or "unknown memory scope \"{scope}\"" (the scope cut to 200 characters).
[[nodiscard]] Result<std::filesystem::path> memory_file(const env::Env& env, std::string_view scope,
                                                        ProjectFolder project_folder);

// The file's text; "" when it does not exist; a sentence otherwise (a link, a file that is
// not regular, larger than 1 MiB or not UTF-8 text).
[[nodiscard]] Result<std::string> read_memory(const env::Env& env, std::string_view scope,
                                              ProjectFolder project_folder);

// Replaces the memory with `text` as given; a blank text deletes the file. Holds a library
// write admission. The file is replaced atomically and keeps its permission bits.
[[nodiscard]] Status write_memory(const env::Env& env, std::string_view scope,
                                  ProjectFolder project_folder, std::string_view text);

// Appends the trimmed `text` after a blank line (nothing for a blank text, the scope then
// not checked). Holds a library write admission.
[[nodiscard]] Status append_memory(const env::Env& env, std::string_view scope,
                                   ProjectFolder project_folder, std::string_view text);

// The instructions every engine start gives the agents about working inside this
// application; the Python line depends on whether the managed environment exists.
std::string app_instructions(const std::filesystem::path& runtime_root);

// runtime/xdg-config/opencode/APP_INSTRUCTIONS.md, or the runtime folder's error.
[[nodiscard]] Result<std::filesystem::path> app_instructions_file(const env::Env& env);

}  // namespace tep_core::runtime

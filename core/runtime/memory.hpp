#pragma once
// Agent memory files and the application instructions.
//
//   scope "global"   runtime/xdg-config/opencode/MEMORY.md (the engine's global memory)
//   scope "project"  {project folder}/AGENTS.md
//
// The caller decides which project folders are acceptable: the command layer admits only
// folders of the workspace (projects and the base workspace), never an arbitrary path.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/env/env.hpp"

namespace tep_core::runtime {

// runtime/xdg-config/opencode/MEMORY.md, or the runtime folder's error.
[[nodiscard]] Result<std::filesystem::path> global_memory_file(const env::Env& env);

// The memory file of `scope`. Fails with "no project folder" (project scope without a
// folder) or "unknown memory scope \"{scope}\"".
[[nodiscard]] Result<std::filesystem::path> memory_file(
    const env::Env& env, std::string_view scope,
    const std::optional<std::filesystem::path>& project_folder);

// The file's text; "" when it does not exist; the system's error text otherwise (text
// that is not UTF-8 included).
[[nodiscard]] Result<std::string> read_memory_file(const std::filesystem::path& path);

[[nodiscard]] Result<std::string> read_memory(
    const env::Env& env, std::string_view scope,
    const std::optional<std::filesystem::path>& project_folder);

// Replaces the memory with `text` as given; a blank text deletes the file. Holds a library
// write admission. The file is replaced atomically and keeps its permission bits.
[[nodiscard]] Status write_memory(const env::Env& env, std::string_view scope,
                                  const std::optional<std::filesystem::path>& project_folder,
                                  std::string_view text);

// Appends the trimmed `text` after a blank line (nothing for a blank text, the scope then
// not checked). Holds a library write admission.
[[nodiscard]] Status append_memory(const env::Env& env, std::string_view scope,
                                   const std::optional<std::filesystem::path>& project_folder,
                                   std::string_view text);

// The instructions every engine start gives the agents about working inside this
// application; the Python line depends on whether the managed environment exists.
std::string app_instructions(const std::filesystem::path& runtime_root);

// runtime/xdg-config/opencode/APP_INSTRUCTIONS.md, or the runtime folder's error.
[[nodiscard]] Result<std::filesystem::path> app_instructions_file(const env::Env& env);

}  // namespace tep_core::runtime

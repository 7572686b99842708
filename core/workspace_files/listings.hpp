#pragma once
// Folder and notebook listings for the interface: one folder at a time, folders first,
// and every notebook of a root, newest first. Hidden names, "__pycache__" and
// "node_modules" are left out; links are listed as what they are, never followed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/workspace_files/paths.hpp"

namespace tep_core::workspace_files {

struct DirEntry {
  std::string path;  // relative to the listing's canonical root, "/"-joined
  std::string name;
  bool is_dir = false;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // whole seconds since 1970; 0 when unknown
};
Json to_json(const std::vector<DirEntry>& list);

struct NotebookEntry {
  std::string path;
  std::uint64_t modified = 0;
};
Json to_json(const std::vector<NotebookEntry>& list);

// The visible entries of the folder `path` under the root: folders first, then by the
// Unicode lower-cased name (bytewise), equal names in the system's order.
[[nodiscard]] Result<std::vector<DirEntry>> dir_entries(const std::filesystem::path& root,
                                                        std::string_view path);
// The same beneath a folder held open since it was checked.
[[nodiscard]] Result<std::vector<DirEntry>> dir_entries(const Folder& root, std::string_view path);
[[nodiscard]] Result<std::vector<DirEntry>> list_dir(const env::Env& env, std::string_view path,
                                                     const std::optional<std::string>& scope);
[[nodiscard]] Result<std::vector<NotebookEntry>> list_notebooks(
    const env::Env& env, const std::optional<std::string>& scope);
// The same walk for an explicit root (the scope already chosen).
[[nodiscard]] Result<std::vector<NotebookEntry>> notebooks_under(const std::filesystem::path& root);

}  // namespace tep_core::workspace_files

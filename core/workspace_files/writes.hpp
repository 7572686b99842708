#pragma once
// Workspace writes: saving text at a relative path, saving bytes under a free name, adding
// text, bytes or outside files to a folder, discarding one file.
//
// Each operation takes a library write admission first and holds it to the end. Folders
// are created and walked one component at a time beneath a descriptor of the root,
// never through a symbolic link; files are opened without following a link in their
// last component; new files are created exclusively and, when another writer takes the
// chosen name in between, under the next free name, so no other file is ever truncated.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/os_error.hpp"
#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/workspace_files/paths.hpp"

namespace tep_core::workspace_files {

inline constexpr std::size_t kBytesLimit = 20'971'520;   // 20 MiB decoded
inline constexpr std::size_t kBase64Limit = 27'962'028;  // its padded base64 length

// Creates or checks the folders of the target's parent below the root and answers the
// canonical parent. Fails with the system's error text, "write parent must be a real
// workspace directory" (a file or a link in the way) or "write parent is outside the
// workspace" (".." leading out).
[[nodiscard]] Result<std::filesystem::path> write_parent(const std::filesystem::path& root,
                                                         const std::filesystem::path& relative);

// The same, with the parent held open (an O_PATH descriptor of exactly that folder).
using ParentDir = Folder;
[[nodiscard]] Result<ParentDir> open_write_parent(const std::filesystem::path& root,
                                                  const std::filesystem::path& relative);

// `name` when nothing exists at directory/name (links not followed), else the first free
// "{stem}-{n}.{ext}" or "{name}-{n}".
std::string unique_name(const std::filesystem::path& directory, std::string_view name);

// One file handled by add_paths_to_workspace.
struct Attached {
  std::string name;
  bool copied = false;
};
Json to_json(const std::vector<Attached>& list);

[[nodiscard]] Status write_workspace_file(const env::Env& env, std::string_view path,
                                          std::string_view content,
                                          const std::optional<std::string>& scope);
// Answers the written file's path relative to the scope root, "/"-separated.
[[nodiscard]] Result<std::string> write_workspace_bytes(const env::Env& env, std::string_view path,
                                                        std::string_view base64,
                                                        const std::optional<std::string>& scope);
// `directory` has been checked by the command layer and held open since, so everything
// below happens in the folder that was checked. Answer the final file name: the last
// component of `name` ("invalid file name" when there is none, as for "/", "//" or
// "a/..").
[[nodiscard]] Result<std::string> add_text_to_workspace(const env::Env& env,
                                                        const Folder& directory,
                                                        std::string_view name,
                                                        std::string_view content);
[[nodiscard]] Result<std::string> add_binary_to_workspace(const env::Env& env,
                                                          const Folder& directory,
                                                          std::string_view name,
                                                          std::string_view base64);
// Removes a regular file, or a symbolic link itself (never what it points to).
[[nodiscard]] Status discard_workspace_file(const env::Env& env, const Folder& directory,
                                            std::string_view name);
[[nodiscard]] Result<std::vector<Attached>> add_paths_to_workspace(
    const env::Env& env, const Folder& directory, const std::vector<std::filesystem::path>& paths);

}  // namespace tep_core::workspace_files

#pragma once
// The checked file operations inside one project: create a folder, move or rename an
// entry, move an entry into the project's trash, copy files and folders in from
// elsewhere, write an uploaded file. The interface's commands and the gateway both call
// them, so the same names are refused on both roads.
//
// Every operation receives the project's root folder from its caller. The checks name
// paths, but the work is done through folder descriptors opened without following any
// link (openat2 beneath the root, O_NOFOLLOW one level at a time), and entries are
// created or renamed only where nothing is (new-only creation, RENAME_NOREPLACE): agents
// can write in the working folder and the gateway passes browser input here, so a folder
// swapped for a link after the check makes the operation fail rather than act outside
// the project, and a name taken in the meantime is never replaced.
//
// Stateless: no lock, no cache; any thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace tep_core::project_files {

// Reads up to `size` bytes into `buffer`; 0 means the source has ended.
using ByteReader = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;

// Nothing, or "Cannot use this name: {}".
[[nodiscard]] Status visible_name(std::string_view name);
// The entry's path: the canonical root joined with the relative path.
[[nodiscard]] Result<std::filesystem::path> existing(const std::filesystem::path& root,
                                                     std::string_view relative);
// The canonical path of an existing plain folder of the project ("" is the root).
[[nodiscard]] Result<std::filesystem::path> destination(const std::filesystem::path& root,
                                                        std::string_view relative);
// Creates a folder under the first free variant of `name` in `target`.
[[nodiscard]] Result<std::filesystem::path> create_folder(const std::filesystem::path& target,
                                                          std::string_view name);
[[nodiscard]] Status move_entry(const std::filesystem::path& root, std::string_view from,
                                std::string_view to);
[[nodiscard]] Status trash_entry(const std::filesystem::path& root, std::string_view relative);
// Copies a file or folder from anywhere into `target` under a free name.
[[nodiscard]] Result<std::filesystem::path> copy_path(const std::filesystem::path& target,
                                                      const std::filesystem::path& source);
// Writes `count` bytes from `reader` into a new file under a free variant of `name`.
[[nodiscard]] Result<std::filesystem::path> copy_file(const std::filesystem::path& target,
                                                      std::string_view name,
                                                      const ByteReader& reader,
                                                      std::uint64_t count);
// Whether both paths name the same file system object (links not followed).
bool same_item(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tep_core::project_files

#pragma once
// Scope roots and path resolution: the one place where a path that comes from the
// interface or an agent becomes a file of the active workspace, the base workspace or
// the home folder.
//
// Containment is decided on canonical paths by whole components, and then enforced by
// the kernel: the operations that open what they resolved open it beneath a descriptor
// of the root with openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS),
// walking the canonical remainder, so a component swapped for a symbolic link between
// the check and the open makes the open fail instead of leaving the root.
//
// Stateless: no lock, no cache; any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/os_error.hpp"
#include "core/base/result.hpp"
#include "core/env/env.hpp"

namespace tep_core::workspace_files {

// "workspace" (also when absent), "base" or "home"; anything else fails with
// "unknown root scope: {name}".
[[nodiscard]] Result<std::filesystem::path> scope_root(const env::Env& env,
                                                       const std::optional<std::string>& scope);

// The canonical path of an existing file or folder inside the root. Fails with
// "root unavailable: {os error}", "file not found" or "path escapes the workspace".
[[nodiscard]] Result<std::filesystem::path> resolve_under(const std::filesystem::path& root,
                                                          const std::filesystem::path& relative);

// A folder held open from the moment it was checked to the moment it is used, so that a
// folder swapped for a link in between cannot send the use elsewhere. `fd` is an O_PATH
// descriptor of the folder `path` named when it was opened.
struct Folder {
  UniqueFd fd;
  std::filesystem::path path;  // canonical, as it was when opened
};

// Canonicalises `directory` and opens that canonical path without following any link, so
// the descriptor is the folder the checked path named: a component swapped for a link
// between the two makes the open fail. Fails with "root unavailable: {os error}" (also
// when the path is not a folder).
[[nodiscard]] Result<Folder> open_folder(const std::filesystem::path& directory);

// What resolve_under found, held open. `fd` refers to exactly the object at `path`.
struct Opened {
  UniqueFd fd;
  std::filesystem::path path;  // canonical
  std::filesystem::path root;  // the canonical root
  std::filesystem::path rel;   // path below the root; empty for the root itself
};

// resolve_under, then opens the result beneath the root with `flags` (O_CLOEXEC is always
// added). A failure of that open (the tree changed since the check) is "file not found";
// with `open_error` set it is that text followed by the system's error instead.
[[nodiscard]] Result<Opened> open_under(const std::filesystem::path& root,
                                        const std::filesystem::path& relative, int flags,
                                        const char* open_error = nullptr);

// open_under beneath a folder held open: the relative path is resolved against where the
// folder is now and opened beneath its descriptor, never beneath its old path.
[[nodiscard]] Result<Opened> open_under(const Folder& root, const std::filesystem::path& relative,
                                        int flags, const char* open_error = nullptr);

// The same path when it is non-empty, relative and made of normal names only (a "." in
// the middle, repeated and trailing separators are ignored; a leading "." is not). Fails
// with "path must be a plain workspace-relative path". Touches no file.
[[nodiscard]] Result<std::filesystem::path> plain_relative(const std::filesystem::path& path);

// The path as text, invalid UTF-8 replaced by U+FFFD.
std::string native_path(const std::filesystem::path& path);

// Components of `path` (which must lie below `root` by whole components) as lossy text
// joined with "/"; nothing when it does not lie below. Purely textual.
std::optional<std::string> relative_text(const std::filesystem::path& root,
                                         const std::filesystem::path& path);

// The canonical path stripped of `root` (passed canonical), with "\" turned into "/";
// nothing when the path cannot be canonicalised or lies outside.
std::optional<std::string> workspace_relative(const std::filesystem::path& root,
                                              const std::filesystem::path& path);

// The mapped path resolved under the scope's root, as lossy text.
[[nodiscard]] Result<std::string> absolute_path(const env::Env& env, std::string_view path,
                                                const std::optional<std::string>& scope);

// A located local path: relative to the root, and whether it is a folder.
struct LocalPath {
  std::string rel;
  bool is_dir = false;
};
Json to_json(const LocalPath& value);

// "~/x" under the root, an absolute path, or a text relative to an absolute base; the
// result when it exists inside the root and is not the root itself.
std::optional<LocalPath> locate_local(const std::filesystem::path& root, std::string_view cited,
                                      const std::optional<std::filesystem::path>& base);

// The file the cited text most likely means: the exact path when it is a regular file,
// else the newest regular file of that name found within eight folder levels and 10,000
// entries (hidden names, "__pycache__" and "node_modules" left out; links never followed).
std::optional<std::string> locate_under(const std::filesystem::path& root, std::string_view cited);

// locate_under of the mapped path under the active workspace.
[[nodiscard]] Result<std::optional<std::string>> resolve_artifact(const env::Env& env,
                                                                  std::string_view path);

// The hidden-name rule of the listings and the name search.
bool hidden_name(std::string_view lossy_name);

// Operating-system facilities shared by the modules of this layer.
namespace detail {
// openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS; O_CLOEXEC is
// added. Returns the descriptor or -1 with errno set.
int open_beneath(int dirfd, const std::filesystem::path& relative, int flags, unsigned mode = 0);
// Opens an absolute canonical folder as an O_PATH descriptor without following any link.
int open_dir_nofollow(const std::filesystem::path& absolute);
// Canonical form through the operating system; the error number on failure.
Result<std::filesystem::path> canonical(const std::filesystem::path& path, int* error = nullptr);
// Components the way path parsing sees them: empty ones and inner "." dropped, a leading
// "." and a leading "/" kept.
std::vector<std::string> components(const std::filesystem::path& path);
}  // namespace detail

}  // namespace tep_core::workspace_files

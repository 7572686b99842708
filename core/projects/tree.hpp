#pragma once
// Walking folder trees of any depth: copying a tree, removing one, and making one
// writable again before it is removed.
//
// None of these recurse. A walk holds descriptors for the folder it is in only and climbs
// back through "..", checking that it arrives in the very folder it came from (device and
// inode), so a tree nested tens of thousands of levels deep neither overflows a thread's
// stack nor runs out of descriptors or path length. Every folder and file is opened below
// its parent's descriptor without following a link, so a folder swapped for a link while
// the walk runs makes the walk fail instead of leading it outside the tree.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/os_error.hpp"
#include "core/base/result.hpp"

namespace tep_core::project::tree {

// One entry of a folder, with its own metadata (links not followed).
struct Entry {
  std::string name;
  struct stat st {};
};

// What a copy does with each entry of the source.
struct CopyRules {
  // Decides on an entry before it is copied: true copies it, false skips it silently, an
  // error ends the whole copy. Unset: everything is admitted.
  std::function<Result<bool>(const Entry&)> admit;
  // Symbolic links are recreated with the same target text; otherwise they are skipped.
  bool copy_links = true;
  // Files get the source's permission bits, folders too once their contents are copied;
  // otherwise files are created 0666 and folders 0777 (before the umask).
  bool keep_modes = true;
  // Files get at most the size the listing saw, and fewer bytes fail with "incomplete
  // file" (an upload-like copy); otherwise everything the file holds is copied.
  bool stop_at_listed_size = false;
  // How an error of one entry is worded: the entry's name and the system's text.
  std::function<Error(const std::string& name, const std::string& reason)> entry_error;
};

// Copies the contents of the folder open as `source` into the folder open as
// `destination` (both descriptors of folders, not O_PATH). Names are created exclusively:
// an existing entry in the destination fails the copy. Sockets, pipes and devices are
// skipped. Fails with the system's error text (or the rules' wording).
[[nodiscard]] Status copy_contents(int source, int destination, const CopyRules& rules);

// Copies one open regular file into a new file `name` of the folder open as `folder`
// (created exclusively, without following a link, with `mode`), using copy_file_range
// where the file system allows. With `limit`, copies at most that many bytes and answers
// how many arrived.
[[nodiscard]] Result<std::uint64_t> copy_file_into(int source_fd, int folder,
                                                   const std::string& name, mode_t mode,
                                                   std::optional<std::uint64_t> limit);

// The entries of an open folder, "." and ".." left out, in listing order.
[[nodiscard]] Result<std::vector<Entry>> list(int folder);

// Opens `name` below the open folder `parent` as a folder, never following a link.
int open_folder_at(int parent, const std::string& name, int extra_flags = 0);
// Opens an absolute path as a folder for reading, refusing a link in its last component.
int open_folder(const std::filesystem::path& path);
// Opens an absolute canonical path as a folder for reading, refusing a link in any
// component (for folders that others may change while they are used).
int open_canonical_folder(const std::filesystem::path& path);

// Removes `path` and, when it is a folder, everything in it (the folders made writable
// first). A link is removed itself, never followed. Answers the first failure.
[[nodiscard]] Status remove_tree(const std::filesystem::path& path);
// The same for the entry `name` of an open folder.
[[nodiscard]] Status remove_tree_at(int parent, const std::string& name);
// Adds the owner's bits to every folder below the open folder `top`; reports nothing.
void restore_write_at(int top);

}  // namespace tep_core::project::tree

namespace tep_core::project {
// Adds the owner's read, write and search bits to every folder of the tree at `path`
// (links never followed, files left alone). Reports nothing.
void restore_write_recursive(const std::filesystem::path& path);
}  // namespace tep_core::project

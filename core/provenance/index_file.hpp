#pragma once
// A git index file written in this process from entries whose objects exist and whose
// files were looked at when their blobs were made: the private index of the first
// snapshot, so that later snapshots stage against it as against one `add -A` wrote. It is
// written split, as git writes it under `core.splitIndex`: every entry in a shared part
// (`sharedindex.{digest}` in the repository folder, a version 2 index named by its own
// SHA-1), and the index itself holding no entry of its own, only the link to that part
// with empty bitmaps of deleted and replaced entries.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/base/result.hpp"

namespace tep_core::git_snapshot {

struct IndexEntry {
  std::string path;        // relative, '/' between folders
  std::uint32_t mode = 0;  // 0100644, 0100755 or 0120000
  std::string raw;         // the 20-byte object name
  struct stat info {};     // the file as it was when its blob was made
};

// Each folder's tree ("" for the top folder) by its raw name.
using FolderTrees = std::map<std::string, std::string>;

// The temporary file a write of the shared part uses; one left by a process that ended
// in the middle is stale once `git_lock` is held.
inline constexpr const char* kSharedIndexTemporary = "tepwork-sharedindex.lock";

// Writes the entries (in byte order of their paths, each once) as the split index
// `index` of the repository folder `git_dir`, through `{index}.lock` as git does, the
// shared part first. With `trees` naming the tree of every folder that holds an entry,
// the index also carries them (git's cached trees, the `TREE` extension), so a
// `write-tree` after a few changes writes only the folders on their way, as after git's
// own. Answers the shared part's file name.
[[nodiscard]] Result<std::string> write_split_index(const std::filesystem::path& git_dir,
                                                    const std::filesystem::path& index,
                                                    const std::vector<IndexEntry>& entries,
                                                    const FolderTrees& trees = {});

}  // namespace tep_core::git_snapshot

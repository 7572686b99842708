#pragma once
// Verified tree copies: list a folder tree with digests, copy it into a new place and prove
// the copy equal to a source that did not change meanwhile; and rewrite paths that pointed
// into a relocated tree.
//
// All of it is blocking file-system work and takes no library admission: the caller holds
// what its work needs. The source is only ever read.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/env/env.hpp"

namespace tep_core::library {

// One entry of an inventory, in pre-order (a folder before its content, siblings in byte
// order of their names).
struct CopyEntry {
  std::filesystem::path path;                 // relative to the listed root; empty for the root
  std::uint64_t bytes = 0;                    // content size of a regular file, else 0
  std::optional<std::string> sha256;          // lower-case hex digest of a regular file
  std::optional<std::filesystem::path> link;  // a symbolic link's stored target
  bool directory = false;

  bool operator==(const CopyEntry&) const = default;
};

// Paths at or below `from` now live at the same place below `to`.
struct PathMapping {
  std::filesystem::path from;
  std::filesystem::path to;

  bool operator==(const PathMapping&) const = default;
};

// JSON form: an object with every key in field order (null for an absent value). Reading
// also takes an array of the values in field order, ignores unknown keys and treats a
// missing "sha256" or "link" as null.
Json to_json(const CopyEntry& entry);
Json to_json(const PathMapping& mapping);
[[nodiscard]] Result<CopyEntry> copy_entry_from_json(const Json& value);
[[nodiscard]] Result<PathMapping> path_mapping_from_json(const Json& value);

// The internal library folder: the data root joined with "library". Nothing is touched.
std::filesystem::path root(const env::Env& env);

// The inventory of the tree at `root`, or the first failure ("Read {}: {}", "Download {}
// for offline use before copying the library", "File changed during copying: {}",
// "Unsupported file type: {}" or the system's error text).
[[nodiscard]] Result<std::vector<CopyEntry>> inventory(const std::filesystem::path& root);

// Where a copy of `source` may go: the canonical parent joined with the destination's
// name, which must not exist and must not overlap the source.
[[nodiscard]] Result<std::filesystem::path> validate_destination(
    const std::filesystem::path& source, const std::filesystem::path& destination);

// Copies the tree into the new destination, flushing every file, then lists the source and
// the copy again: the source must still have the shape that was copied and the copy must
// equal the source, digests included. Everything is created private (files 0600, folders
// 0700); the source's permission bits are set last, deepest first. A failure leaves what
// was created in place.
[[nodiscard]] Status copy_verified(const std::filesystem::path& source,
                                   const std::filesystem::path& destination);

// The path rewritten by the mapping with the longest matching `from` (the later one on a
// tie); nothing when none matches or the path has a ".." component.
std::optional<std::filesystem::path> map_path(const std::filesystem::path& path,
                                              const std::vector<PathMapping>& mappings);

}  // namespace tep_core::library

#pragma once
// Keeps one biome's local folder and the cloud's copy of its files in step, both ways.
//
// For every path three digests are compared: the local file's (a fresh scan), the cloud's
// (the manifest) and the one both sides last agreed on (`synced` in files.json). Renames on
// either side are first matched by content and carried over as renames; then every path is
// visited once in byte order and `decide` picks its row. Progress is saved after every step
// that succeeded, so a pass cut short (the cloud turned off, a kill) leaves a files.json
// true to what was done. A biome that is not writable for this account changes nothing in
// the cloud: the folder follows the cloud and local-only files stay local.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/result.hpp"
#include "core/biome/files_state.hpp"
#include "core/biome/local_ops.hpp"

namespace tep_core::biome_files {

// The action of a path, a pure function of its local (L), cloud (R), synced (S) and
// exported (E) digests and the writable flag; the rows are disjoint.
enum class Row : int {
  Nothing1 = 1,    // L, R, S absent
  Drop2,           // L, R absent, S present: forget the path
  Exported3,       // only local, unchanged since the download
  Same4,           // L = R = S
  Record5,         // L = R, S absent or different: record
  Trash6,          // local deleted, cloud unchanged (W): trash in the cloud
  Download7,       // no local file: download
  LocalTrash8,     // cloud deleted, local unchanged (W): local file to the biome trash
  Upload9,         // new local file (W): upload without base
  ConflictGone10,  // both changed, cloud deleted (W): conflict copy, then local to trash
  Follow11,        // cloud deleted (not W): local to trash
  KeepLocal12,     // new local file (not W): stays local
  Replace13,       // local unchanged, cloud changed (W): take the cloud's
  UploadBase14,    // local changed, cloud unchanged (W): upload with base S
  Conflict15,      // both changed (W): conflict copy, then take the cloud's
  Follow16,        // cloud differs (not W), S present: take the cloud's
  Follow17,        // cloud differs (not W), exported unchanged: take the cloud's
  Conflict18,      // cloud differs (not W), local never synced: local copy, take the cloud's
};

using Digest = std::optional<std::string>;
Row decide(const Digest& l, const Digest& r, const Digest& s, const Digest& e, bool writable);

// Answers the number of paths changed, or the failures, one "{path}: {error}" line each.
[[nodiscard]] Result<std::uint64_t> reconcile(const std::filesystem::path& project,
                                              const std::filesystem::path& state_file,
                                              const DigestMap& remote, bool writable,
                                              const Steps& steps);

}  // namespace tep_core::biome_files

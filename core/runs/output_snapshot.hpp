#pragma once
// A bounded picture of a workspace taken before an agent's shell call, and the files that
// are new or different when the call has ended: the outputs of the recorded run.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/runs/records.hpp"

namespace tep_core::runs {

inline constexpr std::uint64_t kSnapshotCap = 4'194'304;
inline constexpr std::uint64_t kSnapshotHashBudget = 20'000'000;

struct FileStamp {
  std::optional<std::string> hash;
  std::optional<std::int64_t> modified_ns;  // since the epoch; absent when unavailable
  std::uint64_t size = 0;
};

struct OutputSnapshot {
  std::filesystem::path root;  // empty in the empty picture
  std::map<std::string, FileStamp> files;
  std::uint64_t approx_bytes = 0;
  // Whether the walk covered the whole tree: no limit reached, nothing missed.
  bool complete = false;

  // Never fails. Holds at most min(budget, kSnapshotCap) of estimated memory, examines at
  // most 50,000 entries and hashes at most kSnapshotHashBudget bytes in all.
  static OutputSnapshot capture(const std::filesystem::path& root, std::uint64_t budget);
  // The files of a new picture of `root` that are new (only when this picture is
  // complete) or changed, in key order, at most 200. Empty when `root` is not this
  // picture's root.
  std::vector<RunArtifact> changed_outputs(const std::filesystem::path& root) const;
};

}  // namespace tep_core::runs

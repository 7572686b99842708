#pragma once
// The scan of a drop: what the person dropped (files and whole folders) turned into a flat
// list of candidate files, each judged against the import type table. It reads only the
// file system (file contents never, except the small Google pointer files) and never fails:
// whatever cannot be read is left out.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"

namespace tep_core::cloud_import {

// One candidate file. `rejected` is "type" or "size" when the file cannot be imported.
struct ScanEntry {
  std::string path;
  std::string name;
  std::string dir;  // the folder within the drop, "/" between names; empty for a dropped file
  std::uint64_t size = 0;
  std::optional<std::string> rejected;
  std::uint64_t max_mb = 20;

  // {"path", "name", "dir", "size", "rejected" (only when set), "maxMb"}.
  Json to_json() const;
  bool operator==(const ScanEntry&) const = default;
};

// Judges one regular file by its name (and, for a Google pointer file, its content).
ScanEntry entry(const std::filesystem::path& path, std::string name, std::string dir,
                std::uint64_t size);

// Walks the dropped paths in the given order: a dropped file is judged as it is (a dropped
// link is followed), a dropped folder is walked with an explicit stack, the files of a
// folder before those of its sub-folders, links inside it skipped. Hidden names,
// Desktop.ini and Thumbs.db are left out.
std::vector<ScanEntry> scan(const std::vector<std::string>& paths);

}  // namespace tep_core::cloud_import

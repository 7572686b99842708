#pragma once
// Lexical path comparisons: nothing here touches the disk.
#include <filesystem>

namespace tep_core {

// Whether `path` is `folder` or lies below it, compared component by component without
// touching the disk: empty components (repeated or trailing separators) and "." do not
// count, ".." is not resolved. Callers pass canonical or already checked paths.
inline bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto counts = [](const std::filesystem::path& part) {
    return !part.empty() && part != ".";
  };
  auto p = path.begin();
  for (const std::filesystem::path& part : folder) {
    if (!counts(part)) continue;
    while (p != path.end() && !counts(*p)) ++p;
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

}  // namespace tep_core

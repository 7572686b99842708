#pragma once
// Lexical path helpers: nothing here touches the disk.
#include <filesystem>
#include <string>

#include "core/base/text.hpp"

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

// A path as text for a sentence or a JSON answer: its bytes, with any that are not UTF-8
// replaced, so that a name the file system allows still travels where only UTF-8 may.
inline std::string path_text(const std::filesystem::path& path) {
  return to_valid_utf8(path.native());
}

}  // namespace tep_core

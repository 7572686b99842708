#pragma once
// The whole-library export: one new, self-describing folder with the internal library, the
// engine's user agents, skills and memory file, the interface preferences and the
// conversation history, described by its manifest.json. Runs as library maintenance.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/library/tree_copy.hpp"

namespace tep_core::library {

struct ExportPreferences {
  std::optional<std::string> first_name;
  std::optional<std::string> locale;
  std::optional<std::string> theme;
  std::optional<std::uint16_t> content_font_size;

  bool operator==(const ExportPreferences&) const = default;
};

// Reads the command argument: an object with the four keys (or an array of the four
// values); an unknown key or another JSON type is refused with the reader's sentence.
[[nodiscard]] Result<ExportPreferences> export_preferences_from_json(const Json& value);

struct ExportSummary {
  std::filesystem::path directory;
  std::uint64_t files = 0;
  std::uint64_t conversations = 0;
  std::vector<std::string> warnings;
};

// {"directory", "files", "conversations", "warnings"} in that order.
Json to_json(const ExportSummary& summary);

// Nothing when the export may start, else the refusal sentence.
using ExportReadiness = std::function<Status()>;

[[nodiscard]] Result<ExportSummary> export_all_with_check(const env::Env& env,
                                                          const std::filesystem::path& destination,
                                                          const ExportPreferences& preferences,
                                                          const ExportReadiness& check);

// A link met while copying: its place inside the export and its stored target.
struct LinkRecord {
  std::string path;
  std::string target;
};

// Creates `path` new and writes `value` pretty-printed (two spaces, no final newline),
// synced to stable storage.
[[nodiscard]] Status write_json(const std::filesystem::path& path, const Json& value);

// Copies the tree at `source` to the new `target` without recreating links (each one is
// appended to `links` under `label`); answers the source's inventory, proved unchanged.
[[nodiscard]] Result<std::vector<CopyEntry>> copy_content(const std::filesystem::path& source,
                                                          const std::filesystem::path& target,
                                                          std::vector<LinkRecord>& links,
                                                          const std::string& label);

}  // namespace tep_core::library

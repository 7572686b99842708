#pragma once
// The record of the move of an older, user-visible library into the internal library,
// and everything that reads it: the library's status for the interface and the mapping
// of stored paths that may still name a folder of the old library.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/library/tree_copy.hpp"

namespace tep_core::library {

// How far a migration has come; the JSON form is the name.
enum class MigrationPhase {
  NotNeeded,
  Prepared,
  Copied,
  Rebound,
  Verified,
  Complete,
  RecoveryRequired
};

std::string_view phase_name(MigrationPhase phase);

struct LibraryStatus {
  std::filesystem::path root;
  std::vector<PathMapping> mappings;
  MigrationPhase migration = MigrationPhase::NotNeeded;
  std::vector<std::string> warnings;

  bool operator==(const LibraryStatus&) const = default;
};

struct Source {
  std::filesystem::path from;
  std::filesystem::path relative;
  std::vector<CopyEntry> entries;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> identity;  // device, inode

  bool operator==(const Source&) const = default;
};

struct Journal {
  std::uint32_t version = 1;
  LibraryStatus status;
  std::vector<Source> sources;
  std::filesystem::path recovery;
  std::optional<std::string> active;
  std::optional<std::string> base;
  bool had_database = false;
  std::optional<std::filesystem::path> protected_dir;

  bool operator==(const Journal&) const = default;
};

inline constexpr const char* kJournalFile = "library-migration-v1.json";

// The compact form the interface receives: root, mappings, migration, warnings.
Json to_json(const LibraryStatus& status);
// The journal's own form (keys in the order of the file).
Json to_json(const Journal& journal);

// The whole small pointer file as UTF-8 text (read_small_file: no link, no pipe or
// device, at most 1 MiB); nothing when it does not exist; "Read {}: {}" when it is not
// UTF-8, the reader's sentence otherwise.
[[nodiscard]] Result<std::optional<std::string>> read_optional(const std::filesystem::path& path);

// The journal of the data root after every identity and safety check, or nothing when
// there is none. An unreadable, unrecognised or unsafe journal is an error sentence.
[[nodiscard]] Result<std::optional<Journal>> read_journal(const env::Env& env);

// Writes the journal (pretty form) atomically into the data root.
[[nodiscard]] Status save(const std::filesystem::path& data_root, const Journal& journal);

// The library's state: the journal's status, or "NotNeeded" without a journal.
[[nodiscard]] Result<LibraryStatus> status(const env::Env& env);

// A path that may name a folder of the old library, translated to its place inside the
// internal library. A ".." component is refused before anything is read. The parsed
// journal is remembered by its file's identity, size and modification time, so frequent
// lookups do not parse a large journal again; the answers are the same as without.
[[nodiscard]] Result<std::filesystem::path> mapped_path(const env::Env& env, std::string_view path);

// `{data root}/runtime/{name}`.
std::filesystem::path pointer(const std::filesystem::path& data_root, std::string_view name);
// `{data root}/runtime/xdg-data/opencode/opencode.db`.
std::filesystem::path database_path(const env::Env& env);

}  // namespace tep_core::library

#pragma once
// The runs index: one SQLite database, `.tepwork/runs.db` of the base workspace, over the
// run files and provenance files of every workspace folder of the library. It is a
// disposable cache: each source file has a watermark (the bytes already ingested), the
// next query ingests what was appended since, and a vanished or shrunk file empties the
// index so that everything is read again.
//
// No lock of its own: every query opens its own connection; write-ahead logging and a
// 5-second busy timeout let connections of this and other processes share the file. Each
// chunk of a file is ingested in one write transaction that reads the file's watermark
// inside it, so two syncs never store rows behind a watermark that claims other bytes.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/base/sqlite.hpp"
#include "core/runs/links.hpp"

namespace tep_core::runs {

inline constexpr std::int64_t kSchemaVersion = 2;
// A file is ingested in chunks of at most this many bytes, each ending at its last line
// feed. A line that does not fit into one chunk is skipped like a line that does not
// read: its bytes count as ingested and no sync holds more than one chunk.
inline constexpr std::size_t kIngestChunk = 16 * 1024 * 1024;

// Opens or creates `{base}/.tepwork/runs.db` with its settings and brings the schema to
// the current version (a database of another version is emptied).
[[nodiscard]] Result<sqlite::Database> open_index(const std::filesystem::path& base);

// The ordered source folders of a base workspace: the base, its non-hidden folders (those
// inside "projects" and "sessions" instead of those two), and the registered project
// working folders kept outside it.
std::vector<std::filesystem::path> source_dirs(const std::filesystem::path& base,
                                               const Links& links = {});
// `runs.jsonl` and `remote-runs.jsonl` of each folder's `.tepwork`, in folder order.
std::vector<std::filesystem::path> source_files(const std::vector<std::filesystem::path>& dirs);

// From this many new bytes on, an ingest is large: its search segments are signed beside
// its chunks and stored at the end of the sync, instead of inside each chunk.
inline constexpr std::int64_t kSignBesideFrom = 64 * 1024 * 1024;

// Ingests every new complete line of every source file, `chunk_size` bytes at a time.
[[nodiscard]] Status sync_index(sqlite::Database& db, const std::filesystem::path& base,
                                const Links& links = {}, std::size_t chunk_size = kIngestChunk,
                                std::int64_t sign_beside_from = kSignBesideFrom);
// Opens the base's index, syncs it and runs `read` on it. An index found damaged on the way
// (SQLite's "database disk image is malformed" or "file is not a database") is set aside
// and built anew once, so a damaged page deep in the file does not fail every query.
[[nodiscard]] Status with_synced_index(const std::filesystem::path& base, const Links& links,
                                       const std::function<Status(sqlite::Database&)>& read);
// Empties the base's index and ingests everything again; nothing when it has none yet.
[[nodiscard]] Status rebuild_library_index(const std::filesystem::path& base,
                                           const Links& links = {});

// Whether a relative path is made of plain names: not empty, not absolute, no ".."
// anywhere and no leading "."; inner "." components and doubled or trailing "/" are
// dropped as path splitting drops them.
bool is_plain_relative(std::string_view path);

// A watermark; 0 when absent or unreadable.
std::int64_t get_wm(sqlite::Database& db, const std::string& key);

}  // namespace tep_core::runs

#pragma once
// The engine's conversation history inside a whole-library export: the engine's own export
// of each conversation, its history tables as JSON lines, and readable transcripts.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/base/result.hpp"
#include "core/base/sqlite.hpp"
#include "core/env/env.hpp"

namespace tep_core::library {

struct HistoryDatabase {
  sqlite::Database db;          // read-only
  std::int64_t data_version = 0;  // PRAGMA data_version when opened
};

// None when the engine database does not exist; else the read-only connection (its schema
// checked) with its first data version.
[[nodiscard]] Result<std::optional<HistoryDatabase>> open_history_database(const env::Env& env);

// Writes `{staging}/conversations` and answers the number of conversations. Fails when
// anything committed to the database since it was opened.
[[nodiscard]] Result<std::uint64_t> export_conversations(HistoryDatabase& history,
                                                         const env::Env& env,
                                                         const std::filesystem::path& staging);

// Creates `path` new with one compact JSON object per row of `statement`.
[[nodiscard]] Status export_table(sqlite::Database& db, const std::filesystem::path& path,
                                  std::string_view statement);

// One engine export document per conversation, each verified to carry its id.
[[nodiscard]] Status export_legacy_sessions(const env::Env& env, sqlite::Database& db,
                                            const std::filesystem::path& folder);

// Writes a stored message or part as readable text.
[[nodiscard]] Status render(const Json& value, std::FILE* file);

}  // namespace tep_core::library

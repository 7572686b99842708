#pragma once
// The engine's conversation history inside a whole-library export: one document per
// conversation in the shape of a mirror copy (its list row and its event log as the
// engine's replay takes it, so the mirror import brings it back), the history tables as
// JSON lines, and readable transcripts. Everything is read from the engine's database,
// read-only and inside one read transaction, so it works whether the engine runs or not
// and never asks the engine anything mid-turn.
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
  sqlite::Database db;            // read-only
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

// `{folder}/{id}.json` per conversation: {"info": {"id","title","location":{"directory"}},
// "events": the rows of the engine's `event` table for it, ordered by seq, as
// {"id","aggregateID","seq","type","data"}}.
[[nodiscard]] Status export_session_documents(sqlite::Database& db,
                                              const std::filesystem::path& folder);

// Writes a stored message or part as readable text.
[[nodiscard]] Status render(const Json& value, std::FILE* file);

}  // namespace tep_core::library

#pragma once
// The questions the interface and the local gateway ask of the runs index: a page of runs
// with filters, facets and a keyset cursor, a page of the latest file versions, and, for
// one file of a known workspace, its history, its versions, a comparison with a saved
// version, the stored copy's path and an environment lockfile.
//
// Plain functions over a parsed request, so the command layer and the gateway call the
// same code; the `*_cmd` forms take the library's shared admission, open and sync the
// index, and query.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/result.hpp"
#include "core/base/sqlite.hpp"
#include "core/base/strict_reader.hpp"
#include "core/provenance/records.hpp"
#include "core/runs/records.hpp"

namespace tep_core::env {
class Env;
}

namespace tep_core::runs {

inline constexpr std::uint32_t kDefaultPage = 50;
// Below this many runs a page's total and facets are counted from the runs themselves:
// that costs well under a millisecond and reads the whole index, so a damaged page is met
// (and the index rebuilt) early. From it on they come from the counts the ingest keeps.
inline constexpr std::int64_t kCountEveryRunBelow = 10'000;
inline constexpr std::uint32_t kMaxPage = 200;

struct RunQuery {
  std::optional<std::string> search;
  std::optional<std::string> status;
  std::optional<std::string> surface;
  std::optional<std::string> session_id;
  std::optional<std::string> run_id;
  std::optional<std::int64_t> since_ts;
  std::optional<std::int64_t> before_ts;
  std::optional<std::int64_t> before_rowid;
  std::optional<std::uint32_t> limit;
};

struct Facet {
  std::string value;
  std::uint32_t count = 0;
};

struct Cursor {
  std::int64_t ts = 0;
  std::int64_t rowid = 0;
};

struct RunPage {
  std::vector<RunRecord> rows;
  std::uint32_t total = 0;
  std::vector<Facet> status_facet;
  std::vector<Facet> surface_facet;
  std::optional<Cursor> next;
};

// The object form (unknown keys ignored, null as absent) or the array of the nine values;
// a repeated key, a wrong type or an integer out of range is refused.
[[nodiscard]] Result<RunQuery> read_run_query(const strict::Node& node);
Json to_json(const RunPage& page);

struct WhereClause {
  std::string text;  // empty, or " WHERE " and the conditions
  std::vector<std::variant<std::string, std::int64_t>> values;
};
enum class WithStatus { No, Yes };
enum class WithSurface { No, Yes };
enum class WithCursor { No, Yes };
WhereClause where_clause(const RunQuery& query, WithStatus status, WithSurface surface,
                         WithCursor cursor);

// A search is matched against every stored line, which at a million runs is a gigabyte of
// text and most of a second on one thread. From this many runs on, a search's counts are
// matched in row id ranges side by side, each range on a connection of its own.
inline constexpr std::int64_t kSideBySideFrom = 100'000;
// The total and facets of a filter (no rows, no cursor) matched side by side once the index
// holds at least `from_runs` runs; nothing when that cannot be done here (an index in memory,
// a caller inside a transaction, one core) or a writer changed the runs meanwhile.
std::optional<RunPage> counted_side_by_side(sqlite::Database& db, const RunQuery& query,
                                            std::int64_t from_runs = kSideBySideFrom);

// One page from an open, synced index.
[[nodiscard]] Result<RunPage> query_runs(sqlite::Database& db, const RunQuery& query);
// Admission, open, sync, query.
[[nodiscard]] Result<RunPage> query_runs_cmd(const env::Env& env, const RunQuery& query);

struct ArtifactQuery {
  std::optional<std::string> search{};
  std::optional<std::string> workspace{};
  std::optional<std::string> scope{};
  std::optional<std::uint32_t> limit{};
  std::optional<std::uint32_t> offset{};
};

struct ArtifactSummary {
  std::string workspace;
  std::string path;
  std::optional<std::string> base_rel;
  std::uint32_t version = 0;
  std::uint64_t ts = 0;
  std::string tool;
  std::optional<std::string> session_id;
  std::optional<std::string> model;
  std::optional<std::string> run_id;
};

struct ArtifactPage {
  std::vector<ArtifactSummary> rows;
  std::uint32_t total = 0;
};

struct ArtifactVersion {
  std::uint32_t version = 0;
  std::uint64_t ts = 0;
  std::string tool;
  std::optional<std::string> session_id;
  std::optional<std::string> model;
  std::optional<std::string> run_id;
  std::optional<provenance::VersionSnapshot> snapshot;
};

[[nodiscard]] Result<ArtifactQuery> read_artifact_query(const strict::Node& node);
Json to_json(const ArtifactPage& page);
Json to_json(const ArtifactVersion& version);

[[nodiscard]] Result<ArtifactPage> query_artifacts(sqlite::Database& db,
                                                   const ArtifactQuery& query);
[[nodiscard]] Result<ArtifactPage> query_artifacts_cmd(const env::Env& env, ArtifactQuery query);

// The canonical root of a workspace the library knows: a registered project's working
// folder, or a source folder of the index inside the base. "workspace unavailable",
// "workspace is not registered", or the sentences of mapped_path and base_workspace_dir.
[[nodiscard]] Result<std::filesystem::path> artifact_workspace(const env::Env& env,
                                                               std::string_view workspace);
[[nodiscard]] Result<std::vector<provenance::ProvenanceRecord>> artifact_history_cmd(
    const env::Env& env, std::string_view workspace, std::string_view path);
[[nodiscard]] Result<std::vector<ArtifactVersion>> artifact_versions_cmd(const env::Env& env,
                                                                         std::string_view workspace,
                                                                         std::string_view path);
[[nodiscard]] Result<bool> artifact_compare_cmd(const env::Env& env, std::string_view workspace,
                                                std::string_view path, std::uint32_t version);
[[nodiscard]] Result<std::string> artifact_snapshot_path_cmd(const env::Env& env,
                                                             std::string_view workspace,
                                                             std::string_view path,
                                                             std::uint32_t version);
[[nodiscard]] Result<std::string> artifact_env_lockfile_cmd(const env::Env& env,
                                                            std::string_view workspace,
                                                            std::string_view hash);

}  // namespace tep_core::runs

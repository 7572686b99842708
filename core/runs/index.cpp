#include "core/runs/index.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "core/base/files.hpp"
#include "core/base/lock_file.hpp"
#include "core/base/os_error.hpp"
#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/provenance/records.hpp"
#include "core/runs/records.hpp"
#include "core/runs/search_blocks.hpp"
#include "core/workspace_files/paths.hpp"

namespace tep_core::runs {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCreateBatch =
    "CREATE TABLE IF NOT EXISTS runs (run_id TEXT PRIMARY KEY, ts INTEGER NOT NULL, status TEXT,"
    " surface TEXT, session_id TEXT, command TEXT, json TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_runs_ts ON runs(ts DESC);"
    "CREATE INDEX IF NOT EXISTS idx_runs_status ON runs(status);"
    "CREATE INDEX IF NOT EXISTS idx_runs_surface ON runs(surface);"
    "CREATE INDEX IF NOT EXISTS idx_runs_session ON runs(session_id);"
    "CREATE TABLE IF NOT EXISTS artifact_versions (workspace TEXT NOT NULL, path TEXT NOT NULL,"
    " version INTEGER NOT NULL, ts INTEGER NOT NULL, tool TEXT NOT NULL, session_id TEXT,"
    " model TEXT, run_id TEXT, PRIMARY KEY(workspace, path, version));"
    "CREATE INDEX IF NOT EXISTS idx_artifact_ts ON artifact_versions(ts DESC);"
    // The pages are ordered by ts and then rowid, both descending. An index in descending ts
    // order keeps equal times in ascending rowid order, so SQLite would sort every group of
    // equal times; ascending indexes, read backwards, give the order without any sort.
    "CREATE INDEX IF NOT EXISTS idx_runs_ts_rowid ON runs(ts);"
    "CREATE INDEX IF NOT EXISTS idx_runs_status_ts ON runs(status, ts);"
    "CREATE INDEX IF NOT EXISTS idx_runs_surface_ts ON runs(surface, ts);"
    "CREATE INDEX IF NOT EXISTS idx_runs_session_ts ON runs(session_id, ts);"
    // The counts of a runs page, kept by the ingest: how many runs each combination of
    // status and surface has, overall and per conversation (a run without one has
    // session_null 1), so a page's total and facets add up a few rows instead of counting
    // every matching run.
    "CREATE TABLE IF NOT EXISTS run_totals (status TEXT NOT NULL, surface TEXT NOT NULL,"
    " n INTEGER NOT NULL, PRIMARY KEY(status, surface)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS run_cells (session_null INTEGER NOT NULL, session_key TEXT NOT "
    "NULL, status TEXT NOT NULL, surface TEXT NOT NULL, n INTEGER NOT NULL,"
    " PRIMARY KEY(session_null, session_key, status, surface)) WITHOUT ROWID;";

// Fills the kept counts from the runs already stored, for an index made before they were
// kept.
constexpr std::string_view kFillCounts =
    "DELETE FROM run_totals; DELETE FROM run_cells;"
    "INSERT INTO run_totals(status, surface, n) SELECT status, surface, COUNT(*) FROM runs"
    " GROUP BY status, surface;"
    "INSERT INTO run_cells(session_null, session_key, status, surface, n)"
    " SELECT session_id IS NULL, COALESCE(session_id, ''), status, surface, COUNT(*) FROM runs"
    " GROUP BY session_id IS NULL, COALESCE(session_id, ''), status, surface;";

constexpr std::string_view kReset =
    "DELETE FROM runs; DELETE FROM artifact_versions; DELETE FROM run_totals;"
    " DELETE FROM run_cells; DELETE FROM meta WHERE key LIKE 'wm:%' OR key = 'generation';";

constexpr std::string_view kAutoCheckpoint = "PRAGMA wal_autocheckpoint=16384";
constexpr std::string_view kJournalSizeLimit = "PRAGMA journal_size_limit=67108864";

// At most this many segments of search signatures are made in one write transaction, so a
// catch-up over many runs leaves other writers waiting only briefly.
constexpr std::int64_t kSignSegmentsAtOnce = 32;

Result<std::optional<std::int64_t>> schema_version(sqlite::Database& db) {
  auto stmt = TRY(db.prepare("SELECT value FROM meta WHERE key='schema_version'"));
  if (!TRY(stmt.step())) return std::optional<std::int64_t>{};
  if (stmt.column_type(0) != sqlite::ColumnType::Integer) return std::optional<std::int64_t>{-1};
  return std::optional<std::int64_t>{stmt.column_int64(0)};
}

// Every table and index the index database needs, by name.
constexpr std::string_view kSchemaObjects =
    "'meta','runs','artifact_versions','idx_runs_ts','idx_runs_status','idx_runs_surface',"
    "'idx_runs_session','idx_artifact_ts','idx_runs_ts_rowid','idx_runs_status_ts',"
    "'idx_runs_surface_ts','idx_runs_session_ts','run_totals','run_cells','run_search'";
constexpr std::int64_t kSchemaObjectCount = 15;

// True when every table and index exists and the schema version is this build's; reads only.
Result<bool> schema_complete(sqlite::Database& db) {
  auto count = TRY(db.prepare("SELECT count(*) FROM sqlite_master WHERE name IN (" +
                              std::string(kSchemaObjects) + ")"));
  if (!TRY(count.step()) || count.column_int64(0) != kSchemaObjectCount) return false;
  return TRY(schema_version(db)) == kSchemaVersion;
}

Status set_wm_tx(sqlite::Database& db, const std::string& key, std::int64_t value) {
  auto stmt = TRY(db.prepare("INSERT OR REPLACE INTO meta(key,value) VALUES(?1,?2)"));
  TRY_STATUS(stmt.bind_text(1, key));
  TRY_STATUS(stmt.bind_int64(2, value));
  TRY(stmt.step());
  return {};
}

std::string wm_key(const fs::path& file) { return "wm:" + workspace_files::native_path(file); }

std::int64_t size_or_zero(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return 0;
  return static_cast<std::int64_t>(info.st_size);
}

// What one read of a source file gives: the complete lines to ingest, each ending with its
// line feed, and how far the watermark moves, which is past the lines' end when a line
// longer than a chunk was skipped.
struct Chunk {
  std::string lines;
  std::int64_t advance = 0;
};

// The complete lines of at most one chunk of `chunk_size` bytes from `offset`. A line that
// does not fit into a chunk is never held: its bytes are skipped to its line feed, or to
// the end of the file while it is still being written, so the watermark moves past it
// and no later sync reads it again. A watermark that does not follow a line feed stands
// inside such a line, whose rest is skipped first. Nothing when the file cannot be read
// or holds nothing new to ingest. `buffer` is storage to reuse, such as an earlier chunk's.
std::optional<Chunk> read_chunk(const fs::path& file, std::int64_t offset, std::size_t chunk_size,
                                std::string buffer = {}) {
  int fd = retry_eintr(
      [&] { return ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
  if (fd < 0) return std::nullopt;
  UniqueFd owned(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  offset = std::max<std::int64_t>(offset, 0);
  buffer.resize(chunk_size);
  auto read_at = [&](std::int64_t at) {
    return retry_eintr(
        [&] { return ::pread(fd, buffer.data(), chunk_size, static_cast<off_t>(at)); });
  };
  // Moves `at` just past the next line feed (true) or to the end of the file (false).
  auto skip_line = [&](std::int64_t& at) -> std::optional<bool> {
    while (true) {
      const ssize_t n = read_at(at);
      if (n < 0) return std::nullopt;
      if (n == 0) return false;
      const void* feed = std::memchr(buffer.data(), '\n', static_cast<std::size_t>(n));
      if (feed) {
        at += static_cast<const char*>(feed) - buffer.data() + 1;
        return true;
      }
      at += n;
    }
  };
  std::int64_t at = offset;
  if (at > 0) {
    char before = '\n';
    const ssize_t n =
        retry_eintr([&] { return ::pread(fd, &before, 1, static_cast<off_t>(at - 1)); });
    if (n < 0) return std::nullopt;
    if (n == 1 && before != '\n') {
      auto found = skip_line(at);
      if (!found) return std::nullopt;
      if (!*found) return Chunk{{}, at - offset};
    }
  }
  const ssize_t n = read_at(at);
  if (n < 0) return std::nullopt;
  const std::size_t last = std::string_view(buffer.data(), static_cast<std::size_t>(n)).rfind('\n');
  if (last != std::string_view::npos) {
    buffer.resize(last + 1);
    return Chunk{std::move(buffer), at + static_cast<std::int64_t>(last) + 1 - offset};
  }
  if (static_cast<std::size_t>(n) == chunk_size) {
    at += n;
    if (!skip_line(at)) return std::nullopt;
  }
  // Otherwise a partial last line follows, left for a later sync once it is complete.
  if (at == offset) return std::nullopt;
  return Chunk{{}, at - offset};
}

}  // namespace

bool is_plain_relative(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  bool first = true, named = false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string_view part = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") return false;
    if (part == "." && first) return false;
    if (!part.empty() && part != ".") named = true;
    if (!part.empty()) first = false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return named;
}

namespace {

// The runs a chunk added, by what the kept counts group them by.
struct CountKey {
  bool session_null = false;
  std::string session_key, status, surface;
  auto operator<=>(const CountKey&) const = default;
};

// Adds a chunk's runs to the kept counts and gives the index a new generation, inside the
// chunk's transaction. The generation is random rather than counted, so that no two states
// of any index share one and the counts computed for a filter can be reused by it.
Status add_counts(sqlite::Database& db, const std::map<CountKey, std::int64_t>& added) {
  if (added.empty()) return {};
  std::map<std::pair<std::string, std::string>, std::int64_t> totals;
  for (const auto& [key, n] : added) totals[{key.status, key.surface}] += n;
  auto total =
      TRY(db.prepare("INSERT INTO run_totals(status, surface, n) VALUES(?1, ?2, ?3)"
                     " ON CONFLICT(status, surface) DO UPDATE SET n = n + excluded.n"));
  for (const auto& [key, n] : totals) {
    total.reset();
    TRY_STATUS(total.bind_text(1, key.first));
    TRY_STATUS(total.bind_text(2, key.second));
    TRY_STATUS(total.bind_int64(3, n));
    TRY(total.step());
  }
  auto cell = TRY(db.prepare(
      "INSERT INTO run_cells(session_null, session_key, status, surface, n)"
      " VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(session_null, session_key, status, surface)"
      " DO UPDATE SET n = n + excluded.n"));
  for (const auto& [key, n] : added) {
    cell.reset();
    TRY_STATUS(cell.bind_int64(1, key.session_null ? 1 : 0));
    TRY_STATUS(cell.bind_text(2, key.session_key));
    TRY_STATUS(cell.bind_text(3, key.status));
    TRY_STATUS(cell.bind_text(4, key.surface));
    TRY_STATUS(cell.bind_int64(5, n));
    TRY(cell.step());
  }
  return db.exec("INSERT OR REPLACE INTO meta(key, value) VALUES('generation', random())");
}

// A line of a chunk as the ingest reads it: the text stored as `json` and its record, none
// for a blank line or one that does not read as a run.
struct ParsedLine {
  std::string_view line;
  std::string repaired;
  std::optional<RunRecord> record;
};

void parse_line(std::string_view raw, ParsedLine& out) {
  if (raw.ends_with('\r')) raw.remove_suffix(1);
  // Bytes that are not UTF-8 are stored as U+FFFD, so the line is still indexed. Most lines
  // are plain ASCII and are used as they stand, without a copy.
  out.line = raw;
  if (std::any_of(raw.begin(), raw.end(), [](char c) { return (c & 0x80) != 0; }) &&
      !is_valid_utf8(raw)) {
    out.repaired = to_valid_utf8(raw);
    out.line = out.repaired;
  }
  if (std::all_of(out.line.begin(), out.line.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
      })) {
    return;
  }
  if (auto record = read_run_record(out.line)) out.record = std::move(*record);
}

// Lines are read in batches: while the caller inserts one batch, two threads read the
// next, so reading the records costs the ingest little beyond SQLite's own work. The
// threads touch only their own lines; everything SQLite does stays on the caller's thread.
constexpr std::size_t kParseBatch = 2048;

void parse_batch(const std::vector<std::string_view>& raws, std::size_t from,
                 std::vector<ParsedLine>& out) {
  const std::size_t count = std::min(kParseBatch, raws.size() - from);
  out.assign(count, ParsedLine{});
  const std::size_t half = count / 2;
  {
    std::jthread second([&] {
      for (std::size_t i = half; i < count; ++i) parse_line(raws[from + i], out[i]);
    });
    for (std::size_t i = 0; i < half; ++i) parse_line(raws[from + i], out[i]);
  }
}

// A chunk of a run file made ready for its inserts: its lines, and the first batch of them
// already read, so the inserts begin at once.
struct PreparedChunk {
  Chunk chunk;
  std::vector<std::string_view> raws;  // views into chunk.lines, which never moves
  std::vector<ParsedLine> first;
};

// Held by pointer: the views into the lines and into each line's repaired text stay valid.
std::unique_ptr<PreparedChunk> prepare_chunk(Chunk chunk) {
  auto out = std::make_unique<PreparedChunk>();
  out->chunk = std::move(chunk);
  const std::string_view text = out->chunk.lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out->raws.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (!out->raws.empty()) parse_batch(out->raws, 0, out->first);
  return out;
}

// Reads and prepares the chunk that follows the one being inserted, on a thread of its own,
// so that the next write transaction does not wait for the file or for its first batch.
// It touches nothing but the file and its own result; the transaction that uses the result
// checks first that its watermark stands where the chunk begins.
class ChunkAhead {
 public:
  void start(const fs::path& file, std::int64_t offset, std::size_t chunk_size,
             std::string buffer) {
    thread_ = std::jthread();  // joins one still running
    offset_ = offset;
    result_.reset();
    thread_ = std::jthread([this, file, offset, chunk_size, buffer = std::move(buffer)]() mutable {
      if (auto chunk = read_chunk(file, offset, chunk_size, std::move(buffer)))
        result_ = prepare_chunk(std::move(*chunk));
    });
  }
  // The chunk read from `offset`, if one was read from there; nothing otherwise.
  std::unique_ptr<PreparedChunk> take(std::int64_t offset) {
    if (!thread_.joinable()) return {};
    thread_.join();
    if (offset != offset_) return {};
    return std::move(result_);
  }

 private:
  std::int64_t offset_ = -1;
  std::unique_ptr<PreparedChunk> result_;
  std::jthread thread_;  // last: joined before the result it writes is destroyed
};

// The text the runs table stores for a run without a surface.
constexpr std::string_view kLocalSurface = "local";

// Runs go in this many to a statement. Each execution of a statement opens a cursor on
// every one of the runs table's ten B-trees and closes them again at its end, about a sixth
// of the work of inserting one run on its own; a statement of many rows opens them once for
// all of them, and a cursor left on the last page of an index that grows at its end finds
// the next entry's place without a search from the root.
constexpr std::size_t kRunsPerInsert = 32;

constexpr std::string_view kInsertRun = "(?,?,?,?,?,?,?)";

std::string insert_runs_sql(std::size_t rows) {
  std::string sql =
      "INSERT OR IGNORE INTO runs(run_id,ts,status,surface,session_id,command,json) VALUES";
  for (std::size_t i = 0; i < rows; ++i) {
    if (i > 0) sql += ',';
    sql += kInsertRun;
  }
  return sql;
}

Status insert_runs(sqlite::Database& db, PreparedChunk& prepared) {
  auto one = TRY(db.prepare(insert_runs_sql(1)));
  auto many = TRY(db.prepare(insert_runs_sql(kRunsPerInsert)));
  std::optional<sqlite::Statement> find;  // made only when a statement ignored a run
  // The highest row id stored: the runs a statement stores take the row ids after it.
  std::int64_t last = 0;
  {
    auto stmt = TRY(db.prepare("SELECT COALESCE(MAX(rowid), 0) FROM runs"));
    if (TRY(stmt.step())) last = stmt.column_int64(0);
  }
  const std::vector<std::string_view>& raws = prepared.raws;
  std::map<CountKey, std::int64_t> added;
  auto count = [&](const RunRecord& record) {
    const std::string_view surface = record.surface ? *record.surface : kLocalSurface;
    ++added[CountKey{!record.session_id.has_value(), record.session_id.value_or(""), record.status,
                     std::string(surface)}];
  };
  // Binds the runs of `group` from parameter 1 on and steps once. Everything bound stays in
  // the batch being inserted until the statement is reset for its next runs.
  auto insert = [&](sqlite::Statement& stmt, const std::vector<const ParsedLine*>& group,
                    std::size_t from, std::size_t rows) -> Status {
    stmt.reset();
    int at = 1;
    for (std::size_t i = from; i < from + rows; ++i) {
      const RunRecord& record = *group[i]->record;
      TRY_STATUS(stmt.bind_text_in_place(at++, record.run_id));
      TRY_STATUS(stmt.bind_int64(at++, static_cast<std::int64_t>(record.ts)));
      TRY_STATUS(stmt.bind_text_in_place(at++, record.status));
      TRY_STATUS(stmt.bind_text_in_place(at++, record.surface ? *record.surface : kLocalSurface));
      if (record.session_id) {
        TRY_STATUS(stmt.bind_text_in_place(at++, *record.session_id));
      } else {
        TRY_STATUS(stmt.bind_null(at++));
      }
      TRY_STATUS(stmt.bind_text_in_place(at++, record.command));
      TRY_STATUS(stmt.bind_text_in_place(at++, group[i]->line));
    }
    TRY(stmt.step());
    const std::int64_t stored = db.changes();
    if (stored == static_cast<std::int64_t>(rows)) {
      for (std::size_t i = from; i < from + rows; ++i) count(*group[i]->record);
    } else if (stored > 0) {
      // A run already stored (the same id, before or earlier in the statement) is ignored
      // and counts nothing: a run counts when its id names one of the rows just stored, the
      // first time it does.
      if (!find) find = TRY(db.prepare("SELECT rowid FROM runs WHERE run_id = ?1"));
      std::set<std::int64_t> counted;
      for (std::size_t i = from; i < from + rows; ++i) {
        const RunRecord& record = *group[i]->record;
        find->reset();
        TRY_STATUS(find->bind_text_in_place(1, record.run_id));
        if (!TRY(find->step())) continue;
        const std::int64_t rowid = find->column_int64(0);
        if (rowid > last && counted.insert(rowid).second) count(record);
      }
    }
    if (stored > 0) last = db.last_insert_rowid();
    return {};
  };
  std::vector<ParsedLine> current = std::move(prepared.first), next;
  std::vector<const ParsedLine*> group;
  for (std::size_t from = 0; from < raws.size(); from += kParseBatch) {
    std::jthread ahead;  // joined before `next` is used or anything here returns
    if (from + kParseBatch < raws.size()) {
      ahead = std::jthread([&, at = from + kParseBatch] { parse_batch(raws, at, next); });
    }
    group.clear();
    for (const ParsedLine& parsed : current) {
      if (parsed.record) group.push_back(&parsed);
    }
    std::size_t at = 0;
    for (; at + kRunsPerInsert <= group.size(); at += kRunsPerInsert) {
      TRY_STATUS(insert(many, group, at, kRunsPerInsert));
    }
    for (; at < group.size(); ++at) TRY_STATUS(insert(one, group, at, 1));
    if (ahead.joinable()) ahead.join();
    std::swap(current, next);
  }
  return add_counts(db, added);
}

Status insert_versions(sqlite::Database& db, std::string_view text, const std::string& workspace) {
  auto stmt = TRY(db.prepare(
      "INSERT OR IGNORE INTO artifact_versions(workspace,path,version,ts,tool,session_id,model,"
      "run_id) VALUES(?1,?2,?3,?4,?5,?6,?7,?8)"));
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    auto record = provenance::read_record(line);
    if (!record || !is_plain_relative(record->path)) continue;
    stmt.reset();
    TRY_STATUS(stmt.bind_text(1, workspace));
    TRY_STATUS(stmt.bind_text(2, record->path));
    TRY_STATUS(stmt.bind_int64(3, record->version));
    TRY_STATUS(stmt.bind_int64(4, static_cast<std::int64_t>(record->ts)));
    TRY_STATUS(stmt.bind_text(5, record->tool));
    TRY_STATUS(stmt.bind_optional_text(6, record->session_id));
    TRY_STATUS(stmt.bind_optional_text(7, record->model));
    TRY_STATUS(stmt.bind_optional_text(8, record->run_id));
    TRY(stmt.step());
  }
  return {};
}

enum class SourceKind { Runs, Provenance };

// Ingests the file chunk by chunk. Each chunk is one write transaction that reads the
// watermark inside it, so a concurrent sync (or a reset) that moved the watermark since
// makes this one continue from where it stands now instead of storing rows behind it.
// Each chunk signs the search segments it filled, unless `beside` is given: a large ingest
// leaves them to the end of the sync, and `beside` reads them as the chunks commit.
Status ingest_file(sqlite::Database& db, const fs::path& file, const std::string& key,
                   SourceKind kind, std::int64_t known_wm, std::size_t chunk_size,
                   SignsBeside* beside) {
  std::string workspace;
  if (kind == SourceKind::Provenance) {
    if (!file.has_parent_path() || !file.parent_path().has_parent_path()) {
      return fail("invalid provenance path");
    }
    workspace = workspace_files::native_path(file.parent_path().parent_path());
  }
  // A cheap look before the write lock, on the watermark read with all others at the start
  // of the sync: nothing new, nothing to do. The transaction reads it again.
  std::optional<std::int64_t> seen = known_wm;
  ChunkAhead ahead;
  std::string spare;  // the storage of the chunk before, for the one after
  while (true) {
    if (size_or_zero(file) <= (seen ? *seen : get_wm(db, key))) return {};
    seen.reset();
    auto tx = TRY(sqlite::Transaction::begin(db, sqlite::TransactionKind::Immediate));
    const std::int64_t wm = get_wm(db, key);
    std::int64_t advance = 0;
    if (kind == SourceKind::Runs) {
      // The chunk read ahead counts only if it begins at the watermark: another sync that
      // ingested in between moved it.
      auto prepared = ahead.take(wm);
      if (!prepared) {
        auto chunk = read_chunk(file, wm, chunk_size, std::move(spare));
        if (!chunk) return {};  // rolled back: nothing was written
        prepared = prepare_chunk(std::move(*chunk));
      }
      advance = prepared->chunk.advance;
      // What follows is read while this chunk goes in; it is used by the next transaction.
      if (size_or_zero(file) > wm + advance)
        ahead.start(file, wm + advance, chunk_size, std::move(spare));
      const SearchState search = TRY(search_state(db));
      TRY_STATUS(insert_runs(db, *prepared));
      spare = std::move(prepared->chunk.lines);
      if (!beside) TRY_STATUS(sign_search_blocks(db, search, kSignSegmentsAtOnce));
    } else {
      auto chunk = read_chunk(file, wm, chunk_size);
      if (!chunk) return {};  // rolled back: nothing was written
      advance = chunk->advance;
      TRY_STATUS(insert_versions(db, chunk->lines, workspace));
    }
    TRY_STATUS(set_wm_tx(db, key, wm + advance));
    TRY_STATUS(tx.commit());
    if (beside && kind == SourceKind::Runs) beside->committed();
  }
}

bool is_dir_itself(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.symlink_status(ec).type() == fs::file_type::directory;
}

}  // namespace

std::int64_t get_wm(sqlite::Database& db, const std::string& key) {
  auto stmt = db.prepare("SELECT value FROM meta WHERE key=?1");
  if (!stmt || !stmt->bind_text(1, key)) return 0;
  auto row = stmt->step();
  if (!row || !*row) return 0;
  return stmt->column_int64(0);
}

namespace {

// The database and the files SQLite keeps beside it.
constexpr std::string_view kIndexFiles[] = {"runs.db", "runs.db-wal", "runs.db-shm",
                                            "runs.db-journal"};
constexpr std::string_view kAsideSuffix = ".damaged";

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool regular = false;
  bool operator==(const FileId& other) const { return dev == other.dev && ino == other.ino; }
};

std::optional<FileId> file_id(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino, S_ISREG(info.st_mode)};
}

// Whether the last failure on the connection says that the file is no database or a
// damaged one. It is asked right after the failing call, before anything else runs.
bool found_damage(const sqlite::Database& db) {
  const int code = db.extended_error_code() & 0xff;
  return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

// Moves the index files aside as "runs.db.damaged" and its companions (a damaged database
// keeps its own journal beside it, and no journal of it is ever replayed into a new
// one). `which` says what is moved: everything when the database at `runs.db` is still
// the one found damaged, or only the entries that are not regular files (a link is moved
// itself, never followed). The index lock file serialises this between connections, so a
// fresh database another connection just made is never taken for the damaged one.
Status set_aside(const fs::path& folder, const std::optional<FileId>& damaged) {
  auto lock = TRY(LockFile::open(folder / "runs.db.lock",
                                 "The runs index lock file must not be a symbolic link."));
  if (retry_eintr([&] { return ::flock(lock.fd(), LOCK_EX); }) != 0)
    return fail(os_error_text(errno));
  const bool whole = damaged && file_id(folder / "runs.db") == damaged;
  for (std::string_view name : kIndexFiles) {
    const fs::path from = folder / name;
    const fs::path to = folder / (std::string("runs.db") + std::string(kAsideSuffix) +
                                  std::string(name.substr(std::string_view("runs.db").size())));
    auto id = file_id(from);
    if (whole) {
      std::error_code ignored;
      if (!id) fs::remove(to, ignored);  // no stale companion beside the moved database
    }
    if (!id || (!whole && id->regular)) continue;
    if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT)
      return fail(os_error_text(errno));
  }
  return {};
}

bool any_irregular(const fs::path& folder) {
  for (std::string_view name : kIndexFiles) {
    auto id = file_id(folder / name);
    if (id && !id->regular) return true;
  }
  return false;
}

// Settings and schema on a new connection; `damaged` tells whether a failure came from a
// file that is no database or a damaged one.
Status prepare_index(sqlite::Database& db, bool& damaged) {
  // The busy timeout comes first: switching to write-ahead logging takes a lock, and a
  // second connection opening at the same moment would otherwise fail at once.
  db.set_busy_timeout(std::chrono::seconds(5));
  // Two connections that both find a fresh database in rollback mode and both switch it to
  // write-ahead logging would deadlock on its locks, so SQLite answers one of them "database
  // is locked" at once instead of waiting: the switch is tried again within the busy time.
  const auto wal_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    auto switched = db.exec("PRAGMA journal_mode=WAL");
    if (switched) break;
    damaged = found_damage(db);
    if (!db.last_failure_busy() || std::chrono::steady_clock::now() >= wal_deadline) {
      return fail(std::move(switched).error());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The index is rebuilt from the run files whenever it is missing or stale, so it does not
  // need to survive a power cut: with write-ahead logging, NORMAL syncs only at checkpoints
  // instead of on every commit of the per-file ingest transactions.
  TRY_STATUS(db.exec("PRAGMA synchronous=NORMAL"));
  // An ingest of many runs inserts into ten B-trees at once; with SQLite's default 2 MiB
  // of page cache most of their pages are read again from the file for every row. The
  // cache grows only as pages are read, so a connection that reads little stays small.
  TRY_STATUS(db.exec("PRAGMA cache_size=-65536"));
  // A checkpoint syncs the log and the database, and SQLite starts one every 1,000 pages
  // by default: an ingest of a million runs would sync a few hundred times. Every 16,384
  // pages (64 MiB of log) keeps that to a few dozen. A log that grew beyond that (while a
  // large ingest left its checkpoints to another connection) is cut back to it once it
  // starts over after that ingest, so it does not keep its largest size on disk.
  TRY_STATUS(db.exec(kAutoCheckpoint));
  TRY_STATUS(db.exec(kJournalSizeLimit));
  // The schema is checked by reading alone. Run as statements of their own, CREATE ... IF NOT
  // EXISTS begin by reading and may then want the write lock; SQLite refuses that upgrade at
  // once, without waiting ("database is locked"), when another connection wrote in between, so
  // a query beside a busy writer failed. Anything missing is made in one write transaction.
  auto complete = schema_complete(db);
  if (!complete) {
    damaged = found_damage(db);
    return fail(std::move(complete).error());
  }
  if (*complete) return {};
  auto tx = TRY(sqlite::Transaction::begin(db, sqlite::TransactionKind::Immediate));
  TRY_STATUS(db.exec("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value INTEGER);"));
  // Another connection may be doing the same: the write transaction makes one of them
  // rebuild and the other see the result.
  if (TRY(schema_version(db)) != kSchemaVersion) {
    TRY_STATUS(
        db.exec("DROP TABLE IF EXISTS runs; DROP TABLE IF EXISTS artifact_versions;"
                " DROP TABLE IF EXISTS run_totals; DROP TABLE IF EXISTS run_cells;"
                " DROP TABLE IF EXISTS run_search;"
                " DELETE FROM meta WHERE key LIKE 'wm:%' OR key = 'generation'"
                " OR key IN ('search_segments', 'search_generation');"));
    TRY_STATUS(db.exec(kCreateBatch));
    TRY_STATUS(db.exec(kSearchBlocksSchema));
    auto stmt =
        TRY(db.prepare("INSERT OR REPLACE INTO meta(key,value) VALUES('schema_version',?1)"));
    TRY_STATUS(stmt.bind_int64(1, kSchemaVersion));
    TRY(stmt.step());
  } else {
    // The schema version is left as it is; only missing tables and indexes are added. An
    // index from before the counts were kept gets them counted once from its runs.
    auto kept =
        TRY(db.prepare("SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                       "('run_totals','run_cells')"));
    const bool counts_kept = TRY(kept.step()) && kept.column_int64(0) == 2;
    // An index from before the search signatures gets its table here and its signatures at
    // the end of the next sync, from the runs it keeps.
    TRY_STATUS(db.exec(kCreateBatch));
    TRY_STATUS(db.exec(kSearchBlocksSchema));
    if (!counts_kept) {
      TRY_STATUS(db.exec(kFillCounts));
      TRY_STATUS(db.exec("INSERT OR REPLACE INTO meta(key, value) VALUES('generation', random())"));
    }
  }
  return tx.commit();
}

}  // namespace

Result<sqlite::Database> open_index(const fs::path& base) {
  const fs::path folder = base / ".tepwork";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(os_error_text(ec));
  const fs::path file = folder / "runs.db";
  // The index is derived data: a file that is no database, or a damaged one, is set aside
  // and the index is built anew from the run files. SQLite would follow a link at any of
  // its files and write its tables into whatever the link names, so anything but a regular
  // file there is set aside before opening, and checked again once the file is open.
  for (int attempt = 0;; ++attempt) {
    if (any_irregular(folder)) TRY_STATUS(set_aside(folder, std::nullopt));
    std::optional<FileId> damaged_file;
    {
      auto db =
          TRY(sqlite::Database::open(file, sqlite::OpenMode::Create, sqlite::OpenFailure::Bare));
      const auto opened = file_id(file);
      if (!opened || !opened->regular || any_irregular(folder)) {
        if (attempt == 2)
          return fail(workspace_files::native_path(file) +
                      " keeps being replaced by something that is not a file.");
        continue;
      }
      bool damaged = false;
      auto ready = prepare_index(db, damaged);
      if (ready) return db;
      if (!damaged || attempt == 2) return fail(std::move(ready).error());
      std::fprintf(stderr, "runs index %s is damaged (%s); it is set aside and built anew\n",
                   workspace_files::native_path(file).c_str(), ready.error().message().c_str());
      damaged_file = opened;
    }
    TRY_STATUS(set_aside(folder, damaged_file));
  }
}

std::vector<fs::path> source_dirs(const fs::path& base, const Links& links) {
  std::vector<fs::path> dirs{base};
  std::error_code ec;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_dir_itself(*it)) continue;
    const std::string name = it->path().filename().string();
    if (name.starts_with('.')) continue;
    if (name == "projects" || name == "sessions") {
      std::error_code inner;
      for (fs::directory_iterator sub(it->path(), inner), stop; !inner && sub != stop;
           sub.increment(inner)) {
        if (is_dir_itself(*sub)) dirs.push_back(sub->path());
      }
      continue;
    }
    dirs.push_back(it->path());
  }
  fs::path canonical = fs::canonical(base, ec);
  if (ec) canonical = base;
  for (const auto& project : links.project_workspace_dirs(canonical)) {
    if (!lies_within(project, canonical)) dirs.push_back(project);
  }
  std::sort(dirs.begin(), dirs.end());
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  return dirs;
}

std::vector<fs::path> source_files(const std::vector<fs::path>& dirs) {
  std::vector<fs::path> out;
  for (const auto& dir : dirs) {
    out.push_back(dir / ".tepwork" / "runs.jsonl");
    out.push_back(dir / ".tepwork" / "remote-runs.jsonl");
  }
  return out;
}

namespace {

// From this many new bytes on, a sync's checkpoints run beside its ingest.
constexpr std::int64_t kCheckpointBesideFrom = 64 * 1024 * 1024;

// Copies the log into the database on a connection and thread of its own while a large
// ingest runs. A checkpoint syncs the log and then the database; made by the ingest's own
// commits, the ingest waits for both every 64 MiB, while write-ahead logging lets another
// connection copy what is committed as the ingest goes on writing. Any failure here only
// leaves the log longer until the next checkpoint.
class CheckpointsBeside {
 public:
  explicit CheckpointsBeside(sqlite::Database& db) : db_(db) {
    const char* name = sqlite3_db_filename(db.handle(), "main");
    // The ingest still checkpoints itself should this thread fall far behind, so the log
    // stays within a few hundred MiB.
    if (!name || !*name || !db.exec("PRAGMA wal_autocheckpoint=65536")) return;
    // Meanwhile the log keeps its file when it starts over: cut back to 64 MiB each time, it
    // would grow again page by page, and every write of the ingest past that size would pay
    // for new pages of the file instead of writing over the old ones. It is cut back at the
    // first start over after the sync.
    (void)db.exec("PRAGMA journal_size_limit=-1");
    active_ = true;
    thread_ = std::jthread([this, file = fs::path(name)](std::stop_token stop) {
      auto conn = sqlite::Database::open(file, sqlite::OpenMode::ReadWrite);
      if (!conn) return;
      std::unique_lock lock(mutex_);
      while (!stop.stop_requested()) {
        wake_.wait_for(lock, stop, std::chrono::milliseconds(100), [] { return false; });
        if (stop.stop_requested()) break;
        lock.unlock();
        // PASSIVE never waits for the ingest or a reader: it copies what it can.
        (void)conn->exec("PRAGMA wal_checkpoint(PASSIVE)");
        lock.lock();
      }
    });
  }
  ~CheckpointsBeside() {
    if (!active_) return;
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    (void)db_.exec(kAutoCheckpoint);
    (void)db_.exec(kJournalSizeLimit);
  }
  CheckpointsBeside(const CheckpointsBeside&) = delete;
  CheckpointsBeside& operator=(const CheckpointsBeside&) = delete;

 private:
  sqlite::Database& db_;
  bool active_ = false;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;
};

}  // namespace

Status sync_index(sqlite::Database& db, const fs::path& base, const Links& links,
                  std::size_t chunk_size, std::int64_t sign_beside_from) {
  // Each source file is named, keyed and measured once: a sync with nothing new costs one
  // metadata call per file and one read of the watermarks.
  struct Source {
    fs::path file;
    std::string key;
    SourceKind kind;
    std::int64_t size;
  };
  const auto dirs = source_dirs(base, links);
  std::vector<Source> sources;
  sources.reserve(dirs.size() * 3);
  auto add = [&](fs::path file, SourceKind kind) {
    std::string key = wm_key(file);
    const std::int64_t size = size_or_zero(file);
    sources.push_back({std::move(file), std::move(key), kind, size});
  };
  for (auto& file : source_files(dirs)) add(std::move(file), SourceKind::Runs);
  for (const auto& dir : dirs) add(dir / ".tepwork" / "provenance.jsonl", SourceKind::Provenance);
  std::set<std::string_view, std::less<>> expected;
  for (const auto& source : sources) expected.insert(source.key);

  bool reset = false;
  std::map<std::string, std::int64_t, std::less<>> marks;
  {
    auto stmt = TRY(db.prepare("SELECT key, value FROM meta WHERE key LIKE 'wm:%'"));
    while (true) {
      auto row = stmt.step();
      if (!row) {
        reset = true;
        break;
      }
      if (!*row) break;
      std::string key = stmt.column_text(0);
      if (!expected.contains(key)) {
        reset = true;
        break;
      }
      marks[std::move(key)] = stmt.column_int64(1);
    }
  }
  auto mark_of = [&](const Source& source) -> std::int64_t {
    auto found = marks.find(source.key);
    return found == marks.end() ? 0 : found->second;
  };
  if (!reset) {
    for (const auto& source : sources) {
      if (source.size < mark_of(source)) {
        reset = true;
        break;
      }
    }
  }
  if (reset) {
    // One write transaction: a crash between the deletions can no longer leave
    // watermarks that claim bytes whose rows are gone.
    auto tx = TRY(sqlite::Transaction::begin(db, sqlite::TransactionKind::Immediate));
    TRY_STATUS(db.exec(kReset));
    TRY_STATUS(db.exec(kSearchBlocksReset));
    TRY_STATUS(tx.commit());
    marks.clear();
  }
  std::int64_t unread = 0;
  for (const auto& source : sources)
    unread += std::max<std::int64_t>(source.size - mark_of(source), 0);
  std::optional<CheckpointsBeside> checkpoints;
  if (unread >= kCheckpointBesideFrom && db.is_autocommit()) checkpoints.emplace(db);
  std::optional<SignsBeside> signs;
  if (unread >= sign_beside_from && db.is_autocommit()) signs.emplace(db);
  for (const auto& source : sources) {
    const std::int64_t mark = mark_of(source);
    if (source.size <= mark) continue;  // nothing new since the last sync
    TRY_STATUS(ingest_file(db, source.file, source.key, source.kind, mark, chunk_size,
                           signs ? &*signs : nullptr));
  }
  if (signs) signs->finish();
  // Each chunk of a small ingest signs the segments it filled; what is left (a large
  // ingest's segments, an index made before the signatures, one another writer added runs
  // to, a chunk that filled many) is signed here: the segments signed beside the ingest
  // are stored as they are, the others' runs are read side by side.
  if (TRY(search_blocks_behind(db))) {
    std::int64_t rounds = 2;
    {
      auto last = TRY(db.prepare("SELECT COALESCE(MAX(rowid), 0) FROM runs"));
      if (TRY(last.step()))
        rounds += last.column_int64(0) / kSearchSegmentRuns / kSignSegmentsAtOnce;
    }
    for (std::int64_t round = 0; round < rounds && TRY(search_blocks_behind(db)); ++round) {
      auto tx = TRY(sqlite::Transaction::begin(db, sqlite::TransactionKind::Immediate));
      TRY_STATUS(sign_search_blocks(db, TRY(search_state(db)), kSignSegmentsAtOnce,
                                    SignOn::SideBySide, signs ? &*signs : nullptr));
      TRY_STATUS(tx.commit());
    }
  }
  return {};
}

Status with_synced_index(const fs::path& base, const Links& links,
                         const std::function<Status(sqlite::Database&)>& read) {
  const fs::path folder = base / ".tepwork";
  // The failing call's code is gone once a transaction has rolled back, so the damage is
  // told by SQLite's own words for it.
  const auto names_damage = [](const std::string& text) {
    return text.find(sqlite3_errstr(SQLITE_CORRUPT)) != std::string::npos ||
           text.find(sqlite3_errstr(SQLITE_NOTADB)) != std::string::npos;
  };
  for (int attempt = 0;; ++attempt) {
    std::optional<FileId> damaged;
    {
      auto db = TRY(open_index(base));
      const auto opened = file_id(folder / "runs.db");
      Status done = sync_index(db, base, links);
      if (done) done = read(db);
      if (done || attempt == 1 || !names_damage(done.error().message())) return done;
      std::fprintf(stderr, "runs index in %s is damaged (%s); it is set aside and built anew\n",
                   workspace_files::native_path(folder).c_str(), done.error().message().c_str());
      damaged = opened;
    }
    TRY_STATUS(set_aside(folder, damaged));
  }
}

Status rebuild_library_index(const fs::path& base, const Links& links) {
  std::error_code ec;
  if (!fs::exists(base / ".tepwork" / "runs.db", ec) || ec) return {};
  auto db = TRY(open_index(base));
  {
    auto tx = TRY(sqlite::Transaction::begin(db, sqlite::TransactionKind::Immediate));
    TRY_STATUS(db.exec(kReset));
    TRY_STATUS(db.exec(kSearchBlocksReset));
    TRY_STATUS(tx.commit());
  }
  return sync_index(db, base, links);
}

}  // namespace tep_core::runs

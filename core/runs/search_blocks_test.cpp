#include "core/runs/search_blocks.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <thread>

#include "core/base/strict_reader.hpp"
#include "core/runs/index.hpp"
#include "core/runs/queries.hpp"
#include "core/runs/testing/index_fixture.hpp"

namespace tep_core::runs {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::TempDir;
using testing::append_text;
using testing::run_line;
using testing::sqlite_cli;

// A page as the statements over every run give it: the page statement, the count and the
// two facets, each matching the search with LIKE on every stored run.
struct Scanned {
  std::vector<std::string> ids;
  std::uint32_t total = 0;
  std::map<std::string, std::uint32_t> status, surface;
  std::optional<std::pair<std::int64_t, std::int64_t>> next;
  bool operator==(const Scanned&) const = default;
};

Status bind(sqlite::Statement& stmt, const WhereClause& where) {
  int index = 1;
  for (const auto& value : where.values) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      TRY_STATUS(stmt.bind_text(index++, *text));
    } else {
      TRY_STATUS(stmt.bind_int64(index++, std::get<std::int64_t>(value)));
    }
  }
  return {};
}

Scanned scanned(sqlite::Database& db, const RunQuery& query) {
  Scanned out;
  const std::uint32_t limit = std::clamp<std::uint32_t>(query.limit.value_or(50), 1, 200);
  WhereClause page = where_clause(query, WithStatus::Yes, WithSurface::Yes, WithCursor::Yes);
  auto rows = db.prepare("SELECT rowid, ts, json FROM runs" + page.text +
                         " ORDER BY ts DESC, rowid DESC LIMIT " + std::to_string(limit + 1));
  EXPECT_TRUE(rows && bind(*rows, page));
  std::vector<std::pair<std::int64_t, std::int64_t>> read;  // ts and rowid
  while (rows && rows->step().value_or(false)) {
    read.emplace_back(rows->column_int64(1), rows->column_int64(0));
    if (read.size() > limit) break;
    if (auto record = read_run_record(std::string_view(rows->column_text(2)))) {
      out.ids.push_back(record->run_id);
    }
  }
  if (read.size() > limit) out.next = read[limit - 1];
  auto grouped = [&](WithStatus status, WithSurface surface, const std::string& column) {
    WhereClause where = where_clause(query, status, surface, WithCursor::No);
    auto stmt = db.prepare("SELECT " + column + ", COUNT(*) FROM runs" + where.text + " GROUP BY " +
                           column);
    EXPECT_TRUE(stmt && bind(*stmt, where));
    std::map<std::string, std::uint32_t> counts;
    while (stmt && stmt->step().value_or(false))
      counts[stmt->column_text(0)] = stmt->column_int64(1);
    return counts;
  };
  auto all = grouped(WithStatus::Yes, WithSurface::Yes, "''");
  out.total = all.empty() ? 0 : all.begin()->second;
  out.status = grouped(WithStatus::No, WithSurface::Yes, "status");
  out.surface = grouped(WithStatus::Yes, WithSurface::No, "surface");
  return out;
}

Scanned answered(sqlite::Database& db, const RunQuery& query) {
  Scanned out;
  auto page = query_runs(db, query);
  EXPECT_TRUE(page) << page.error().message();
  if (!page) return out;
  for (const auto& record : page->rows) out.ids.push_back(record.run_id);
  out.total = page->total;
  for (const auto& f : page->status_facet) out.status[f.value] = f.count;
  for (const auto& f : page->surface_facet) out.surface[f.value] = f.count;
  if (page->next) out.next = {{page->next->ts, page->next->rowid}};
  return out;
}

std::string one_value(const fs::path& file, const std::string& sql) {
  std::string text = sqlite_cli(file, sql);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Three full segments of runs and a part of a fourth, with words in a few runs' commands,
// in their stored lines only, in other letter cases, beside non-ASCII text and wildcards.
class RunSearch : public ::testing::Test {
 protected:
  static constexpr int kRuns = 3 * 4096 + 1500;
  void SetUp() override {
    std::string text;
    for (int i = 1; i <= kRuns; ++i) {
      std::string id = "r" + std::to_string(i);
      std::string extra = i % 4 ? ",\"surface\":\"ssh\"" : "";
      if (i % 1000 == 0) extra += ",\"outputs\":[{\"path\":\"out/Ünïcode-" + id + ".csv\"}]";
      if (i % 2222 == 0) extra += ",\"logHash\":\"50%_off\"";
      std::string line = run_line(id, i / 3, i % 5 ? "ok" : "failed", extra);
      if (i % 1500 == 7) line.replace(line.find("python3"), 7, "RareWord python3");
      text += line;
    }
    append_text(base.path() / ".tepwork" / "runs.jsonl", text);
    db.emplace(std::move(*open_index(base.path())));
    ASSERT_TRUE(sync_index(*db, base.path()));
  }
  struct Filter {
    std::optional<std::string> status, surface;
    std::optional<std::int64_t> since;
    std::optional<std::uint32_t> limit;
  };
  static constexpr std::array<const char*, 12> kSearches = {
      "rareword",
      " RAREWORD python3 ",  // case and blanks, as LIKE and the trim have them
      "ünïcode",
      "Ünïcode-r3",  // non-ASCII letters are matched as they stand
      "r1_00.py",
      "r2%00.py",  // wildcards inside the text
      "50%_off",
      "\"logHash\":\"50",  // only in the stored line, quotes and all
      "status\":\"ok",     // in most stored lines, in no command
      "py",
      "python3 r",  // too short to narrow; in every run
      "nowhere-at-all",
  };
  inline static const Filter kFilters[] = {
      {}, {"failed", {}, {}, {}}, {{}, "local", {}, {}}, {"ok", "ssh", {}, 3}, {{}, {}, 4000, 2}};
  static RunQuery query_of(const char* search, const Filter& filter) {
    RunQuery query;
    query.search = search;
    query.status = filter.status;
    query.surface = filter.surface;
    query.since_ts = filter.since;
    query.limit = filter.limit;
    return query;
  }
  void expect_same(const std::string& when) {
    for (const char* search : kSearches) {
      for (const auto& filter : kFilters) {
        RunQuery query = query_of(search, filter);
        // Every page along the cursor, so the cursor's part of the answer is compared too.
        for (int page = 0; page < 6; ++page) {
          Scanned want = scanned(*db, query);
          ASSERT_EQ(answered(*db, query), want)
              << when << ": \"" << search << "\" " << filter.status.value_or("-") << " "
              << filter.surface.value_or("-") << " page " << page;
          if (!want.next) break;
          query.before_ts = want.next->first;
          query.before_rowid = want.next->second;
        }
      }
    }
  }
  // The counts matched side by side for every search and filter of the table, against the
  // statements over every run.
  void expect_counts_same(const std::string& when) {
    for (const char* search : kSearches) {
      for (const auto& filter : kFilters) {
        const RunQuery query = query_of(search, filter);
        auto counted = counted_side_by_side(*db, query, 1);
        ASSERT_TRUE(counted) << when << ": \"" << search << "\" was not matched side by side";
        Scanned got;
        got.total = counted->total;
        for (const auto& f : counted->status_facet) got.status[f.value] = f.count;
        for (const auto& f : counted->surface_facet) got.surface[f.value] = f.count;
        Scanned want = scanned(*db, query);
        want.ids.clear();
        want.next.reset();
        EXPECT_EQ(got, want) << when << ": \"" << search << "\" " << filter.status.value_or("-")
                             << " " << filter.surface.value_or("-");
      }
    }
  }
  TempDir base;
  std::optional<sqlite::Database> db;
  fs::path file() const { return base.path() / ".tepwork" / "runs.db"; }
};

TEST_F(RunSearch, AnswersEqualMatchingEveryRun) {
  EXPECT_EQ(one_value(file(), "SELECT value FROM meta WHERE key='search_segments'"), "3");
  expect_same("signed");
  // More runs, one a run already stored: a fourth segment fills and is signed.
  append_text(
      base.path() / ".tepwork" / "runs.jsonl",
      run_line("r5", 5) + run_line("late", 99999, "ok", ",\"logHash\":\"RAREWORD\"") + [] {
        std::string more;
        for (int i = 0; i < 3000; ++i) more += run_line("m" + std::to_string(i), i);
        return more;
      }());
  ASSERT_TRUE(sync_index(*db, base.path()));
  EXPECT_EQ(one_value(file(), "SELECT value FROM meta WHERE key='search_segments'"), "4");
  expect_same("after more runs");
}

// The signatures are what a search reads first: a run changed behind their back (which the
// ingest never does) is not found when its block's signature lacks the word, and is found
// again once the signatures no longer describe the index.
TEST_F(RunSearch, OnlyBlocksWhoseSignatureHoldsTheWordAreRead) {
  RunQuery query;
  query.search = "zebra";
  sqlite_cli(file(), "UPDATE runs SET json = replace(json, 'python3', 'zebra') WHERE rowid = 100");
  EXPECT_EQ(answered(*db, query).total, 0u) << "the block of row 100 was read";
  // Another writer that adds runs changes the generation, and the signatures are no longer
  // trusted until the next sync makes them anew.
  sqlite_cli(file(), "UPDATE meta SET value = value + 1 WHERE key = 'generation'");
  EXPECT_EQ(answered(*db, query).total, 1u);
  ASSERT_TRUE(sync_index(*db, base.path()));
  EXPECT_EQ(answered(*db, query).total, 1u) << "signed anew from the runs as they are";
}

// The runs a search matches are kept for its later pages while the index keeps its
// generation; a writer that changes the runs gives it a new one, and the next page of the
// same search (narrowed or not, before and after the signatures are made anew) is that of
// the runs as they are now.
TEST_F(RunSearch, LaterPagesOfASearchFollowTheRunsAWriterChanges) {
  int paged = 0;
  for (const bool signed_anew : {false, true}) {
    for (const auto& filter : kFilters) {
      RunQuery query = query_of("rareword", filter);
      query.limit = 1;
      Scanned first = scanned(*db, query);
      ASSERT_EQ(answered(*db, query), first);
      if (!first.next) continue;
      ++paged;
      // A matching run past the first page changes its status and surface, another stops
      // matching, and a run that did not match now does.
      sqlite_cli(file(),
                 "UPDATE runs SET status = CASE status WHEN 'ok' THEN 'failed' ELSE 'ok' END,"
                 " surface = CASE WHEN surface IS NULL THEN 'ssh' ELSE NULL END WHERE rowid = 7;"
                 " UPDATE runs SET json = replace(json, 'RareWord', 'Other'),"
                 " command = replace(command, 'RareWord', 'Other') WHERE rowid = 1507;"
                 " UPDATE runs SET json = replace(json, 'python3', 'RareWord python3'),"
                 " command = replace(command, 'python3', 'RareWord python3') WHERE rowid = 30;"
                 " UPDATE meta SET value = value + 1 WHERE key = 'generation'");
      if (signed_anew) {
        ASSERT_TRUE(sync_index(*db, base.path()));
      }
      query.before_ts = first.next->first;
      query.before_rowid = first.next->second;
      for (int page = 1; page < 12; ++page) {
        Scanned want = scanned(*db, query);
        ASSERT_EQ(answered(*db, query), want) << (signed_anew ? "signed anew" : "signatures behind")
                                              << ", " << filter.status.value_or("-") << " "
                                              << filter.surface.value_or("-") << " page " << page;
        if (!want.next) break;
        query.before_ts = want.next->first;
        query.before_rowid = want.next->second;
      }
    }
  }
  EXPECT_GE(paged, 6) << "most filters have a second page";
}

// An index written before the signatures existed keeps its runs and watermarks: the open
// adds the table and the next sync signs the runs it holds without reading any run file.
TEST_F(RunSearch, AnIndexFromBeforeTheSignaturesKeepsItsRunsAndIsSigned) {
  db.reset();
  sqlite_cli(file(),
             "DROP TABLE run_search; DELETE FROM meta WHERE key IN ('search_segments',"
             " 'search_generation');");
  const std::string rows = one_value(file(), "SELECT COUNT(*), MAX(rowid) FROM runs");
  const std::string marks =
      one_value(file(), "SELECT group_concat(value) FROM meta WHERE key LIKE 'wm:%'");
  // The run file moves aside: whatever the index answers now comes from what it kept.
  fs::rename(base.path() / ".tepwork" / "runs.jsonl", base.path() / "kept.jsonl");
  append_text(base.path() / ".tepwork" / "runs.jsonl", "");
  fs::resize_file(base.path() / ".tepwork" / "runs.jsonl",
                  fs::file_size(base.path() / "kept.jsonl"));
  db.emplace(std::move(*open_index(base.path())));
  ASSERT_TRUE(sync_index(*db, base.path()));
  EXPECT_EQ(one_value(file(), "SELECT COUNT(*), MAX(rowid) FROM runs"), rows);
  EXPECT_EQ(one_value(file(), "SELECT group_concat(value) FROM meta WHERE key LIKE 'wm:%'"), marks);
  EXPECT_EQ(one_value(file(), "SELECT value FROM meta WHERE key='search_segments'"), "3");
  EXPECT_EQ(one_value(file(), "PRAGMA integrity_check"), "ok");
  fs::remove(base.path() / ".tepwork" / "runs.jsonl");
  fs::rename(base.path() / "kept.jsonl", base.path() / ".tepwork" / "runs.jsonl");
  expect_same("after the upgrade");
}

// The counts of a large index are matched on several connections, the signed segments from
// their listings: together they must count each matching run once, as the scan over every
// run does.
TEST_F(RunSearch, CountsMatchedSideBySideEqualMatchingEveryRun) {
  expect_counts_same("listed");
  // Inside the caller's transaction the other connections could not see what it wrote.
  auto tx = sqlite::Transaction::begin(*db);
  ASSERT_TRUE(tx);
  RunQuery query;
  query.search = "rareword";
  EXPECT_FALSE(counted_side_by_side(*db, query, 1));
}

// A listing holds what LIKE and the groups read of each run: missing values stay missing and
// a command ends at its first NUL. Signatures without listings are made anew by the next
// sync; a segment whose listing is missing or does not read is matched by its runs.
TEST_F(RunSearch, CountsFromListingsReadRunsAsTheStatementsDo) {
  sqlite_cli(file(),
             "UPDATE runs SET command = NULL, status = NULL WHERE rowid = 4;"
             " UPDATE runs SET surface = NULL WHERE rowid = 5;"
             " UPDATE runs SET command = 'python3 r6.py' || char(0) || 'rareword' WHERE rowid = 6;"
             " UPDATE runs SET command = 'RareWord' WHERE rowid = 4100;"
             " UPDATE meta SET value = value + 1 WHERE key = 'generation'");
  ASSERT_TRUE(sync_index(*db, base.path()));  // signed anew from the runs as they are
  ASSERT_EQ(one_value(file(), "SELECT value FROM meta WHERE key='search_segments'"), "3");
  expect_counts_same("changed runs");
  RunQuery query;
  query.search = "rareword";
  auto counted = counted_side_by_side(*db, query, 1);
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->total, 11u) << "ten lines and one changed command hold the word";
  // Signatures without listings, as a build before them left them, are made anew.
  sqlite_cli(file(), "DELETE FROM run_search WHERE id >= 1024 << 32");
  ASSERT_TRUE(sync_index(*db, base.path()));
  EXPECT_EQ(one_value(file(), "SELECT COUNT(*) FROM run_search WHERE id >= 1024 << 32"), "3");
  // The listing of segment 1 gone, that of segment 2 cut short.
  sqlite_cli(file(),
             "DELETE FROM run_search WHERE id = (1024 << 32) | 1;"
             " UPDATE run_search SET bits = substr(bits, 1, 100) WHERE id = (1024 << 32) | 2");
  expect_counts_same("listings missing");
}

TEST_F(RunSearch, AResetForgetsTheSignatures) {
  ASSERT_TRUE(rebuild_library_index(base.path()));
  EXPECT_EQ(one_value(file(), "SELECT value FROM meta WHERE key='search_segments'"), "3");
  // A shrunk run file empties the index; its runs are read and signed again.
  const fs::path runs = base.path() / ".tepwork" / "runs.jsonl";
  fs::resize_file(runs, 0);
  append_text(runs, run_line("only", 1, "ok", ",\"logHash\":\"rareword\""));
  ASSERT_TRUE(sync_index(*db, base.path()));
  EXPECT_EQ(one_value(file(), "SELECT COUNT(*) FROM run_search"), "0");
  RunQuery query;
  query.search = "rareword";
  EXPECT_EQ(answered(*db, query).ids, std::vector<std::string>{"only"});
}

// Everything the signatures of an index are: how far they go, whether they describe its
// runs, and every stored row.
std::string signatures(sqlite::Database& db) {
  std::string out;
  auto meta = db.prepare(
      "SELECT COALESCE((SELECT value FROM meta WHERE key = 'search_segments'), -1),"
      " (SELECT value FROM meta WHERE key = 'search_generation') IS"
      " (SELECT value FROM meta WHERE key = 'generation')");
  EXPECT_TRUE(meta && meta->step().value_or(false));
  if (meta) out = std::to_string(meta->column_int64(0)) + (meta->column_int64(1) ? " current" : "");
  auto rows = db.prepare("SELECT id, bits FROM run_search ORDER BY id");
  while (rows && rows->step().value_or(false)) {
    out += "\n" + std::to_string(rows->column_int64(0)) + ":" + rows->column_blob(1);
  }
  return out;
}

// Runs of one fixed length, so that a chunk can end exactly where a segment does; a few
// hold a rare word in the command or in the stored line only.
std::string fixed_runs(int from, int to) {
  std::string text;
  char id[16];
  for (int i = from; i <= to; ++i) {
    std::snprintf(id, sizeof id, "r%06d", i);
    std::string line =
        run_line(id, i / 3, i % 5 ? "ok" : "failed",
                 i % 997 == 3 ? ",\"logHash\":\"rareword\"" : ",\"logHash\":\"common__\"");
    if (i % 1500 == 7) line.replace(line.find("python3"), 7, "RareWord");
    text += line;
  }
  return text;
}

// A large ingest signs its segments beside its chunks and stores them at the end. The
// signatures it leaves must be exactly those made from the runs as they are, whatever the
// chunks and whoever else writes meanwhile.
TEST(RunSearchBeside, SignaturesEqualThoseMadeFromTheRuns) {
  const std::size_t line = run_line("r000001", 0, "ok", ",\"logHash\":\"common__\"").size();
  constexpr int kRuns = 4 * 4096 + 700;
  struct Case {
    const char* name;
    std::size_t chunk;
    bool other_writer;
  };
  const Case cases[] = {
      {"one chunk", kIngestChunk, false},
      {"several chunks", 64 * 1024, false},
      {"each chunk ends with a segment", 4096 * line, false},
      {"another writer commits during the sync", 4096 * line / 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir base;
    append_text(base.path() / ".tepwork" / "runs.jsonl", fixed_runs(1, kRuns));
    auto db = open_index(base.path());
    ASSERT_TRUE(db);
    // After the ingest's sixth commit (its first segment signed beside it by then), another
    // connection puts a word into an early run, as a writer outside this sync could.
    struct Hook {
      fs::path file;
      int commits = 0;
    } hook{base.path() / ".tepwork" / "runs.db"};
    if (c.other_writer) {
      sqlite3_wal_hook(
          db->handle(),
          [](void* arg, sqlite3*, const char*, int) {
            auto* h = static_cast<Hook*>(arg);
            if (++h->commits == 6) {
              std::this_thread::sleep_for(std::chrono::milliseconds(300));
              EXPECT_EQ(sqlite_cli(h->file,
                                   "UPDATE runs SET json = replace(json, 'common__', 'zebra123')"
                                   " WHERE rowid = 100"),
                        "");
            }
            return SQLITE_OK;
          },
          &hook);
    }
    ASSERT_TRUE(sync_index(*db, base.path(), {}, c.chunk, 0));
    if (c.other_writer) {
      sqlite3_wal_hook(db->handle(), nullptr, nullptr);
      EXPECT_GE(hook.commits, 6);
    }
    const std::string beside = signatures(*db);
    EXPECT_TRUE(beside.starts_with("4 current")) << beside.substr(0, 20);
    RunQuery rare;
    rare.search = "rareword";
    EXPECT_EQ(answered(*db, rare), scanned(*db, rare));
    RunQuery zebra;
    zebra.search = "zebra123";
    EXPECT_EQ(answered(*db, zebra).total, c.other_writer ? 1u : 0u);
    // The same runs signed anew at the end of a sync, read from the index.
    sqlite_cli(base.path() / ".tepwork" / "runs.db",
               "UPDATE meta SET value = value + 1 WHERE key = 'generation'");
    ASSERT_TRUE(sync_index(*db, base.path()));
    const std::string anew = signatures(*db);
    EXPECT_TRUE(beside == anew) << "the signatures differ";
    EXPECT_EQ(answered(*db, zebra).total, c.other_writer ? 1u : 0u);
  }
}

// A sync that fails half way leaves the runs of the chunks it committed, and no signature:
// nothing is stored before the end of the sync. The next sync signs them all.
TEST(RunSearchBeside, AnIngestThatFailsHalfWayLeavesNoSignature) {
  TempDir base;
  append_text(base.path() / ".tepwork" / "runs.jsonl", fixed_runs(1, 3 * 4096 + 10));
  auto db = open_index(base.path());
  ASSERT_TRUE(db);
  ASSERT_TRUE(
      db->exec("CREATE TEMP TRIGGER stop BEFORE INSERT ON runs WHEN NEW.run_id ="
               " 'r010000' BEGIN SELECT RAISE(ABORT, 'stopped here'); END"));
  auto failed = sync_index(*db, base.path(), {}, 64 * 1024, 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "stopped here");
  const fs::path file = base.path() / ".tepwork" / "runs.db";
  const std::string kept = one_value(file, "SELECT MAX(rowid) FROM runs");
  EXPECT_GT(std::stoi(kept), 4096) << "earlier chunks stay committed";
  EXPECT_LT(std::stoi(kept), 10000);
  EXPECT_EQ(one_value(file, "SELECT COUNT(*) FROM run_search"), "0");
  RunQuery rare;
  rare.search = "rareword";
  EXPECT_EQ(answered(*db, rare), scanned(*db, rare));
  ASSERT_TRUE(db->exec("DROP TRIGGER stop"));
  ASSERT_TRUE(sync_index(*db, base.path(), {}, 64 * 1024, 0));
  EXPECT_EQ(one_value(file, "SELECT value FROM meta WHERE key='search_segments'"), "3");
  EXPECT_EQ(answered(*db, rare), scanned(*db, rare));
}

}  // namespace
}  // namespace tep_core::runs

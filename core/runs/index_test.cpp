#include "core/runs/index.hpp"

#include <signal.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "core/provenance/records.hpp"
#include "core/runs/queries.hpp"
#include "core/runs/recording.hpp"
#include "core/runs/testing/index_fixture.hpp"

namespace tep_core::runs {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::TempDir;
using tep_core::testing::write_file;
using testing::append_text;
using testing::run_line;
using testing::sqlite_cli;

std::set<std::string> indexed_ids(sqlite::Database& db) {
  std::set<std::string> out;
  auto stmt = db.prepare("SELECT run_id FROM runs");
  EXPECT_TRUE(stmt);
  while (stmt && stmt->step().value_or(false)) out.insert(stmt->column_text(0));
  return out;
}

std::string one_value(sqlite::Database& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return "prepare failed: " + stmt.error().message();
  auto row = stmt->step();
  if (!row || !*row) return "<none>";
  return stmt->column_is_null(0) ? "<null>" : stmt->column_text(0);
}

TEST(RunsIndex, OpenCreatesTheSchemaAndAnotherVersionEmptiesIt) {
  TempDir base;
  {
    auto db = open_index(base.path());
    ASSERT_TRUE(db) << db.error().message();
  }
  const fs::path file = base.path() / ".tepwork" / "runs.db";
  EXPECT_EQ(sqlite_cli(file, "SELECT value FROM meta WHERE key='schema_version';"), "2\n");
  EXPECT_EQ(sqlite_cli(file, "PRAGMA journal_mode;"), "wal\n");
  append_text(base.path() / ".tepwork" / "runs.jsonl", run_line("a", 1));
  {
    auto db = open_index(base.path());
    ASSERT_TRUE(sync_index(*db, base.path()));
  }
  // A database of version 1: both tables and every watermark go; the next sync refills.
  sqlite_cli(file, "UPDATE meta SET value=1 WHERE key='schema_version';");
  auto db = open_index(base.path());
  ASSERT_TRUE(db);
  EXPECT_EQ(one_value(*db, "SELECT COUNT(*) FROM runs"), "0");
  EXPECT_EQ(one_value(*db, "SELECT COUNT(*) FROM meta WHERE key LIKE 'wm:%'"), "0");
  EXPECT_EQ(one_value(*db, "SELECT value FROM meta WHERE key='schema_version'"), "2");
  ASSERT_TRUE(sync_index(*db, base.path()));
  EXPECT_EQ(indexed_ids(*db), std::set<std::string>{"a"});
  EXPECT_EQ(sqlite_cli(file, "PRAGMA integrity_check;"), "ok\n");
}

TEST(RunsIndex, IngestEdgeCases) {
  TempDir base;
  const fs::path runs = base.path() / ".tepwork" / "runs.jsonl";
  const fs::path remote = base.path() / ".tepwork" / "remote-runs.jsonl";
  append_text(runs, "  " + run_line("blanks", 1));
  append_text(runs, "\n");
  append_text(runs, "{\"runId\":\"crlf\",\"ts\":2,\"command\":\"c\",\"status\":\"ok\"}\r\n");
  append_text(runs, run_line("dup", 3));
  append_text(runs, "{\"runId\":\"bad\",\"ts\":\"x\",\"command\":\"c\",\"status\":\"ok\"}\n");
  append_text(runs, "{\"runId\":\"utf\",\"ts\":4,\"command\":\"\xff\",\"status\":\"ok\"}\n");
  append_text(runs, "{\"runId\":\"partial\",\"ts\":5,");  // no line feed yet
  append_text(remote, run_line("dup", 9, "remote", ",\"surface\":\"ssh\""));
  append_text(remote, run_line("far", 6, "ok", ",\"surface\":\"ssh\",\"sessionId\":\"s\""));
  auto db = open_index(base.path());
  ASSERT_TRUE(db);
  ASSERT_TRUE(sync_index(*db, base.path()));
  EXPECT_EQ(indexed_ids(*db), (std::set<std::string>{"blanks", "crlf", "dup", "utf", "far"}));
  EXPECT_EQ(one_value(*db, "SELECT json FROM runs WHERE run_id='blanks'"),
            "  " + run_line("blanks", 1).substr(0, run_line("blanks", 1).size() - 1));
  EXPECT_EQ(one_value(*db, "SELECT status FROM runs WHERE run_id='dup'"), "ok")
      << "the line of runs.jsonl wins";
  EXPECT_EQ(one_value(*db, "SELECT surface FROM runs WHERE run_id='crlf'"), "local");
  EXPECT_EQ(one_value(*db, "SELECT session_id FROM runs WHERE run_id='crlf'"), "<null>");
  EXPECT_EQ(one_value(*db, "SELECT command FROM runs WHERE run_id='utf'"), "\uFFFD");
  const auto size = fs::file_size(runs);
  const std::string partial = "{\"runId\":\"partial\",\"ts\":5,";
  EXPECT_EQ(get_wm(*db, "wm:" + runs.string()), static_cast<std::int64_t>(size - partial.size()))
      << "the watermark stops after the last line feed";
  append_text(runs, "\"command\":\"c\",\"status\":\"ok\"}\n");
  ASSERT_TRUE(sync_index(*db, base.path()));
  EXPECT_TRUE(indexed_ids(*db).contains("partial"));

  // Provenance lines: plain relative paths only, the bytes of the others consumed.
  const fs::path history = base.path() / ".tepwork" / "provenance.jsonl";
  auto version = [](const std::string& path, int v) {
    provenance::ProvenanceRecord r;
    r.path = path;
    r.version = v;
    r.ts = 10;
    r.tool = "write";
    return provenance::record_line(r);
  };
  append_text(history, version("a/b.txt", 1) + version("/etc/passwd", 1) + version("./x.txt", 1) +
                           version("a/../b", 1) + version("a/./c.txt", 1) + "\n" +
                           version("a/b.txt", 2));
  ASSERT_TRUE(sync_index(*db, base.path()));
  EXPECT_EQ(one_value(*db,
                      "SELECT group_concat(path || ':' || version, ',') FROM "
                      "(SELECT * FROM artifact_versions ORDER BY path, version)"),
            "a/./c.txt:1,a/b.txt:1,a/b.txt:2");
  EXPECT_EQ(one_value(*db, "SELECT DISTINCT workspace FROM artifact_versions"),
            base.path().string());
  EXPECT_EQ(get_wm(*db, "wm:" + history.string()),
            static_cast<std::int64_t>(fs::file_size(history)));
}

// Runs go in many to a statement: a repeated id, whether stored by an earlier sync, earlier
// in the same statement or in another one, keeps its first line and counts once, and the
// kept counts stay what counting the stored runs gives.
TEST(RunsIndex, RepeatedIdsAmongManyRunsCountOnce) {
  TempDir base;
  const fs::path runs = base.path() / ".tepwork" / "runs.jsonl";
  append_text(runs, run_line("early", 1, "failed"));
  auto db = open_index(base.path());
  ASSERT_TRUE(db);
  ASSERT_TRUE(sync_index(*db, base.path()));
  // 300 runs and, among them, five lines of ids seen before and one that is no run.
  std::string text;
  for (int i = 0; i < 300; ++i) {
    const std::string extra = i % 7 == 0 ? "" : ",\"sessionId\":\"s" + std::to_string(i % 4) + "\"";
    text += run_line("r" + std::to_string(i), 10 + i, i % 5 == 0 ? "failed" : "ok", extra);
    if (i == 3 || i == 40 || i == 299) text += run_line("early", 2, "ok");
    if (i == 5) text += run_line("r2", 3, "copy");     // a few lines after the first
    if (i == 100) text += run_line("r10", 3, "copy");  // many lines after the first
    if (i == 200) text += "{\"runId\":\"broken\"}\n";
  }
  append_text(runs, text);
  ASSERT_TRUE(sync_index(*db, base.path()));
  EXPECT_EQ(one_value(*db, "SELECT COUNT(*) FROM runs"), "301");
  EXPECT_EQ(one_value(*db, "SELECT COUNT(*) FROM runs WHERE status = 'copy'"), "0");
  EXPECT_EQ(one_value(*db, "SELECT status || ' ' || rowid FROM runs WHERE run_id = 'early'"),
            "failed 1");
  EXPECT_EQ(one_value(*db, "SELECT MAX(rowid) FROM runs"), "301") << "row ids stay dense";
  const std::string totals =
      "SELECT group_concat(status || '/' || surface || '=' || n, ',') FROM "
      "(SELECT * FROM run_totals ORDER BY status, surface)";
  const std::string cells =
      "SELECT group_concat(session_null || session_key || '/' || status || '=' || n, ',') FROM "
      "(SELECT * FROM run_cells ORDER BY session_null, session_key, status, surface)";
  const std::string totals_now = one_value(*db, totals), cells_now = one_value(*db, cells);
  ASSERT_TRUE(
      db->exec("DELETE FROM run_totals; DELETE FROM run_cells;"
               "INSERT INTO run_totals SELECT status, surface, COUNT(*) FROM runs"
               " GROUP BY status, surface;"
               "INSERT INTO run_cells SELECT session_id IS NULL, COALESCE(session_id, ''),"
               " status, surface, COUNT(*) FROM runs"
               " GROUP BY session_id IS NULL, COALESCE(session_id, ''), status, surface"));
  EXPECT_EQ(totals_now, one_value(*db, totals));
  EXPECT_EQ(cells_now, one_value(*db, cells));
}

TEST(RunsIndex, AShrunkOrVanishedSourceEmptiesAndRefillsTheIndex) {
  TempDir base;
  const fs::path a = base.path() / "a" / ".tepwork" / "runs.jsonl";
  const fs::path b = base.path() / "b" / ".tepwork" / "runs.jsonl";
  append_text(a, run_line("a1", 1) + run_line("a2", 2));
  append_text(b, run_line("b1", 3));
  auto db = open_index(base.path());
  ASSERT_TRUE(sync_index(*db, base.path()));
  EXPECT_EQ(indexed_ids(*db).size(), 3u);
  // Truncated: rewritten shorter with other content.
  write_file(a, run_line("a3", 4));
  ASSERT_TRUE(sync_index(*db, base.path()));
  EXPECT_EQ(indexed_ids(*db), (std::set<std::string>{"a3", "b1"}));
  // A whole workspace folder removed: its watermark is stale.
  fs::remove_all(base.path() / "b");
  ASSERT_TRUE(sync_index(*db, base.path()));
  EXPECT_EQ(indexed_ids(*db), std::set<std::string>{"a3"});
}

TEST(RunsIndex, SourceFolders) {
  TempDir base, outside;
  for (const char* dir : {"w1", ".hidden", "projects/p1", "projects/.hp", "sessions/s1"}) {
    fs::create_directories(base.path() / dir);
  }
  fs::create_symlink(outside.path(), base.path() / "linked");
  write_file(base.path() / "file.txt", "");
  Links links;
  links.project_workspace_dirs = [&](const fs::path&) {
    return std::vector<fs::path>{outside.path(), base.path() / "w1"};
  };
  std::vector<fs::path> expected{base.path(),
                                 base.path() / "projects" / ".hp",
                                 base.path() / "projects" / "p1",
                                 base.path() / "sessions" / "s1",
                                 base.path() / "w1",
                                 outside.path()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(source_dirs(base.path(), links), expected);
}

// About 70 MB: five chunks, enough for the checkpoints to run beside the ingest. Afterwards
// the ingest connection makes its own checkpoints again and the log, once it starts over,
// is cut back instead of keeping the size it grew to.
TEST(RunsIndex, AFileOfManyChunksEndsWithTheSameRowsAndWatermark) {
  TempDir base;
  const fs::path runs = base.path() / ".tepwork" / "runs.jsonl";
  std::string text;
  const std::string pad(1000, 'p');
  const int count = 70'000;
  for (int i = 0; i < count; ++i) {
    text += run_line("r" + std::to_string(i), i, "ok", ",\"pad\":\"" + pad + "\"");
  }
  append_text(runs, text);
  auto db = open_index(base.path());
  ASSERT_TRUE(sync_index(*db, base.path()));
  EXPECT_EQ(one_value(*db, "SELECT COUNT(*) FROM runs"), std::to_string(count));
  EXPECT_EQ(get_wm(*db, "wm:" + runs.string()), static_cast<std::int64_t>(text.size()));
  EXPECT_EQ(one_value(*db, "PRAGMA wal_autocheckpoint"), "16384");
  EXPECT_EQ(one_value(*db, "PRAGMA journal_size_limit"), "67108864");
  for (int i = 0; i < 2; ++i) {
    append_text(runs, run_line("late" + std::to_string(i), count + i));
    ASSERT_TRUE(sync_index(*db, base.path()));
  }
  EXPECT_EQ(one_value(*db, "SELECT COUNT(*) FROM runs"), std::to_string(count + 2));
  EXPECT_LE(fs::file_size(base.path() / ".tepwork" / "runs.db-wal"), 64u * 1024 * 1024);
  EXPECT_EQ(sqlite_cli(base.path() / ".tepwork" / "runs.db", "PRAGMA integrity_check"), "ok\n");
}

// With chunks of 256 bytes: a line that fills a chunk exactly is indexed, a longer one is
// skipped with its bytes counted, and a long line still being written moves the watermark
// to the end of the file, so no later sync reads it again; its rest is skipped once it
// is complete.
TEST(RunsIndex, ALineLongerThanAChunkIsSkippedAndNeverReadAgain) {
  TempDir base;
  const fs::path runs = base.path() / ".tepwork" / "runs.jsonl";
  const std::size_t chunk = 256;
  const std::string fits_base = run_line("fits", 2, "ok", ",\"pad\":\"\"");
  const std::string fits =
      run_line("fits", 2, "ok", ",\"pad\":\"" + std::string(chunk - fits_base.size(), 'f') + "\"");
  ASSERT_EQ(fits.size(), chunk);
  const std::string wm_key = "wm:" + runs.string();
  append_text(runs, run_line("a", 1));
  append_text(runs, fits);
  append_text(runs, run_line("long", 3, "ok", ",\"pad\":\"" + std::string(3 * chunk, 'l') + "\""));
  append_text(runs, run_line("b", 4));
  append_text(runs, "{\"runId\":\"tail\",\"ts\":5,\"pad\":\"" + std::string(2 * chunk, 't'));
  auto db = open_index(base.path());
  ASSERT_TRUE(db);
  ASSERT_TRUE(sync_index(*db, base.path(), {}, chunk));
  EXPECT_EQ(indexed_ids(*db), (std::set<std::string>{"a", "fits", "b"}));
  EXPECT_EQ(get_wm(*db, wm_key), static_cast<std::int64_t>(fs::file_size(runs)))
      << "the unfinished long line is skipped to the end of the file";

  // The long line ends (its rest would read as a record on its own) and a record follows.
  append_text(runs, "\",\"runId\":\"x\"}\n" + run_line("rest", 6) + run_line("c", 7));
  ASSERT_TRUE(sync_index(*db, base.path(), {}, chunk));
  EXPECT_EQ(indexed_ids(*db), (std::set<std::string>{"a", "fits", "b", "rest", "c"}));
  EXPECT_EQ(get_wm(*db, wm_key), static_cast<std::int64_t>(fs::file_size(runs)));
  ASSERT_TRUE(sync_index(*db, base.path(), {}, chunk)) << "a sync with nothing new";
  EXPECT_EQ(one_value(*db, "SELECT COUNT(*) FROM runs"), "5");
}

// The next chunk is read while one goes in. What the index keeps must not depend on it:
// when another sync moved the watermark between two chunks, the ingest goes on from where
// the watermark stands, and a chunk that fails leaves the index as the chunks before it
// left it, until the next sync ingests the rest.
TEST(RunsIndex, AChunkReadAheadCountsOnlyWhereTheWatermarkStands) {
  constexpr int kRuns = 1200;  // about 20 chunks
  constexpr std::size_t kChunk = 4096;
  std::string text;
  std::vector<std::int64_t> ends;  // the end offset of each line
  for (int i = 0; i < kRuns; ++i) {
    text += run_line("r" + std::to_string(i), i, i % 3 == 0 ? "failed" : "ok");
    ends.push_back(static_cast<std::int64_t>(text.size()));
  }
  // The runs whose lines lie entirely before `offset`.
  const auto runs_before = [&](std::int64_t offset) {
    return static_cast<int>(std::upper_bound(ends.begin(), ends.end(), offset) - ends.begin());
  };
  const auto ids = [](int from, int to) {
    std::set<std::string> out;
    for (int i = from; i < to; ++i) out.insert("r" + std::to_string(i));
    return out;
  };
  const auto counted = [](sqlite::Database& db) {
    return one_value(db, "SELECT SUM(n) FROM run_totals") + " " +
           one_value(db, "SELECT SUM(n) FROM run_cells");
  };

  {
    SCOPED_TRACE("another sync moved the watermark after the second chunk");
    TempDir base;
    const fs::path runs = base.path() / ".tepwork" / "runs.jsonl";
    append_text(runs, text);
    const std::string key = "wm:" + runs.string();
    auto db = open_index(base.path());
    ASSERT_TRUE(db);
    // The line that ends the tenth chunk's bytes: the watermark jumps past everything the
    // third chunk up to the ninth would hold, as if another sync had ingested them.
    const std::int64_t jump = ends[static_cast<std::size_t>(runs_before(10 * kChunk)) - 1];
    struct Hook {
      fs::path file;
      std::string key;
      std::int64_t to = 0;
      int commits = 0;
      std::int64_t from = 0;
    } hook{base.path() / ".tepwork" / "runs.db", key, jump};
    sqlite3_wal_hook(
        db->handle(),
        [](void* arg, sqlite3*, const char*, int) {
          auto* h = static_cast<Hook*>(arg);
          if (++h->commits == 2) {
            auto other = sqlite::Database::open(h->file, sqlite::OpenMode::ReadWrite);
            EXPECT_TRUE(other);
            if (other) {
              h->from = get_wm(*other, h->key);
              EXPECT_TRUE(other->exec("UPDATE meta SET value = " + std::to_string(h->to) +
                                      " WHERE key = '" + h->key + "'"));
            }
          }
          return SQLITE_OK;
        },
        &hook);
    ASSERT_TRUE(sync_index(*db, base.path(), {}, kChunk, 0));
    sqlite3_wal_hook(db->handle(), nullptr, nullptr);
    ASSERT_GT(hook.from, 0);
    ASSERT_LT(hook.from, jump);
    std::set<std::string> expected = ids(0, runs_before(hook.from));
    expected.merge(ids(runs_before(jump), kRuns));
    EXPECT_EQ(indexed_ids(*db), expected);
    EXPECT_EQ(get_wm(*db, key), static_cast<std::int64_t>(text.size()));
    const std::string n = std::to_string(expected.size());
    EXPECT_EQ(counted(*db), n + " " + n);
  }
  {
    SCOPED_TRACE("a chunk fails half way");
    TempDir base;
    const fs::path runs = base.path() / ".tepwork" / "runs.jsonl";
    append_text(runs, text);
    const std::string key = "wm:" + runs.string();
    auto db = open_index(base.path());
    ASSERT_TRUE(db);
    const int stop = runs_before(5 * kChunk) + 3;  // inside the sixth chunk
    ASSERT_TRUE(db->exec("CREATE TEMP TRIGGER stop BEFORE INSERT ON runs WHEN NEW.run_id = 'r" +
                         std::to_string(stop) +
                         "' BEGIN SELECT RAISE(ABORT, 'stopped here'); END"));
    auto failed = sync_index(*db, base.path(), {}, kChunk, 0);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "stopped here");
    const std::int64_t wm = get_wm(*db, key);
    const int kept = runs_before(wm);
    EXPECT_GT(kept, 0);
    EXPECT_LE(kept, stop);
    EXPECT_EQ(wm, ends[static_cast<std::size_t>(kept) - 1]) << "the watermark ends a line";
    EXPECT_EQ(indexed_ids(*db), ids(0, kept));
    EXPECT_EQ(counted(*db), std::to_string(kept) + " " + std::to_string(kept));
    ASSERT_TRUE(db->exec("DROP TRIGGER stop"));
    ASSERT_TRUE(sync_index(*db, base.path(), {}, kChunk, 0));
    EXPECT_EQ(indexed_ids(*db), ids(0, kRuns));
    EXPECT_EQ(get_wm(*db, key), static_cast<std::int64_t>(text.size()));
    EXPECT_EQ(counted(*db), std::to_string(kRuns) + " " + std::to_string(kRuns));
    EXPECT_EQ(one_value(*db, "SELECT COUNT(*) FROM runs WHERE status = 'failed'"),
              std::to_string((kRuns + 2) / 3));
  }
}

// The index is derived data: random bytes in runs.db, or a link there or at its journal,
// are set aside (the link itself, never what it names) and the index is built anew.
TEST(RunsIndex, ADamagedOrLinkedDatabaseIsSetAsideAndBuiltAgain) {
  TempDir base;
  const fs::path folder = base.path() / ".tepwork";
  append_text(folder / "runs.jsonl", run_line("a", 1));
  std::string noise(8192, '\0');
  std::mt19937 random(7);
  for (char& c : noise) c = static_cast<char>(random());
  write_file(folder / "runs.db", noise);
  {
    auto db = open_index(base.path());
    ASSERT_TRUE(db) << db.error().message();
    ASSERT_TRUE(sync_index(*db, base.path()));
    EXPECT_EQ(indexed_ids(*db), std::set<std::string>{"a"});
  }
  EXPECT_EQ(tep_core::testing::read_file(folder / "runs.db.damaged"), noise);
  EXPECT_EQ(sqlite_cli(folder / "runs.db", "PRAGMA integrity_check;"), "ok\n");

  for (const char* name : {"runs.db", "runs.db-wal"}) {
    SCOPED_TRACE(name);
    TempDir other;
    const fs::path tepwork = other.path() / ".tepwork";
    append_text(tepwork / "runs.jsonl", run_line("b", 2));
    write_file(other.path() / "elsewhere.txt", "keep");
    fs::create_symlink(other.path() / "elsewhere.txt", tepwork / name);
    {
      auto db = open_index(other.path());
      ASSERT_TRUE(db) << db.error().message();
      ASSERT_TRUE(sync_index(*db, other.path()));
      EXPECT_EQ(indexed_ids(*db), std::set<std::string>{"b"});
    }
    EXPECT_EQ(tep_core::testing::read_file(other.path() / "elsewhere.txt"), "keep");
    EXPECT_TRUE(
        fs::is_symlink(tepwork / (std::string("runs.db.damaged") + std::string(name).substr(7))));
    EXPECT_FALSE(fs::is_symlink(tepwork / name));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(tepwork / "runs.db")));
  }
}

// Damage deep in the file shows only when a query reads it: the query sets the index
// aside, builds it anew and answers.
TEST(RunsIndex, AQueryThatMeetsADamagedPageRebuildsTheIndexAndAnswers) {
  testing::IndexEnv fixture;
  const fs::path base = fixture.base();
  const fs::path folder = base / ".tepwork";
  std::string text;
  for (int i = 0; i < 3000; ++i)
    text +=
        run_line("r" + std::to_string(i), i, "ok", ",\"pad\":\"" + std::string(200, 'p') + "\"");
  append_text(folder / "runs.jsonl", text);
  ASSERT_TRUE(query_runs_cmd(fixture.env, RunQuery{}));
  ASSERT_EQ(sqlite_cli(folder / "runs.db", "PRAGMA wal_checkpoint(TRUNCATE);"), "0|0|0\n");
  const auto size = fs::file_size(folder / "runs.db");
  {
    std::fstream file(folder / "runs.db", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(size / 4));
    const std::string garbage(size / 2, '\xff');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  ASSERT_NE(sqlite_cli(folder / "runs.db", "PRAGMA integrity_check;"), "ok\n");
  auto page = query_runs_cmd(fixture.env, RunQuery{});
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->total, 3000u);
  EXPECT_TRUE(fs::exists(folder / "runs.db.damaged"));
  EXPECT_EQ(sqlite_cli(folder / "runs.db", "PRAGMA integrity_check;"), "ok\n");
}

TEST(RunsIndex, RebuildEmptiesAndRefillsAndCreatesNothingWithoutAnIndex) {
  TempDir base;
  ASSERT_TRUE(rebuild_library_index(base.path()));
  EXPECT_FALSE(fs::exists(base.path() / ".tepwork" / "runs.db"));
  append_text(base.path() / ".tepwork" / "runs.jsonl", run_line("a", 1));
  {
    auto db = open_index(base.path());
    ASSERT_TRUE(sync_index(*db, base.path()));
    // A row that no source file holds any more (as after a relocation).
    ASSERT_TRUE(db->exec("INSERT INTO runs(run_id,ts,json) VALUES('stale',1,'{}')"));
  }
  ASSERT_TRUE(rebuild_library_index(base.path()));
  auto db = open_index(base.path());
  EXPECT_EQ(indexed_ids(*db), std::set<std::string>{"a"});
}

// Runs appended by a child that is killed at random moments, and a line cut by hand: after
// each restart every complete record is listed and indexed, the fragment is not, and the
// record appended after the fragment is.
TEST(RunsIndexCrash, AppendsKilledAtRandomMomentsLoseNoCompleteRecord) {
  TempDir base;
  const fs::path runs = base.path() / ".tepwork" / "runs.jsonl";
  std::mt19937 random(12345);
  long next = 0;
  for (int round = 0; round < 5; ++round) {
    process::Command command(RUNS_APPEND_DRIVER);
    command.arg(base.path().string()).arg(std::to_string(next));
    auto child = process::spawn(command);
    ASSERT_TRUE(child) << child.error().message();
    // Wait (bounded) until the child has appended something, then a random moment more.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto start_size = fs::exists(runs) ? fs::file_size(runs) : 0;
    while ((fs::exists(runs) ? fs::file_size(runs) : 0) == start_size) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << "the append driver wrote nothing within 30 s";
      std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20'000));
    ASSERT_TRUE(child->signal_group(SIGKILL));
    ASSERT_TRUE(child->wait());
    auto listed = read_runs(base.path());
    next = static_cast<long>(listed.size()) + 1'000'000L * (round + 1);
  }
  // A line cut by hand, as a full disk would leave it.
  append_text(runs, "{\"runId\":\"run_cut\",\"ts\":1,\"comm");
  RunRecord after{.run_id = "run_after", .ts = 7, .command = "c", .status = "ok"};
  ASSERT_TRUE(append_run(base.path(), after));

  // Every line that ends with a line feed and is not the cut one is a record.
  std::string text = tep_core::testing::read_file(runs);
  std::set<std::string> complete;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    auto record = read_run_record(std::string_view(text).substr(start, end - start));
    if (record) complete.insert(record->run_id);
    start = end + 1;
  }
  std::set<std::string> listed;
  for (const auto& r : read_runs(base.path())) listed.insert(r.run_id);
  EXPECT_EQ(listed, complete);
  EXPECT_TRUE(listed.contains("run_after"));
  EXPECT_FALSE(listed.contains("run_cut"));
  auto db = open_index(base.path());
  ASSERT_TRUE(sync_index(*db, base.path()));
  EXPECT_EQ(indexed_ids(*db), complete);
}

// A large ingest (its checkpoints and signatures beside it) killed at random moments: each
// time the database is sound and holds exactly the runs before its watermark, which ends
// a line, with their kept counts, and the next sync goes on from there to the end.
TEST(RunsIndexCrash, AnIngestKilledAtRandomMomentsLeavesAWholeIndex) {
  TempDir base;
  const fs::path runs = base.path() / ".tepwork" / "runs.jsonl";
  const fs::path file = base.path() / ".tepwork" / "runs.db";
  std::string text;
  const std::string pad(1000, 'p');
  const int count = 70'000;  // about 70 MB, past the size that moves work beside the ingest
  for (int i = 0; i < count; ++i) {
    text +=
        run_line("r" + std::to_string(i), i, i % 10 ? "ok" : "failed", ",\"pad\":\"" + pad + "\"");
  }
  append_text(runs, text);
  const std::string key = "wm:" + runs.string();
  std::mt19937 random(4242);
  std::int64_t last_wm = 0;
  int midway = 0;  // rounds killed with part of the file ingested
  for (int round = 0; round < 4; ++round) {
    process::Command command(RUNS_SYNC_DRIVER);
    command.arg(base.path().string()).arg(std::to_string(1 << 20));
    auto child = process::spawn(command);
    ASSERT_TRUE(child) << child.error().message();
    // The kill falls at a random moment after the ingest has got further than the last
    // round's kill left it (or the first chunk is in), whatever the machine's speed.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (bool moved = false; !moved;) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit)
          << "the ingest made no progress within 60 s in round " << round;
      auto running = child->try_wait();
      ASSERT_TRUE(running) << running.error().message();
      if (running->has_value()) break;  // it finished: nothing left to kill
      if (fs::exists(file)) {
        if (auto peek = sqlite::Database::open(file, sqlite::OpenMode::ReadOnly)) {
          moved = get_wm(*peek, key) > last_wm;
        }
      }
      if (!moved) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
    (void)child->signal_group(SIGKILL);
    ASSERT_TRUE(child->wait());

    EXPECT_EQ(sqlite_cli(file, "PRAGMA integrity_check"), "ok\n") << "round " << round;
    auto db = open_index(base.path());
    ASSERT_TRUE(db) << db.error().message();
    const std::int64_t wm = get_wm(*db, key);
    ASSERT_LE(wm, static_cast<std::int64_t>(text.size()));
    EXPECT_GE(wm, last_wm) << "round " << round;
    if (wm > 0) {
      EXPECT_EQ(text[static_cast<std::size_t>(wm - 1)], '\n') << "round " << round;
    }
    const auto before = std::count(text.begin(), text.begin() + wm, '\n');
    EXPECT_EQ(one_value(*db, "SELECT COUNT(*) FROM runs"), std::to_string(before));
    EXPECT_EQ(one_value(*db, "SELECT COUNT(*) FROM runs WHERE run_id = 'r' || (rowid - 1)"),
              std::to_string(before))
        << "the runs are not those of the first lines";
    EXPECT_EQ(one_value(*db, "SELECT COALESCE(SUM(n), 0) FROM run_totals"), std::to_string(before));
    EXPECT_EQ(one_value(*db, "SELECT COALESCE(SUM(n), 0) FROM run_totals WHERE status='failed'"),
              one_value(*db, "SELECT COUNT(*) FROM runs WHERE status='failed'"));
    if (wm > 0 && wm < static_cast<std::int64_t>(text.size())) ++midway;
    last_wm = wm;
  }
  EXPECT_GT(midway, 0);
  auto db = open_index(base.path());
  ASSERT_TRUE(sync_index(*db, base.path()));
  EXPECT_EQ(get_wm(*db, key), static_cast<std::int64_t>(text.size()));
  EXPECT_EQ(one_value(*db, "SELECT COUNT(*) FROM runs"), std::to_string(count));
  EXPECT_EQ(one_value(*db, "SELECT SUM(n) FROM run_totals"), std::to_string(count));
  EXPECT_EQ(sqlite_cli(file, "PRAGMA integrity_check"), "ok\n");
}

// Eight threads query while a writer appends to two files and truncates one of them; once
// all is quiet the index holds exactly the valid lines and the database is sound.
TEST(RunsIndexStress, QueriesBesideAppendsAndATruncation) {
  testing::IndexEnv fixture;
  const fs::path base = fixture.base();
  const fs::path first = base / "w1" / ".tepwork" / "runs.jsonl";
  const fs::path second = base / "w2" / ".tepwork" / "runs.jsonl";
  fs::create_directories(first.parent_path());
  fs::create_directories(second.parent_path());
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&, t] {
      while (!done.load()) {
        RunQuery query;
        if (t % 2) query.status = "ok";
        auto page = query_runs_cmd(fixture.env, query);
        if (!page) {
          ++failures;
          ADD_FAILURE() << page.error().message();
          return;
        }
      }
    });
  }
  for (int i = 0; i < 400; ++i) {
    append_text(first, run_line("a" + std::to_string(i), i));
    append_text(second, run_line("b" + std::to_string(i), i, i % 3 ? "ok" : "failed"));
    if (i == 200) {
      // The first file starts over: shorter than any watermark taken of it.
      write_file(first, run_line("restart", 0));
      // A sync sees the file shorter than its watermark before it grows past it again; a
      // file rewritten and grown unseen is beyond what the index promises to notice.
      ASSERT_TRUE(query_runs_cmd(fixture.env, RunQuery{}));
    }
  }
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(failures.load(), 0);

  auto db = open_index(base);
  ASSERT_TRUE(db);
  ASSERT_TRUE(sync_index(*db, base));
  std::set<std::string> expected;
  for (const fs::path& file : {first, second}) {
    for (const auto& record : read_run_file(file)) expected.insert(record.run_id);
  }
  EXPECT_EQ(indexed_ids(*db), expected);
  EXPECT_EQ(sqlite_cli(base / ".tepwork" / "runs.db", "PRAGMA integrity_check;"), "ok\n");
}

}  // namespace
}  // namespace tep_core::runs

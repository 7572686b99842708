/*
 * Checks the index queries by writing run lines and version records into a temporary workspace and
 * comparing the answers with figures worked out from that data. The run tests append lines to the
 * run log, open and sync an index, then query it either through the JSON reader or with a filled
 * RunQuery. The artifact tests go through the command forms and an environment whose base holds
 * one known workspace. The last part counts matching runs with plain SQL and requires the totals
 * and facets of a page to be equal after new runs, lost count tables and a rebuild.
 */
#include "core/runs/queries.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/base/json.hpp"
#include "core/provenance/versions.hpp"
#include "core/runs/index.hpp"
#include "core/runs/testing/index_fixture.hpp"

namespace tep_core::runs {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::TempDir;
using tep_core::testing::write_file;
using testing::append_text;
using testing::run_line;
using testing::sqlite_cli;

// A text that does not parse and a query the reader refuses both come back as a failed result, so
// a caller sees a refusal in either case.
Result<RunQuery> query_of(std::string_view text) {
  auto node = TRY(strict::parse(text));
  return read_run_query(node);
}

// The expected numbers in the tests of this fixture are worked out from the 61 runs written in
// SetUp; changing a line there changes most of them.
class RunPages : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string text;
    // 60 runs: ts 1..60, every third "failed", every fifth without surface ("local").
    for (int i = 1; i <= 60; ++i) {
      // A run without a surface is counted under "local": the 12 multiples of 5 and the extra run
      // below make the 13 that the table expects.
      std::string extra = i % 5 ? ",\"surface\":\"ssh\"" : "";
      if (i == 7) extra += ",\"sessionId\":\"S7\"";
      text += run_line("r" + std::to_string(i), i, i % 3 ? "ok" : "failed", extra);
    }
    // The 61st run has the lowest time, so it sorts last, and no surface. It raises the "ok" runs
    // from 40 to 41, and the "%" and "_" in its command give the search cases something to match.
    text += "{\"runId\":\"odd_%_\",\"ts\":0,\"command\":\"grep 50%_x\",\"status\":\"ok\"}\n";
    append_text(base.path() / ".tepwork" / "runs.jsonl", text);
    // The log is complete before the index is opened, so one sync takes in all the runs.
    auto opened = open_index(base.path());
    ASSERT_TRUE(opened);
    db.emplace(std::move(*opened));
    ASSERT_TRUE(sync_index(*db, base.path()));
  }
  // A failed query is reported and answered with an empty page, because a function that returns a
  // value cannot use the ASSERT macros.
  RunPage page(std::string_view query) {
    auto parsed = query_of(query);
    EXPECT_TRUE(parsed) << parsed.error().message();
    auto answer = query_runs(*db, *parsed);
    EXPECT_TRUE(answer) << answer.error().message();
    return answer ? *answer : RunPage{};
  }
  TempDir base;
  std::optional<sqlite::Database> db;
};

TEST_F(RunPages, LimitsSearchAndCursorTable) {
  // The total counts the filter's matches without regard to cursor and limit, so it can exceed the
  // rows even when no page follows.
  struct Case {
    const char* query;
    std::size_t rows;
    std::uint32_t total;
    bool next;
  };
  // A limit of 0 is raised to 1, and 1000 still covers all 61 runs after the cap. The full cursor
  // at 30 and 30 leaves r1 to r29 and the run at time 0, which is 30 rows, while the total stays
  // 61. The lower time bound is inclusive: 55 to 60 is six runs. In the array form the second
  // value is the status and the ninth the limit.
  const Case cases[] = {
      {"{}", 50, 61, true},
      {R"({"limit":0})", 1, 61, true},
      {R"({"limit":1000})", 61, 61, false},
      {R"({"search":"   "})", 50, 61, true},
      {R"({"search":"50%_X"})", 1, 1, false},  // LIKE: case-insensitive, wildcards live
      {R"({"search":"r1_"})", 11, 11, false},  // "_" matches any character: r10..r19, "r1.py"
      {R"({"beforeTs":30})", 50, 61, true},    // one part of the cursor: ignored
      {R"({"beforeTs":30,"beforeRowid":30})", 30, 61, false},
      {R"({"status":"failed"})", 20, 20, false},
      {R"({"surface":"local"})", 13, 13, false},
      {R"({"sessionId":"S7"})", 1, 1, false},
      {R"({"sinceTs":55})", 6, 6, false},
      {R"([null,"ok",null,null,null,null,null,null,5])", 5, 41, true},
  };
  for (const auto& c : cases) {
    RunPage got = page(c.query);
    EXPECT_EQ(got.rows.size(), c.rows) << c.query;
    EXPECT_EQ(got.total, c.total) << c.query;
    EXPECT_EQ(got.next.has_value(), c.next) << c.query;
  }
  // Pages run from the newest run to the oldest, so r60 comes first.
  RunPage first = page("{}");
  EXPECT_EQ(first.rows.front().run_id, "r60");
  Json json = to_json(page(R"({"limit":1000})"));
  EXPECT_FALSE(json.contains("next")) << "absent, not null, on the last page";
  EXPECT_TRUE(to_json(first).contains("next"));
}

// The status facet is counted with the status filter left out, so it still offers "ok" while only
// failed runs are listed. The surface facet keeps the status filter, and its counts add up to the
// 20 failed runs.
TEST_F(RunPages, FacetsIgnoreTheirOwnFilter) {
  RunPage got = page(R"({"status":"failed"})");
  std::map<std::string, std::uint32_t> status, surface;
  for (const auto& f : got.status_facet) status[f.value] = f.count;
  for (const auto& f : got.surface_facet) surface[f.value] = f.count;
  EXPECT_EQ(status, (std::map<std::string, std::uint32_t>{{"ok", 41}, {"failed", 20}}));
  // Failed runs are multiples of 3; of those, the multiples of 15 have no surface.
  EXPECT_EQ(surface, (std::map<std::string, std::uint32_t>{{"ssh", 16}, {"local", 4}}));
}

// The numbers sit just past the limits: 4294967296 is one more than 32 unsigned bits hold, and
// 9223372036854775808 one more than a signed 64-bit integer holds. Text and fractions are not
// converted to integers, and an array of one value is refused because the array form has nine.
TEST(RunQueries, ReaderRefusals) {
  for (const char* bad : {R"({"limit":-1})", R"({"limit":4294967296})", R"({"limit":"5"})",
                          R"({"status":"a","status":"b"})", R"({"sinceTs":1.5})",
                          R"({"beforeTs":9223372036854775808})", R"([null])"}) {
    EXPECT_FALSE(query_of(bad)) << bad;
  }
  // The largest 32-bit limit passes the reader unchanged; bringing it down to a page size is left
  // to the query. A negative time is accepted too.
  auto ok = query_of(R"({"sinceTs":-5,"limit":4294967295,"other":1,"search":null})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->since_ts, -5);
  EXPECT_EQ(ok->limit, 4294967295u);
}

// With one time for all runs only the row id orders them, so a cursor on the time alone would skip
// or repeat runs.
TEST(RunQueries, EqualTimesPagedBySevenVisitEachRunOnce) {
  TempDir base;
  std::string text;
  for (int i = 0; i < 1000; ++i) text += run_line("same" + std::to_string(i), 42);
  append_text(base.path() / ".tepwork" / "runs.jsonl", text);
  auto db = open_index(base.path());
  ASSERT_TRUE(sync_index(*db, base.path()));
  std::set<std::string> seen;
  RunQuery query;
  query.limit = 7;
  int pages = 0;
  // The missing cursor ends the loop, not a short page. Both halves of the cursor are carried
  // over, since one alone is ignored and the first page would come back again.
  while (true) {
    auto got = query_runs(*db, query);
    ASSERT_TRUE(got);
    // Inserting an id that is already in the set reports false, which shows a run served on two
    // pages.
    for (const auto& r : got->rows) EXPECT_TRUE(seen.insert(r.run_id).second) << r.run_id;
    ++pages;
    if (!got->next) break;
    query.before_ts = got->next->ts;
    query.before_rowid = got->next->rowid;
  }
  EXPECT_EQ(seen.size(), 1000u);
  // 142 pages of 7 hold 994 runs and the last page holds the other 6.
  EXPECT_EQ(pages, 143);
}

// SQLite names a temporary B-tree in its plan when it has to sort the rows itself. Its absence
// shows that an index already delivers the order, so a page does not have to read and sort every
// match first.
TEST(RunQueries, PagesNeedNoSort) {
  TempDir base;
  append_text(base.path() / ".tepwork" / "runs.jsonl", run_line("a", 1));
  auto db = open_index(base.path());
  ASSERT_TRUE(sync_index(*db, base.path()));
  const fs::path file = base.path() / ".tepwork" / "runs.db";
  // The statements are written out here and not taken from query_runs, so a change to the order or
  // the cursor condition there has to be repeated here.
  const std::string order = " ORDER BY ts DESC, rowid DESC LIMIT 51;";
  for (const std::string where : {"", " WHERE (ts <= 5 AND (ts < 5 OR rowid < 3))",
                                  " WHERE status = 'ok'", " WHERE session_id = 's'",
                                  " WHERE status = 'ok' AND (ts <= 5 AND (ts < 5 OR rowid < 3))"}) {
    std::string plan =
        sqlite_cli(file, "EXPLAIN QUERY PLAN SELECT rowid, ts, json FROM runs" + where + order);
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << where << "\n" << plan;
  }
}

// An Env whose base workspace holds a workspace with a version history.
class Artifacts : public ::testing::Test {
 protected:
  void SetUp() override {
    base = fixture.base();
    ws = base / "projects" / "p1";
    fs::create_directories(ws);
    // The file on disk and the recorded content change together, so after the loop the file equals
    // version 3 and differs from version 1.
    for (int v = 1; v <= 3; ++v) {
      write_file(ws / "data" / "Result.CSV", "v" + std::to_string(v));
      provenance::RecordInput input;
      input.path = "data/Result.CSV";
      // Only the newest version carries the tool "run", which lets a test tell that a row
      // describes the latest version and not an earlier one.
      input.tool = v == 3 ? "run" : "write";
      input.content = "v" + std::to_string(v);
      ASSERT_TRUE(provenance::append_record(ws, input));
    }
    // This name holds both LIKE wildcards, for the searches that must take them literally.
    write_file(ws / "100%_done.txt", "x");
    provenance::RecordInput other;
    other.path = "100%_done.txt";
    other.tool = "write";
    ASSERT_TRUE(provenance::append_record(ws, other));
  }
  testing::IndexEnv fixture;
  fs::path base, ws;
};

// Four records are stored but the total is 2, because the page has one row per file, its latest
// version.
TEST_F(Artifacts, LatestVersionsScopesAndBaseRel) {
  auto all = query_artifacts_cmd(fixture.env, ArtifactQuery{});
  ASSERT_TRUE(all) << all.error().message();
  ASSERT_EQ(all->total, 2u);
  for (const auto& row : all->rows) {
    EXPECT_EQ(row.workspace, ws.string());
    EXPECT_EQ(row.base_rel, "projects/p1/" + row.path);
    if (row.path == "data/Result.CSV") {
      EXPECT_EQ(row.version, 3u);
      EXPECT_EQ(row.tool, "run");
    }
  }
  // The variant holds the expected total when the query is answered and the error sentence when it
  // is refused.
  struct Case {
    ArtifactQuery query;
    std::variant<std::uint32_t, std::string> answer;  // total, or the refusal
  };
  // Here the wildcards are plain characters: "%_" finds one file, where live wildcards would find
  // both. An unknown workspace is an empty answer, while a bad scope is an error. A scope wins
  // over a workspace given with it. A trailing slash and a "." in the middle are accepted, but a
  // leading "./", a "..", an absolute path and an empty scope are not.
  const Case cases[] = {
      {{.search = "result.csv"}, 1u},
      {{.search = "   "}, 2u},
      {{.search = "%_"}, 1u},
      {{.search = "x%y"}, 0u},
      {{.workspace = "/elsewhere"}, 0u},
      {{.workspace = "/elsewhere", .scope = "projects/p1/"}, 2u},
      {{.scope = "projects/./p1"}, 2u},
      {{.scope = ""}, std::string("invalid artifact scope")},
      {{.scope = "."}, std::string("invalid artifact scope")},
      {{.scope = "/etc"}, std::string("invalid artifact scope")},
      {{.scope = "./projects"}, std::string("invalid artifact scope")},
      {{.scope = "projects/../x"}, std::string("invalid artifact scope")},
      {{.scope = "projects/none"}, std::string("workspace unavailable")},
      {{.scope = "projects"}, std::string("workspace is not registered")},
  };
  for (const auto& c : cases) {
    auto got = query_artifacts_cmd(fixture.env, c.query);
    if (const auto* total = std::get_if<std::uint32_t>(&c.answer)) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->total, *total) << c.query.search.value_or("") << c.query.scope.value_or("");
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), std::get<std::string>(c.answer));
    }
  }
  // An offset past the end gives no rows but still the full total.
  auto page = query_artifacts_cmd(fixture.env, ArtifactQuery{.limit = 0, .offset = 5});
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->rows.empty());
  EXPECT_EQ(page->total, 2u);
}

// The history runs from the oldest version to the newest and the version list the other way round,
// so front and back mean different versions in the two.
TEST_F(Artifacts, VersionsHistoryAndTheStoredCopyPath) {
  const std::string w = ws.string();
  auto history = artifact_history_cmd(fixture.env, w, "data/Result.CSV");
  ASSERT_TRUE(history) << history.error().message();
  ASSERT_EQ(history->size(), 3u);
  EXPECT_EQ((*history)[0].version, 1u);
  auto versions = artifact_versions_cmd(fixture.env, w, "data/Result.CSV");
  ASSERT_TRUE(versions);
  ASSERT_EQ(versions->size(), 3u);
  EXPECT_EQ((*versions)[0].version, 3u);
  EXPECT_TRUE((*versions)[0].snapshot);
  auto path = artifact_snapshot_path_cmd(fixture.env, w, "data/Result.CSV", 2);
  ASSERT_TRUE(path) << path.error().message();
  // The version number goes before the extension, and the path is given from the base folder, not
  // from the workspace.
  EXPECT_EQ(*path, "projects/p1/.tepwork/versions/data/Result.v2.CSV");
  EXPECT_FALSE(fs::path(*path).is_absolute());
  // The comparison is between the file as it is now, "v3", and the saved copy of the given
  // version.
  EXPECT_EQ(artifact_compare_cmd(fixture.env, w, "data/Result.CSV", 3), true);
  EXPECT_EQ(artifact_compare_cmd(fixture.env, w, "data/Result.CSV", 1), false);
  // The version list looks for the stored copy on disk, while the history returns the record as it
  // was written. Version 1 is the last entry of the list.
  fs::remove(ws / ".tepwork" / "versions" / "data" / "Result.v1.CSV");
  versions = artifact_versions_cmd(fixture.env, w, "data/Result.CSV");
  EXPECT_FALSE(versions->back().snapshot) << "a removed copy is null in the version list";
  EXPECT_TRUE(artifact_history_cmd(fixture.env, w, "data/Result.CSV")->front().snapshot);

  // The root folder exists, so this refusal comes from it not being a known workspace.
  auto refused = artifact_history_cmd(fixture.env, "/", "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "workspace is not registered");
  // The workspace is the valid one used above, so the refusal can only concern the id.
  auto lock = artifact_env_lockfile_cmd(fixture.env, w, "zz");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().message(), "invalid lockfile id");
}

TEST_F(Artifacts, ACraftedSnapshotPathIsNeverExamined) {
  // A line claiming a copy outside the version store, naming a file that exists.
  write_file(base / "secret.txt", "s");
  provenance::ProvenanceRecord crafted;
  crafted.path = "notes.txt";
  crafted.version = 1;
  crafted.ts = 1;
  crafted.tool = "write";
  // From projects/p1 two steps up lead to the base, where the file written above exists. A missing
  // snapshot in the answer therefore means the path was refused, not that the file was absent.
  crafted.snapshot = provenance::VersionSnapshot{"../../secret.txt", 1, "sha256:00"};
  write_file(ws / "notes.txt", "n");
  // The line is appended to the log directly, because append_record would make a snapshot entry of
  // its own.
  append_text(ws / ".tepwork" / "provenance.jsonl", provenance::record_line(crafted));
  auto versions = artifact_versions_cmd(fixture.env, ws.string(), "notes.txt");
  ASSERT_TRUE(versions) << versions.error().message();
  ASSERT_EQ(versions->size(), 1u);
  EXPECT_FALSE((*versions)[0].snapshot);
  EXPECT_FALSE(artifact_snapshot_path_cmd(fixture.env, ws.string(), "notes.txt", 1));
}

}  // namespace
}  // namespace tep_core::runs

namespace tep_core::runs {
namespace {

// A page's total and facets by counting every matching run: what the kept counts and the
// counts reused across pages must always equal.
struct Counts {
  std::uint32_t total = 0;
  // Maps make the comparison independent of the order in which a page lists its facets.
  std::map<std::string, std::uint32_t> status, surface;
  bool operator==(const Counts&) const = default;
};

// The conditions come from the same where_clause the header offers, so this checks the counting
// and not the meaning of the filters. The cursor is left out, as a total covers all pages.
Counts counted_by_hand(sqlite::Database& db, const RunQuery& query) {
  auto count = [&](WithStatus status, WithSurface surface, const std::string& column) {
    WhereClause where = where_clause(query, status, surface, WithCursor::No);
    // The column "''" stands for no grouping: an aggregate without GROUP BY returns one row even
    // when nothing matches.
    auto stmt = db.prepare("SELECT " + column + ", COUNT(*) FROM runs" + where.text +
                           (column == "''" ? "" : " GROUP BY " + column));
    // SQLite numbers bound parameters from 1, but result columns from 0.
    int index = 1;
    for (const auto& value : where.values) {
      if (const auto* text = std::get_if<std::string>(&value)) {
        (void)stmt->bind_text(index++, *text);
      } else {
        (void)stmt->bind_int64(index++, std::get<std::int64_t>(value));
      }
    }
    std::map<std::string, std::uint32_t> out;
    while (stmt->step().value_or(false)) {
      // The zero row of an ungrouped count is dropped here, so an empty map means a total of 0.
      if (stmt->column_int64(1) > 0) out[stmt->column_text(0)] = stmt->column_int64(1);
    }
    return out;
  };
  Counts out;
  auto all = count(WithStatus::Yes, WithSurface::Yes, "''");
  out.total = all.empty() ? 0 : all.begin()->second;
  // Each facet leaves out the filter on its own column and keeps the other.
  out.status = count(WithStatus::No, WithSurface::Yes, "status");
  out.surface = count(WithStatus::Yes, WithSurface::No, "surface");
  return out;
}

Counts counts_of(const RunPage& page) {
  Counts out;
  out.total = page.total;
  for (const auto& f : page.status_facet) out.status[f.value] = f.count;
  for (const auto& f : page.surface_facet) out.surface[f.value] = f.count;
  return out;
}

// The filters cover each column alone, combinations, values without a match, and a cursor that
// must not change the counts.
void expect_counts_match(sqlite::Database& db, const std::string& when) {
  const char* queries[] = {
      "{}",
      R"({"status":"ok"})",
      R"({"status":"failed","surface":"ssh"})",
      R"({"surface":"local"})",
      R"({"sessionId":"S7"})",
      R"({"sessionId":"S7","status":"failed"})",
      R"({"sessionId":"nobody"})",
      R"({"status":"never"})",
      R"({"search":"r1"})",
      R"({"search":"r1","status":"ok"})",
      R"({"sinceTs":40,"surface":"ssh"})",
      R"({"runId":"r9"})",
      R"({"beforeTs":30,"beforeRowid":30,"status":"ok"})",
  };
  for (const char* text : queries) {
    auto query = query_of(text);
    ASSERT_TRUE(query) << text;
    // Twice: the second call of a filter may answer from counts kept by the first.
    for (int call = 0; call < 2; ++call) {
      auto page = query_runs(db, *query);
      ASSERT_TRUE(page) << text << ": " << page.error().message();
      EXPECT_EQ(counts_of(*page), counted_by_hand(db, *query)) << when << ", " << text;
    }
  }
}

TEST(RunCounts, KeptAndReusedCountsEqualCountingEveryRun) {
  TempDir base;
  const fs::path file = base.path() / ".tepwork" / "runs.jsonl";
  // Just enough runs for the counts the ingest keeps to be used.
  std::string text;
  // The loop includes its bound, so the index holds exactly 10,000 runs, the first size at which
  // the kept counts are used.
  for (int i = 1; i <= kCountEveryRunBelow; ++i) {
    std::string extra = i % 5 ? ",\"surface\":\"ssh\"" : "";
    if (i % 7 == 0) extra += ",\"sessionId\":\"S7\"";
    text += run_line("r" + std::to_string(i), i, i % 3 ? "ok" : "failed", extra);
  }
  append_text(file, text);
  std::optional<sqlite::Database> db;
  // The old connection is closed before the index is opened again. An ASSERT in here leaves only
  // the lambda, not the test.
  auto reopen = [&] {
    db.reset();
    auto opened = open_index(base.path());
    ASSERT_TRUE(opened) << opened.error().message();
    db.emplace(std::move(*opened));
  };
  reopen();
  ASSERT_TRUE(sync_index(*db, base.path()));
  expect_counts_match(*db, "after the first sync");

  // New runs, one of them a run already indexed, which must count once: the counts kept for
  // the earlier filters must not be reused now.
  append_text(file, run_line("r10", 10, "ok") +
                        run_line("r100000", 100000, "failed", ",\"sessionId\":\"S7\"") +
                        run_line("r100001", 100001, "ok", ",\"surface\":\"ssh\""));
  // The index now holds 10,002 runs, since the repeated r10 adds nothing.
  ASSERT_TRUE(sync_index(*db, base.path()));
  expect_counts_match(*db, "after new runs");

  // An index made before the counts were kept: they are counted once when it is opened.
  db.reset();
  // The tables are dropped through a separate SQLite process while the test holds no connection.
  // No sync follows the reopening, so opening alone has to restore the counts.
  sqlite_cli(base.path() / ".tepwork" / "runs.db", "DROP TABLE run_totals; DROP TABLE run_cells;");
  reopen();
  expect_counts_match(*db, "after the kept counts were lost");

  // A rebuilt index starts from nothing and counts again.
  db.reset();
  // The connection is closed before the rebuild and a new one is opened after it, so the counts
  // are read from the rebuilt index.
  ASSERT_TRUE(rebuild_library_index(base.path()));
  reopen();
  ASSERT_TRUE(sync_index(*db, base.path()));
  expect_counts_match(*db, "after a rebuild");
}

}  // namespace
}  // namespace tep_core::runs

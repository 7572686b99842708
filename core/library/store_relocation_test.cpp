// The engine database's schema check, its conversation list and the relocation of every
// stored folder: against the real engine where it is the peer, against SQL-built databases
// for the odd cases, and against the stand-in engine for failures.
#include "core/library/store_relocation.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "core/base/crypto.hpp"
#include "core/base/json.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/library/testing/engine_fixture.hpp"

namespace tep_core::library {
namespace {

namespace fs = std::filesystem;
using testing::EngineServer;

std::string slurp(const fs::path& path) { return tep_core::testing::read_file(path); }

// Each test's own folder.
struct TempDir : tep_core::testing::TempDir {
  TempDir() : tep_core::testing::TempDir("relocation") {}
};

// A database the real engine created and filled, copied once per test binary: the engine
// takes seconds to start, and the SQL-built cases only need its layout and some rows.
class RealDatabase {
 public:
  // The function-local static is built on the first call, so the engine starts at most once per
  // process. A failed build is not retried: its text stays in error(), and a test must find that
  // empty before it relies on the file.
  static const RealDatabase& get() {
    static RealDatabase instance;
    return instance;
  }
  const fs::path& data_root() const { return dir_.path(); }
  const std::string& error() const { return error_; }
  fs::path database() const { return testing::engine_database(dir_.path()); }

 private:
  // A constructor cannot return a Result, so failures become text in error_. Without a server
  // nothing else can run and it returns at once; after a failed create_session it goes on, so that
  // the server is still stopped.
  RealDatabase() {
    auto server = EngineServer::start(dir_.path());
    if (!server) {
      error_ = server.error().message();
      return;
    }
    fs::create_directories(dir_.path() / "seed");
    auto id = (*server)->create_session(dir_.path() / "seed");
    if (!id) error_ = id.error().message();
    (*server)->stop();
    // Copies of the file alone must hold everything the engine wrote.
    auto db = sqlite::Database::open(database(), sqlite::OpenMode::ReadWrite);
    // A TRUNCATE checkpoint writes the pages held in the write-ahead log into the main file and
    // empties the log. It runs after stop() because another open connection can keep it from
    // finishing. The text is appended so that an earlier session error is kept.
    if (!db || !db->exec("PRAGMA wal_checkpoint(TRUNCATE)")) error_ += " (checkpoint failed)";
  }
  // Shared by every test that calls get(), so tests open its database read-only or change a copy.
  TempDir dir_;
  std::string error_;
};

// Ties the stored constant to the engine in use: if that engine creates a table with other text,
// this test fails before the relocation tests can mislead.
TEST(EngineSchema, AFreshEngineDatabaseHasTheStoredFingerprint) {
  const auto& real = RealDatabase::get();
  ASSERT_EQ(real.error(), "");
  auto db = sqlite::Database::open(real.database(), sqlite::OpenMode::ReadOnly);
  ASSERT_TRUE(db) << db.error().message();
  auto fingerprint = schema_fingerprint(*db);
  ASSERT_TRUE(fingerprint) << fingerprint.error().message();
  EXPECT_EQ(*fingerprint, kSchemaFingerprint);
  EXPECT_TRUE(check_schema(*db));
}

TEST(EngineSchema, FingerprintFollowsTheDocumentedByteStream) {
  TempDir dir;
  auto db = sqlite::Database::open(dir.path() / "x.db", sqlite::OpenMode::Create);
  ASSERT_TRUE(db);
  // Table b is created before a, so creation order and name order differ and the expected stream
  // proves the sorting.
  ASSERT_TRUE(db->exec("CREATE TABLE b (x); CREATE TABLE a (y)"));
  // The NUL is added as a char because a string literal converted to std::string would end at an
  // embedded NUL.
  const std::string stream =
      std::string("a") + '\0' + "CREATE TABLE a (y)\n" + "b" + '\0' + "CREATE TABLE b (x)\n";
  EXPECT_EQ(schema_fingerprint(*db).value(), sha256_hex(stream));
  EXPECT_EQ(check_schema(*db).error().message(),
            "This conversation database needs a compatible Quamor migration; no data was moved");
}

TEST(EngineSchema, AnyChangedTableIsRefused) {
  const auto& real = RealDatabase::get();
  ASSERT_EQ(real.error(), "");
  // One change per way the fingerprint can differ: SQLite edits the stored CREATE text when a
  // column is added, a new table adds an entry, and a dropped one removes an entry.
  for (const char* change : {"ALTER TABLE session ADD COLUMN extra text",
                             "CREATE TABLE newer (id text)", "DROP TABLE todo"}) {
    // A new folder and copy for each pass, so every change is judged alone and not on top of the
    // one before.
    TempDir dir;
    fs::copy_file(real.database(), dir.path() / "copy.db");
    auto db = sqlite::Database::open(dir.path() / "copy.db", sqlite::OpenMode::ReadWrite);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(change)) << change;
    EXPECT_FALSE(check_schema(*db)) << change;
  }
}

TEST(EngineSessions, ListsTheEnginesConversationsInIdOrder) {
  TempDir dir;
  // A missing database is a success with an empty list, not an error.
  EXPECT_EQ(sessions(dir.path()).value(), Conversations{});  // no database yet

  auto server = EngineServer::start(dir.path());
  ASSERT_TRUE(server) << server.error().message();
  Conversations created;
  for (const char* name : {"one", "two", "three"}) {
    fs::create_directories(dir.path() / name);
    auto id = (*server)->create_session(dir.path() / name);
    ASSERT_TRUE(id) << id.error().message();
    created.emplace_back(*id, dir.path() / name);
  }
  // Pairs sort by id first, and the ids differ, so the folder never decides. Creation order need
  // not be id order, hence the sort before comparing.
  std::sort(created.begin(), created.end());
  EXPECT_EQ((*server)->list_sessions().value(), created);
  (*server)->stop();

  // With the server stopped, this reads the database itself and must agree with what the running
  // engine listed above.
  EXPECT_EQ(sessions(dir.path()).value(), created);
}

TEST(EngineSessions, RefusesAnUnknownLayout) {
  TempDir dir;
  const fs::path database = testing::engine_database(dir.path());
  fs::create_directories(database.parent_path());
  {
    auto db = sqlite::Database::open(database, sqlite::OpenMode::Create);
    // The table has the id and the folder that a listing needs, so a refusal can only come from
    // the layout check and not from a failing query.
    ASSERT_TRUE(db->exec("CREATE TABLE session (id text, directory text)"));
    ASSERT_TRUE(db->exec("INSERT INTO session VALUES ('ses_a', '/old/a')"));
  }
  EXPECT_EQ(sessions(dir.path()).error().message(),
            "This conversation database needs a compatible Quamor migration; no data was moved");
}

TEST(EngineProgram, PrefersTheResourceFolder) {
  TempDir dir;
  auto env = env::Env::create(dir.path() / "data", dir.path() / "res", std::nullopt, "test");
  // Whether an engine lies beside the test executable depends on the build, so both outcomes are
  // accepted and only the file name is checked.
  const auto without = engine_program(env);
  if (without) {
    EXPECT_EQ(without->filename(), "opencode");
  }  // the one beside the executable
  ASSERT_TRUE(testing::write_fake_engine(dir.path() / "res"));
  // The same env object gives a new answer once the file exists, so the program is looked up on
  // each call and not when the Env is created.
  EXPECT_EQ(engine_program(env), dir.path() / "res" / "opencode");
}

// --- Relocation with the stand-in engine on SQL-built copies of a real database ---

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that itself contains the
  // placeholder is not expanded again. The placeholder must not be empty, since an empty string
  // matches at every position.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

class FakeRelocation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RealDatabase::get().error(), "");
    fs::create_directories(old_root);
    ASSERT_TRUE(testing::write_fake_engine(resources, Json::object()));
  }

  // The real engine's database with the rows of `sql`, where {old} and {new} name the old
  // library and its new place.
  void prepare(const std::string& sql) {
    fs::create_directories(database().parent_path());
    // prepare() can run several times in one test. A log left from the previous database must not
    // stay beside the new copy, because SQLite could take it for that copy's own log.
    fs::remove(database().string() + "-wal");
    fs::remove(database().string() + "-shm");
    fs::copy_file(RealDatabase::get().database(), database(), fs::copy_options::overwrite_existing);
    auto db = sqlite::Database::open(database(), sqlite::OpenMode::ReadWrite);
    ASSERT_TRUE(db);
    auto done = db->exec(
        replace_all(replace_all(sql, "{old}", old_root.string()), "{new}", new_root.string()));
    ASSERT_TRUE(done) << done.error().message();
  }

  void fake_mode(const Json& mode) { ASSERT_TRUE(testing::write_fake_engine(resources, mode)); }

  Status relocate() { return relocate_store(env, {{old_root, new_root}}); }

  // Every row of a one-column query, NULL as "<null>".
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    // The checks here are EXPECT with an explicit return, because ASSERT macros need a function
    // that returns void.
    auto db = sqlite::Database::open(database(), sqlite::OpenMode::ReadOnly);
    EXPECT_TRUE(db);
    if (!db) return out;
    auto rows = db->prepare(sql);
    EXPECT_TRUE(rows) << rows.error().message();
    if (!rows) return out;
    // A failing step ends the loop just as the last row does, so it shows up as missing values in
    // the caller's comparison.
    while (rows->step().value_or(false)) {
      out.push_back(rows->column_is_null(0) ? "<null>" : rows->column_text(0));
    }
    return out;
  }

  std::optional<Json> served() {
    if (!fs::exists(resources / "fake-serve.json")) return std::nullopt;
    return json::parse(slurp(resources / "fake-serve.json")).value();
  }
  // The move requests in the order they arrived, one JSON document per line. Without the file the
  // first getline fails and the list is empty.
  std::vector<Json> moves() {
    std::vector<Json> out;
    std::ifstream in(resources / "fake-moves.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line).value());
    return out;
  }

  fs::path database() const { return testing::engine_database(data); }
  fs::path port_file() const { return data / "runtime" / "library-migration-port.json"; }

  // Members are initialised in the order of declaration, and the later ones use the earlier:
  // `new_root` needs `data`, and `env` needs `data` and `resources`. Keep this order.
  TempDir dir;
  fs::path data = dir.path() / "data";
  fs::path resources = dir.path() / "resources";
  fs::path old_root = dir.path() / "old";
  fs::path new_root = data / "library";
  env::Env env = env::Env::create(data, resources, std::nullopt, "test");
};

// Two conversations lie under the old library, one of them nested to show that the rest of the
// path is kept, and ses_c lies outside. The sandboxes are unsorted with {old}/a twice, so after
// mapping, sorting and removing duplicates four entries become three: /else, {new}/a, {new}/b.
constexpr const char* kSessions = R"sql(
  INSERT INTO project (id, worktree, time_created, time_updated, sandboxes)
    VALUES ('prj_1', '{old}/repo', 1, 1, '["{old}/b","{old}/a","{old}/a","/else"]');
  INSERT INTO session (id, project_id, slug, directory, title, version, time_created,
                       time_updated)
    VALUES ('ses_a', 'prj_1', 'a', '{old}/a', 't', '1.18.32', 1, 1),
           ('ses_b', 'prj_1', 'b', '{old}/b/deep', 't', '1.18.32', 1, 1),
           ('ses_c', 'prj_1', 'c', '/elsewhere', 't', '1.18.32', 1, 1);
)sql";

TEST_F(FakeRelocation, MovesThroughTheEngineThenRewritesTheOtherFolders) {
  // The prj_2 rows lie outside the old library and the NULL folder has nothing to map, so they
  // show what the rewrite must leave alone.
  prepare(std::string(kSessions) + R"sql(
    INSERT INTO project (id, worktree, time_created, time_updated, sandboxes)
      VALUES ('prj_2', '/else/repo', 1, 1, '["/z","/y","/z"]');
    INSERT INTO project_directory (project_id, directory, type, strategy, time_created)
      VALUES ('prj_1', '{old}/x', 'worktree', NULL, 1),
             ('prj_2', '/else/x', NULL, NULL, 1);
    INSERT INTO workspace (id, type, project_id, time_used, directory)
      VALUES ('wrk_1', 'worktree', 'prj_1', 1, '{old}/w'),
             ('wrk_2', 'worktree', 'prj_1', 1, NULL),
             ('wrk_3', 'worktree', 'prj_2', 1, '/else/w');
  )sql");
  auto done = relocate();
  ASSERT_TRUE(done) << done.error().message();

  const std::string o = old_root.string();
  const std::string n = new_root.string();
  // Each underscore matches exactly one character, so the pattern takes the five-character ids
  // ses_a to ses_c and leaves out the conversation the real engine seeded.
  EXPECT_EQ(column("SELECT directory FROM session WHERE id LIKE 'ses__' ORDER BY id"),
            (std::vector<std::string>{n + "/a", n + "/b/deep", "/elsewhere"}));
  // The prefix leaves out the project the real engine made itself. The sandboxes query below has
  // no such filter, which is why its first value is "[]".
  EXPECT_EQ(column("SELECT worktree FROM project WHERE id LIKE 'prj%' ORDER BY id"),
            (std::vector<std::string>{n + "/repo", "/else/repo"}));
  // Sorted, without duplicates and compact, also where nothing mapped; "[]" stays "[]".
  EXPECT_EQ(column("SELECT sandboxes FROM project ORDER BY id"),
            (std::vector<std::string>{"[]", "[\"/else\",\"" + n + "/a\",\"" + n + "/b\"]",
                                      "[\"/y\",\"/z\"]"}));
  EXPECT_EQ(column("SELECT directory FROM project_directory ORDER BY project_id"),
            (std::vector<std::string>{n + "/x", "/else/x"}));
  EXPECT_EQ(column("SELECT directory FROM workspace ORDER BY id"),
            (std::vector<std::string>{n + "/w", "<null>", "/else/w"}));

  // The engine was asked, in id order and one body each, and started as a private server
  // on the real data folder with a cleared environment.
  const auto asked = moves();
  // Three conversations but two requests: ses_c is not under the old root, so the engine is never
  // asked about it.
  ASSERT_EQ(asked.size(), 2u);
  // The body is compared as text, so the order of the keys and the compact form count as well as
  // the values.
  EXPECT_EQ(asked[0]["body"], R"({"sessionID":"ses_a","destination":{"directory":")" + n +
                                  R"(/a"},"moveChanges":false})");
  EXPECT_EQ(asked[1]["body"], R"({"sessionID":"ses_b","destination":{"directory":")" + n +
                                  R"(/b/deep"},"moveChanges":false})");
  EXPECT_EQ(asked[0]["content_type"], "application/json");
  auto serve = served();
  ASSERT_TRUE(serve);
  const Json& args = (*serve)["args"];
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[0], "--pure");
  EXPECT_EQ(args[1], "serve");
  EXPECT_EQ(args[2], "--hostname");
  EXPECT_EQ(args[3], "127.0.0.1");
  EXPECT_EQ(args[4], "--port");
  // The port differs from run to run, so the test only checks that it consists of digits.
  EXPECT_EQ(args[5].get<std::string>().find_first_not_of("0123456789"), std::string::npos);
  // The server runs in the new folder of the first conversation to move, here ses_a.
  EXPECT_EQ((*serve)["cwd"], n + "/a");
  const Json& environment = (*serve)["env"];
  const fs::path home = data / "library-runtime";
  EXPECT_EQ(environment["HOME"], home.string());
  EXPECT_EQ(environment["USERPROFILE"], home.string());
  EXPECT_EQ(environment["XDG_CONFIG_HOME"], (home / "config").string());
  EXPECT_EQ(environment["XDG_CACHE_HOME"], (home / "cache").string());
  EXPECT_EQ(environment["XDG_STATE_HOME"], (home / "state").string());
  // The one XDG folder outside `home`: the engine must work on the real data, while its config,
  // cache, state and temporary files stay in the private folder.
  EXPECT_EQ(environment["XDG_DATA_HOME"], (data / "runtime" / "xdg-data").string());
  EXPECT_EQ(environment["BUN_TMPDIR"], (home / "tmp").string());
  EXPECT_EQ(environment["OPENCODE_SERVER_PASSWORD"].get<std::string>().size(), 64u);
  for (const char* name : {"OPENCODE_DISABLE_CLAUDE_CODE", "OPENCODE_DISABLE_EXTERNAL_SKILLS",
                           "OPENCODE_DISABLE_DEFAULT_PLUGINS", "OPENCODE_DISABLE_MODELS_FETCH"}) {
    EXPECT_EQ(environment[name], "1") << name;
  }
  // Checks by allowed names, so any other variable inherited from the test's own environment fails
  // here, whatever it is called.
  for (const auto& [name, value] : environment.items()) {
    // Python itself may add LC_CTYPE when it coerces the C locale.
    EXPECT_TRUE(name == "PATH" || name == "LC_CTYPE" || name.rfind("XDG_", 0) == 0 ||
                name.rfind("OPENCODE_", 0) == 0 || name == "HOME" || name == "USERPROFILE" ||
                name == "BUN_TMPDIR")
        << name << " leaked into the private engine";
  }

  EXPECT_FALSE(fs::exists(port_file()));
  EXPECT_TRUE(fs::is_directory(home));
  // The test never creates the new library, so the destination folders, nested ones included, come
  // from the run itself.
  EXPECT_TRUE(fs::is_directory(new_root / "b" / "deep"));
  // A process keeps its /proc entry until its parent has waited for it, so a missing entry shows
  // that the server was reaped as well as ended.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string((*serve)["pid"].get<int>())));
}

TEST_F(FakeRelocation, NothingToMoveStartsNothingAndChangesNothing) {
  EXPECT_TRUE(relocate());  // no database at all
  // The project and its sandboxes do name the old library, but no conversation does. Conversations
  // alone decide whether there is work, so even these columns stay as they are.
  prepare(R"sql(
    INSERT INTO project (id, worktree, time_created, time_updated, sandboxes)
      VALUES ('prj_1', '{old}/repo', 1, 1, '["{old}/b","{old}/a"]');
    INSERT INTO session (id, project_id, slug, directory, title, version, time_created,
                         time_updated)
      VALUES ('ses_c', 'prj_1', 'c', '/elsewhere', 't', '1.18.32', 1, 1);
  )sql");
  const std::string before = slurp(database());
  EXPECT_TRUE(relocate());
  EXPECT_EQ(slurp(database()), before);
  EXPECT_FALSE(served());
  EXPECT_FALSE(fs::exists(data / "library-runtime"));
}

TEST_F(FakeRelocation, ALinkedWorkspaceStopsEverythingBeforeItStarts) {
  // Only ses_b is linked to a workspace, yet ses_a must not move either: the check covers all
  // conversations before the first request or folder.
  prepare(std::string(kSessions) + R"sql(
    INSERT INTO workspace (id, type, project_id, time_used, directory)
      VALUES ('wrk_1', 'worktree', 'prj_1', 1, '{old}/w');
    UPDATE session SET workspace_id='wrk_1' WHERE id='ses_b';
  )sql");
  const std::string before = slurp(database());
  EXPECT_EQ(relocate().error().message(),
            "A conversation uses a linked runtime workspace. Its original library was retained; "
            "finish that workspace before migration.");
  EXPECT_EQ(slurp(database()), before);
  EXPECT_FALSE(served());
  EXPECT_FALSE(fs::exists(new_root));
}

TEST_F(FakeRelocation, ProjectDirectoryRowsThatMeetTheirNewFolder) {
  struct Case {
    const char* existing;  // type and strategy of the row already at the new folder
    const char* moving;
    bool conflict;
  };
  // Two NULLs count as equal and a NULL differs from a value, unlike a plain SQL `=`, which yields
  // NULL in both cases. Equal metadata merges the two rows; different metadata is a conflict.
  for (const Case& c : {Case{"'worktree', 'copy'", "'worktree', 'copy'", false},
                        Case{"NULL, NULL", "NULL, NULL", false},
                        Case{"'worktree', 'copy'", "'worktree', 'link'", true},
                        Case{"'worktree', NULL", "NULL, NULL", true}}) {
    SCOPED_TRACE(std::string(c.existing) + " / " + c.moving);
    fs::remove(resources / "fake-moves.jsonl");
    // The row already at the new folder has time_created 1 and the moving one 2, so the time tells
    // which of them survives a merge.
    prepare(std::string(kSessions) +
            "INSERT INTO project_directory (project_id, directory, type, strategy, time_created)"
            " VALUES ('prj_1', '{new}/x', " +
            c.existing + ", 1), ('prj_1', '{old}/x', " + c.moving + ", 2);");
    auto done = relocate();
    if (c.conflict) {
      EXPECT_EQ(done.error().message(), "Conflicting project directory metadata");
      // The engine's own moves stay; nothing of the SQL rewrite does.
      EXPECT_EQ(column("SELECT worktree FROM project WHERE id='prj_1'"),
                std::vector<std::string>{old_root.string() + "/repo"});
      EXPECT_EQ(column("SELECT count(*) FROM project_directory"), std::vector<std::string>{"2"});
      EXPECT_EQ(column("SELECT directory FROM session WHERE id='ses_a'"),
                std::vector<std::string>{new_root.string() + "/a"});
    } else {
      ASSERT_TRUE(done) << done.error().message();
      // One row is left, and its time 1 shows that the existing row was kept and the moving one
      // dropped.
      EXPECT_EQ(column("SELECT directory || ' ' || time_created FROM project_directory"),
                std::vector<std::string>{new_root.string() + "/x 1"});
    }
    EXPECT_FALSE(fs::exists(port_file()));
  }
}

TEST_F(FakeRelocation, VerificationComparesCanonicalFolders) {
  prepare(kSessions);
  fs::create_directories(new_root / "a");
  fs::create_symlink(new_root / "a", dir.path() / "link-to-a");
  fake_mode({{"record_directory", (dir.path() / "link-to-a").string()}});
  // Every moved conversation records the link; only ses_a's folder is behind it.
  EXPECT_EQ(relocate().error().message(), "Conversation ses_b did not relocate");
  EXPECT_EQ(column("SELECT worktree FROM project WHERE id='prj_1'"),
            std::vector<std::string>{old_root.string() + "/repo"});

  // Again with ses_a alone, so the check passes. The project is 'global' because the fresh copy
  // has no prj_1.
  prepare(R"sql(
    INSERT INTO session (id, project_id, slug, directory, title, version, time_created,
                         time_updated)
      VALUES ('ses_a', 'global', 'a', '{old}/a', 't', '1.18.32', 1, 1);
    INSERT INTO workspace (id, type, project_id, time_used, directory)
      VALUES ('wrk_1', 'worktree', 'global', 1, '{old}/w');
  )sql");
  auto done = relocate();
  ASSERT_TRUE(done) << done.error().message();
  // The comparison resolves links but does not rewrite the row: the folder stays as the engine
  // recorded it.
  EXPECT_EQ(column("SELECT directory FROM session WHERE id='ses_a'"),
            std::vector<std::string>{(dir.path() / "link-to-a").string()});
  EXPECT_EQ(column("SELECT directory FROM workspace"),
            std::vector<std::string>{new_root.string() + "/w"});
}

TEST_F(FakeRelocation, EngineFailuresEndTheRelocationAndStopTheServer) {
  struct Case {
    Json mode;
    std::string message;
    bool started;  // whether the private server was started
  };
  // The order follows the stages of a run: version check, server start, move request. A version
  // failure comes before any private folder is made, so `started` is false only for the first two.
  const std::vector<Case> cases = {
      {{{"version", "1.18.31"}},
       "The bundled runtime version does not match the verified migration",
       false},
      {{{"version_exit", 1}},
       "The bundled runtime version does not match the verified migration",
       false},
      {{{"serve", "exit"}},
       "Private migration runtime did not start; previous state will be restored",
       true},
      {{{"move_status", 404}}, "Could not move conversation ses_a: 404 Not Found", true},
      {{{"move_status", 503}}, "Could not move conversation ses_a: 503 Service Unavailable", true},
      {{{"move_status", 599}},
       "Could not move conversation ses_a: 599 <unknown status code>",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json::dump(c.mode));
    // Removes the library-runtime folder of the previous case, which would otherwise make
    // `started` look true. The next prepare() builds the database again.
    fs::remove_all(data);
    fs::remove(resources / "fake-serve.json");
    prepare(kSessions);
    fake_mode(c.mode);
    EXPECT_EQ(relocate().error().message(), c.message);
    EXPECT_EQ(fs::exists(data / "library-runtime"), c.started);
    // The server was killed and reaped, so its port file is gone.
    EXPECT_FALSE(fs::exists(port_file()));
    if (auto serve = served()) {
      EXPECT_FALSE(fs::exists("/proc/" + std::to_string((*serve)["pid"].get<int>())));
    }
    // The failure at ses_a ends the run, so ses_b, next in id order, still has its old folder.
    EXPECT_EQ(column("SELECT directory FROM session WHERE id='ses_b'"),
              std::vector<std::string>{old_root.string() + "/b/deep"});
  }
}

TEST_F(FakeRelocation, BrokenLinksKeepTheRewriteFromBeingCommitted) {
  // No project has the id prj_gone, so the workspace's link is broken before the relocation
  // begins. The moves succeed, the link check then fails, and the workspace folder keeps its old
  // value.
  prepare(std::string(kSessions) + R"sql(
    INSERT INTO workspace (id, type, project_id, time_used, directory)
      VALUES ('wrk_1', 'worktree', 'prj_gone', 1, '{old}/w');
  )sql");
  EXPECT_EQ(relocate().error().message(), "Conversation links failed validation");
  EXPECT_EQ(column("SELECT directory FROM workspace"),
            std::vector<std::string>{old_root.string() + "/w"});
}

TEST_F(FakeRelocation, RefusesWithoutAnEngineOrWithANewFolderThatIsNotUtf8) {
  prepare(kSessions);
  fs::remove(resources / "opencode");
  EXPECT_EQ(relocate().error().message(), "Bundled runtime unavailable; original library retained");

  fake_mode(Json::object());
  // The byte 0xff cannot occur in UTF-8, so this folder name has no valid text form for the JSON
  // request.
  const fs::path odd = data / std::string("lib\xff");
  auto refused = relocate_store(env, {{old_root, odd}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("not a valid UTF-8 path"), std::string::npos)
      << refused.error().message();
  // The refusal comes before the destination folder is created and before a server starts.
  EXPECT_FALSE(fs::exists(odd));
  EXPECT_FALSE(served());
}

// --- Relocation through the real engine ---

TEST(RealRelocation, TheEngineReportsTheNewFoldersAfterwards) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  const fs::path old_root = dir.path() / "old";
  const fs::path new_root = data / "library";
  fs::create_directories(old_root / "sessions" / "one");
  fs::create_directories(old_root / "projects" / "two" / "deep");
  fs::create_directories(dir.path() / "outside");

  std::map<std::string, fs::path> expected;
  {
    auto server = EngineServer::start(data);
    ASSERT_TRUE(server) << server.error().message();
    // One folder appears twice, so two conversations share a destination, and one folder lies
    // outside the library and must come back unchanged.
    for (const fs::path& folder :
         {old_root / "sessions" / "one", old_root / "projects" / "two" / "deep",
          old_root / "sessions" / "one", dir.path() / "outside"}) {
      auto id = (*server)->create_session(folder);
      ASSERT_TRUE(id) << id.error().message();
      auto mapped = map_path(folder, {{old_root, new_root}});
      // map_path gives nothing for a folder outside the old root, and value_or then keeps the
      // original. The std::map sorts by id, which is the order sessions() returns.
      expected[*id] = mapped.value_or(folder);
    }
  }
  // The migration has copied the library into place before it relocates.
  fs::copy(old_root, new_root, fs::copy_options::recursive);

  fs::create_directories(dir.path() / "resources");
  fs::create_symlink(testing::placed_engine(), dir.path() / "resources" / "opencode");
  auto env = env::Env::create(data, dir.path() / "resources", std::nullopt, "test");
  auto done = relocate_store(env, {{old_root, new_root}});
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_FALSE(fs::exists(data / "runtime" / "library-migration-port.json"));

  auto listed = sessions(data);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(*listed, Conversations(expected.begin(), expected.end()));

  // A newly started engine has to read the folders back from the database, so this confirms its
  // own view as well as the SQL one.
  auto server = EngineServer::start(data);
  ASSERT_TRUE(server) << server.error().message();
  EXPECT_EQ((*server)->list_sessions().value(), Conversations(expected.begin(), expected.end()));
  for (const auto& [id, folder] : expected) {
    EXPECT_EQ((*server)->session_directory(id).value(), folder) << id;
  }
  (*server)->stop();

  // Nothing the engine stored still names the old library.
  auto db = sqlite::Database::open(testing::engine_database(data), sqlite::OpenMode::ReadOnly);
  ASSERT_TRUE(db);
  for (const char* sql :
       {"SELECT directory FROM session", "SELECT worktree FROM project",
        "SELECT sandboxes FROM project", "SELECT directory FROM project_directory",
        "SELECT directory FROM workspace"}) {
    auto rows = db->prepare(sql);
    ASSERT_TRUE(rows);
    while (rows->step().value_or(false)) {
      // A substring search also finds the old root inside the sandboxes' JSON text. Neither the
      // new library nor the outside folder contains that string, so a match can only be a folder
      // left behind.
      EXPECT_EQ(rows->column_text(0).find(old_root.string()), std::string::npos)
          << sql << ": " << rows->column_text(0);
    }
  }
}

}  // namespace
}  // namespace tep_core::library

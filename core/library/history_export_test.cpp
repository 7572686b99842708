// The conversation history export against databases the real engine made: each
// conversation's document with its event log in the replay's shape, the tables as JSON
// lines, the transcripts, and every refusal.
#include "core/library/history_export.hpp"
#include "core/base/testing/files.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "core/base/json.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/library/migration_journal.hpp"
#include "core/library/testing/export_fixture.hpp"

namespace tep_core::library {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::read_file;
using testing::install_database;
using testing::seeded_database;
using testing::SeededDatabase;

// A line that does not parse is reported and then left out of the result, so a size check further
// on can fail for the same cause. An empty file has no first line to read and gives an empty
// vector.
std::vector<Json> read_lines(const fs::path& path) {
  std::vector<Json> out;
  std::istringstream in(read_file(path));
  std::string line;
  while (std::getline(in, line)) {
    auto value = json::parse(line);
    EXPECT_TRUE(value) << line;
    if (value) out.push_back(*value);
  }
  return out;
}

// Collects bare names without going into subfolders. Callers compare the whole set for equality,
// which catches a surplus file as well as a missing one.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

// These nine files are expected even when their tables hold no rows; such a file is then empty,
// not absent.
const std::set<std::string> kTables = {"session.jsonl",       "message.jsonl",
                                       "part.jsonl",          "session_message.jsonl",
                                       "session_input.jsonl", "session_context_epoch.jsonl",
                                       "todo.jsonl",          "event.jsonl",
                                       "project.jsonl"};

// Gives a test its own data folder with a seeded engine database, plus a staging folder. sql()
// changes that database the way a second process would, and run() opens and exports it in one go.
// Tests that must act between opening and exporting call the two functions themselves.
class HistoryExport : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& made = seeded_database();
    ASSERT_TRUE(made) << made.error().message();
    seeded_ = *made;
    // The tests call export_conversations directly, without the caller that makes the staging
    // folder, so it has to be made here.
    fs::create_directories(staging_);
    ASSERT_TRUE(install_database(seeded_, env_.data_dir()));
  }

  // Changes the engine database with a connection of its own.
  void sql(const std::string& statements) {
    // The connection closes when the helper returns, so its changes are committed before the test
    // goes on. A failing ASSERT leaves just this helper; the test itself carries on with the
    // failure recorded.
    auto db = sqlite::Database::open(database_path(env_), sqlite::OpenMode::ReadWrite);
    ASSERT_TRUE(db) << db.error().message();
    auto done = db->exec(statements);
    ASSERT_TRUE(done) << done.error().message() << "\n" << statements;
  }

  // Returns a Result because the ASSERT macros need a void function; TRY hands failures to the
  // caller instead. A missing database becomes an error here, although open_history_database
  // reports it as success with no value.
  Result<std::uint64_t> run() {
    auto history = TRY(open_history_database(env_));
    if (!history) return fail("no database");
    return export_conversations(*history, env_, staging_);
  }

  fs::path conversations() const { return staging_ / "conversations"; }

  // Members are built in the order they are declared: staging_ and env_ take their paths from
  // dir_, so dir_ must stay above them.
  SeededDatabase seeded_;
  tep_core::testing::TempDir dir_{"history-export"};
  fs::path staging_ = dir_ / "staging";
  env::Env env_ = env::Env::create(dir_ / "data", dir_ / "res", std::nullopt, "test");
};

TEST_F(HistoryExport, EveryConversationsEventLogIsWrittenBesideTheTables) {
  auto count = run();
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(*count, 2u);

  // With two seeded conversations the set grows to twelve names: nine tables, the transcripts and
  // one document per conversation.
  std::set<std::string> expected = kTables;
  expected.insert("transcripts.md");
  for (const auto& id : seeded_.ids) {
    expected.insert(id + ".json");
    auto document = json::parse(read_file(conversations() / (id + ".json")));
    ASSERT_TRUE(document) << document.error().message();
    EXPECT_EQ((*document)["info"]["id"], id);
    EXPECT_EQ((*document)["info"]["location"]["directory"], seeded_.folder.string());
    // The engine's own event rows of this conversation, in the replay's shape: the log
    // starts with the conversation's creation, which carries its folder.
    const Json& events = (*document)["events"];
    ASSERT_FALSE(events.empty());
    for (std::size_t i = 0; i < events.size(); ++i) {
      std::vector<std::string> keys;
      // The walk follows the order in which the members are stored. The expected list is not
      // alphabetical, so the comparison pins the order of the members as well as their names.
      for (const auto& [key, value] : events[i].items()) keys.push_back(key);
      EXPECT_EQ(keys, (std::vector<std::string>{"id", "aggregateID", "seq", "type", "data"}));
      EXPECT_EQ(events[i]["aggregateID"], id);
      // Ties seq to the position in the array: the log has to start at 0, rise by one and have no
      // gaps.
      EXPECT_EQ(events[i]["seq"], i);
    }
    EXPECT_EQ(events[0]["type"], "session.created.1");
    EXPECT_EQ(events[0]["data"]["info"]["directory"], seeded_.folder.string());
  }
  // Equality also proves that no temporary or additional file stays behind in the folder.
  EXPECT_EQ(names_in(conversations()), expected);

  const auto sessions = read_lines(conversations() / "session.jsonl");
  ASSERT_EQ(sessions.size(), 2u);
  std::set<std::string> ids;
  for (const auto& s : sessions) {
    ids.insert(s["id"].get<std::string>());
    EXPECT_EQ(s.begin().key(), "id");  // members in column order
    EXPECT_TRUE(s["cost"].is_number());
    EXPECT_TRUE(s["time_created"].is_number_integer());
    EXPECT_TRUE(s["parent_id"].is_null());
  }
  EXPECT_EQ(ids, std::set<std::string>(seeded_.ids.begin(), seeded_.ids.end()));
  const auto projects = read_lines(conversations() / "project.jsonl");
  ASSERT_FALSE(projects.empty());
  for (const auto& p : projects) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : p.items()) keys.push_back(k);
    // The exact list shows that a project line carries these three members and no others.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "worktree", "name"}));
  }

  // Headers only (no parts yet), in creation order.
  auto db = sqlite::Database::open(database_path(env_), sqlite::OpenMode::ReadOnly);
  ASSERT_TRUE(db);
  // Rebuilds the expected transcript from the database itself. A conversation without any text
  // still gets its heading and its session line.
  auto rows = db->prepare("SELECT id,title FROM session ORDER BY time_created");
  ASSERT_TRUE(rows);
  std::string transcript;
  while (*rows->step())
    transcript += "# " + rows->column_text(1) + "\n\nSession: " + rows->column_text(0) + "\n\n";
  EXPECT_EQ(read_file(conversations() / "transcripts.md"), transcript);
}

// Rows go in out of order on purpose. Part prt_1 has the earlier time, so its "inner" and "deep"
// come before the "Hello *world*" of prt_2. Part prt_3 adds nothing, because its content is a
// string and that hides its parts, and prt_4 adds nothing because its text is a number. For the
// session messages the first of the three numbers decides: sm_1 with 1 precedes sm_2 with 2,
// though the numbers after it say the opposite.
TEST_F(HistoryExport, TablesAndTranscriptsKeepWhatIsStored) {
  const std::string a = seeded_.ids[0];
  const std::string b = seeded_.ids[1];
  // Parts and messages of conversation a, an event of a and one of a conversation that is
  // gone, and costs SQLite stores as infinities.
  sql("INSERT INTO message VALUES ('msg_1','" + a +
      "',1,1,'{\"role\":\"user\"}');"
      "INSERT INTO part VALUES ('prt_2','msg_1','" +
      a +
      "',2,2,'{\"type\":\"text\",\"text\":\"Hello *world*\"}');"
      "INSERT INTO part VALUES ('prt_1','msg_1','" +
      a +
      "',1,1,'{\"content\":[{\"text\":\"inner\"},{\"parts\":[{\"text\":\"deep\"}]}]}');"
      "INSERT INTO part VALUES ('prt_3','msg_1','" +
      a +
      "',3,3,'{\"content\":\"not a list\",\"parts\":[{\"text\":\"hidden\"}]}');"
      "INSERT INTO part VALUES ('prt_4','msg_1','" +
      a +
      "',4,4,'{\"text\":5}');"
      "INSERT INTO session_message VALUES ('sm_2','" +
      a +
      "','x',2,1,1,'{\"text\":\"second\"}');"
      "INSERT INTO session_message VALUES ('sm_1','" +
      a +
      "','x',1,2,2,'{\"text\":\"first\"}');"
      "INSERT INTO event VALUES ('evt_1','" +
      a +
      "',1,'t','{}');"
      "INSERT INTO event VALUES ('evt_2','ses_gone',1,'t','{}');"
      "UPDATE session SET cost=9e999 WHERE id='" +
      a +
      "';"
      "UPDATE session SET cost=-9e999, time_created=0 WHERE id='" +
      b + "';");
  auto count = run();
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(*count, 2u);

  // JSON has no way to write an infinity, so both the positive and the negative cost must come out
  // as null.
  for (const auto& s : read_lines(conversations() / "session.jsonl"))
    EXPECT_TRUE(s["cost"].is_null()) << s.dump();
  const auto events = read_lines(conversations() / "event.jsonl");
  // The engine's own events of both conversations and the one added; not the orphan.
  std::set<std::string> event_ids;
  for (const auto& e : events) {
    event_ids.insert(e["id"].get<std::string>());
    EXPECT_TRUE(e["aggregate_id"] == a || e["aggregate_id"] == b) << e.dump();
  }
  // Shows that the orphan is missing because its conversation is gone, and not because added
  // events are dropped in general.
  EXPECT_EQ(event_ids.count("evt_1"), 1u);
  const auto parts = read_lines(conversations() / "part.jsonl");
  // All four parts are in the table file, including the two that give the transcript no text.
  ASSERT_EQ(parts.size(), 4u);
  // Compares bytes: numbers stay unquoted, the stored data stays a string with its quotes escaped
  // instead of becoming a nested object, and the row ends in one newline.
  EXPECT_EQ(
      read_file(conversations() / "message.jsonl"),
      "{\"id\":\"msg_1\",\"session_id\":\"" + a +
          "\",\"time_created\":1,\"time_updated\":1,\"data\":\"{\\\"role\\\":\\\"user\\\"}\"}\n");
  EXPECT_EQ(read_file(conversations() / "todo.jsonl"), "");

  // Looks the seeded title up instead of spelling it out. Parameters count from 1, columns from 0.
  auto title = [&](const std::string& id) {
    auto db = sqlite::Database::open(database_path(env_), sqlite::OpenMode::ReadOnly);
    auto row = db->prepare("SELECT title FROM session WHERE id=?");
    (void)row->bind_text(1, id);
    (void)row->step();
    return row->column_text(0);
  };
  // b was made the older conversation, so it comes first.
  EXPECT_EQ(read_file(conversations() / "transcripts.md"),
            "# " + title(b) + "\n\nSession: " + b + "\n\n" + "# " + title(a) + "\n\nSession: " + a +
                "\n\ninner\n\ndeep\n\nHello *world*\n\nfirst\n\nsecond\n\n");
}

TEST_F(HistoryExport, ADatabaseWithoutConversationsGivesEmptyFiles) {
  sql("DELETE FROM session; DELETE FROM project;");
  auto count = run();
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(*count, 0u);
  std::set<std::string> expected = kTables;
  expected.insert("transcripts.md");
  EXPECT_EQ(names_in(conversations()), expected);
  for (const auto& name : expected) EXPECT_EQ(read_file(conversations() / name), "") << name;
}

// A missing database is a success without a value, distinct from a failure to open. This lets a
// caller skip the history and go on.
TEST_F(HistoryExport, NoDatabaseMeansNothingToExport) {
  fs::remove(database_path(env_));
  auto history = open_history_database(env_);
  ASSERT_TRUE(history) << history.error().message();
  EXPECT_FALSE(history->has_value());
}

TEST_F(HistoryExport, RefusalsStopTheExport) {
  const std::string a = seeded_.ids[0];
  struct Case {
    std::string name;
    std::string before;  // SQL run before the export opens the database
    std::string during;  // SQL another connection commits once it is open
    std::string error;   // the sentence, or its beginning when it ends with "…"
  };
  // An id becomes a file name, so one holding "../" would lead out of the folder. In X'C328' the
  // first byte announces a two-byte character and the second cannot continue it. The last case
  // works through SQLite's data_version, which moves when a different connection commits.
  const std::vector<Case> cases = {
      {"event data that is not JSON", "UPDATE event SET data='{oops';", "",
       "The text is not valid JSON: …"},
      {"event seq that is no number", "UPDATE event SET seq='x' WHERE seq=0;", "",
       "The engine history holds no whole number in column seq of an event."},
      {"id not of the engine's form", "UPDATE session SET id='ses_../../x' WHERE id='" + a + "';",
       "", "Invalid conversation identifier"},
      {"binary cell", "UPDATE session SET metadata=X'00FF';", "",
       "Unexpected binary history field; export needs a compatible Quamor version"},
      {"text that is not UTF-8", "UPDATE session SET title=CAST(X'C328' AS TEXT);", "",
       "The value of column title in the engine history is not valid UTF-8."},
      {"stored data that is not JSON",
       "INSERT INTO part VALUES ('prt_1','msg_1','" + a + "',1,1,'{oops');", "",
       "The text is not valid JSON: …"},
      {"conversation without an id", "UPDATE session SET id=NULL WHERE id='" + a + "';", "",
       "The engine history holds NULL in column id where text was expected."},
      {"another connection commits", "", "UPDATE session SET title='renamed' WHERE id='" + a + "';",
       "Conversations changed during export. Wait for work to finish and try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the database and whatever the previous case had already written, so one case's
    // damage cannot cause the next one's error. Making staging_ again also brings back dir_, its
    // parent.
    fs::remove_all(dir_);
    fs::create_directories(staging_);
    ASSERT_TRUE(install_database(seeded_, env_.data_dir()));
    if (!c.before.empty()) sql(c.before);
    auto history = open_history_database(env_);
    // Opening has to succeed in all the cases: damaged rows are noticed when they are read, not
    // when the database is opened. The message is fetched conditionally because a successful
    // result has no error to ask.
    ASSERT_TRUE(history && history->has_value()) << (history ? "" : history.error().message());
    // Must come after the opening, since the export compares against the data version taken there.
    if (!c.during.empty()) sql(c.during);
    auto count = export_conversations(**history, env_, staging_);
    ASSERT_FALSE(count);
    // The mark takes several bytes in UTF-8, so its length is measured instead of assumed to be
    // one. What follows "The text is not valid JSON: " is the parser's own wording and is not
    // compared.
    if (c.error.ends_with("…")) {
      const std::string start = c.error.substr(0, c.error.size() - std::string("…").size());
      EXPECT_TRUE(count.error().message().starts_with(start)) << count.error().message();
    } else {
      EXPECT_EQ(count.error().message(), c.error);
    }
  }
}

TEST_F(HistoryExport, TableFilesAreNewAndStatementsTakeNoParameters) {
  auto history = open_history_database(env_);
  ASSERT_TRUE(history && history->has_value());
  sqlite::Database& db = (*history)->db;
  const fs::path file = dir_ / "t.jsonl";
  EXPECT_EQ(export_table(db, file, "SELECT * FROM session WHERE id=?").error().message(),
            "The statement takes 1 parameters but none were given.");
  // The parameter check has to come before the file is created, or a refused statement would leave
  // an empty file.
  EXPECT_FALSE(fs::exists(file));
  // The unnamed stream is closed at the end of this statement, so the text is on file before the
  // export tries the same path.
  std::ofstream(file) << "kept";
  EXPECT_EQ(export_table(db, file, "SELECT 1 AS a, 2.5 AS a, 'x' AS b").error().message(),
            "File exists (os error 17)");
  EXPECT_EQ(read_file(file), "kept");
  fs::remove(file);
  // A repeated column name keeps the first place and the last value.
  ASSERT_TRUE(export_table(db, file, "SELECT 1 AS a, 'x' AS b, 2.5 AS a"));
  EXPECT_EQ(read_file(file), "{\"a\":2.5,\"b\":\"x\"}\n");
}

// A value's own text comes first, then its content, or its parts when it has no content. In the
// "parts" case "x" lies one level deeper than "y" but is written first, because a child is
// finished before its next sibling starts.
TEST(HistoryRender, WritesTextsDepthFirst) {
  struct Case {
    const char* name;
    const char* value;
    const char* written;
  };
  const Case cases[] = {
      {"text", R"({"text":"a"})", "a\n\n"},
      {"text then content", R"({"text":"a","content":[{"text":"b"},{"text":"c"}]})",
       "a\n\nb\n\nc\n\n"},
      {"parts", R"({"parts":[{"content":[{"text":"x"}]},{"text":"y"}]})", "x\n\ny\n\n"},
      {"content that is no list hides parts",
       R"({"content":{"text":"no"},"parts":[{"text":"no"}]})", ""},
      {"text that is no string", R"({"text":["a"]})", ""},
      {"not an object", R"(["text"])", ""},
      {"stored as written", R"({"text":"<b>&\"q\"</b>"})", "<b>&\"q\"</b>\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    auto value = json::parse(c.value);
    ASSERT_TRUE(value);
    ASSERT_TRUE(render(*value, file));
    std::fflush(file);
    // A stream opened for both uses must be flushed or repositioned between writing and reading;
    // this also moves it back to the first byte.
    std::rewind(file);
    std::string out(4096, '\0');
    // Cuts the buffer to the bytes really read, otherwise the zero bytes behind them would make
    // the comparison fail.
    out.resize(std::fread(out.data(), 1, out.size(), file));
    std::fclose(file);
    EXPECT_EQ(out, c.written);
  }
}

TEST(HistoryRender, DeeplyNestedContentDoesNotExhaustTheStack) {
  // Far deeper than a thread's stack could follow one call per level.
  Json value = Json{{"text", "bottom"}};
  // Builds the chain from the inside out. The value so far is moved into its new parent; copying
  // it would repeat the whole chain at each turn.
  for (int i = 0; i < 200000; ++i) {
    Json next = Json::object();
    next["content"] = Json::array();
    next["content"].push_back(std::move(value));
    value = std::move(next);
  }
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(render(value, file));
  // "bottom" has six bytes and the blank line adds two newlines. The file started empty, so the
  // position equals the number of bytes written.
  EXPECT_EQ(std::ftell(file), 8);
  std::fclose(file);
}

}  // namespace
}  // namespace tep_core::library

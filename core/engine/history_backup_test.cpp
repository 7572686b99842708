// The verified copy of an older-format engine database taken before an engine start.
#include "core/engine/history_backup.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "core/base/crypto.hpp"
#include "core/base/process.hpp"
#include "core/base/sqlite.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace tep_core::engine {
namespace {

namespace fs = std::filesystem;
using sqlite::Database;
using sqlite::OpenMode;

class HistoryBackupTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root_ / "xdg-data" / "opencode"); }

  fs::path db() const { return root_ / "xdg-data/opencode/opencode.db"; }
  fs::path backup() const { return root_ / "backup/opencode-1"; }

  // An engine database with the given tables and `sessions` rows in `session`.
  void make_db(const std::string& schema, int sessions = 0) {
    auto conn = Database::open(db(), OpenMode::Create);
    ASSERT_TRUE(conn) << conn.error().message();
    ASSERT_TRUE(conn->exec(schema));
    for (int i = 0; i < sessions; ++i) {
      ASSERT_TRUE(conn->exec("INSERT INTO session(id) VALUES ('s" + std::to_string(i) + "')"));
    }
  }

  static std::string read(const fs::path& path) { return tep_core::testing::read_file(path); }

  tep_core::testing::TempDir root_{"history"};
};

TEST_F(HistoryBackupTest, LeavesEverythingAloneWithoutAnOlderFormatDatabase) {
  auto none = back_up_opencode_1(root_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(fs::exists(root_ / "backup"));

  for (const char* schema : {"CREATE TABLE session(id TEXT); CREATE TABLE session_v2(id TEXT);",
                             "CREATE TABLE message(id TEXT);"}) {
    fs::remove(db());
    make_db(schema);
    auto result = back_up_opencode_1(root_);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_FALSE(*result) << schema;
    EXPECT_FALSE(fs::exists(root_ / "backup"));
  }
}

TEST_F(HistoryBackupTest, CopiesAnOlderDatabaseOnceAndRefreshesItOnlyWhenItChanged) {
  make_db("CREATE TABLE session(id TEXT);", 3);
  // Only the .jsonc settings file exists; a staging folder of an interrupted run is left.
  fs::create_directories(root_ / "xdg-config/opencode");
  std::ofstream(root_ / "xdg-config/opencode/opencode.jsonc") << "{ // mine\n}";
  fs::create_directories(root_ / "backup/opencode-1.partial/junk");

  auto first = back_up_opencode_1(root_);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(*first);
  EXPECT_EQ(**first, backup());
  EXPECT_FALSE(fs::exists(root_ / "backup/opencode-1.partial"));
  const fs::path copy = backup() / "xdg-data/opencode/opencode.db";
  {
    auto conn = Database::open(copy, OpenMode::ReadOnly);
    ASSERT_TRUE(conn);
    auto count = conn->prepare("SELECT count(*) FROM session");
    ASSERT_TRUE(count && *count->step());
    EXPECT_EQ(count->column_int64(0), 3);
    auto mode = conn->prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode && *mode->step());
    EXPECT_EQ(mode->column_text(0), "delete");
  }
  EXPECT_EQ(read(backup() / "xdg-config/opencode/opencode.jsonc"), "{ // mine\n}");
  EXPECT_FALSE(fs::exists(backup() / "xdg-config/opencode/opencode.json"));
  EXPECT_EQ(read(backup() / "RESTORE.txt"), restore_note(root_));
  EXPECT_NE(restore_note(root_).find("   " + (root_ / "xdg-data/opencode").string() + "\n"),
            std::string::npos);

  // Unchanged since the copy: nothing to do.
  auto second = back_up_opencode_1(root_);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);

  // A newer database is copied again.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  make_db("INSERT INTO session(id) VALUES ('late');");
  auto third = back_up_opencode_1(root_);
  ASSERT_TRUE(third) << third.error().message();
  ASSERT_TRUE(*third);
  auto conn = Database::open(copy, OpenMode::ReadOnly);
  auto count = conn->prepare("SELECT count(*) FROM session");
  ASSERT_TRUE(count && *count->step());
  EXPECT_EQ(count->column_int64(0), 4);
}

// A new backup is written over the last one's copy: whatever changed, grew or shrank, the
// copy ends equal to the history byte for byte, and the folder holds only the backup.
TEST_F(HistoryBackupTest, ARefreshedBackupEqualsTheHistoryHoweverItChanged) {
  make_db("CREATE TABLE session(id TEXT, body TEXT);");
  const fs::path copy = backup() / "xdg-data/opencode/opencode.db";
  struct Change {
    const char* name;
    const char* sql;
  };
  const Change changes[] = {
      {"grown",
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
       " INSERT INTO session SELECT 's' || i, hex(randomblob(700)) FROM n"},
      {"changed in the middle",
       "UPDATE session SET body = hex(randomblob(700)) WHERE id = 's1500'"},
      {"shrunk", "DELETE FROM session WHERE rowid > 200; VACUUM"},
      {"emptied", "DELETE FROM session; VACUUM"},
  };
  ASSERT_TRUE(back_up_opencode_1(root_));
  auto inode = [](const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
  };
  const auto first = inode(copy);
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    make_db(change.sql);
    fs::create_directories(backup() / "stray");
    auto refreshed = back_up_opencode_1(root_);
    ASSERT_TRUE(refreshed) << refreshed.error().message();
    ASSERT_TRUE(*refreshed);
    EXPECT_TRUE(read(copy) == read(db())) << "the copy differs from the history";
    EXPECT_EQ(inode(copy), first) << "the copy was made anew, not written over";
    EXPECT_FALSE(fs::exists(backup() / "stray"));
    EXPECT_FALSE(fs::exists(root_ / "backup/opencode-1.partial"));
    EXPECT_EQ(read(backup() / "RESTORE.txt"), restore_note(root_));
    EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

// A history large enough to be compared by several threads, in write-ahead mode as the
// engine keeps it: after each change the copy holds the history's bytes, but for the two
// header bytes that name the journal, so the copy opens on its own without making a log.
TEST_F(HistoryBackupTest, ALargeHistoryInWriteAheadModeIsRefreshedWhole) {
  make_db(
      "PRAGMA journal_mode = WAL; CREATE TABLE session(id TEXT PRIMARY KEY, body TEXT);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 90)"
      " INSERT INTO session SELECT 's' || i, hex(randomblob(500000)) FROM n");
  const fs::path copy = backup() / "xdg-data/opencode/opencode.db";
  auto same_but_journal = [&] {
    const std::string history = read(db());
    std::string copied = read(copy);
    if (history.size() != copied.size() || history.size() < 100) return false;
    if (history[18] != 2 || history[19] != 2 || copied[18] != 1 || copied[19] != 1) return false;
    copied[18] = copied[19] = 2;
    return copied == history;
  };
  auto opened_alone = [&] {
    auto conn = Database::open(copy, OpenMode::ReadOnly);
    if (!conn) return std::string(conn.error().message());
    auto check = conn->prepare("PRAGMA integrity_check");
    if (!check || !check->step().value_or(false)) return std::string("unreadable");
    std::string result = check->column_text(0);
    auto mode = conn->prepare("PRAGMA journal_mode");
    if (!mode || !mode->step().value_or(false)) return std::string("no journal mode");
    return result + " " + mode->column_text(0);
  };
  ASSERT_GT(fs::file_size(db()), std::uintmax_t{64} << 20);
  auto first = back_up_opencode_1(root_);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(same_but_journal());
  EXPECT_EQ(opened_alone(), "ok delete");
  const char* changes[] = {
      "UPDATE session SET body = hex(randomblob(500000)) WHERE id IN ('s1', 's45', 's90')",
      "WITH RECURSIVE n(i) AS (SELECT 91 UNION ALL SELECT i + 1 FROM n WHERE i < 96)"
      " INSERT INTO session SELECT 's' || i, hex(randomblob(500000)) FROM n",
      "DELETE FROM session WHERE id IN ('s2', 's3', 's60'); VACUUM",
  };
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    make_db(change);
    auto refreshed = back_up_opencode_1(root_);
    ASSERT_TRUE(refreshed) << refreshed.error().message();
    ASSERT_TRUE(*refreshed);
    EXPECT_TRUE(same_but_journal()) << "the copy differs from the history";
    EXPECT_EQ(opened_alone(), "ok delete");
    EXPECT_FALSE(fs::exists(copy.string() + "-wal"));
  }
}

TEST_F(HistoryBackupTest, GivesUpOnADatabaseHeldLockedInsteadOfWaitingForEver) {
  make_db("CREATE TABLE session(id TEXT);", 1);
  auto holder = Database::open(db(), OpenMode::ReadWrite);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->exec("BEGIN EXCLUSIVE; INSERT INTO session(id) VALUES ('x');"));

  auto result = back_up_opencode_1(root_, std::chrono::milliseconds(300));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("database is locked"), std::string::npos)
      << result.error().message();
  EXPECT_FALSE(fs::exists(backup()));
  EXPECT_FALSE(fs::exists(root_ / "backup/opencode-1.partial"));
}

#ifdef HISTORY_BACKUP_DRIVER
// A backup killed at each of its steps leaves the history as it was and either no backup
// or a whole one; the next start's backup is then whole. The history is in write-ahead
// mode with its last conversations still in the log, as the engine leaves it.
TEST_F(HistoryBackupTest, ABackupKilledAtAnyStepLeavesTheHistoryAndTheNextBackupWhole) {
  auto sessions_in = [](const fs::path& file) -> std::int64_t {
    auto conn = Database::open(file, OpenMode::ReadOnly);
    if (!conn) return -1;
    auto count = conn->prepare("SELECT count(*) FROM session");
    if (!count || !count->step().value_or(false)) return -1;
    return count->column_int64(0);
  };
  auto integrity_of = [](const fs::path& file) -> std::string {
    auto conn = Database::open(file, OpenMode::ReadOnly);
    if (!conn) return conn.error().message();
    auto check = conn->prepare("PRAGMA integrity_check");
    if (!check || !check->step().value_or(false)) return "unreadable";
    return check->column_text(0);
  };
  // Killed on the first backup, and on one written over the last backup's copy.
  struct Case {
    const char* step;
    bool former;
  };
  const Case cases[] = {{"history_backup.copied", false},  {"history_backup.synced", false},
                        {"history_backup.renamed", false}, {"history_backup.reopened", true},
                        {"history_backup.copied", true},   {"history_backup.synced", true},
                        {"history_backup.renamed", true}};
  for (const auto& [step, former] : cases) {
    SCOPED_TRACE(std::string(step) + (former ? " over a former backup" : ""));
    fs::remove_all(root_ / "backup");
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db().string() + suffix);
    // A connection kept open, so its last commit stays in the log (closing the last one
    // would fold it in) until the backup's checkpoint does; it is idle, as an engine's
    // files are once the engine is gone.
    auto writer = Database::open(db(), OpenMode::Create);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(
        writer->exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                     " CREATE TABLE session(id TEXT, body TEXT);"));
    ASSERT_TRUE(
        writer->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)"
                     " INSERT INTO session SELECT 's' || i, hex(randomblob(512)) FROM n"));
    ASSERT_TRUE(writer->exec("PRAGMA wal_checkpoint(PASSIVE)"));
    if (former) {
      // A whole backup of the history as it was, which the history then outgrew.
      ASSERT_TRUE(back_up_opencode_1(root_));
      ASSERT_TRUE(fs::exists(backup()));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_TRUE(writer->exec("UPDATE session SET body = hex(randomblob(512)) WHERE id = 's250'"));
    }
    ASSERT_TRUE(writer->exec("INSERT INTO session VALUES ('in the log', 'x')"));
    ASSERT_GT(fs::file_size(db().string() + "-wal"), 0u);
    const std::int64_t before = sessions_in(db());
    ASSERT_EQ(before, 501);

    tep_core::process::Command killed(HISTORY_BACKUP_DRIVER);
    killed.arg(root_.path().string())
        .set_env("VEXA_LIBRARY_CRASH_AFTER", step)
        .set_env("VEXA_LIBRARY_CRASH_BY", "kill")
        .set_stdin(tep_core::process::Stdio::Null)
        .set_stdout(tep_core::process::Stdio::Pipe)
        .set_stderr(tep_core::process::Stdio::Pipe);
    auto out = tep_core::process::run_capture(killed, std::chrono::seconds(60));
    ASSERT_TRUE(out) << out.error().message();
    ASSERT_EQ(out->status.signal, std::optional<int>(SIGKILL))
        << out->status.describe() << ": " << out->stderr_text;

    // The history is untouched, every conversation there.
    EXPECT_EQ(integrity_of(db()), "ok");
    EXPECT_EQ(sessions_in(db()), before);
    // A backup in place is a whole one; a partial one never stands in for it.
    const fs::path copy = backup() / "xdg-data/opencode/opencode.db";
    if (fs::exists(backup())) {
      EXPECT_EQ(integrity_of(copy), "ok");
      EXPECT_EQ(sessions_in(copy), before);
      EXPECT_EQ(read(backup() / "RESTORE.txt"), restore_note(root_));
    }

    // The next start backs up again (or finds the whole copy current) and the copy holds
    // every conversation.
    tep_core::process::Command again(HISTORY_BACKUP_DRIVER);
    again.arg(root_.path().string())
        .set_stdin(tep_core::process::Stdio::Null)
        .set_stdout(tep_core::process::Stdio::Pipe)
        .set_stderr(tep_core::process::Stdio::Pipe);
    auto next = tep_core::process::run_capture(again, std::chrono::seconds(60));
    ASSERT_TRUE(next) << next.error().message();
    ASSERT_TRUE(next->status.success()) << next->status.describe() << ": " << next->stderr_text;
    EXPECT_FALSE(fs::exists(root_ / "backup/opencode-1.partial"));
    EXPECT_EQ(integrity_of(copy), "ok");
    EXPECT_EQ(sessions_in(copy), before);
  }
}
#endif

}  // namespace
}  // namespace tep_core::engine

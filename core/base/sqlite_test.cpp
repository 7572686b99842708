/*
 * Exercises the SQLite wrapper against real database files in a temporary directory. The fixture
 * gives each test a path with no database yet; open_created() makes the file and its one table,
 * and count() reads that table through whichever connection it is given. Tests then open further
 * connections to the same path to see what was committed, who holds a lock and what a read-only
 * handle refuses. Expected error texts are SQLite's own, compared word for word in most places.
 */
#include "core/base/sqlite.hpp"
#include "core/base/testing/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace tep_core::sqlite {
namespace {

namespace fs = std::filesystem;

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_ / "data.db"; }

  // Call it once per test, since the plain CREATE TABLE fails when the table is already there. The
  // checks are EXPECT_ because the ASSERT_ forms work only in functions that return void.
  Database open_created() {
    auto db = Database::open(path_, OpenMode::Create);
    EXPECT_TRUE(db) << db.error().message();
    auto s = db->exec(
        "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT UNIQUE NOT NULL, "
        "size REAL, data BLOB)");
    EXPECT_TRUE(s) << s.error().message();
    return std::move(*db);
  }

  // count(*) yields one row even for an empty table, so step() must report a row before column 0
  // is read.
  std::int64_t count(Database& db) {
    auto stmt = db.prepare("SELECT count(*) FROM items");
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->step().value_or(false));
    return stmt->column_int64(0);
  }

  testing::TempDir dir_{"tep-sqlite-test"};
  fs::path path_;
};

TEST_F(SqliteTest, BindsAndReadsEveryKind) {
  Database db = open_created();
  auto insert = db.prepare("INSERT INTO items(name, size, data) VALUES (?1, ?2, ?3)");
  ASSERT_TRUE(insert) << insert.error().message();
  // The explicit length keeps the zero byte inside the blob; built from the literal alone, the
  // string would end after "a".
  const std::string blob("a\0b", 3);
  ASSERT_TRUE(insert->bind_text(1, "first"));
  ASSERT_TRUE(insert->bind_double(2, 2.5));
  ASSERT_TRUE(insert->bind_blob(3, blob));
  // An INSERT has no rows to give, so false means it ran to its end; a failure would hold no value
  // at all.
  ASSERT_EQ(insert->step().value(), false);
  EXPECT_EQ(db.last_insert_rowid(), 1);
  EXPECT_EQ(db.changes(), 1);

  // Reusing the statement: absent optionals bind NULL, an empty blob is not NULL.
  insert->reset();
  ASSERT_TRUE(insert->bind_optional_text(1, std::string("second")));
  ASSERT_TRUE(insert->bind_optional_double(2, std::nullopt));
  ASSERT_TRUE(insert->bind_blob(3, ""));
  ASSERT_EQ(insert->step().value(), false);
  EXPECT_EQ(db.last_insert_rowid(), 2);

  auto select = db.prepare("SELECT id, name, size, data FROM items ORDER BY id");
  ASSERT_TRUE(select);
  ASSERT_EQ(select->column_count(), 4);
  EXPECT_EQ(select->column_name(3), "data");
  ASSERT_TRUE(select->step().value());
  EXPECT_EQ(select->column_int64(0), 1);
  EXPECT_EQ(select->column_text(1), "first");
  EXPECT_EQ(select->column_double(2), 2.5);
  EXPECT_EQ(select->column_blob(3), blob);
  ASSERT_TRUE(select->step().value());
  EXPECT_EQ(select->column_text(1), "second");
  EXPECT_TRUE(select->column_is_null(2));
  EXPECT_FALSE(select->column_is_null(3));
  EXPECT_EQ(select->column_blob(3), "");
  EXPECT_FALSE(select->step().value());

  auto update = db.exec("UPDATE items SET size = 1");
  ASSERT_TRUE(update);
  // The UPDATE has no WHERE clause, so both rows count, replacing the 1 left by the last INSERT.
  EXPECT_EQ(db.changes(), 2);

  // SQLite refuses to bind on a statement that has been stepped and not reset, which would hide
  // the error wanted here: the SELECT takes no parameters, so index 1 is out of range.
  select->reset();
  auto bad_index = select->bind_int64(1, 5);
  ASSERT_FALSE(bad_index);
  EXPECT_EQ(bad_index.error().message(), "column index out of range");
}

TEST_F(SqliteTest, ErrorsCarrySqlitesText) {
  Database db = open_created();
  ASSERT_TRUE(db.exec("INSERT INTO items(name) VALUES ('x')"));
  auto dup = db.exec("INSERT INTO items(name) VALUES ('x')");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "UNIQUE constraint failed: items.name");
  EXPECT_EQ(db.extended_error_code(), 2067);  // SQLITE_CONSTRAINT_UNIQUE

  // Preparing succeeds because the constraint is checked only when the row is written, in step().
  auto stmt = db.prepare("INSERT INTO items(name) VALUES (NULL)");
  ASSERT_TRUE(stmt);
  auto step = stmt->step();
  ASSERT_FALSE(step);
  EXPECT_EQ(step.error().message(), "NOT NULL constraint failed: items.name");

  auto syntax = db.prepare("SELEC 1");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().message(), "near \"SELEC\": syntax error");
  // Blank text holds no statement, and prepare() reports that as a failure.
  EXPECT_FALSE(db.prepare("   "));

  auto missing = Database::open(dir_ / "missing.db", OpenMode::ReadWrite);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("missing.db: unable to open database file"),
            std::string::npos)
      << missing.error().message();
  EXPECT_FALSE(fs::exists(dir_ / "missing.db"));

  auto ro = Database::open(path_, OpenMode::ReadOnly);
  ASSERT_TRUE(ro);
  auto write = ro->exec("DELETE FROM items");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().message(), "attempt to write a readonly database");
}

TEST_F(SqliteTest, TransactionRollsBackOnScopeExitAndCommitPersists) {
  Database db = open_created();
  EXPECT_TRUE(db.is_autocommit());
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    EXPECT_FALSE(db.is_autocommit());
    ASSERT_TRUE(db.exec("INSERT INTO items(name) VALUES ('dropped')"));
    // A connection sees its own uncommitted row; the count falls back to 0 once the guard leaves
    // its scope.
    EXPECT_EQ(count(db), 1);
  }
  EXPECT_TRUE(db.is_autocommit());
  EXPECT_EQ(count(db), 0);

  {
    auto tx = Transaction::begin(db, TransactionKind::Immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.exec("INSERT INTO items(name) VALUES ('kept')"));
    Transaction moved = std::move(*tx);  // The moved-from guard must not roll back.
    ASSERT_TRUE(moved.commit());
    // A guard that has committed is finished, so a second commit reports failure.
    EXPECT_FALSE(moved.commit());
  }
  auto other = Database::open(path_, OpenMode::ReadOnly);
  ASSERT_TRUE(other);
  EXPECT_EQ(count(*other), 1);
}

TEST_F(SqliteTest, BusyTimeoutAndLockedDatabase) {
  Database writer = open_created();
  auto other = Database::open(path_, OpenMode::ReadWrite);
  ASSERT_TRUE(other);
  // The lock below is held for the whole wait, so a short timeout keeps the expected failure
  // quick.
  other->set_busy_timeout(std::chrono::milliseconds(50));
  auto tx = Transaction::begin(writer, TransactionKind::Immediate);
  ASSERT_TRUE(tx);
  auto blocked = Transaction::begin(*other, TransactionKind::Immediate);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "database is locked");
  ASSERT_TRUE(tx->commit());
  // The guard is a temporary that is never committed, so this transaction is rolled back at once.
  EXPECT_TRUE(Transaction::begin(*other, TransactionKind::Immediate));
}

TEST_F(SqliteTest, UserVersionPersistsAndFilesAreCloseOnExec) {
  {
    // The inner scope closes this connection, so the 7 read later must come from the file.
    Database db = open_created();
    EXPECT_EQ(db.user_version().value(), 0);
    ASSERT_TRUE(db.set_user_version(7));
  }
  auto db = Database::open(path_, OpenMode::ReadWrite);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->user_version().value(), 7);

  // A child process must never inherit the database descriptor.
  ASSERT_TRUE(db->exec("SELECT * FROM items"));
  int seen = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = fs::read_symlink(entry.path(), ec);
    // The links under /proc/self/fd show resolved paths, so the database path is made canonical
    // before comparing.
    if (ec || target != fs::canonical(path_)) continue;
    const int fd = std::stoi(entry.path().filename().string());
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ++seen;
  }
  // Without this check the test would pass even if no descriptor had matched.
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace tep_core::sqlite

// The verified copy of an older-format engine database taken before an engine start.
#include "core/engine/history_backup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "core/base/crypto.hpp"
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

}  // namespace
}  // namespace tep_core::engine

// The engine database's schema check, its conversation list and the relocation of every
// stored folder: against the real engine where it is the peer, against SQL-built databases
// for the odd cases, and against the stand-in engine for failures.
#include "core/library/store_relocation.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "core/base/crypto.hpp"
#include "core/base/json.hpp"
#include "core/library/testing/engine_fixture.hpp"

namespace tep_core::library {
namespace {

namespace fs = std::filesystem;
using testing::EngineServer;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TempDir {
 public:
  TempDir() : path_(fs::temp_directory_path() / ("relocation-" + random_hex(6))) {
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A database the real engine created and filled, copied once per test binary: the engine
// takes seconds to start, and the SQL-built cases only need its layout and some rows.
class RealDatabase {
 public:
  static const RealDatabase& get() {
    static RealDatabase instance;
    return instance;
  }
  const fs::path& data_root() const { return dir_.path(); }
  const std::string& error() const { return error_; }
  fs::path database() const { return testing::engine_database(dir_.path()); }

 private:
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
  }
  TempDir dir_;
  std::string error_;
};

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
  ASSERT_TRUE(db->exec("CREATE TABLE b (x); CREATE TABLE a (y)"));
  const std::string stream =
      std::string("a") + '\0' + "CREATE TABLE a (y)\n" + "b" + '\0' + "CREATE TABLE b (x)\n";
  EXPECT_EQ(schema_fingerprint(*db).value(), sha256_hex(stream));
  EXPECT_EQ(check_schema(*db).error().message(),
            "This conversation database needs a compatible Quamor migration; no data was moved");
}

TEST(EngineSchema, AnyChangedTableIsRefused) {
  const auto& real = RealDatabase::get();
  ASSERT_EQ(real.error(), "");
  for (const char* change : {"ALTER TABLE session ADD COLUMN extra text",
                             "CREATE TABLE newer (id text)", "DROP TABLE todo"}) {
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
  std::sort(created.begin(), created.end());
  EXPECT_EQ((*server)->list_sessions().value(), created);
  (*server)->stop();

  EXPECT_EQ(sessions(dir.path()).value(), created);
}

TEST(EngineSessions, RefusesAnUnknownLayout) {
  TempDir dir;
  const fs::path database = testing::engine_database(dir.path());
  fs::create_directories(database.parent_path());
  {
    auto db = sqlite::Database::open(database, sqlite::OpenMode::Create);
    ASSERT_TRUE(db->exec("CREATE TABLE session (id text, directory text)"));
    ASSERT_TRUE(db->exec("INSERT INTO session VALUES ('ses_a', '/old/a')"));
  }
  EXPECT_EQ(sessions(dir.path()).error().message(),
            "This conversation database needs a compatible Quamor migration; no data was moved");
}

TEST(EngineProgram, PrefersTheResourceFolder) {
  TempDir dir;
  auto env = env::Env::create(dir.path() / "data", dir.path() / "res", std::nullopt, "test");
  const auto without = engine_program(env);
  if (without) EXPECT_EQ(without->filename(), "opencode");  // the one beside the executable
  ASSERT_TRUE(testing::write_fake_engine(dir.path() / "res"));
  EXPECT_EQ(engine_program(env), dir.path() / "res" / "opencode");
}

}  // namespace
}  // namespace tep_core::library

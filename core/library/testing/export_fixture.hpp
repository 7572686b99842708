#pragma once
// Test support for the exports: an engine database made by the real engine (two
// conversations, the engine stopped and its log folded into the file), made once per test
// binary and copied into each test's data root.
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/crypto.hpp"
#include "core/base/sqlite.hpp"
#include "core/library/testing/engine_fixture.hpp"

namespace tep_core::library::testing {

struct SeededDatabase {
  std::filesystem::path file;    // a stopped engine's database, nothing beside it
  std::vector<std::string> ids;  // its conversations, ascending
  std::filesystem::path folder;  // the working folder of both conversations
};

namespace export_detail {
struct Seed {
  std::filesystem::path root;
  Result<SeededDatabase> made = fail("not made");
  ~Seed() {
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }
};

inline Result<SeededDatabase> make_seed(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  const fs::path data_root = root / "data";
  SeededDatabase seeded;
  seeded.folder = root / "work";
  fs::create_directories(seeded.folder);
  {
    auto server = TRY(EngineServer::start(data_root));
    for (int i = 0; i < 2; ++i) seeded.ids.push_back(TRY(server->create_session(seeded.folder)));
    server->stop();
  }
  std::sort(seeded.ids.begin(), seeded.ids.end());
  // The engine was killed: fold its write-ahead log into the file, as a clean exit does.
  {
    auto db = TRY(sqlite::Database::open(engine_database(data_root), sqlite::OpenMode::ReadWrite));
    TRY_STATUS(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  seeded.file = root / "seed.db";
  std::error_code error;
  fs::copy_file(engine_database(data_root), seeded.file, error);
  if (error) return fail(error.message());
  return seeded;
}
}  // namespace export_detail

// The shared seeded database; the real engine runs only for the first caller.
inline const Result<SeededDatabase>& seeded_database() {
  static export_detail::Seed seed;
  static std::once_flag once;
  std::call_once(once, [] {
    seed.root = std::filesystem::temp_directory_path() / ("export-seed-" + random_hex(6));
    seed.made = export_detail::make_seed(seed.root);
  });
  return seed.made;
}

// Copies the seeded database to where the engine keeps it under `data_root`.
inline Status install_database(const SeededDatabase& seeded,
                               const std::filesystem::path& data_root) {
  namespace fs = std::filesystem;
  const fs::path target = engine_database(data_root);
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) return fail(error.message());
  fs::copy_file(seeded.file, target, fs::copy_options::overwrite_existing, error);
  if (error) return fail(error.message());
  return {};
}

// Makes the real engine the resource folder's `opencode`.
inline Status link_real_engine(const std::filesystem::path& resource_dir) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(resource_dir, error);
  if (error) return fail(error.message());
  fs::create_symlink(placed_engine(), resource_dir / "opencode", error);
  if (error) return fail(error.message());
  return {};
}

}  // namespace tep_core::library::testing

#include "core/engine/history_backup.hpp"

#include <sys/stat.h>

#include <system_error>

#include "core/base/os_error.hpp"
#include "core/base/sqlite.hpp"

namespace tep_core::engine {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDatabase = "xdg-data/opencode/opencode.db";
constexpr std::string_view kBackup = "backup/opencode-1";
constexpr std::chrono::milliseconds kBusyStep{100};

using sqlite::Database;
using sqlite::OpenFailure;
using sqlite::OpenMode;

Result<Database> open_with(const fs::path& path, OpenMode mode) {
  return Database::open(path, mode, OpenFailure::Bare);
}

// The single integer of a one-row query, with an optional text parameter.
Result<std::int64_t> count_of(Database& db, const char* sql,
                              std::optional<std::string_view> param = std::nullopt) {
  auto statement = db.prepare(sql);
  if (!statement) return fail(db.error_message());
  if (param && !statement->bind_text(1, *param)) return fail(db.error_message());
  auto row = statement->step();
  if (!row || !*row) return fail(db.error_message());
  return statement->column_int64(0);
}

// Opens the engine database for reading: read-only when that works and the schema can
// be read, otherwise read-write (a database left with a write-ahead log may need that).
Result<Database> open_source(const fs::path& path, std::chrono::milliseconds busy_limit) {
  if (auto db = open_with(path, OpenMode::ReadOnly)) {
    db->set_busy_timeout(busy_limit);
    if (count_of(*db, "SELECT count(*) FROM sqlite_master")) return std::move(*db);
  }
  auto db = open_with(path, OpenMode::Create);
  if (!db) return db;
  // A database another process holds locked is waited for, but not for ever.
  db->set_busy_timeout(busy_limit);
  return db;
}

Result<bool> is_opencode_1(Database& db, const fs::path& path) {
  constexpr const char* kSql =
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1";
  auto with_path = [&](const Error& e) { return Error(path.string() + ": " + e.message()); };
  auto session = count_of(db, kSql, "session");
  if (!session) return tl::unexpected(with_path(session.error()));
  if (*session == 0) return false;
  auto v2 = count_of(db, kSql, "session_v2");
  if (!v2) return tl::unexpected(with_path(v2.error()));
  return *v2 == 0;
}

std::optional<struct timespec> mtime_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info.st_mtim;
}

bool later(const std::optional<struct timespec>& a, const struct timespec& b) {
  if (!a) return false;
  if (a->tv_sec != b.tv_sec) return a->tv_sec > b.tv_sec;
  return a->tv_nsec > b.tv_nsec;
}

Status make_dirs(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  return {};
}

Status write_copy(const fs::path& root, const fs::path& staging, const fs::path& database,
                  std::chrono::milliseconds busy_limit) {
  TRY_STATUS(make_dirs(under(staging, "xdg-data/opencode")));
  Database source = TRY(open_source(database, busy_limit));
  const fs::path copy = under(staging, kDatabase);
  {
    Database target = TRY(open_with(copy, OpenMode::Create));
    if (auto copied = sqlite::copy_database(source, target, busy_limit, kBusyStep); !copied)
      return fail("copying " + database.string() + ": " + copied.error().message());
    TRY_STATUS(target.exec("PRAGMA journal_mode = DELETE"));
  }
  std::int64_t copied = 0;
  {
    auto check = open_with(copy, OpenMode::ReadOnly);
    if (!check) return fail("checking " + check.error().message());
    auto count = count_of(*check, "SELECT count(*) FROM session");
    if (!count) return fail("checking " + copy.string() + ": " + count.error().message());
    copied = *count;
  }
  const std::int64_t original = TRY(count_of(source, "SELECT count(*) FROM session"));
  if (copied != original) {
    return fail("the copy has " + std::to_string(copied) + " sessions, the original " +
                std::to_string(original));
  }
  for (std::string_view name :
       {"xdg-config/opencode/opencode.json", "xdg-config/opencode/opencode.jsonc"}) {
    const fs::path from = under(root, name);
    std::error_code ec;
    if (!fs::is_regular_file(from, ec)) continue;
    const fs::path to = under(staging, name);
    TRY_STATUS(make_dirs(to.parent_path()));
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(from.string() + ": " + ec.message());
  }
  // The note is not private: it holds only folder paths, and the user reads it.
  const std::string note = restore_note(root);
  FILE* file = std::fopen((staging / "RESTORE.txt").c_str(), "wbe");
  if (!file) return fail(os_error_text(errno));
  const bool written = std::fwrite(note.data(), 1, note.size(), file) == note.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) return fail(os_error_text(errno));
  return {};
}

}  // namespace

fs::path under(const fs::path& base, std::string_view relative) {
  fs::path out = base;
  std::size_t start = 0;
  while (start <= relative.size()) {
    const std::size_t end = std::min(relative.find('/', start), relative.size());
    if (end > start) out /= std::string(relative.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string restore_note(const fs::path& root) {
  std::string note;
  note += "Quamor copied your conversation history here before OpenCode 2 first opened it.\n";
  note += "OpenCode 2 converts the history in place, and OpenCode 1 cannot fully use the result.\n";
  note += "\n";
  note += "To go back to a Quamor version built on OpenCode 1:\n";
  note += "1. Quit Quamor, and wait until no opencode process is left running.\n";
  note += "2. Delete opencode.db, opencode.db-wal and opencode.db-shm in\n";
  note += "   " + under(root, "xdg-data/opencode").string() + "\n";
  note += "3. Copy the xdg-data and xdg-config folders from this folder into\n";
  note += "   " + root.string() + "\n";
  note += "   replacing the files there.\n";
  note += "4. Install the older Quamor and open it.\n";
  note += "\n";
  note += "Conversations made after this copy are not in it.\n";
  return note;
}

Result<std::optional<fs::path>> back_up_opencode_1(const fs::path& root,
                                                   std::chrono::milliseconds busy_limit) {
  const fs::path database = under(root, kDatabase);
  std::error_code ec;
  if (!fs::is_regular_file(database, ec)) return std::optional<fs::path>();
  {
    Database db = TRY(open_source(database, busy_limit));
    if (!TRY(is_opencode_1(db, database))) return std::optional<fs::path>();
  }

  const fs::path backup = under(root, kBackup);
  const fs::path copy = under(backup, kDatabase);
  if (auto copied_at = mtime_of(copy)) {
    fs::path wal = database;
    wal += "-wal";
    if (!later(mtime_of(database), *copied_at) && !later(mtime_of(wal), *copied_at)) {
      return std::optional<fs::path>();
    }
  }

  fs::path staging = backup;
  staging.replace_extension("partial");
  fs::remove_all(staging, ec);
  if (auto done = write_copy(root, staging, database, busy_limit); !done) {
    fs::remove_all(staging, ec);
    return tl::unexpected(done.error());
  }

  if (fs::exists(backup, ec)) {
    fs::remove_all(backup, ec);
    if (ec) return fail(backup.string() + ": " + ec.message());
  }
  fs::rename(staging, backup, ec);
  if (ec) return fail(backup.string() + ": " + ec.message());
  return std::optional<fs::path>(backup);
}

}  // namespace tep_core::engine

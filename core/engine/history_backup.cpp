#include "core/engine/history_backup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/os_error.hpp"
#include "core/base/sqlite.hpp"

namespace tep_core::engine {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDatabase = "xdg-data/opencode/opencode.db";
constexpr std::string_view kBackup = "backup/opencode-1";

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

// Synchronises a file or folder to storage.
Status sync_path(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return fail(path.string() + ": " + os_error_text(errno));
  const bool synced = ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  if (!synced) return fail(path.string() + ": " + os_error_text(saved));
  return {};
}

Status write_all_at(int fd, const char* data, std::size_t size, off_t at) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t w = ::pwrite(fd, data + done, size - done, at + static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return fail(os_error_text(w < 0 ? errno : EIO));
    done += static_cast<std::size_t>(w);
  }
  return {};
}

// Reads `size` bytes at `at`; fewer only at the end of the file. Answers how many.
Result<std::size_t> read_all_at(int fd, char* data, std::size_t size, off_t at) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t r = ::pread(fd, data + done, size - done, at + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail(os_error_text(errno));
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

// The database header of the copy names the rollback journal (1 at offsets 18 and 19)
// where the history's names the write-ahead log (2): the copy is read, checked and later
// restored on its own, without a log beside it, which a database in write-ahead mode
// would make and keep at its first opening. The history's log is always folded in
// before the copy is taken, so the two differ only in these two bytes. Answers whether
// `block`, the first bytes of a database, was changed.
bool as_rollback_header(char* block, std::size_t length) {
  static constexpr char kMagic[] = "SQLite format 3";
  if (length < 20 || std::memcmp(block, kMagic, sizeof kMagic) != 0) return false;
  bool changed = false;
  for (std::size_t at : {18u, 19u}) {
    if (block[at] == 2) {
      block[at] = 1;
      changed = true;
    }
  }
  return changed;
}

Status header_to_rollback(int fd) {
  char header[20];
  const std::size_t got = TRY(read_all_at(fd, header, sizeof header, 0));
  if (!as_rollback_header(header, got)) return {};
  return write_all_at(fd, header + 18, 2, 18);
}

// Synchronises `files`, all inside `top`, and every folder from theirs up to `top`, the
// deeper folders first. Writing back is begun for every file before the first is waited
// for, so the file system can take them in one commit of its journal.
Status sync_all(const std::vector<fs::path>& files, const fs::path& top) {
  for (const fs::path& file : files) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(file.string() + ": " + os_error_text(errno));
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    ::close(fd);
  }
  std::vector<fs::path> folders;
  for (const fs::path& file : files) {
    TRY_STATUS(sync_path(file, O_RDONLY));
    for (fs::path folder = file.parent_path(); folder.native().size() >= top.native().size();
         folder = folder.parent_path()) {
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
        folders.push_back(folder);
      }
      if (folder == top) break;
    }
  }
  std::stable_sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
    return a.native().size() > b.native().size();
  });
  for (const fs::path& folder : folders) TRY_STATUS(sync_path(folder, O_RDONLY | O_DIRECTORY));
  return {};
}

// Copies the bytes of `from` into a new file `to` (0600) in the kernel, falling back to
// reading and writing where the file systems cannot copy between them.
Status copy_bytes(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(from.string() + ": " + os_error_text(errno));
  const int out = ::open(to.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    const int saved = errno;
    ::close(in);
    return fail(to.string() + ": " + os_error_text(saved));
  }
  auto done = [&](int error) -> Status {
    Status header = error == 0 ? header_to_rollback(out) : Status{};
    ::close(in);
    ::close(out);
    if (error != 0) return fail(to.string() + ": " + os_error_text(error));
    if (!header) return fail(to.string() + ": " + header.error().message());
    return {};
  };
  bool in_kernel = true;
  std::vector<char> buffer;
  for (;;) {
    ssize_t n = -1;
    if (in_kernel) {
      n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        in_kernel = false;
        buffer.resize(1 << 20);
        continue;
      }
    } else {
      n = ::read(in, buffer.data(), buffer.size());
      for (ssize_t written = 0; n > 0 && written < n;) {
        const ssize_t w =
            ::write(out, buffer.data() + written, static_cast<std::size_t>(n - written));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return done(w < 0 ? errno : EIO);
        written += w;
      }
    }
    if (n == 0) return done(0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done(errno);
  }
}

// One refresh of a copy, shared by the threads that compare its blocks: each takes the
// next block, reads it from both files, and writes it to the copy when the two differ.
class BlockRefresh {
 public:
  static constexpr std::size_t kBlock = 1 << 20;

  BlockRefresh(int in, int out, std::size_t size, std::size_t held)
      : in_(in), out_(out), size_(size), held_(held) {}

  void run() {
    std::vector<char> source(kBlock);
    std::vector<char> copy(kBlock);
    for (;;) {
      const std::size_t at = next_.fetch_add(kBlock);
      if (at >= size_ || failed_.load()) return;
      if (auto done = refresh_block(at, source.data(), copy.data()); !done) {
        std::lock_guard lock(mutex_);
        if (!failed_.exchange(true)) error_ = done.error().message();
        return;
      }
    }
  }

  Status outcome() const {
    if (failed_.load()) return fail(error_);
    return {};
  }

 private:
  Status refresh_block(std::size_t at, char* source, char* copy) {
    const std::size_t length = std::min(kBlock, size_ - at);
    const off_t offset = static_cast<off_t>(at);
    if (TRY(read_all_at(in_, source, length, offset)) != length) {
      return fail("the history became shorter while it was copied");
    }
    if (at == 0) (void)as_rollback_header(source, length);
    if (at + length <= held_) {
      const std::size_t got = TRY(read_all_at(out_, copy, length, offset));
      if (got == length && std::memcmp(source, copy, length) == 0) return {};
    }
    return write_all_at(out_, source, length, offset);
  }

  const int in_;
  const int out_;
  const std::size_t size_;
  const std::size_t held_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::string error_;
};

// Makes `to`, the copy of the last backup, hold the bytes of `from` (with the copy's own
// header, as_rollback_header). The two are compared a block at a time and only the
// blocks that differ are written: a large history that changed a little since costs a
// look at both files in the page cache, not a rewrite of the whole copy and its flush to
// storage. A large history is compared by a few threads side by side, which the memory
// bandwidth of one core would otherwise bound. Whatever `to` held before, it ends equal
// to `from`.
Status refresh_bytes(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(from.string() + ": " + os_error_text(errno));
  const int out = ::open(to.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (out < 0) {
    const int saved = errno;
    ::close(in);
    return fail(to.string() + ": " + os_error_text(saved));
  }
  auto done = [&](Status status) -> Status {
    ::close(in);
    ::close(out);
    if (!status) return fail(to.string() + ": " + status.error().message());
    return {};
  };
  struct stat source {};
  struct stat held {};
  if (::fstat(in, &source) != 0 || ::fstat(out, &held) != 0 || ::fchmod(out, 0600) != 0) {
    return done(fail(os_error_text(errno)));
  }
  const auto size = static_cast<std::size_t>(source.st_size);
  BlockRefresh refresh(in, out, size, static_cast<std::size_t>(held.st_size));
  // One more thread for every 64 MiB, at most four in all.
  constexpr std::size_t kPerThread = std::size_t{64} << 20;
  const std::size_t helpers = std::min<std::size_t>(3, size / kPerThread);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < helpers; ++i) {
    try {
      threads.emplace_back([&refresh] { refresh.run(); });
    } catch (const std::system_error&) {
      break;  // The threads there are (this one at least) do the rest.
    }
  }
  refresh.run();
  for (std::thread& thread : threads) thread.join();
  if (auto compared = refresh.outcome(); !compared) return done(compared);
  if (::ftruncate(out, static_cast<off_t>(size)) != 0) return done(fail(os_error_text(errno)));
  return done({});
}

// Removes everything below `folder` except the regular file `keep`.
void clear_all_but(const fs::path& folder, const fs::path& keep) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const fs::path& path = entry.path();
    std::error_code type_ec;
    const auto type = entry.symlink_status(type_ec).type();
    if (path == keep && type == fs::file_type::regular) continue;
    const fs::path rest = keep.lexically_relative(path);
    if (type == fs::file_type::directory && !rest.empty() && *rest.begin() != ".." &&
        *rest.begin() != ".") {
      clear_all_but(path, keep);
      continue;
    }
    fs::remove_all(path, type_ec);
  }
}

std::uint64_t size_or_zero(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// The engine is not running while the backup is made, so the database file, once its
// write-ahead log is checkpointed into it, is the whole history: copying the file is a
// consistent backup at the speed of a file copy, where SQLite's online backup walks every
// page through the library. The write lock taken before the copy keeps any other writer
// out until the copy is verified.
Status write_copy(const fs::path& root, const fs::path& staging, const fs::path& database,
                  std::chrono::milliseconds busy_limit, const BackupLinks& links) {
  TRY_STATUS(make_dirs(under(staging, "xdg-data/opencode")));
  auto copying = [&](const std::string& message) {
    return Error("copying " + database.string() + ": " + message);
  };
  auto opened = open_with(database, OpenMode::ReadWrite);
  if (!opened) return tl::unexpected(copying(opened.error().message()));
  Database source = std::move(*opened);
  source.set_busy_timeout(busy_limit);
  fs::path wal = database;
  wal += "-wal";
  bool locked = false;
  for (int attempt = 0; attempt < 3 && !locked; ++attempt) {
    {
      // Finished before the lock is taken: an unfinished statement would hold a read.
      auto checkpoint = source.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
      if (!checkpoint) return tl::unexpected(copying(source.error_message()));
      auto row = checkpoint->step();
      if (!row) return tl::unexpected(copying(source.error_message()));
      if (*row && checkpoint->column_int64(0) != 0) {
        return tl::unexpected(copying("the database is in use by another program"));
      }
    }
    if (!source.exec("BEGIN IMMEDIATE")) return tl::unexpected(copying(source.error_message()));
    // A writer that came between the checkpoint and the lock left a log to fold in first.
    if (size_or_zero(wal) == 0) {
      locked = true;
    } else {
      (void)source.exec("ROLLBACK");
    }
  }
  if (!locked) return tl::unexpected(copying("the database kept changing while it was copied"));

  const fs::path copy = under(staging, kDatabase);
  std::error_code kept_ec;
  const bool kept = fs::is_regular_file(fs::symlink_status(copy, kept_ec));
  if (auto copied = kept ? refresh_bytes(database, copy) : copy_bytes(database, copy); !copied) {
    return tl::unexpected(copying(copied.error().message()));
  }
  links.after_step("history_backup.copied");
  std::int64_t copied = 0;
  {
    // The copy's header names no log (as_rollback_header): reading it writes nothing.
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
  // Everything is written first and synchronised after, so that one commit of the file
  // system's journal takes all of it rather than one commit per file.
  std::vector<fs::path> files{copy};
  for (std::string_view name :
       {"xdg-config/opencode/opencode.json", "xdg-config/opencode/opencode.jsonc"}) {
    const fs::path from = under(root, name);
    std::error_code ec;
    if (!fs::is_regular_file(from, ec)) continue;
    const fs::path to = under(staging, name);
    TRY_STATUS(make_dirs(to.parent_path()));
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(from.string() + ": " + ec.message());
    files.push_back(to);
  }
  // The note is not private: it holds only folder paths, and the user reads it.
  const std::string note = restore_note(root);
  const fs::path note_file = staging / "RESTORE.txt";
  FILE* file = std::fopen(note_file.c_str(), "wbe");
  if (!file) return fail(os_error_text(errno));
  const bool written = std::fwrite(note.data(), 1, note.size(), file) == note.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) return fail(note_file.string() + ": " + os_error_text(errno));
  files.push_back(note_file);
  TRY_STATUS(sync_all(files, staging));
  (void)source.exec("COMMIT");
  links.after_step("history_backup.synced");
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
                                                   std::chrono::milliseconds busy_limit,
                                                   const BackupLinks& links) {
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
  // The last backup's copy is the base the new copy is written over. The whole backup is
  // first taken out of its place, so a backup in place is always a whole one; of a
  // staging folder an interrupted run left, only its copy is kept, for the same use.
  if (fs::is_regular_file(fs::symlink_status(copy, ec))) {
    fs::remove_all(staging, ec);
    fs::rename(backup, staging, ec);
    if (ec) return fail(backup.string() + ": " + ec.message());
    TRY_STATUS(sync_path(backup.parent_path(), O_RDONLY | O_DIRECTORY));
    links.after_step("history_backup.reopened");
  }
  if (fs::is_directory(fs::symlink_status(staging, ec))) {
    clear_all_but(staging, under(staging, kDatabase));
  } else {
    fs::remove_all(staging, ec);
  }
  if (auto done = write_copy(root, staging, database, busy_limit, links); !done) {
    // A copy left in the staging folder is the next attempt's base; the history itself
    // is untouched, and the engine does not start without a backup.
    if (!fs::is_regular_file(fs::symlink_status(under(staging, kDatabase), ec))) {
      fs::remove_all(staging, ec);
    }
    return tl::unexpected(done.error());
  }

  if (fs::exists(backup, ec)) {
    fs::remove_all(backup, ec);
    if (ec) return fail(backup.string() + ": " + ec.message());
  }
  fs::rename(staging, backup, ec);
  if (ec) return fail(backup.string() + ": " + ec.message());
  TRY_STATUS(sync_path(backup.parent_path(), O_RDONLY | O_DIRECTORY));
  links.after_step("history_backup.renamed");
  return std::optional<fs::path>(backup);
}

}  // namespace tep_core::engine

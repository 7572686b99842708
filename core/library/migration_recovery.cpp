// The two ends of a library migration: undoing an attempt that stopped after the copy was
// moved into place, and retiring the originals of a verified one. Neither deletes anything
// of the user's: whatever is replaced or retired goes into the attempt's recovery folder.
//
// Crash points, in the order they can be reached (each right after the durable step it
// names; see crash_points.hpp):
//
//   restore.set-aside-wal       the engine database's "-wal" file was moved into the
//                               recovery folder (or there was none)
//   restore.set-aside-shm       the same for the "-shm" file
//   restore.set-aside-database  the same for the database file itself
//   restore.copied              the snapshot was copied into the database's place
//   restore.base                base-workspace.txt was written back or removed
//   restore.active              active-workspace.txt was written back or removed
//
//   cleanup.place-created       a retired place was created around the protected folder
//   cleanup.renamed             an original (or a part of one beside the protected folder)
//                               was moved into the recovery folder
//   cleanup.retired-{n}         source n (counted from 0) was retired, kept with a warning
//                               or left inside the protected folder
//   cleanup.saved               the journal was saved as Complete
//
// The three "restore.set-aside-*" and "restore.copied" points are reached only when the
// journal says the database existed before the migration.
#include "core/library/migration_recovery.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "core/base/paths.hpp"
#include "core/library/crash_points.hpp"
#include "core/library/migration_sources.hpp"
#include "core/library/path_rules.hpp"

namespace tep_core::library {
namespace fs = std::filesystem;

namespace {

constexpr const char* kSnapshotMissing =
    "Conversation recovery snapshot is missing; do not start the runtime";

// Whether the entry exists, looked at without following a link.
Result<bool> present(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return fail(os_error_text(errno));
}

// Makes the renames and creations inside `folder` durable.
Status sync_folder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(os_error_text(errno));
  if (::fsync(fd.get()) != 0) return fail(os_error_text(errno));
  return {};
}

// Renames without ever replacing what is already at `to`; the error number on failure.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: look first. Only the migration writes here.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

Status restore_pointer(const fs::path& file, const std::optional<std::string>& text) {
  if (text) return write_atomic(file, *text);
  if (!TRY(present(file))) return {};
  if (::unlink(file.c_str()) != 0) return fail(os_error_text(errno));
  return sync_folder(file.parent_path());
}

fs::path canonical_or_self(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  return ec ? path : out;
}

fs::path join(const std::vector<std::string>& parts, std::size_t from) {
  fs::path out;
  for (std::size_t i = from; i < parts.size(); ++i) out /= parts[i];
  return out;
}

}  // namespace

Status restore_store(const env::Env& env, const Journal& journal) {
  const fs::path data_root = env.data_dir();
  if (journal.had_database) {
    const fs::path snapshot = journal.recovery / "opencode.db";
    struct stat st {};
    // A link here could make the copy a link to anywhere; only a real file is a snapshot.
    if (::lstat(snapshot.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(kSnapshotMissing);

    const fs::path database = database_path(env);
    const std::pair<const char*, const char*> side_files[] = {{"-wal", "restore.set-aside-wal"},
                                                              {"-shm", "restore.set-aside-shm"},
                                                              {"", "restore.set-aside-database"}};
    for (const auto& [suffix, step] : side_files) {
      const fs::path current(database.native() + suffix);
      if (TRY(present(current))) {
        const fs::path aside = journal.recovery / ("failed-" + random_hex(8) + suffix);
        if (int error = rename_no_replace(current, aside)) return fail(os_error_text(error));
        TRY_STATUS(sync_folder(journal.recovery));
        TRY_STATUS(sync_folder(database.parent_path()));
      }
      crash_point(env, step);
    }
    // The engine's folder may have gone with the failed attempt; the copy needs its parent.
    TRY_STATUS(tep_core::ensure_dirs(database.parent_path()));
    TRY_STATUS(copy_verified(snapshot, database));
    TRY_STATUS(sync_folder(database.parent_path()));
    crash_point(env, "restore.copied");
  }
  TRY_STATUS(restore_pointer(pointer(data_root, "base-workspace.txt"), journal.base));
  crash_point(env, "restore.base");
  TRY_STATUS(restore_pointer(pointer(data_root, "active-workspace.txt"), journal.active));
  crash_point(env, "restore.active");
  return {};
}

Status finish_cleanup(const env::Env& env, Journal& journal) {
  // Worked on a copy, so a failed run leaves the caller's journal as it was on disk.
  Journal done = journal;
  std::vector<std::string>& warnings = done.status.warnings;
  for (std::size_t n = 0; n < done.sources.size(); ++n) {
    const Source& s = done.sources[n];
    const fs::path place = done.recovery / ("original-" + std::to_string(n));
    struct stat st {};
    bool keep = false;
    if (::stat(s.from.c_str(), &st) == 0) {
      const Identity now = TRY(identity(s.from));
      if (!s.identity || *s.identity != now) {
        warnings.push_back("Original replaced at " + s.from.string() + "; it was retained");
        keep = true;
      }
    }
    if (!keep)
      TRY_STATUS(retire(s.from, place, fs::path(), s.entries, done.protected_dir, warnings,
                        [&env](std::string_view step) { crash_point(env, step); }));
    crash_point(env, "cleanup.retired-" + std::to_string(n));
  }
  done.status.migration = MigrationPhase::Complete;
  TRY_STATUS(save(env.data_dir(), done));
  crash_point(env, "cleanup.saved");
  journal = std::move(done);
  return {};
}

Status retire(const fs::path& from, const fs::path& place, const fs::path& inner,
              const std::vector<CopyEntry>& entries, const std::optional<fs::path>& protected_dir,
              std::vector<std::string>& warnings, const AfterStep& after_step) {
  const fs::path real_from = canonical_or_self(from);
  if (protected_dir) {
    const fs::path real_protected = canonical_or_self(*protected_dir);
    if (lies_within(real_from, real_protected)) return {};
    if (lies_within(real_protected, real_from)) {
      // Retire everything beside the protected folder, one level at a time, so the
      // folders on the way down to it stay where the sync client expects them.
      TRY_STATUS(tep_core::ensure_dirs(place));
      if (after_step) after_step("cleanup.place-created");
      const auto inner_parts = components(inner);
      for (const auto& e : entries) {
        const auto parts = components(e.path);
        if (parts.empty()) continue;  // the source's own folder has no parent
        if (!std::equal(inner_parts.begin(), inner_parts.end(), parts.begin(), parts.end() - 1))
          continue;
        const std::string& name = parts.back();
        if (!plain_name(name)) return fail("Invalid source inventory");
        TRY_STATUS(retire(from / name, place / name, e.path, entries, protected_dir, warnings,
                          after_step));
      }
      return {};
    }
  }

  if (TRY(present(place)) && !TRY(present(from))) return {};

  const auto inner_parts = components(inner);
  std::vector<CopyEntry> expected;
  for (const auto& e : entries) {
    if (!lies_within(e.path, inner)) continue;
    CopyEntry relative = e;
    relative.path = join(components(e.path), inner_parts.size());
    expected.push_back(std::move(relative));
  }
  const auto actual = TRY(inventory(from));
  if (actual != expected) {
    warnings.push_back("The original " + from.string() + " changed and was retained");
    return {};
  }
  if (int error = rename_no_replace(from, place)) {
    warnings.push_back("Original retained at " + from.string() + ": " + os_error_text(error));
    return {};
  }
  if (after_step) after_step("cleanup.renamed");
  return {};
}

}  // namespace tep_core::library

/*
 * Runs restore_store, finish_cleanup and retire against real folders, files and SQLite databases
 * in a temporary tree. The restore tests lay out a recovery folder, a database and pointer files,
 * then compare what restore_store leaves in place with what it sets aside. The clean-up tests
 * usually record a source's inventory and identity, may then disturb the folders, and run
 * finish_cleanup, which compares them with that record before moving anything. Both functions may
 * be run again after an interruption, so several tests call them twice and expect the second run
 * to accept what the first one did.
 */
#include "core/library/migration_recovery.hpp"
#include "core/base/testing/files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "core/base/crypto.hpp"
#include "core/base/sqlite.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/library/migration_sources.hpp"

namespace tep_core::library {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::read_file;
using tep_core::testing::write_file;

// A real engine database holding one conversation title.
void make_database(const fs::path& path, const std::string& title) {
  fs::create_directories(path.parent_path());
  auto db = sqlite::Database::open(path, sqlite::OpenMode::Create);
  ASSERT_TRUE(db) << db.error().message();
  ASSERT_TRUE(db->exec("CREATE TABLE session (id TEXT PRIMARY KEY, title TEXT)"));
  auto insert = db->prepare("INSERT INTO session VALUES ('ses_1', ?1)");
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->bind_text(1, title));
  ASSERT_TRUE(insert->step());
}

std::string title_in(const fs::path& path) {
  auto db = sqlite::Database::open(path, sqlite::OpenMode::ReadOnly);
  if (!db) return "(" + db.error().message() + ")";
  auto row = db->prepare("SELECT title FROM session");
  if (!row || !*row->step()) return "(no row)";
  return row->column_text(0);
}

// The names in `folder` that begin with `prefix`, sorted.
std::vector<std::string> names_in(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(prefix)) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class MigrationRecovery : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(recovery); }

  // had_database, base and active are left to the tests; restore_store goes by those and the
  // recovery path and does not look at the phase.
  Journal journal() const {
    Journal j;
    j.status.root = data / "library";
    j.status.migration = MigrationPhase::Rebound;
    j.recovery = recovery;
    return j;
  }

  tep_core::testing::TempDir top{"recovery"};
  fs::path data = top / "data";
  fs::path recovery = data / "library-recovery-00112233445566778899";
  // Written out rather than asked of database_path and pointer, so the tests also pin where those
  // two look.
  fs::path database = data / "runtime" / "xdg-data" / "opencode" / "opencode.db";
  fs::path base_file = data / "runtime" / "base-workspace.txt";
  fs::path active_file = data / "runtime" / "active-workspace.txt";
  env::Env env = env::Env::create(data, top / "resources", top / "Documents", "test");
};

TEST_F(MigrationRecovery, RestoreSetsTheFailedDatabaseAsideAndCopiesTheSnapshotIn) {
  make_database(recovery / "opencode.db", "before the move");
  make_database(database, "rewritten by the move");
  // Any bytes will do, because restore_store renames the side files without reading them. Left
  // beside the restored copy, a real -wal file could be taken by SQLite as belonging to it.
  write_file(database.string() + "-wal", "wal bytes");
  write_file(database.string() + "-shm", "shm bytes");
  write_file(base_file, "/home/u/Documents/Quamor-old");
  write_file(active_file, "/somewhere/new");
  Journal j = journal();
  j.had_database = true;
  // Text is written back exactly, space and newline included, while an unset pointer means that
  // the file did not exist and is removed.
  j.base = " /home/u/Documents/Quamor\n";
  j.active = std::nullopt;

  auto restored = restore_store(env, j);
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_EQ(title_in(database), "before the move");
  EXPECT_FALSE(fs::exists(database.string() + "-wal"));
  EXPECT_FALSE(fs::exists(database.string() + "-shm"));
  EXPECT_EQ(read_file(base_file), " /home/u/Documents/Quamor\n");
  EXPECT_FALSE(fs::exists(active_file));

  // Everything replaced is kept under "failed-" + 16 hex digits + its suffix.
  const auto failed = names_in(recovery, "failed-");
  ASSERT_EQ(failed.size(), 3u);
  std::string database_aside;
  for (const auto& name : failed) {
    // "failed-" takes 7 characters and random_hex(8) gives 16 digits, so the suffix starts at 23;
    // for the database itself it is empty.
    const std::string digits = name.substr(7, 16);
    EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    const std::string suffix = name.substr(23);
    if (suffix == "-wal") {
      EXPECT_EQ(read_file(recovery / name), "wal bytes");
    } else if (suffix == "-shm") {
      EXPECT_EQ(read_file(recovery / name), "shm bytes");
    } else if (suffix.empty()) {
      database_aside = name;
    } else {
      ADD_FAILURE() << "unexpected " << name;
    }
  }
  EXPECT_EQ(title_in(recovery / database_aside), "rewritten by the move");
  EXPECT_EQ(title_in(recovery / "opencode.db"), "before the move");

  // A second run sets the restored copy aside as well and copies the snapshot again.
  ASSERT_TRUE(restore_store(env, j));
  // Three from the first run and one more: the restored database has no -wal or -shm beside it, so
  // it is the one file to set aside.
  EXPECT_EQ(names_in(recovery, "failed-").size(), 4u);
  EXPECT_EQ(title_in(database), "before the move");
}

TEST_F(MigrationRecovery, RestoreWithoutASnapshotChangesNothing) {
  make_database(database, "current");
  write_file(database.string() + "-wal", "wal bytes");
  write_file(base_file, "/new/base");
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const std::vector<Case> cases = {
      {"no snapshot", [] {}},
      {"a folder in its place", [&] { fs::create_directories(recovery / "opencode.db"); }},
      {"a link to a database",
       [&] {
         // The target is a working database, so what rules it out is lstat seeing the link itself;
         // a check that followed it would restore from elsewhere.
         make_database(top / "other.db", "elsewhere");
         fs::create_symlink(top / "other.db", recovery / "opencode.db");
       }},
  };
  for (const auto& c : cases) {
    fs::remove_all(recovery);
    fs::create_directories(recovery);
    c.make();
    Journal j = journal();
    j.had_database = true;
    // Differs from the file, so writing the pointers before checking the snapshot would show.
    j.base = "/old/base";
    auto restored = restore_store(env, j);
    ASSERT_FALSE(restored) << c.name;
    EXPECT_EQ(restored.error().message(),
              "Conversation recovery snapshot is missing; do not start the runtime")
        << c.name;
    EXPECT_EQ(title_in(database), "current") << c.name;
    EXPECT_EQ(read_file(database.string() + "-wal"), "wal bytes") << c.name;
    EXPECT_EQ(read_file(base_file), "/new/base") << c.name;
    EXPECT_TRUE(names_in(recovery, "failed-").empty()) << c.name;
  }
}

TEST_F(MigrationRecovery, RestoreWithoutAnEarlierDatabaseOnlyPutsThePointersBack) {
  make_database(database, "created since");
  // The snapshot exists and still goes unused: the decision rests on had_database, not on finding
  // a file.
  make_database(recovery / "opencode.db", "a stray snapshot");
  write_file(base_file, "/new/base");
  write_file(active_file, "/new/active");
  Journal j = journal();
  j.had_database = false;
  j.base = std::nullopt;
  j.active = "/old/active\n";
  ASSERT_TRUE(restore_store(env, j));
  EXPECT_EQ(title_in(database), "created since");
  EXPECT_TRUE(names_in(recovery, "failed-").empty());
  EXPECT_FALSE(fs::exists(base_file));
  EXPECT_EQ(read_file(active_file), "/old/active\n");
  // Absent pointers stay absent.
  ASSERT_TRUE(restore_store(env, j));
  // The second run finds no file to unlink and returns early instead of failing with ENOENT.
  EXPECT_FALSE(fs::exists(base_file));
}

TEST_F(MigrationRecovery, RestoreRecreatesTheEngineFolderWhenItWentMissing) {
  make_database(recovery / "opencode.db", "before");
  Journal j = journal();
  j.had_database = true;
  // The runtime folder does not exist here: each of the three database paths counts as absent, so
  // nothing is set aside, and the folder is made before the copy.
  ASSERT_TRUE(restore_store(env, j));
  EXPECT_EQ(title_in(database), "before");
}

class FinishCleanup : public MigrationRecovery {
 protected:
  // A source recorded the way the driver records it: inventory and identity taken now.
  Source recorded(const fs::path& folder) {
    // Has to run after the files are written, since this is the state finish_cleanup compares
    // with; later changes to the content make the original count as changed.
    auto s = source(folder, folder.filename());
    EXPECT_TRUE(s) << s.error().message();
    return *s;
  }
  // Starts with one warning, so a final count of 1 means that the clean-up added none and 2 that
  // it added one.
  Journal verified(std::vector<Source> sources) {
    Journal j = journal();
    j.status.migration = MigrationPhase::Verified;
    j.status.warnings = {"Quamor now stores projects internally."};
    j.sources = std::move(sources);
    return j;
  }
  Journal on_disk() {
    auto j = read_journal(env);
    EXPECT_TRUE(j && *j);
    return j && *j ? **j : Journal{};
  }

  fs::path old = top / "Documents" / "Quamor";
};

TEST_F(FinishCleanup, UnchangedOriginalsMoveIntoTheRecoveryFolderAndTheJournalCompletes) {
  write_file(old / "projects" / "a" / "notes.md", "alpha");
  write_file(old / "sessions" / "s" / "log.txt", "sigma");
  Journal j = verified({recorded(old / "projects" / "a"), recorded(old / "sessions" / "s")});
  auto done = finish_cleanup(env, j);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_FALSE(fs::exists(old / "projects" / "a"));
  EXPECT_FALSE(fs::exists(old / "sessions" / "s"));
  EXPECT_EQ(read_file(recovery / "original-0" / "notes.md"), "alpha");
  EXPECT_EQ(read_file(recovery / "original-1" / "log.txt"), "sigma");
  EXPECT_EQ(j.status.migration, MigrationPhase::Complete);
  EXPECT_EQ(j.status.warnings,
            (std::vector<std::string>{"Quamor now stores projects internally."}));
  EXPECT_EQ(on_disk(), j);

  // Run again (as after an interruption before anything else happened): already done.
  Journal again = verified(j.sources);
  ASSERT_TRUE(finish_cleanup(env, again));
  EXPECT_EQ(again.status.warnings, j.status.warnings);
}

TEST_F(FinishCleanup, ChangedOrReplacedOriginalsStayWithAWarningAndTheOthersStillMove) {
  struct Case {
    const char* name;
    std::function<void(Source&)> disturb;
    std::string warning;  // "{}" stands for the original's path
  };
  const std::vector<Case> cases = {
      {"a file added", [](Source& s) { write_file(s.from / "new.txt", "n"); },
       "The original {} changed and was retained"},
      {"a file changed with the same size",
       [](Source& s) { write_file(s.from / "notes.md", "ALPHA"); },
       "The original {} changed and was retained"},
      {"a file removed", [](Source& s) { fs::remove(s.from / "notes.md"); },
       "The original {} changed and was retained"},
      {"the folder replaced by another of the same name",
       [](Source& s) {
         // Renaming keeps the first folder alive beside the new one, so the two cannot share an
         // inode. The content matches the inventory, which leaves the identity as the sole
         // difference.
         fs::rename(s.from, s.from.string() + "-moved");
         write_file(s.from / "notes.md", "alpha");
       },
       "Original replaced at {}; it was retained"},
      {"the folder replaced by a link to itself",
       [](Source& s) {
         // stat follows the link to the very folder that was recorded, so the warning depends on
         // identity telling the link from its target.
         fs::rename(s.from, s.from.string() + "-moved");
         fs::create_directory_symlink(s.from.string() + "-moved", s.from);
       },
       "Original replaced at {}; it was retained"},
      {"no identity recorded", [](Source& s) { s.identity.reset(); },
       "Original replaced at {}; it was retained"},
  };
  for (const auto& c : cases) {
    fs::remove_all(top / "Documents");
    fs::remove_all(recovery);
    fs::create_directories(recovery);
    write_file(old / "projects" / "a" / "notes.md", "alpha");
    write_file(old / "projects" / "b" / "other.md", "beta");
    Journal j = verified({recorded(old / "projects" / "a"), recorded(old / "projects" / "b")});
    // The second source stays untouched and shows that keeping one original does not stop the
    // rest.
    c.disturb(j.sources[0]);
    const auto before = fs::exists(old / "projects" / "a" / "notes.md")
                            ? read_file(old / "projects" / "a" / "notes.md")
                            : std::string();

    auto done = finish_cleanup(env, j);
    ASSERT_TRUE(done) << c.name << ": " << done.error().message();
    std::string warning = c.warning;
    warning.replace(warning.find("{}"), 2, (old / "projects" / "a").string());
    EXPECT_EQ(j.status.warnings.back(), warning) << c.name;
    EXPECT_EQ(j.status.warnings.size(), 2u) << c.name;
    EXPECT_EQ(j.status.migration, MigrationPhase::Complete) << c.name;
    EXPECT_FALSE(fs::exists(recovery / "original-0")) << c.name;
    if (!before.empty()) {
      EXPECT_EQ(read_file(old / "projects" / "a" / "notes.md"), before) << c.name;
    }
    EXPECT_EQ(read_file(recovery / "original-1" / "other.md"), "beta") << c.name;
    EXPECT_FALSE(fs::exists(old / "projects" / "b")) << c.name;
  }
}

TEST_F(FinishCleanup, TheProtectedFolderAndTheFoldersAboveItStay) {
  write_file(old / "top.txt", "t");
  write_file(old / "x" / "beside.txt", "b");
  write_file(old / "x" / "Sync" / "synced.txt", "s");
  write_file(old / "x" / "Sync" / "deep" / "d.txt", "d");
  write_file(old / "x" / "z" / "w.txt", "w");
  write_file(old / "y" / "v.txt", "v");
  // via-link/Sync is old/x/Sync by another name. Compared as text it would lie outside old, and
  // the whole tree would be moved with the protected folder in it.
  fs::create_directory_symlink(old / "x", top / "via-link");
  Journal j = verified({recorded(old)});
  j.protected_dir = top / "via-link" / "Sync";  // resolved before comparing

  // Sync lies inside old, so retire makes the place and goes level by level. At the top it takes
  // top.txt, x and y and skips deeper entries such as x/beside.txt; x holds Sync and is entered in
  // turn, where beside.txt and z move and Sync is left.
  auto done = finish_cleanup(env, j);
  ASSERT_TRUE(done) << done.error().message();
  const fs::path place = recovery / "original-0";
  EXPECT_EQ(read_file(place / "top.txt"), "t");
  EXPECT_EQ(read_file(place / "x" / "beside.txt"), "b");
  EXPECT_EQ(read_file(place / "x" / "z" / "w.txt"), "w");
  EXPECT_EQ(read_file(place / "y" / "v.txt"), "v");
  EXPECT_FALSE(fs::exists(place / "x" / "Sync"));
  EXPECT_EQ(read_file(old / "x" / "Sync" / "synced.txt"), "s");
  EXPECT_EQ(read_file(old / "x" / "Sync" / "deep" / "d.txt"), "d");
  for (const char* gone : {"top.txt", "x/beside.txt", "x/z", "y"})
    EXPECT_FALSE(fs::exists(old / gone)) << gone;
  EXPECT_EQ(j.status.warnings.size(), 1u);
  EXPECT_EQ(j.status.migration, MigrationPhase::Complete);

  // Interrupted halfway and run again: what was moved counts as done.
  Journal again = verified(j.sources);
  // old and x still exist, so retire walks down again; for each moved part the place is there and
  // the original is not, which ends that call quietly.
  again.protected_dir = j.protected_dir;
  ASSERT_TRUE(finish_cleanup(env, again));
  EXPECT_EQ(again.status.warnings.size(), 1u);
  EXPECT_EQ(read_file(place / "top.txt"), "t");
}

TEST_F(FinishCleanup, ASourceInsideTheProtectedFolderStaysWithoutAWarning) {
  write_file(old / "projects" / "a" / "notes.md", "alpha");
  Journal j = verified({recorded(old / "projects" / "a")});
  j.protected_dir = old;
  ASSERT_TRUE(finish_cleanup(env, j));
  EXPECT_EQ(read_file(old / "projects" / "a" / "notes.md"), "alpha");
  EXPECT_FALSE(fs::exists(recovery / "original-0"));
  EXPECT_EQ(j.status.warnings.size(), 1u);
  EXPECT_EQ(j.status.migration, MigrationPhase::Complete);
}

TEST_F(FinishCleanup, AnOriginalGoneWithoutBeingRetiredStopsTheCleanUpAtVerified) {
  write_file(old / "projects" / "a" / "notes.md", "alpha");
  write_file(old / "projects" / "b" / "other.md", "beta");
  Journal j = verified({recorded(old / "projects" / "a"), recorded(old / "projects" / "b")});
  ASSERT_TRUE(save(data, j));
  // Neither the original nor its place exists now, so this is not the already-retired case, and
  // taking the inventory fails.
  fs::remove_all(old / "projects" / "b");
  const Journal before = j;

  auto done = finish_cleanup(env, j);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "Read " + (old / "projects" / "b").string() +
                                        ": No such file or directory (os error 2)");
  // finish_cleanup works on a copy and saves after the last source, so an early error changes
  // neither the caller's journal nor the file.
  EXPECT_EQ(j, before);
  EXPECT_EQ(on_disk(), before);
  // The first source was retired on the way; that stays done.
  EXPECT_EQ(read_file(recovery / "original-0" / "notes.md"), "alpha");
}

TEST_F(FinishCleanup, ARetiredPlaceAlreadyTakenKeepsTheOriginalWithItsReason) {
  write_file(old / "projects" / "a" / "notes.md", "alpha");
  // With both place and original present, the inventory still matches and the rename is tried; it
  // refuses to replace, and the error turns into a warning.
  write_file(recovery / "original-0" / "someone-else.txt", "kept");
  Journal j = verified({recorded(old / "projects" / "a")});
  ASSERT_TRUE(finish_cleanup(env, j));
  EXPECT_EQ(read_file(old / "projects" / "a" / "notes.md"), "alpha");
  EXPECT_EQ(read_file(recovery / "original-0" / "someone-else.txt"), "kept");
  EXPECT_EQ(j.status.warnings.back(), "Original retained at " + (old / "projects" / "a").string() +
                                          ": File exists (os error 17)");
}

TEST_F(FinishCleanup, RetireRefusesAnInventoryEntryWithoutAName) {
  write_file(old / "Sync" / "s.txt", "s");
  // The first entry is skipped for having no parent. The second is one component below the source,
  // so its name is checked; joined to old, it would lead to the parent folder.
  const std::vector<CopyEntry> entries = {CopyEntry{"", 0, std::nullopt, std::nullopt, true},
                                          CopyEntry{"..", 0, std::nullopt, std::nullopt, true}};
  std::vector<std::string> warnings;
  // Called directly with a protected folder inside the source, since that is the branch that
  // builds paths from entry names. after_step is left at its empty default, which retire tests
  // before calling.
  auto retired = retire(old, recovery / "original-0", "", entries, old / "Sync", warnings);
  ASSERT_FALSE(retired);
  EXPECT_EQ(retired.error().message(), "Invalid source inventory");
  EXPECT_TRUE(fs::exists(old / "Sync" / "s.txt"));
}

}  // namespace
}  // namespace tep_core::library

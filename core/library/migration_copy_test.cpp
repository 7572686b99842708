/*
 * Runs copy_and_rebind on real folder trees under a temporary directory and then inspects the disk
 * and the journal. The fixture plays the driver's part: a test fills the old tree, add_source
 * records what it holds, and the call under test copies it to data/library. Files must be written
 * before add_source, because the step ends by comparing the sources with that record and takes a
 * later write for a change. The failure cases rely on this comparison, and use hooks set on the
 * Env to act in the middle of the step.
 */
#include "core/library/migration_copy.hpp"
#include "core/base/testing/files.hpp"
#include "core/library/links.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/base/crypto.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/library/migration_sources.hpp"

namespace tep_core::library {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::read_file;
using tep_core::testing::write_file;

// An older library under `old`, moved into `data/library` by copy_and_rebind. Without an
// engine database the engine's part has nothing to do, so these cases stay on the copy.
class CopyAndRebind : public ::testing::Test {
 protected:
  // The recovery folder has to exist, since the step makes `staged-library` in it with a plain
  // mkdir, which creates no parents. `library` stays absent, because the staged tree is renamed
  // onto that path.
  void SetUp() override {
    fs::create_directories(data / "library-recovery-0123456789abcdef0123");
    journal.status.root = library;
    journal.status.migration = MigrationPhase::Prepared;
    journal.recovery = data / "library-recovery-0123456789abcdef0123";
  }
  // Gives the owner full access to the folders again, so that read-only ones do not stop the
  // removal of the temporary tree. Links are skipped because fs::permissions would follow them and
  // change their targets.
  void TearDown() override {
    for (const auto& e : fs::recursive_directory_iterator(top))
      if (e.is_directory() && !e.is_symlink())
        fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
  }

  // Adds a source with its inventory and identity as the driver would have planned it.
  void add_source(const fs::path& from, const fs::path& relative) {
    // For example, `old/projects/a` with relative `projects/a` gets a mapping to
    // `data/library/projects/a`. A failed ASSERT below leaves just this function, and the source
    // is then not planned.
    Source s;
    s.from = from;
    s.relative = relative;
    auto entries = inventory(from);
    ASSERT_TRUE(entries) << entries.error().message();
    s.entries = *entries;
    auto id = identity(from);
    ASSERT_TRUE(id) << id.error().message();
    s.identity = *id;
    journal.sources.push_back(s);
    journal.status.mappings.push_back({from, library / relative});
  }

  // Reads the journal back from disk, to show what a next start would find. A missing or
  // unreadable one is reported and replaced by an empty Journal, so the caller's comparison fails
  // instead of dereferencing nothing.
  Journal saved() {
    auto j = read_journal(env);
    EXPECT_TRUE(j && *j);
    return j && *j ? **j : Journal{};
  }

  // Keep `top` first: the paths and the Env below are built from it, and members are destroyed in
  // reverse order.
  tep_core::testing::TempDir top{"copy"};
  fs::path data = top / "data";
  fs::path old = top / "Old";
  fs::path library = data / "library";
  env::Env env = env::Env::create(data, top / "resources", std::nullopt, "test");
  Journal journal;
};

TEST_F(CopyAndRebind, SourcesLandAtTheirPlacesAndLinksPointIntoTheLibrary) {
  write_file(old / "projects/a/notes.md", "alpha");
  write_file(old / "projects/a/sub/inner.txt", "inner");
  write_file(old / "projects/shared/data.csv", "1,2\n");
  write_file(old / "sessions/b/log.txt", "talk");
  write_file(old / "projects/left-behind/keep.txt", "not a source");
  write_file(top / "outside/target.txt", "outside");
  // Resolved from the link's own folder: `old/projects/a/../shared/data.csv` becomes
  // `old/projects/shared/data.csv`, which the mapping of another source turns into a library path.
  fs::create_symlink("../shared/data.csv", old / "projects/a/data");
  fs::create_symlink("./sub/../sub/inner.txt", old / "projects/a/same-source");
  fs::create_symlink(top / "outside/target.txt", old / "projects/a/absolute");
  // `left-behind` is not planned as a source, so no mapping covers the target. The link must
  // become absolute: left relative, it would look for `library/projects/left-behind`, which is not
  // there.
  fs::create_symlink("../left-behind/keep.txt", old / "projects/a/not-moved");
  add_source(old / "projects/a", "projects/a");
  add_source(old / "projects/shared", "projects/shared");
  add_source(old / "sessions/b", "sessions/b");
  // The stray space and newline check that the recorded path is trimmed before it is mapped.
  journal.active = " " + (old / "projects/a/sub").string() + "\n";

  auto done = copy_and_rebind(journal, library, env);
  ASSERT_TRUE(done) << done.error().message();

  EXPECT_EQ(journal.status.migration, MigrationPhase::Verified);
  EXPECT_EQ(saved(), journal);
  EXPECT_EQ(read_file(library / "projects/a/notes.md"), "alpha");
  EXPECT_EQ(read_file(library / "projects/shared/data.csv"), "1,2\n");
  EXPECT_EQ(read_file(library / "sessions/b/log.txt"), "talk");
  EXPECT_FALSE(fs::exists(library / "projects/left-behind"));
  EXPECT_FALSE(fs::exists(journal.recovery / "staged-library"));
  // Equality, not a subset test: group and others must have no access left.
  EXPECT_EQ(fs::status(library).permissions() & fs::perms::all, fs::perms::owner_all);

  // Every link is absolute now: into the library when its target moved, else unchanged.
  EXPECT_EQ(fs::read_symlink(library / "projects/a/data"), library / "projects/shared/data.csv");
  EXPECT_EQ(fs::read_symlink(library / "projects/a/same-source"),
            library / "projects/a/sub/inner.txt");
  EXPECT_EQ(fs::read_symlink(library / "projects/a/absolute"), top / "outside/target.txt");
  EXPECT_EQ(fs::read_symlink(library / "projects/a/not-moved"),
            old / "projects/left-behind/keep.txt");
  EXPECT_EQ(read_file(library / "projects/a/data"), "1,2\n");

  // The pointers name the new places; the originals are untouched.
  EXPECT_EQ(read_file(pointer(data, "base-workspace.txt")), library.string());
  EXPECT_EQ(fs::path(read_file(pointer(data, "active-workspace.txt"))).lexically_normal(),
            (library / "projects/a/sub").lexically_normal());
  EXPECT_EQ(read_file(old / "projects/a/notes.md"), "alpha");
  EXPECT_EQ(fs::read_symlink(old / "projects/a/data"), "../shared/data.csv");
}

TEST_F(CopyAndRebind, AWholeOlderLibraryBecomesTheLibraryItself) {
  write_file(old / "projects/p/readme.md", "p");
  write_file(old / "top.txt", "top");
  add_source(old, "");
  // Appending an empty path adds a slash, so the mapping's target ends in one. The assertion pins
  // that shape, which the path mapping has to cope with.
  ASSERT_EQ(journal.status.mappings[0].to.native(), library.native() + "/");
  // This folder lies outside the older library, so it has no mapping and the pointer written next
  // must survive.
  journal.active = (top / "elsewhere").string();
  write_file(pointer(data, "active-workspace.txt"), "kept as it was");

  auto done = copy_and_rebind(journal, library, env);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(read_file(library / "top.txt"), "top");
  EXPECT_EQ(read_file(library / "projects/p/readme.md"), "p");
  EXPECT_TRUE(fs::is_directory(library / "sessions"));
  EXPECT_EQ(read_file(pointer(data, "active-workspace.txt")), "kept as it was");
}

// The copy keeps a read-only folder read-only, which stops an ordinary user (not root)
// from replacing the link inside it; the folder is opened for the change and closed again.
TEST_F(CopyAndRebind, ALinkInAReadOnlyFolderIsRepointed) {
  write_file(old / "projects/a/notes.md", "alpha");
  fs::create_directories(old / "projects/a/read-only");
  fs::create_symlink("../notes.md", old / "projects/a/read-only/notes");
  // Set after the link is made, since an ordinary user could not create it in a closed folder.
  fs::permissions(old / "projects/a/read-only", fs::perms::owner_read | fs::perms::owner_exec);
  add_source(old / "projects/a", "projects/a");

  std::string error;
  if (::geteuid() != 0) {
    auto done = copy_and_rebind(journal, library, env);
    if (!done) error = done.error().message();
  } else {
    // Root passes every permission check, so the step runs as "nobody" on its own tree.
    const uid_t nobody = 65534;
    // lchown changes the links themselves, not what they point at. `top` is handed over separately
    // below, as the iterator does not yield its starting folder.
    for (const auto& e : fs::recursive_directory_iterator(top))
      ASSERT_EQ(::lchown(e.path().c_str(), nobody, nobody), 0);
    ASSERT_EQ(::lchown(top.path().c_str(), nobody, nobody), 0);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child works on its own copy of memory, so its journal changes do not reach the parent,
    // and the checks below look at the disk. Leaving through _exit skips destructors, which keeps
    // the child from deleting the temporary tree.
    if (child == 0) {
      ::close(pipe_fds[0]);
      // The group goes first: once the user is no longer root, setgid would be refused. Status 3
      // keeps this failure apart from a failed copy, which exits with 1.
      if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(3);
      auto done = copy_and_rebind(journal, library, env);
      const std::string text = done ? "" : done.error().message();
      (void)!::write(pipe_fds[1], text.data(), text.size());
      ::_exit(done ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    char buffer[512];
    // Reads until end of file, which comes once no write end is open; hence the parent closed its
    // own first.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) error.append(buffer, n);
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 3) << "could not become nobody";
  }
  ASSERT_EQ(error, "");
  EXPECT_EQ(fs::read_symlink(library / "projects/a/read-only/notes"),
            library / "projects/a/notes.md");
  EXPECT_EQ(fs::status(library / "projects/a/read-only").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_exec);
}

TEST_F(CopyAndRebind, FailuresStopAtTheLastSavedPhase) {
  struct Case {
    const char* name;
    std::function<void()> arrange;  // after the sources were planned
    std::string error;
    MigrationPhase phase;  // in the saved journal afterwards
  };
  // The expected phase follows from where the step stops: before the rename the disk still says
  // Prepared, while the index hook runs after Rebound was saved. The last case puts `x` inside the
  // library because rename would replace an empty folder.
  const std::vector<Case> cases = {
      {"link above the root",
       [&] {
         // Forty steps up are meant to exceed the depth of the temporary path, so the names run
         // out before `etc` is reached. The source is planned again afterwards, because links are
         // taken from the recorded entries.
         fs::path up;
         for (std::size_t i = 0; i < 40; ++i) up /= "..";
         fs::create_symlink(up / "etc", old / "projects/a/escape");
         journal.sources.clear();
         journal.status.mappings.clear();
         add_source(old / "projects/a", "projects/a");
       },
       "Invalid link target", MigrationPhase::Prepared},
      {"file added while the copy runs",
       [&] {
         env.set_links(Links{.rebuild_library_index = [&](const fs::path&) -> Status {
           write_file(old / "projects/a/late.txt", "late");
           return {};
         }});
       },
       (old / "projects/a").string() + " changed during migration", MigrationPhase::Rebound},
      {"folder replaced by a copy of itself",
       [&] {
         // Names and contents stay equal, which aims this case at the identity comparison rather
         // than the inventory.
         env.set_links(Links{.rebuild_library_index = [&](const fs::path&) -> Status {
           fs::rename(old / "projects/a", top / "moved-a");
           fs::copy(top / "moved-a", old / "projects/a", fs::copy_options::recursive);
           return {};
         }});
       },
       (old / "projects/a").string() + " changed during migration", MigrationPhase::Rebound},
      {"runs index refuses",
       [&] {
         env.set_links(
             Links{.rebuild_library_index = [](const fs::path&) { return fail("index broke"); }});
       },
       "index broke", MigrationPhase::Rebound},
      {"library appeared meanwhile", [&] { fs::create_directories(library / "x"); },
       "Directory not empty (os error 39)", MigrationPhase::Prepared},
  };
  for (const auto& c : cases) {
    fs::remove_all(top);
    fs::create_directories(journal.recovery);
    // Drops the previous case's hook, which would otherwise alter the sources of this one too.
    env.set_links(Links{});
    journal.sources.clear();
    journal.status.mappings.clear();
    journal.status.migration = MigrationPhase::Prepared;
    write_file(old / "projects/a/notes.md", "alpha");
    add_source(old / "projects/a", "projects/a");
    // Saved before `arrange`, so that a case failing ahead of the step's first save still has a
    // Prepared journal to read back.
    ASSERT_TRUE(save(data, journal));
    c.arrange();

    auto done = copy_and_rebind(journal, library, env);
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error().message(), c.error) << c.name;
    EXPECT_EQ(saved().status.migration, c.phase) << c.name;
    // The copy is in place exactly when the journal says so.
    EXPECT_EQ(fs::exists(library / "projects/a/notes.md"), c.phase != MigrationPhase::Prepared)
        << c.name;
    EXPECT_EQ(read_file(old / "projects/a/notes.md"), "alpha") << c.name;
  }
}

}  // namespace
}  // namespace tep_core::library

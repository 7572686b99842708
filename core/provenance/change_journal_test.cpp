// The quick way of staging (only the paths the watcher saw change, sizes remembered since
// the last snapshot) against the whole sequence, on a real watcher and real git: after
// random creates, edits, deletes, renames of files and folders, files crossing the
// per-file limit and folders crossing the folder limit, the tree must be the one the
// whole sequence writes from nothing. Also when the journal stops being trusted.
#include "core/provenance/change_journal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <vector>

#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/platform/file_watcher.hpp"
#include "core/provenance/git_snapshot.hpp"
#include "core/provenance/snapshot_worker.hpp"
#include "core/provenance/testing/git_repo.hpp"

namespace tep_core::git_snapshot {
namespace {

namespace fs = std::filesystem;
using provenance::testing::git_out;
using provenance::testing::GitSandbox;
using provenance::testing::real_git;
using provenance::testing::trimmed;
using tep_core::testing::sparse_file;
using tep_core::testing::TempDir;
using tep_core::testing::write_file;

// Every regular file of the tree outside `.git`, relative.
std::vector<fs::path> files_of(const fs::path& ws) {
  std::vector<fs::path> out;
  for (auto it = fs::recursive_directory_iterator(ws); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out.push_back(fs::relative(it->path(), ws));
  }
  return out;
}

std::vector<fs::path> folders_of(const fs::path& ws) {
  std::vector<fs::path> out;
  for (auto it = fs::recursive_directory_iterator(ws); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory()) out.push_back(fs::relative(it->path(), ws));
  }
  return out;
}

std::string listing(const fs::path& ws, const std::string& tree) {
  return git_out(ws, {"ls-tree", "-r", "--long", tree});
}

class QuickStaging : public ::testing::Test {
 protected:
  GitSandbox sandbox_;
  TempDir dir_{"quick"};
  fs::path ws_ = dir_.path();
  const std::string ref_ = std::string(kRefPrefix) + "/master";

  std::string tree() { return trimmed(git_out(ws_, {"rev-parse", ref_ + "^{tree}"})); }

  // Commits through whatever way the journal allows, then commits again from an empty
  // private index (the whole sequence, from nothing): nothing may differ. Without `check`
  // only the first commit is made, so the next one builds on it (a tree built from the
  // parent's trees, or a private index left behind by that).
  void expect_same_as_whole(const std::string& what, bool check = true) {
    auto made = commit(ws_, "quick");
    ASSERT_TRUE(made.has_value()) << what << ": " << made.error().message();
    if (!check) return;
    const std::string quick = tree();
    fs::remove(ws_ / ".git" / "tepwork-index");
    auto again = commit(ws_, "whole");
    ASSERT_TRUE(again.has_value()) << what << ": " << again.error().message();
    const std::string whole = tree();
    ASSERT_FALSE(*again) << what << "\nquick:\n"
                         << listing(ws_, quick) << "whole:\n"
                         << listing(ws_, whole);
  }
};

TEST_F(QuickStaging, RandomChangesWriteTheTreeOfTheWholeSequence) {
  WorkspaceWatcher watcher([](const fs::path&) {});
  watcher.watch(ws_);
  ASSERT_EQ(watcher.watched(), ws_);
  write_file(ws_ / "readme.md", "start\n");
  ASSERT_TRUE(commit(ws_, "first").value());

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const std::vector<std::string> names{"a.txt", "b.csv", "c.tmp", "d.py", "e"};
  const std::vector<std::string> places{"", "x", "x/y", "x/y/z", "w", "tmp", "bulk"};
  const std::vector<std::uint64_t> big{20'971'519, 20'971'520, 25'000'000};
  int counter = 0;
  const std::uint64_t quick_before = change_journal().quick_snapshots();
  const std::uint64_t trees_before = change_journal().tree_snapshots();
  constexpr int kRounds = 24;
  for (int round = 0; round < kRounds; ++round) {
    std::string done;
    const int steps = 1 + pick(6);
    for (int step = 0; step < steps; ++step) {
      auto files = files_of(ws_);
      auto folders = folders_of(ws_);
      std::string place = places[pick(static_cast<int>(places.size()))];
      fs::path fresh = fs::path(place) / (std::to_string(counter++) + names[pick(5)]);
      switch (pick(13)) {
        case 11:
          // A folder replaced by a file of the same name, and a file by a folder.
          if (folders.empty()) break;
          {
            const fs::path& folder = folders[pick(static_cast<int>(folders.size()))];
            // The places new files go stay folders.
            if (std::find(places.begin(), places.end(), folder.string()) != places.end()) break;
            fs::remove_all(ws_ / folder);
            write_file(ws_ / folder, "was a folder\n");
            done += " folder-to-file " + folder.string();
          }
          break;
        case 12:
          if (files.empty()) break;
          {
            const fs::path& file = files[pick(static_cast<int>(files.size()))];
            // The bulk parts stay files (the bulk steps write and remove them as files).
            if (file == ".gitignore" || file == "readme.md" || file.string().starts_with("bulk/"))
              break;
            fs::remove(ws_ / file);
            write_file(ws_ / file / "inside.txt", "was a file\n");
            done += " file-to-folder " + file.string();
          }
          break;
        case 9:
          // A link (followed by nothing: git stores its text) and an executable bit.
          fs::create_directories((ws_ / fresh).parent_path());
          fs::create_symlink(pick(2) == 0 ? "readme.md" : "nowhere", ws_ / fresh);
          done += " link " + fresh.string();
          break;
        case 10:
          if (files.empty()) break;
          {
            const fs::path& file = files[pick(static_cast<int>(files.size()))];
            if (file == ".gitignore" || fs::is_symlink(ws_ / file)) break;
            fs::permissions(ws_ / file,
                            pick(2) == 0 ? fs::perms::owner_read | fs::perms::owner_write
                                         : fs::perms::owner_all,
                            fs::perm_options::replace);
            done += " chmod " + file.string();
          }
          break;
        case 0:
        case 1:
          write_file(ws_ / fresh, "new " + std::to_string(counter) + "\n");
          done += " create " + fresh.string();
          break;
        case 2:
          if (files.empty()) break;
          {
            const fs::path& file = files[pick(static_cast<int>(files.size()))];
            if (file == ".gitignore") break;
            write_file(ws_ / file, "edit " + std::to_string(counter) + "\n");
            done += " edit " + file.string();
          }
          break;
        case 3:
          if (files.empty()) break;
          {
            const fs::path& file = files[pick(static_cast<int>(files.size()))];
            if (file == ".gitignore") break;
            fs::remove(ws_ / file);
            done += " delete " + file.string();
          }
          break;
        case 4:
          if (files.empty()) break;
          {
            const fs::path& file = files[pick(static_cast<int>(files.size()))];
            if (file == ".gitignore") break;
            fs::create_directories((ws_ / fresh).parent_path());
            fs::rename(ws_ / file, ws_ / fresh);
            done += " rename " + file.string() + " " + fresh.string();
          }
          break;
        case 5:
          if (folders.empty()) break;
          {
            const fs::path& folder = folders[pick(static_cast<int>(folders.size()))];
            fs::path target = fs::path("moved" + std::to_string(counter++));
            fs::rename(ws_ / folder, ws_ / target);
            done += " move-folder " + folder.string() + " " + target.string();
          }
          break;
        case 6: {
          // A file at, just below and above the per-file limit (sparse: cheap to make).
          fs::path file =
              files.empty() || pick(2) == 0 ? fresh : files[pick(static_cast<int>(files.size()))];
          if (file == ".gitignore") break;
          std::uint64_t size = big[pick(3)];
          sparse_file(ws_ / file, size);
          done += " size " + file.string() + " " + std::to_string(size);
          break;
        }
        case 7: {
          // Four files of 12.5 MiB make a folder of exactly 50 MiB; one fewer lets it go.
          fs::path file = fs::path("bulk") / ("part" + std::to_string(pick(5)));
          if (pick(2) == 0) {
            sparse_file(ws_ / file, 13'107'200);
            done += " bulk " + file.string();
          } else {
            fs::remove(ws_ / file);
            done += " unbulk " + file.string();
          }
          break;
        }
        default:
          if (folders.empty()) break;
          {
            const fs::path& folder = folders[pick(static_cast<int>(folders.size()))];
            fs::remove_all(ws_ / folder);
            done += " delete-folder " + folder.string();
          }
          break;
      }
    }
    // Now and then the objects are packed, as `git gc` packs them: the parent's trees are
    // then no loose objects, and the tree road has git read them.
    if (round % 4 == 2) git_out(ws_, {"repack", "-a", "-d", "-q"});
    expect_same_as_whole("round " + std::to_string(round) + ":" + done, round % 3 != 1);
    if (HasFatalFailure()) return;
  }
  // What this process wrote into the object folder is what git would have written.
  git_out(ws_, {"fsck", "--strict", "--no-progress"});
  // The rounds must mostly have gone the quick way, most of them from the parent's trees,
  // or this test proves nothing.
  EXPECT_GE(change_journal().quick_snapshots() - quick_before, kRounds / 2);
  EXPECT_GE(change_journal().tree_snapshots() - trees_before, kRounds / 3);
}

TEST_F(QuickStaging, AnIndexLeftBehindByTheTreeRoadIsReadBackBeforeItIsStaged) {
  WorkspaceWatcher watcher([](const fs::path&) {});
  watcher.watch(ws_);
  ASSERT_EQ(watcher.watched(), ws_);
  write_file(ws_ / "a.txt", "a\n");
  write_file(ws_ / "d" / "b.txt", "b\n");
  write_file(ws_ / "d" / "c.txt", "c\n");
  ASSERT_TRUE(commit(ws_, "first").value());

  // From trees: the private index still holds the first snapshot.
  const auto trees = change_journal().tree_snapshots();
  const auto quick = change_journal().quick_snapshots();
  write_file(ws_ / "d" / "b.txt", "b changed\n");
  fs::remove(ws_ / "d" / "c.txt");
  write_file(ws_ / "e" / "new.txt", "new\n");
  ASSERT_TRUE(commit(ws_, "from trees").value());
  EXPECT_EQ(change_journal().tree_snapshots() - trees, 1u);

  // A link needs the index: the index road reads the last tree back first, so the
  // changes of the tree road are neither lost nor undone.
  fs::create_symlink("a.txt", ws_ / "link");
  write_file(ws_ / "a.txt", "a changed\n");
  expect_same_as_whole("a link after a snapshot from trees");
  EXPECT_EQ(change_journal().tree_snapshots() - trees, 1u);
  EXPECT_EQ(change_journal().quick_snapshots() - quick, 2u);
  EXPECT_EQ(listing(ws_, tree()).find("c.txt"), std::string::npos);
  EXPECT_EQ(trimmed(git_out(ws_, {"show", tree() + ":d/b.txt"})), "b changed");
}

TEST_F(QuickStaging, FoldersSortAmongFilesWhoseNamesTheyStart) {
  WorkspaceWatcher watcher([](const fs::path&) {});
  watcher.watch(ws_);
  ASSERT_EQ(watcher.watched(), ws_);
  write_file(ws_ / "a" / "in.txt", "in\n");
  ASSERT_TRUE(commit(ws_, "first").value());
  // In git's order the folder "a" sorts as "a/": after "a-b" and "a.txt", before "a0";
  // byte order alone would put it first.
  const auto trees = change_journal().tree_snapshots();
  for (const char* name : {"a-b", "a.txt", "a0", "a/in.txt"}) write_file(ws_ / name, "x\n");
  expect_same_as_whole("files around a folder");
  EXPECT_EQ(change_journal().tree_snapshots() - trees, 1u);
  git_out(ws_, {"fsck", "--strict", "--no-progress"});
}

TEST_F(QuickStaging, OnlyAWatcherWithoutGapsAllowsTheQuickWay) {
  write_file(ws_ / "a.txt", "a\n");
  // No watcher: every snapshot stages the whole tree.
  ASSERT_TRUE(commit(ws_, "first").value());
  const std::uint64_t before = change_journal().quick_snapshots();
  write_file(ws_ / "a.txt", "b\n");
  ASSERT_TRUE(commit(ws_, "unwatched").value());
  EXPECT_EQ(change_journal().quick_snapshots(), before);

  WorkspaceWatcher watcher([](const fs::path&) {});
  watcher.watch(ws_);
  // A change made before the watcher started is found by the first (whole) snapshot.
  write_file(ws_ / "b.txt", "b\n");
  ASSERT_TRUE(commit(ws_, "after start").value());
  EXPECT_EQ(change_journal().quick_snapshots(), before);

  // A file written just before the commit is in it: the commit waits for the watcher.
  write_file(ws_ / "c.txt", "c\n");
  ASSERT_TRUE(commit(ws_, "quick").value());
  EXPECT_EQ(change_journal().quick_snapshots(), before + 1);
  EXPECT_EQ(git_out(ws_, {"ls-tree", "--name-only", ref_}), ".gitignore\na.txt\nb.txt\nc.txt\n");

  // An overflow, a changed ignore list or a nested repository send it the whole way.
  change_journal().note(ws_, platform::WatchEvent{platform::WatchEvent::Kind::Overflow, {ws_}});
  write_file(ws_ / "d.txt", "d\n");
  ASSERT_TRUE(commit(ws_, "after overflow").value());
  write_file(ws_ / ".gitignore", "d.txt\n");
  ASSERT_TRUE(commit(ws_, "rules").value());
  EXPECT_EQ(git_out(ws_, {"ls-tree", "--name-only", ref_}),
            ".gitignore\na.txt\nb.txt\nc.txt\nd.txt\n");
  fs::create_directories(ws_ / "sub");
  git_out(ws_ / "sub", {"init", "-q"});
  write_file(ws_ / "sub" / "f.txt", "f\n");
  ASSERT_TRUE(commit(ws_, "nested").has_value());
  EXPECT_EQ(change_journal().quick_snapshots(), before + 1);

  // Once the whole sequence has run again, the quick way is back.
  write_file(ws_ / "e.txt", "e\n");
  ASSERT_TRUE(commit(ws_, "quick again").value());
  EXPECT_EQ(change_journal().quick_snapshots(), before + 2);
}

// After a committed snapshot the quick way skips git's check that every object exists;
// after one that failed between staging and its commit it must not: an object only the
// private index names may have been pruned since, and a snapshot naming it would be
// broken.
TEST_F(QuickStaging, AfterAFailedCommitTheObjectsAreCheckedAgain) {
  WorkspaceWatcher watcher([](const fs::path&) {});
  watcher.watch(ws_);
  write_file(ws_ / "a.txt", "a\n");
  ASSERT_TRUE(commit(ws_, "first").value());
  const std::uint64_t before = change_journal().quick_snapshots();

  write_file(ws_ / "b.txt", "only staged\n");
  {
    TempDir bin{"git-stand-in"};
    write_file(bin.path() / "git",
               "#!/bin/sh\n"
               "case \"$*\" in *update-ref*) exit 1;; esac\n"
               "exec '" +
                   real_git().string() + "' \"$@\"\n");
    fs::permissions(bin.path() / "git", fs::perms::owner_all);
    tep_core::testing::ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    EXPECT_FALSE(commit(ws_, "fails at update-ref").has_value());
  }
  EXPECT_EQ(change_journal().quick_snapshots(), before + 1);
  // git gc pruned the blob nothing but the private index named.
  const std::string blob = trimmed(git_out(ws_, {"hash-object", "b.txt"}));
  fs::remove(ws_ / ".git" / "objects" / blob.substr(0, 2) / blob.substr(2));

  write_file(ws_ / "c.txt", "c\n");
  auto next = commit(ws_, "after the failure");
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_TRUE(*next);
  EXPECT_EQ(git_out(ws_, {"ls-tree", "--name-only", ref_}), ".gitignore\na.txt\nb.txt\nc.txt\n");
  git_out(ws_, {"fsck", "--strict", "--no-progress"});

  // Committed again, so the next one takes the quick way without the check.
  write_file(ws_ / "d.txt", "d\n");
  ASSERT_TRUE(commit(ws_, "quick").value());
  EXPECT_EQ(change_journal().quick_snapshots(), before + 2);

  // With the snapshot ref deleted, nothing keeps those objects any more: a prune takes
  // them, and the check is back.
  git_out(ws_, {"update-ref", "-d", ref_});
  git_out(ws_, {"prune", "--expire=now"});
  write_file(ws_ / "e.txt", "e\n");
  auto after_prune = commit(ws_, "after the prune");
  ASSERT_TRUE(after_prune) << after_prune.error().message();
  EXPECT_EQ(git_out(ws_, {"ls-tree", "--name-only", ref_}),
            ".gitignore\na.txt\nb.txt\nc.txt\nd.txt\ne.txt\n");
  git_out(ws_, {"fsck", "--strict", "--no-progress"});
}

}  // namespace
}  // namespace tep_core::git_snapshot

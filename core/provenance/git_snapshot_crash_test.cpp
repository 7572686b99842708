// A snapshot commit killed (SIGKILL, with all its git children) at random moments and at
// each of its git steps and object writes never leaves a ref that names a partial snapshot, never
// leaves anything of its own in the user's repository, never damages the repository, and never
// keeps the next snapshot from succeeding; killed at each step of the first snapshot and
// at each git step of the quick way (the split private index), the next snapshot is whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "core/base/process.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/platform/process_info.hpp"
#include "core/provenance/git_snapshot.hpp"
#include "core/provenance/testing/git_repo.hpp"

namespace tep_core::git_snapshot {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using provenance::testing::git_out;
using provenance::testing::GitSandbox;
using provenance::testing::real_git;
using provenance::testing::trimmed;
using tep_core::testing::sparse_file;
using tep_core::testing::TempDir;
using tep_core::testing::write_file;
using Clock = std::chrono::steady_clock;

// Whether the process still runs (a zombie left to whoever reaps orphans does not).
bool running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

process::Command driver(const fs::path& ws) {
  process::Command command(COMMIT_DRIVER);
  command.arg(ws.string())
      .set_stdin(process::Stdio::Null)
      .set_stdout(process::Stdio::Null)
      .set_stderr(process::Stdio::Null);
  return command;
}

// The stand-in `git` first on a driver's PATH: when one of its arguments starts with
// SNAPSHOT_KILL_AT, it kills the driver that started it, as a crash would at that moment;
// otherwise (or when it is unset) it is git.
void write_killing_git(const fs::path& folder) {
  write_file(folder / "git",
             "#!/bin/sh\n"
             "[ -n \"$SNAPSHOT_KILL_AT\" ] && for arg in \"$@\"; do\n"
             "  case \"$arg\" in \"$SNAPSHOT_KILL_AT\"*) kill -KILL \"$PPID\"; exit 1;; esac\n"
             "done\n"
             "exec '" +
                 real_git().string() + "' \"$@\"\n");
  fs::permissions(folder / "git", fs::perms::owner_all);
}

// Runs the driver on `ws` with the stand-in `git` of `bin` first on its PATH, which kills
// it at `step`.
void kill_driver_at(const fs::path& ws, const fs::path& bin, const std::string& step) {
  process::Command command = driver(ws);
  command.set_env("PATH", bin.string() + ":" + std::getenv("PATH"))
      .set_env("SNAPSHOT_KILL_AT", step);
  auto child = process::spawn(command);
  ASSERT_TRUE(child) << child.error().message();
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, std::optional<int>(SIGKILL)) << status->describe();
}

TEST(SnapshotCrash, KilledCommitsLeaveOldOrWholeSnapshots) {
  GitSandbox sandbox;
  TempDir dir;
  const fs::path ws = dir.path();
  write_file(ws / "seed.txt", "seed");
  ASSERT_TRUE(commit(ws, "seed").value());
  const std::string ref = std::string(kRefPrefix) + "/master";

  // How long one whole commit takes here, so the kills spread over all its steps.
  write_file(ws / "timing.txt", "t");
  auto start = Clock::now();
  auto timed = process::run_capture(driver(ws), 60s);
  ASSERT_TRUE(timed && timed->status.success());
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);

  std::mt19937 random(12345);
  std::uniform_int_distribution<std::int64_t> moment(0, span.count());
  for (int point = 0; point < 200; ++point) {
    const std::string before = trimmed(git_out(ws, {"rev-parse", ref}));
    write_file(ws / ("f" + std::to_string(point % 7) + ".txt"), std::to_string(point));
    if (point % 5 == 0) fs::remove_all(ws / "dir");
    write_file(ws / "dir" / ("g" + std::to_string(point) + ".txt"), "g");

    auto child = process::spawn(driver(ws));
    ASSERT_TRUE(child) << child.error().message();
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    // The driver is frozen first so it starts nothing more; then its git child (which
    // leads a process group of its own) and the driver die together, as in a crash of
    // the whole application.
    (void)child->signal_group(SIGSTOP);
    std::vector<int> git_children = platform::children(child->pid());
    for (int pid : git_children) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
    (void)child->signal_group(SIGKILL);
    ASSERT_TRUE(child->wait());
    for (int pid : git_children) {
      for (int i = 0; i < 400 && running(pid); ++i) std::this_thread::sleep_for(5ms);
    }

    // The ref names the old snapshot or a complete new one whose parent is the old one.
    const std::string after = trimmed(git_out(ws, {"rev-parse", ref}));
    if (after != before) {
      EXPECT_EQ(trimmed(git_out(ws, {"rev-parse", after + "^"})), before) << point;
    }
    git_out(ws, {"fsck", "--no-progress", "--connectivity-only"});
    // The next snapshot goes through.
    auto next = commit(ws, "after crash " + std::to_string(point));
    ASSERT_TRUE(next) << point << ": " << next.error().message();
  }
  git_out(ws, {"fsck", "--strict", "--no-progress"});
}

TEST(SnapshotCrash, KilledAtEachGitStepLeavesNothingBehind) {
  GitSandbox sandbox;
  TempDir dir;
  TempDir bin{"git-stand-in"};
  const fs::path ws = dir.path();
  write_killing_git(bin.path());
  write_file(ws / "seed.txt", "seed");
  ASSERT_TRUE(commit(ws, "seed").value());
  const std::string ref = std::string(kRefPrefix) + "/master";

  // The steps of one snapshot with a big file to hold out (the pathspec list) and a big
  // entry to take out of the private index (update-index).
  // The commit object this process writes itself: killed with its temporary file written
  // and once it is in place, before the ref names it.
  for (const char* step : {"--pathspec-from-file", "update-index", "write-tree", "commit.written#1",
                           "commit.placed#1", "update-ref"}) {
    SCOPED_TRACE(step);
    write_file(ws / "grows.bin", "small");
    ASSERT_TRUE(commit(ws, std::string("small before ") + step).value());
    sparse_file(ws / "grows.bin", kFileLimit);
    sparse_file(ws / "new.bin", kFileLimit);
    write_file(ws / "change.txt", step);
    const std::string before = trimmed(git_out(ws, {"rev-parse", ref}));

    ASSERT_NO_FATAL_FAILURE(kill_driver_at(ws, bin.path(), step));

    EXPECT_EQ(trimmed(git_out(ws, {"rev-parse", ref})), before);
    EXPECT_FALSE(fs::exists(ws / ".git" / "tepwork-pathspec"));
    git_out(ws, {"fsck", "--no-progress", "--connectivity-only"});
    auto next = commit(ws, std::string("after ") + step);
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_TRUE(*next);
    EXPECT_EQ(git_out(ws, {"ls-tree", "--name-only", ref, "grows.bin", "new.bin"}), "");
    fs::remove(ws / "new.bin");
  }

  // A list an earlier version left in the repository goes at the next snapshot.
  write_file(ws / ".git" / "tepwork-pathspec", std::string(".\0", 2));
  write_file(ws / "last.txt", "l");
  ASSERT_TRUE(commit(ws, "last").value());
  EXPECT_FALSE(fs::exists(ws / ".git" / "tepwork-pathspec"));
  git_out(ws, {"fsck", "--strict", "--no-progress"});
}

// The tree plain `git add -A` writes from nothing for the workspace as it stands.
std::string tree_of_add_all(const fs::path& ws, const fs::path& scratch) {
  const fs::path index = scratch / "expected-index";
  fs::remove(index);
  const std::vector<std::pair<std::string, std::string>> env{{"GIT_INDEX_FILE", index.string()}};
  git_out(ws, {"add", "-A"}, env);
  return trimmed(git_out(ws, {"write-tree"}, env));
}

TEST(SnapshotCrash, KilledAtEachStepOfTheFirstSnapshotTheNextIsWhole) {
  GitSandbox sandbox;
  TempDir bin{"git-stand-in"};
  write_killing_git(bin.path());
  // The first snapshot of a folder lists what to stage (`ls-files --others`), writes the
  // blobs into one pack (killed with both of its files written, with the pack in place but
  // not its index, and with both), the trees and the commit as loose objects, the private
  // index's shared part and then the index itself, and moves the ref.
  for (const char* step :
       {"--others", "pack.written#1", "pack.between#1", "pack.placed#1", "tree.placed#2",
        "index.shared#1", "commit.written#1", "commit.placed#1", "update-ref"}) {
    SCOPED_TRACE(step);
    TempDir dir;
    TempDir scratch{"expected"};
    const fs::path ws = dir.path();
    for (int i = 0; i < 6; ++i) write_file(ws / "d" / ("f" + std::to_string(i)), "f");
    write_file(ws / "d" / "e" / "deep.txt", "deep");
    write_file(ws / "top.txt", "top");

    ASSERT_NO_FATAL_FAILURE(kill_driver_at(ws, bin.path(), step));

    const std::string ref = std::string(kRefPrefix) + "/master";
    EXPECT_EQ(git_out(ws, {"for-each-ref", ref}), "");
    git_out(ws, {"fsck", "--no-progress", "--connectivity-only"});
    auto next = commit(ws, std::string("after ") + step);
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_TRUE(*next);
    EXPECT_EQ(trimmed(git_out(ws, {"rev-parse", ref + "^{tree}"})),
              tree_of_add_all(ws, scratch.path()));
    EXPECT_FALSE(fs::exists(ws / ".git" / "tepwork-index.lock"));
    EXPECT_FALSE(fs::exists(ws / ".git" / "tepwork-sharedindex.lock"));
    // The snapshot after it stages against the private index that is left.
    write_file(ws / "d" / "f1", "changed");
    ASSERT_TRUE(commit(ws, "later").value());
    EXPECT_EQ(trimmed(git_out(ws, {"rev-parse", ref + "^{tree}"})),
              tree_of_add_all(ws, scratch.path()));
    git_out(ws, {"fsck", "--strict", "--no-progress"});
  }
}

TEST(SnapshotCrash, KilledAtEachStepOfTheQuickWayTheNextSnapshotIsWhole) {
  GitSandbox sandbox;
  TempDir dir;
  TempDir bin{"git-stand-in"};
  TempDir scratch{"expected"};
  const fs::path ws = dir.path();
  write_killing_git(bin.path());
  for (int i = 0; i < 6; ++i) write_file(ws / "d" / ("f" + std::to_string(i)), "f");
  write_file(ws / "top.txt", "top");
  const std::string ref = std::string(kRefPrefix) + "/master";

  // A deletion, edits in two folders and a new folder.
  const std::vector<std::string> changes{"-d/gone", "d/f1", "d/f2", "top.txt", "e/new"};
  auto run = [&](const std::string& step) {
    write_file(ws / "d" / "gone", "to be deleted");
    process::Command command(COMMIT_DRIVER);
    command.add_args({"--quick", ws.string()})
        .add_args(changes)
        .set_stdin(process::Stdio::Null)
        .set_stdout(process::Stdio::Null)
        .set_stderr(process::Stdio::Null)
        .set_env("PATH", bin.path().string() + ":" + std::getenv("PATH"))
        .set_env("SNAPSHOT_KILL_AT", step);
    auto child = process::spawn(command);
    EXPECT_TRUE(child) << child.error().message();
    auto status = child->wait();
    EXPECT_TRUE(status);
    return *status;
  };

  // Unkilled, the driver's second snapshot goes the quick way and writes the whole tree.
  {
    auto status = run("no-such-step");
    ASSERT_TRUE(status.success()) << status.describe();
    EXPECT_EQ(trimmed(git_out(ws, {"rev-parse", ref + "^{tree}"})),
              tree_of_add_all(ws, scratch.path()));
  }
  // Every write of the private index writes a new shared part too, so the tidy-up after
  // it is a step of every snapshot.
  git_out(ws, {"config", "splitIndex.maxPercentChange", "0"});
  // The quick way builds the tree from the parent's trees (the changed files' blobs, the
  // old folders, the new folders' trees). It writes those objects itself: it is killed
  // with an object's temporary file written and once it is in place, for the first and
  // the last blob (three: two edited files end up equal), a folder's tree and the top
  // tree. Where the configuration asks
  // git to sync each object file, git writes them. With a file of attributes, which only
  // the index can apply, it stages the changed paths into the private index instead.
  std::vector<std::string> steps{"blob.written#1",  "blob.placed#1", "blob.placed#3",
                                 "tree.written#1",  "tree.placed#2", "tree.written#3",
                                 "tree.placed#3",   "for-each-ref",  "commit.written#1",
                                 "commit.placed#1", "update-ref"};
  const std::size_t git_objects = steps.size();
  for (const char* step : {"hash-object", "cat-file", "--stdin-paths", "commit-tree"}) {
    steps.push_back(step);
  }
  const std::size_t index_road = steps.size();
  for (const char* step :
       {"--force-remove", "--add", "write-tree", "--shared-index-path", "commit-tree"}) {
    steps.push_back(step);
  }
  for (std::size_t at = 0; at < steps.size(); ++at) {
    const std::string& step = steps[at];
    if (at == git_objects) git_out(ws, {"config", "core.fsyncObjectFiles", "true"});
    if (at == index_road) write_file(ws / ".git" / "info" / "attributes", "");
    SCOPED_TRACE(step);
    auto status = run(step);
    EXPECT_EQ(status.signal, std::optional<int>(SIGKILL)) << status.describe();

    git_out(ws, {"fsck", "--no-progress", "--connectivity-only"});
    auto next = commit(ws, "after " + step);
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_TRUE(*next);
    EXPECT_EQ(trimmed(git_out(ws, {"rev-parse", ref + "^{tree}"})),
              tree_of_add_all(ws, scratch.path()));
    EXPECT_FALSE(fs::exists(ws / ".git" / "tepwork-index.lock"));
  }
  git_out(ws, {"fsck", "--strict", "--no-progress"});
}

}  // namespace
}  // namespace tep_core::git_snapshot

// Snapshot commits on real git repositories: the private index and refs, the user's state
// left untouched, branch names, nested repositories, both size guards, the opt-out
// marker, the home guard, imported folders and the recovery from a pruned object.
#include "core/provenance/git_snapshot.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/testing/files.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/provenance/testing/git_repo.hpp"

namespace tep_core::git_snapshot {
namespace {

namespace fs = std::filesystem;
using provenance::testing::git_out;
using provenance::testing::GitSandbox;
using provenance::testing::trimmed;
using tep_core::testing::read_file;
using tep_core::testing::ScopedEnv;
using tep_core::testing::sparse_file;
using tep_core::testing::TempDir;
using tep_core::testing::write_file;

// The files of a snapshot commit's tree.
std::string tree_files(const fs::path& ws, const std::string& rev) {
  return git_out(ws, {"ls-tree", "-r", "--name-only", rev});
}

std::string ref_of(const fs::path& ws, const std::string& branch) {
  return std::string(kRefPrefix) + "/" + branch;
}

void expect_fsck_clean(const fs::path& ws) { git_out(ws, {"fsck", "--strict", "--no-progress"}); }

class GitSnapshot : public ::testing::Test {
 protected:
  GitSandbox sandbox_;
  TempDir dir_{"snap"};
  fs::path ws_ = dir_.path();
};

TEST_F(GitSnapshot, NewWorkspaceGetsRepositoryMarkerAndManagedIgnoreThenSnapshots) {
  // An empty repository without commits and an empty tree: nothing to commit, no ref.
  TempDir empty;
  git_out(empty.path(), {"init", "-q"});
  EXPECT_FALSE(commit(empty.path(), "first").value());
  EXPECT_EQ(git_out(empty.path(), {"for-each-ref"}), "");
  EXPECT_FALSE(fs::exists(empty.path() / ".gitignore"));

  // A folder without a repository: the first snapshot holds the managed .gitignore.
  EXPECT_TRUE(commit(ws_, "first").value());
  EXPECT_EQ(read_file(ws_ / ".git" / ".tepwork-snapshots"), "1");
  EXPECT_EQ(read_file(ws_ / ".gitignore"), managed_gitignore());
  const std::string& ignore = managed_gitignore();
  EXPECT_TRUE(ignore.starts_with("# Managed by Quamor.\n# Excludes paths"));
  EXPECT_TRUE(ignore.ends_with("\n*.aiff\n*.aif\n"));
  EXPECT_EQ(std::count(ignore.begin(), ignore.end(), '\n'), 161);
  EXPECT_NE(ignore.find("\n\n# --- Conda ---\n.conda/\n\n# --- R ---\n"), std::string::npos);
  // The managed list hides no record folder: .tepwork is part of the snapshots.
  write_file(ws_ / ".tepwork" / "runs.jsonl", "{}\n");
  write_file(ws_ / "notes.md", "n");
  write_file(ws_ / ".env", "SECRET=1");
  ASSERT_TRUE(commit(ws_, "second").value());
  const std::string ref = ref_of(ws_, "master");
  EXPECT_EQ(tree_files(ws_, ref), ".gitignore\n.tepwork/runs.jsonl\nnotes.md\n");
  EXPECT_EQ(trimmed(git_out(ws_, {"log", "-1", "--format=%an <%ae>|%cn|%s", ref})),
            "Quamor <snapshots@quamor.invalid>|Quamor|second");
  const std::string tip = trimmed(git_out(ws_, {"rev-parse", ref}));
  EXPECT_FALSE(commit(ws_, "unchanged").value());
  EXPECT_EQ(trimmed(git_out(ws_, {"rev-parse", ref})), tip);
  expect_fsck_clean(ws_);

  // A workspace with its own .gitignore keeps it byte for byte.
  TempDir other;
  write_file(other.path() / ".gitignore", "mine\n");
  write_file(other.path() / "a", "a");
  ASSERT_TRUE(commit(other.path(), "m").value());
  EXPECT_EQ(read_file(other.path() / ".gitignore"), "mine\n");
}

TEST_F(GitSnapshot, LeavesTheUsersBranchIndexAndFilesAlone) {
  git_out(ws_, {"init", "-b", "main"});
  write_file(ws_ / "a.txt", "a");
  git_out(ws_, {"add", "a.txt"});
  git_out(ws_, {"commit", "-m", "user"});
  const std::string head = trimmed(git_out(ws_, {"rev-parse", "HEAD"}));
  EXPECT_FALSE(commit(ws_, "nothing new").value());  // HEAD's tree equals the staged tree
  EXPECT_FALSE(fs::exists(ws_ / ".git" / ".tepwork-snapshots"));
  EXPECT_FALSE(fs::exists(ws_ / ".gitignore"));

  write_file(ws_ / "b.txt", "b");
  write_file(ws_ / "a.txt", "changed");
  const std::string index_before = read_file(ws_ / ".git" / "index");
  const std::string status_before = git_out(ws_, {"status", "--porcelain"});
  ASSERT_TRUE(commit(ws_, "Snapshot workspace changes").value());
  const std::string ref = ref_of(ws_, "main");
  EXPECT_EQ(trimmed(git_out(ws_, {"rev-parse", ref + "^"})), head);
  EXPECT_EQ(read_file(ws_ / ".git" / "index"), index_before);
  EXPECT_EQ(trimmed(git_out(ws_, {"rev-parse", "HEAD"})), head);
  EXPECT_EQ(git_out(ws_, {"status", "--porcelain"}), status_before);
  EXPECT_EQ(trimmed(git_out(ws_, {"symbolic-ref", "HEAD"})), "refs/heads/main");

  // Later snapshots chain on the snapshot ref, whatever the user commits meanwhile.
  const std::string first = trimmed(git_out(ws_, {"rev-parse", ref}));
  git_out(ws_, {"commit", "-am", "user again"});
  write_file(ws_ / "c.txt", "c");
  ASSERT_TRUE(commit(ws_, "again").value());
  EXPECT_EQ(trimmed(git_out(ws_, {"rev-parse", ref + "^"})), first);

  // Branch names are escaped; a detached HEAD has a chain of its own.
  git_out(ws_, {"checkout", "-q", "-b", "feature/x"});
  write_file(ws_ / "d.txt", "d");
  ASSERT_TRUE(commit(ws_, "f").value());
  git_out(ws_, {"rev-parse", "--verify", ref_of(ws_, "feature%2Fx")});
  git_out(ws_, {"checkout", "-q", "--detach"});
  write_file(ws_ / "e.txt", "e");
  ASSERT_TRUE(commit(ws_, "d").value());
  git_out(ws_, {"rev-parse", "--verify", ref_of(ws_, "_detached")});
  expect_fsck_clean(ws_);

  struct Case {
    std::optional<std::string> branch;
    const char* component;
  };
  const Case cases[] = {{"feature/x", "feature%2Fx"}, {"50%/a", "50%25%2Fa"},
                        {std::nullopt, "_detached"},  {" \n", "_detached"},
                        {"main\n", "main"}};
  for (const auto& c : cases) EXPECT_EQ(ref_component(c.branch), c.component);
}

TEST_F(GitSnapshot, NestedRepositoriesWithAndWithoutCommits) {
  write_file(ws_ / "top.txt", "t");
  write_file(ws_ / "empty-repo" / "f.txt", "f");
  git_out(ws_ / "empty-repo", {"init", "-q"});
  write_file(ws_ / "full-repo" / "g.txt", "g");
  git_out(ws_ / "full-repo", {"init", "-q"});
  git_out(ws_ / "full-repo", {"add", "g.txt"});
  git_out(ws_ / "full-repo", {"commit", "-qm", "inner"});
  const std::string inner = trimmed(git_out(ws_ / "full-repo", {"rev-parse", "HEAD"}));

  ASSERT_TRUE(commit(ws_, "one").value());
  const std::string ref = ref_of(ws_, "master");
  EXPECT_EQ(tree_files(ws_, ref), ".gitignore\nfull-repo\ntop.txt\n");
  EXPECT_NE(git_out(ws_, {"ls-tree", ref, "full-repo"}).find("160000 commit " + inner),
            std::string::npos);

  // The recorded gitlink stays as first recorded, though the inner repository moves on.
  write_file(ws_ / "full-repo" / "h.txt", "h");
  git_out(ws_ / "full-repo", {"add", "h.txt"});
  git_out(ws_ / "full-repo", {"commit", "-qm", "inner 2"});
  write_file(ws_ / "top.txt", "t2");
  ASSERT_TRUE(commit(ws_, "two").value());
  EXPECT_NE(git_out(ws_, {"ls-tree", ref, "full-repo"}).find(inner), std::string::npos);
  expect_fsck_clean(ws_);
}

TEST_F(GitSnapshot, SizeGuardsKeepBigFilesOutOfTheRepository) {
  sparse_file(ws_ / "data" / "limit.bin", kFileLimit);
  sparse_file(ws_ / "data" / "under.bin", kFileLimit - 1);
  // Exactly 50 MiB listed directly in one folder, in files under the per-file limit.
  for (int i = 0; i < 4; ++i) sparse_file(ws_ / "bulk" / ("p" + std::to_string(i)), 13'107'200);
  // Two sub-folders of 30 MB each under one parent: each is under the bulk limit.
  for (const char* sub : {"a", "b"}) {
    sparse_file(ws_ / "parent" / sub / "x", 15'000'000);
    sparse_file(ws_ / "parent" / sub / "y", 15'000'000);
  }
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(commit(ws_, "guarded").value());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("workspace snapshot: skipped 1 bulk directory (>= 50 MB staged): bulk/ (50 MB)"),
            std::string::npos)
      << err;
  EXPECT_EQ(tree_files(ws_, ref_of(ws_, "master")),
            ".gitignore\ndata/under.bin\nparent/a/x\nparent/a/y\nparent/b/x\nparent/b/y\n");

  // The oversized file was never read into the repository: no object of its size exists.
  std::string sizes =
      git_out(ws_, {"cat-file", "--batch-all-objects", "--batch-check=%(objectsize)"});
  EXPECT_EQ(sizes.find(std::to_string(kFileLimit) + "\n"), std::string::npos);
  EXPECT_NE(sizes.find(std::to_string(kFileLimit - 1) + "\n"), std::string::npos);

  // A big file an older snapshot staged into the private index is still taken out.
  const fs::path index = ws_ / ".git" / "tepwork-index";
  write_file(ws_ / "data" / "grows.bin", "small");
  git_out(ws_, {"add", "data/grows.bin"}, {{"GIT_INDEX_FILE", index.string()}});
  sparse_file(ws_ / "data" / "grows.bin", kFileLimit + 5);
  write_file(ws_ / "data" / "other.txt", "o");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(commit(ws_, "guarded again").value());
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("workspace snapshot: skipped 1 file(s) >= 20 MB: data/grows.bin"),
            std::string::npos)
      << err;
  EXPECT_EQ(tree_files(ws_, ref_of(ws_, "master")).find("grows"), std::string::npos);

  // A big file the ignore list names (a video, a file in an ignored folder) is no reason to
  // refuse the snapshot: git rejects an exclusion of an ignored path, so none is made.
  sparse_file(ws_ / "clip.mp4", kFileLimit + 1);
  sparse_file(ws_ / "tmp" / "scratch.bin", kFileLimit);
  write_file(ws_ / "data" / "third.txt", "t");
  ASSERT_TRUE(commit(ws_, "ignored big files").value());
  EXPECT_EQ(tree_files(ws_, ref_of(ws_, "master")),
            ".gitignore\ndata/other.txt\ndata/third.txt\ndata/under.bin\nparent/a/x\n"
            "parent/a/y\nparent/b/x\nparent/b/y\n");
  expect_fsck_clean(ws_);
}

TEST_F(GitSnapshot, SkipsWithoutTouchingAnything) {
  // The opt-out marker.
  write_file(ws_ / ".tepwork" / ".no-snapshots", "");
  write_file(ws_ / "a.txt", "a");
  EXPECT_FALSE(commit(ws_, "m").value());
  EXPECT_FALSE(fs::exists(ws_ / ".git"));

  // The home folder and its ancestors, even without git.
  ScopedEnv no_git("PATH", "/nonexistent");
  for (const fs::path& folder : {sandbox_.home(), sandbox_.home().parent_path(), fs::path("/")}) {
    EXPECT_TRUE(covers_home(folder)) << folder;
    EXPECT_FALSE(commit(folder, "m").value()) << folder;
  }
  EXPECT_FALSE(fs::exists(sandbox_.home() / ".git"));
  EXPECT_FALSE(covers_home(sandbox_.home() / "inside"));
  EXPECT_FALSE(covers_home(ws_));
  // Without git, the probe fails before the marker is looked at.
  EXPECT_EQ(commit(ws_, "m").error().message(), "git is not available");
}

TEST_F(GitSnapshot, MarkImported) {
  // A repository: the exclude line is added once, on a line of its own.
  git_out(ws_, {"init", "-q"});
  write_file(ws_ / ".git" / "info" / "exclude", "*.log");
  mark_imported(ws_);
  EXPECT_EQ(read_file(ws_ / ".git" / "info" / "exclude"), "*.log\n.tepwork/\n");
  write_file(ws_ / ".git" / "info" / "exclude", "x\n  .tepwork/  \n");
  mark_imported(ws_);
  EXPECT_EQ(read_file(ws_ / ".git" / "info" / "exclude"), "x\n  .tepwork/  \n");
  fs::remove(ws_ / ".git" / "info" / "exclude");
  mark_imported(ws_);
  EXPECT_EQ(read_file(ws_ / ".git" / "info" / "exclude"), ".tepwork/\n");
  EXPECT_FALSE(fs::exists(ws_ / ".tepwork"));

  // A plain folder (or a .git file) gets the opt-out marker, and no snapshots.
  TempDir plain;
  write_file(plain.path() / ".git", "gitdir: elsewhere\n");
  write_file(plain.path() / "a.txt", "a");
  mark_imported(plain.path());
  EXPECT_EQ(read_file(plain.path() / ".tepwork" / ".no-snapshots"), "imported\n");
  EXPECT_FALSE(commit(plain.path(), "Import project").value());
}

TEST_F(GitSnapshot, RecoversWhenThePrivateIndexNamesAPrunedObject) {
  write_file(ws_ / "a.txt", "a");
  ASSERT_TRUE(commit(ws_, "one").value());
  // A snapshot that died after staging left a blob only the private index names; gc then
  // pruned it.
  write_file(ws_ / "b.txt", "only staged");
  const fs::path index = ws_ / ".git" / "tepwork-index";
  git_out(ws_, {"add", "b.txt"}, {{"GIT_INDEX_FILE", index.string()}});
  const std::string blob = trimmed(git_out(ws_, {"hash-object", "b.txt"}));
  fs::remove(ws_ / ".git" / "objects" / blob.substr(0, 2) / blob.substr(2));

  ASSERT_TRUE(commit(ws_, "two").value());
  EXPECT_EQ(tree_files(ws_, ref_of(ws_, "master")), ".gitignore\na.txt\nb.txt\n");
  expect_fsck_clean(ws_);
}

}  // namespace
}  // namespace tep_core::git_snapshot

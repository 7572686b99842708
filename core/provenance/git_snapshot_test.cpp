// Snapshot commits on real git repositories: the private index and refs, the user's state
// left untouched, branch names, nested repositories, both size guards, the opt-out
// marker, the home guard, imported folders, the recovery from a pruned object, no program
// a repository configures, no repository outside the workspace, and the split private
// index (its shared part gone or damaged, the user's own split index left alone).
#include "core/provenance/git_snapshot.hpp"
#include "core/provenance/change_journal.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/testing/files.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/provenance/snapshot_worker.hpp"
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
  // A branch that shares its name with a tag keeps the name `symbolic-ref --short` gives
  // it, and its first snapshot's parent is the branch's commit; an unborn branch starts a
  // chain of its own.
  git_out(ws_, {"checkout", "-q", "-b", "v1"});
  git_out(ws_, {"tag", "v1"});
  const std::string tip = trimmed(git_out(ws_, {"rev-parse", "HEAD"}));
  write_file(ws_ / "f.txt", "f");
  ASSERT_TRUE(commit(ws_, "v").value());
  EXPECT_EQ(trimmed(git_out(ws_, {"rev-parse", ref_of(ws_, "heads%2Fv1") + "^"})), tip);
  git_out(ws_, {"checkout", "-q", "--orphan", "fresh"});
  write_file(ws_ / "g.txt", "g");
  ASSERT_TRUE(commit(ws_, "o").value());
  EXPECT_EQ(git_out(ws_, {"rev-list", "--count", ref_of(ws_, "fresh")}), "1\n");
  expect_fsck_clean(ws_);

  struct Case {
    std::optional<std::string> branch;
    const char* component;
  };
  const Case cases[] = {{"feature/x", "feature%2Fx"},
                        {"50%/a", "50%25%2Fa"},
                        {std::nullopt, "_detached"},
                        {" \n", "_detached"},
                        {"main\n", "main"}};
  for (const auto& c : cases) EXPECT_EQ(ref_component(c.branch), c.component);
}

// The tree plain `git add -A` writes from nothing for the workspace as it stands, and the
// index it staged (`ls-files -s`).
std::pair<std::string, std::string> add_all_from_nothing(const fs::path& ws,
                                                         const fs::path& scratch) {
  const fs::path index = scratch / "expected-index";
  fs::remove(index);
  const std::vector<std::pair<std::string, std::string>> env{{"GIT_INDEX_FILE", index.string()}};
  git_out(ws, {"add", "-A"}, env);
  return {trimmed(git_out(ws, {"write-tree"}, env)), git_out(ws, {"ls-files", "-s"}, env)};
}

// Every file and link below `root` (not inside `.git`) dated an hour back, so no entry of
// an index written now is racily clean and git judges each by its recorded look alone.
void date_back(const fs::path& root) {
  const timespec past{::time(nullptr) - 3600, 0};
  const timespec times[2] = {past, past};
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    ASSERT_EQ(::utimensat(AT_FDCWD, it->path().c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
}

bool has_pack(const fs::path& ws) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(ws / ".git" / "objects" / "pack", error)) {
    if (entry.path().extension() == ".idx") return true;
  }
  return false;
}

TEST_F(GitSnapshot, TheFirstSnapshotWritesWhatAddAllWouldAndAnIndexGitTrusts) {
  // Nested folders, a folder among files whose names it starts, an executable, links (one
  // dangling), an empty file, and files the managed list and the workspace's own rules
  // ignore. A file of attributes, even an ignored one, is for the index alone to apply.
  enum class Extra { None, IgnoredAttributes };
  for (Extra extra : {Extra::None, Extra::IgnoredAttributes}) {
    SCOPED_TRACE(static_cast<int>(extra));
    TempDir dir{"first"};
    TempDir scratch{"expected"};
    const fs::path ws = dir.path();
    write_file(ws / "a.txt", "a");
    write_file(ws / "a" / "in.txt", "in");
    write_file(ws / "a-b", "ab");
    write_file(ws / "empty", "");
    write_file(ws / "deep" / "er" / "still" / "x.txt", "x");
    write_file(ws / "bin" / "run.sh", "#!/bin/sh\n");
    fs::permissions(ws / "bin" / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
    fs::create_symlink("a.txt", ws / "link");
    fs::create_symlink("../nowhere", ws / "deep" / "dangling");
    write_file(ws / "node_modules" / "pkg" / "i.js", "ignored folder");
    write_file(ws / "keep.tmp", "ignored by pattern");
    write_file(ws / ".env", "SECRET=1");
    write_file(ws / "notes" / ".gitignore", "private.md\n.gitattributes\n");
    write_file(ws / "notes" / "private.md", "ignored here");
    write_file(ws / "notes" / "public.md", "kept");
    if (extra == Extra::IgnoredAttributes) write_file(ws / "notes" / ".gitattributes", "* -text\n");
    date_back(ws);

    ASSERT_TRUE(commit(ws, "first").value());
    EXPECT_EQ(has_pack(ws), extra == Extra::None);
    const auto [tree, listing] = add_all_from_nothing(ws, scratch.path());
    const std::string ref = ref_of(ws, "master");
    EXPECT_EQ(trimmed(git_out(ws, {"rev-parse", ref + "^{tree}"})), tree);
    EXPECT_NE(git_out(ws, {"ls-tree", ref, "link"}).find("120000 blob"), std::string::npos);
    EXPECT_NE(git_out(ws, {"ls-tree", ref, "bin/run.sh"}).find("100755 blob"), std::string::npos);

    // The private index holds what `add -A` stages, split, and its looks at the files are
    // the ones git takes: it finds no file changed.
    const std::vector<std::pair<std::string, std::string>> private_index{
        {"GIT_INDEX_FILE", (ws / ".git" / "tepwork-index").string()}};
    EXPECT_EQ(git_out(ws, {"ls-files", "-s"}, private_index), listing);
    EXPECT_EQ(git_out(ws, {"diff-files", "--name-only"}, private_index), "");
    EXPECT_TRUE(fs::is_regular_file(
        ws / trimmed(git_out(ws, {"rev-parse", "--shared-index-path"}, private_index))));
    expect_fsck_clean(ws);

    // The next snapshot stages against that index.
    write_file(ws / "deep" / "er" / "new.txt", "n");
    write_file(ws / "a.txt", "a changed");
    ASSERT_TRUE(commit(ws, "second").value());
    EXPECT_EQ(trimmed(git_out(ws, {"rev-parse", ref + "^{tree}"})),
              add_all_from_nothing(ws, scratch.path()).first);
    expect_fsck_clean(ws);
  }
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
  EXPECT_NE(err.find("workspace snapshot: skipped 1 file(s) >= 20 MB: data/limit.bin\n"),
            std::string::npos)
      << err;
  EXPECT_NE(
      err.find("workspace snapshot: skipped 1 bulk directory (>= 50 MB staged): bulk/ (50 MB)"),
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
  // Every file the guard keeps out that staging would have taken is named, at every
  // snapshot: the one still there from the first snapshot too.
  EXPECT_NE(err.find("workspace snapshot: skipped 2 file(s) >= 20 MB: data/grows.bin, "
                     "data/limit.bin\n"),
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

TEST_F(GitSnapshot, TheBigFileLineNamesWhatStagingWouldHaveTaken) {
  write_file(ws_ / "a.txt", "a");
  ASSERT_TRUE(commit(ws_, "first").value());
  // A new big file is held out of staging and named; a big file the managed list ignores
  // would never be staged and is not named; a link to a big file is staged as a link (the
  // big file is not read through it), so it stays in the snapshot and is not named.
  sparse_file(ws_ / "new.bin", kFileLimit);
  sparse_file(ws_ / "clip.mp4", kFileLimit);
  fs::create_symlink("clip.mp4", ws_ / "clip.link");
  write_file(ws_ / "b.txt", "b");
  ::testing::internal::CaptureStderr();
  auto done = commit(ws_, "second");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_TRUE(*done);
  EXPECT_NE(err.find("workspace snapshot: skipped 1 file(s) >= 20 MB: new.bin\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("clip."), std::string::npos) << err;
  EXPECT_EQ(tree_files(ws_, ref_of(ws_, "master")), ".gitignore\na.txt\nb.txt\nclip.link\n");

  // Nothing big that staging would take: no line.
  fs::remove(ws_ / "new.bin");
  write_file(ws_ / "c.txt", "c");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(commit(ws_, "third").value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("file(s) >="), std::string::npos);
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

  // Links are not written through: a `.tepwork` that links to another folder gets nothing
  // there, and a `.git` that links to another repository leaves its exclude list alone and
  // gets the opt-out marker instead.
  TempDir elsewhere{"elsewhere"};
  const fs::path other = elsewhere.path();
  git_out(other, {"init", "-q"});
  fs::create_directories(other / "records");
  TempDir linked;
  fs::create_directory_symlink(other / "records", linked.path() / ".tepwork");
  mark_imported(linked.path());
  EXPECT_FALSE(fs::exists(other / "records" / ".no-snapshots"));
  EXPECT_TRUE(fs::is_symlink(linked.path() / ".tepwork"));

  TempDir repo_link;
  fs::create_directory_symlink(other / ".git", repo_link.path() / ".git");
  const std::string exclude_before = read_file(other / ".git" / "info" / "exclude");
  mark_imported(repo_link.path());
  EXPECT_EQ(read_file(other / ".git" / "info" / "exclude"), exclude_before);
  EXPECT_EQ(read_file(repo_link.path() / ".tepwork" / ".no-snapshots"), "imported\n");
}

// A program a repository's configuration may name: when started it appends its name to
// `marks`, then passes its standard input through (so a filter would still work).
std::string marker_program(const fs::path& bin, const std::string& name, const fs::path& marks) {
  const fs::path script = bin / name;
  write_file(script, "#!/bin/sh\necho " + name + " >> '" + marks.string() + "'\ncat\n");
  fs::permissions(script, fs::perms::owner_all);
  return script.string();
}

TEST_F(GitSnapshot, RunsNoProgramTheRepositoryConfigures) {
  TempDir tools{"tools"};
  const fs::path marks = tools.path() / "marks";
  auto program = [&](const std::string& name) { return marker_program(tools.path(), name, marks); };
  // Hooks a snapshot's steps would reach in the repository's own hook folder and in one
  // that core.hooksPath names.
  const fs::path hooks = tools.path() / "hooks";
  for (const char* hook : {"post-index-change", "reference-transaction", "pre-auto-gc"}) {
    fs::create_directories(hooks);
    fs::copy_file(program(std::string("hook-") + hook), hooks / hook);
  }
  const fs::path included = tools.path() / "included.gitconfig";
  write_file(included, "[filter \"inc\"]\n\tclean = " + program("included-clean") +
                           "\n\tprocess = " + program("included-process") + "\n");

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> config;  // repository configuration
    std::string attributes;                                   // `.gitattributes`
    std::string global = "";                                  // the user's ~/.gitconfig
  };
  const std::vector<Case> cases{
      {"clean filter",
       {{"filter.evil.clean", program("clean")}, {"filter.evil.required", "true"}},
       "* filter=evil\n"},
      {"smudge filter", {{"filter.evil.smudge", program("smudge")}}, "* filter=evil\n"},
      {"filter process", {{"filter.evil.process", program("process")}}, "* filter=evil\n"},
      {"filter with a dotted name", {{"filter.a.b.clean", program("dotted")}}, "* filter=a.b\n"},
      {"text converter", {{"diff.evil.textconv", program("textconv")}}, "* diff=evil\n"},
      {"external diff",
       {{"diff.external", program("diff-external")},
        {"diff.evil.command", program("diff-command")}},
       "* diff=evil\n"},
      {"merge driver", {{"merge.evil.driver", program("merge")}}, "* merge=evil\n"},
      {"included filter", {{"include.path", included.string()}}, "* filter=inc\n"},
      {"conditionally included filter",
       {{"includeIf.gitdir:/.path", included.string()}},
       "* filter=inc\n"},
      {"file-system monitor", {{"core.fsmonitor", program("fsmonitor")}}, ""},
      {"hooks folder", {{"core.hooksPath", hooks.string()}}, ""},
      {"ssh, askpass, pager, editors",
       {{"core.sshCommand", program("ssh")},
        {"core.askPass", program("askpass")},
        {"core.pager", program("pager")},
        {"core.editor", program("editor")},
        {"sequence.editor", program("sequence-editor")},
        {"credential.helper", program("cred")}},
       ""},
      {"signing",
       {{"commit.gpgSign", "true"},
        {"gpg.program", program("gpg")},
        {"gpg.ssh.program", program("gpg-ssh")}},
       ""},
      {"the user's own filter",
       {},
       "* filter=lfs\n",
       "[filter \"lfs\"]\n\tclean = " + program("global-clean") + "\n\trequired = true\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir{"programs"};
    const fs::path ws = dir.path();
    git_out(ws, {"init", "-q"});
    for (const auto& [key, value] : c.config) git_out(ws, {"config", key, value});
    for (const char* hook : {"post-index-change", "reference-transaction"}) {
      fs::copy_file(hooks / hook, ws / ".git" / "hooks" / hook,
                    fs::copy_options::overwrite_existing);
    }
    write_file(sandbox_.home() / ".gitconfig", c.global);
    if (!c.attributes.empty()) write_file(ws / ".gitattributes", c.attributes);
    write_file(ws / "data.txt", "payload\n");
    fs::remove(marks);

    auto first = commit(ws, "first");
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_TRUE(*first);
    // A second snapshot after a change goes through the steps of an existing snapshot ref.
    write_file(ws / "data.txt", "payload 2\n");
    write_file(ws / "more.txt", "more\n");
    auto second = commit(ws, "second");
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_TRUE(*second);

    EXPECT_FALSE(fs::exists(marks)) << read_file(marks);
    const std::string ref = ref_of(ws, "master");
    EXPECT_NE(tree_files(ws, ref).find("data.txt\nmore.txt\n"), std::string::npos);
    // The files went in as their bytes stand, unsigned.
    EXPECT_EQ(git_out(ws, {"cat-file", "blob", ref + ":data.txt"}), "payload 2\n");
    EXPECT_EQ(git_out(ws, {"cat-file", "commit", ref}).find("gpgsig"), std::string::npos);
  }
  fs::remove(sandbox_.home() / ".gitconfig");
}

TEST_F(GitSnapshot, WritesIntoNoRepositoryOutsideTheWorkspace) {
  TempDir elsewhere{"other-repo"};
  const fs::path other = elsewhere.path();
  git_out(other, {"init", "-q"});
  write_file(other / "theirs.txt", "t");
  git_out(other, {"add", "theirs.txt"});
  git_out(other, {"commit", "-qm", "theirs"});
  const std::string other_refs_before = git_out(other, {"for-each-ref"});
  auto untouched = [&] {
    EXPECT_EQ(git_out(other, {"for-each-ref"}), other_refs_before);
    EXPECT_FALSE(fs::exists(other / ".git" / "tepwork-index"));
  };

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> lay;
  };
  const Case cases[] = {
      {"a link to a repository folder",
       [&](const fs::path& ws) { fs::create_directory_symlink(other / ".git", ws / ".git"); }},
      {"a gitdir file naming a folder outside",
       [&](const fs::path& ws) {
         write_file(ws / ".git", "gitdir: " + (other / ".git").string() + "\n");
       }},
      {"a relative gitdir file climbing out",
       [&](const fs::path& ws) {
         write_file(ws / ".git",
                    "gitdir: " + (other / ".git").lexically_relative(ws).string() + "\n");
       }},
      {"a gitdir inside that is a link out",
       [&](const fs::path& ws) {
         fs::create_directory_symlink(other / ".git", ws / "store");
         write_file(ws / ".git", "gitdir: store\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir{"linked"};
    const fs::path ws = dir.path();
    write_file(ws / "mine.txt", "m");
    c.lay(ws);
    auto done = commit(ws, "m");
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().message().find("was not taken"), std::string::npos)
        << done.error().message();
    untouched();
  }

  // A worktree of the other repository: its refs live there, so it is refused too.
  TempDir holder{"worktree"};
  const fs::path worktree = holder.path() / "wt";
  git_out(other, {"worktree", "add", "-q", "--detach", worktree.string()});
  write_file(worktree / "mine.txt", "m");
  EXPECT_FALSE(commit(worktree, "m"));
  untouched();

  // A repository folder kept inside the workspace under another name is refused too: git
  // would stage its files as ordinary ones.
  TempDir inside{"inside"};
  const fs::path ws = inside.path();
  git_out(ws, {"init", "-q"});
  fs::rename(ws / ".git", ws / "store");
  write_file(ws / ".git", "gitdir: store\n");
  write_file(ws / "mine.txt", "m");
  EXPECT_FALSE(commit(ws, "own"));
  EXPECT_FALSE(fs::exists(ws / "store" / "tepwork-index"));
  EXPECT_FALSE(fs::exists(ws / "store" / "refs" / "tepwork"));

  // What the application's environment says about repositories does not move a snapshot.
  TempDir plain{"plain"};
  write_file(plain.path() / "a.txt", "a");
  {
    ScopedEnv git_dir("GIT_DIR", (other / ".git").string());
    ScopedEnv work_tree("GIT_WORK_TREE", other.string());
    ScopedEnv index("GIT_INDEX_FILE", (other / ".git" / "index").string());
    ASSERT_TRUE(commit(plain.path(), "env").value());
  }
  untouched();
  EXPECT_NE(tree_files(plain.path(), ref_of(plain.path(), "master")).find("a.txt"),
            std::string::npos);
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

// The shared part the private index names now (the repository folder when it is not
// split).
fs::path private_shared_part(const fs::path& ws) {
  const fs::path index = ws / ".git" / "tepwork-index";
  return ws / trimmed(git_out(ws, {"rev-parse", "--shared-index-path"},
                              {{"GIT_INDEX_FILE", index.string()}}));
}

std::vector<std::string> shared_parts(const fs::path& ws) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(ws / ".git")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("sharedindex")) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void make_old(const fs::path& file, std::chrono::hours age) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - age);
}

TEST_F(GitSnapshot, APrivateIndexWhoseSharedPartIsGoneOrDamagedIsRebuilt) {
  enum class Harm { ExpiredByTheUsersGit, Deleted, Damaged };
  // The quick way builds its tree from the parent's trees and reads no index; with a file
  // of attributes it stages into the private index instead.
  enum class Way { Whole, QuickFromTrees, QuickThroughTheIndex };
  for (Way way : {Way::Whole, Way::QuickFromTrees, Way::QuickThroughTheIndex}) {
    for (Harm harm : {Harm::ExpiredByTheUsersGit, Harm::Deleted, Harm::Damaged}) {
      SCOPED_TRACE(::testing::Message()
                   << "way " << static_cast<int>(way) << ", harm " << static_cast<int>(harm));
      TempDir dir{"split"};
      const fs::path ws = dir.path();
      std::unique_ptr<WorkspaceWatcher> watcher;
      if (way == Way::QuickThroughTheIndex) {
        git_out(ws, {"init", "-q", "-b", "master"});
        write_file(ws / ".git" / "info" / "attributes", "");
      }
      if (way != Way::Whole) {
        watcher = std::make_unique<WorkspaceWatcher>([](const fs::path&) {});
        watcher->watch(ws);
        ASSERT_EQ(watcher->watched(), ws);
      }
      write_file(ws / "a.txt", "a");
      write_file(ws / "d" / "b.txt", "b");
      ASSERT_TRUE(commit(ws, "one").value());
      const fs::path shared = private_shared_part(ws);
      ASSERT_TRUE(fs::is_regular_file(shared)) << shared;

      switch (harm) {
        case Harm::ExpiredByTheUsersGit:
          // The user's git, writing a split index of its own with git's default expiry,
          // deletes every other shared part older than two weeks.
          make_old(shared, std::chrono::hours(24 * 30));
          git_out(ws, {"-c", "splitIndex.maxPercentChange=0", "update-index", "--split-index"});
          break;
        case Harm::Deleted:
          fs::remove(shared);
          break;
        case Harm::Damaged:
          write_file(shared, "not an index");
          break;
      }
      ASSERT_EQ(fs::exists(shared), harm == Harm::Damaged);

      write_file(ws / "d" / "c.txt", "c");
      write_file(ws / "a.txt", "a changed");
      const auto from_trees = change_journal().tree_snapshots();
      auto next = commit(ws, "two");
      ASSERT_TRUE(next) << next.error().message();
      EXPECT_TRUE(*next);
      EXPECT_EQ(change_journal().tree_snapshots() - from_trees,
                way == Way::QuickFromTrees ? 1u : 0u);
      const std::string ref = ref_of(ws, "master");
      // A repository the user made gets no managed ignore list.
      EXPECT_EQ(tree_files(ws, ref),
                std::string(way == Way::QuickThroughTheIndex ? "" : ".gitignore\n") +
                    "a.txt\nd/b.txt\nd/c.txt\n");
      EXPECT_EQ(trimmed(git_out(ws, {"show", ref + ":a.txt"})), "a changed");
      if (way == Way::QuickFromTrees) {
        // The private index stays as it was until a snapshot reads it again, which then
        // rebuilds it.
        write_file(ws / ".git" / "info" / "attributes", "");
        write_file(ws / "d" / "b.txt", "b changed");
        auto third = commit(ws, "three");
        ASSERT_TRUE(third) << third.error().message();
        EXPECT_TRUE(*third);
        EXPECT_EQ(trimmed(git_out(ws, {"show", ref_of(ws, "master") + ":d/b.txt"})), "b changed");
      }
      EXPECT_TRUE(fs::is_regular_file(private_shared_part(ws)));
      expect_fsck_clean(ws);
    }
  }
}

TEST_F(GitSnapshot, KeepsTheUsersSplitIndexAndOnlyOneSharedPartOfItsOwn) {
  git_out(ws_, {"init", "-b", "main"});
  for (int i = 0; i < 10; ++i) write_file(ws_ / ("f" + std::to_string(i)), "0");
  git_out(ws_, {"add", "."});
  git_out(ws_, {"commit", "-m", "user"});
  git_out(ws_, {"update-index", "--split-index"});
  const auto users = shared_parts(ws_);
  ASSERT_EQ(users.size(), 1U);
  // Older than git's default expiry: a snapshot's git that let shared parts expire would
  // delete it as soon as it wrote a new shared part of its own.
  make_old(ws_ / ".git" / users[0], std::chrono::hours(24 * 30));
  const std::string index_before = read_file(ws_ / ".git" / "index");

  // Most files change every round, so each snapshot writes a new shared part.
  for (int round = 1; round <= 4; ++round) {
    for (int i = 0; i < 10; ++i) write_file(ws_ / ("f" + std::to_string(i)), std::to_string(round));
    ASSERT_TRUE(commit(ws_, "round " + std::to_string(round)).value());
  }
  const std::string ours = private_shared_part(ws_).filename().string();
  std::vector<std::string> expected{users[0], ours};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(shared_parts(ws_), expected);
  EXPECT_EQ(read_file(ws_ / ".git" / "index"), index_before);
  EXPECT_EQ(git_out(ws_, {"diff", "--cached", "--name-only"}), "");
  EXPECT_EQ(git_out(ws_, {"show", ref_of(ws_, "main") + ":f3"}), "4");
  expect_fsck_clean(ws_);
}

}  // namespace
}  // namespace tep_core::git_snapshot

#include "core/projects/import.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "core/projects/links.hpp"
#include "core/projects/registry.hpp"
#include "core/projects/test_support.hpp"
#include "core/projects/tree.hpp"
#include "core/provenance/git_snapshot.hpp"
#include "core/provenance/testing/git_repo.hpp"

namespace tep_core::project {
namespace {
using testing::ProjectTest;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

// Everything below a folder, entry by entry: type, permission bits, link text or bytes.
std::map<std::string, std::string> describe_tree(const fs::path& root,
                                                 const std::set<std::string>& skip = {}) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = it->path().lexically_relative(root).string();
    if (skip.count(rel)) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::string what = std::to_string(st.st_mode & 07777) + " ";
    if (S_ISLNK(st.st_mode))
      what += "link " + fs::read_symlink(it->path()).string();
    else if (S_ISDIR(st.st_mode))
      what += "dir";
    else
      what += "file " + read_file(it->path());
    out[rel] = what;
  }
  return out;
}

class Import : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    env().set_links(
        Links{.commit = [this](const fs::path& folder, const std::string& message) -> Status {
                commits.push_back(folder.string() + "|" + message);
                return {};
              },
              .mark_imported = [this](const fs::path& folder) -> Status {
                marked.push_back(folder);
                return {};
              }});
  }
  std::vector<std::string> commits;
  std::vector<fs::path> marked;
};

TEST_F(Import, ChecksModesSourcesAndAdoption) {
  fs::create_directories(dir_ / "outside" / "Data");
  write_file(dir_ / "file.txt", "x");
  fs::create_directories(base_ / "loose" / "deep");
  add_project(projects() / "known", "K", "Known");
  const std::string src = (dir_ / "outside" / "Data").string();
  struct Case {
    std::string source;
    std::optional<std::string> mode;
    std::string error;  // empty: success
  } cases[] = {
      {src, "Copy", "invalid import mode; expected \"copy\" or \"in-place\""},
      {src, " copy", "invalid import mode; expected \"copy\" or \"in-place\""},
      {(dir_ / "file.txt").string(), "copy", "the selected folder does not exist"},
      {"   ", std::nullopt, "the selected folder does not exist"},
      {base_.string(), "copy",
       "this folder holds your projects; pick one of the folders inside it"},
      {projects().string(), std::nullopt,
       "this folder holds your projects; pick one of the folders inside it"},
      {(base_ / "sessions").string(), "bogus",
       "this folder holds your projects; pick one of the folders inside it"},
      {dir_.string(), "copy", "cannot import a folder that contains the app's workspace"},
      {(projects() / "known").string(), "bogus", ""},  // adopted unchanged, any mode
      {(base_ / "loose" / "deep").string(), "copy", ""},
      {"  " + src + "  ", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto done = import_project(env(), c.source, c.mode);
    EXPECT_EQ(done ? "" : done.error().message(), c.error) << c.source;
  }
  EXPECT_EQ(read_meta(projects() / "known")->name, "Known");
  EXPECT_EQ(read_meta(base_ / "loose" / "deep")->name, "deep");
  // The in-place import names the picked folder and marks it; nothing was copied.
  auto meta = read_meta(projects() / "Data").value();
  EXPECT_EQ(meta.source_path, src);
  EXPECT_EQ(marked, (std::vector<fs::path>{dir_ / "outside" / "Data"}));
  auto twice = import_project(env(), src, std::nullopt).value();
  EXPECT_EQ(twice.path, src);
  EXPECT_TRUE(twice.imported);
  EXPECT_EQ(twice.import_mode, "in-place");
  EXPECT_TRUE(fs::exists(projects() / "Data-2"));
  EXPECT_TRUE(commits.empty());
}

TEST_F(Import, CopiesTheTreeEntryByEntryWithItsNotes) {
  const fs::path src = dir_ / "My Lab";
  write_file(src / "a.txt", "alpha");
  write_file(src / "sub" / "b.bin", std::string("\0\1\2", 3));
  fs::create_symlink("a.txt", src / "rel-link");
  fs::create_symlink("/etc/hostname", src / "abs-link");
  fs::create_symlink("nowhere", src / "dangling");
  write_file(src / ".git" / "HEAD", "ref: refs/heads/main\n");
  write_file(src / ".tepwork" / "project.json", "old state");
  write_file(src / ".tepwork" / "runs" / "r.json", "{}");
  write_file(src / "ro" / "inside.txt", "i");
  ::chmod((src / "a.txt").c_str(), 0640);
  ::chmod((src / "ro").c_str(), 0555);
  ::mkfifo((src / "pipe").c_str(), 0600);
  auto info = import_project(env(), src.string(), "copy").value();
  const fs::path folder = projects() / "My-Lab";
  EXPECT_EQ(info.path, folder.string());
  EXPECT_EQ(info.import_mode, "copy");
  EXPECT_EQ(info.imported_from, src.string());
  EXPECT_FALSE(info.imported);
  auto source_tree = describe_tree(src, {".tepwork", "pipe"});
  source_tree.erase("pipe");
  auto copy_tree = describe_tree(folder, {".tepwork", "AGENTS.md"});
  copy_tree.erase("AGENTS.md");
  EXPECT_EQ(copy_tree, source_tree);
  std::vector<std::string> tepwork;
  for (const auto& e : fs::directory_iterator(folder / ".tepwork"))
    tepwork.push_back(e.path().filename());
  std::sort(tepwork.begin(), tepwork.end());
  EXPECT_EQ(tepwork, (std::vector<std::string>{"IMPORTED_FROM.md", "project.json"}));
  EXPECT_EQ(read_file(folder / "AGENTS.md"), agents_block(src));
  EXPECT_TRUE(
      read_file(folder / ".tepwork" / "IMPORTED_FROM.md").find("\n" + src.string() + "\n") !=
      std::string::npos);
  EXPECT_EQ(marked, (std::vector<fs::path>{folder}));  // it carries a .git
  EXPECT_EQ(commits, (std::vector<std::string>{folder.string() + "|Import project"}));
  ::chmod((src / "ro").c_str(), 0755);
  ::chmod((folder / "ro").c_str(), 0755);

  // A marked AGENTS.md stays as copied; one that is a link is never written through.
  const fs::path marked_src = dir_ / "marked";
  write_file(marked_src / "AGENTS.md", "rules\n<!-- tepwork-desktop:imported -->\n");
  import_project(env(), marked_src.string(), "copy").value();
  EXPECT_EQ(read_file(projects() / "marked" / "AGENTS.md"), read_file(marked_src / "AGENTS.md"));
  const fs::path linked_src = dir_ / "linked";
  write_file(dir_ / "victim.md", "keep");
  fs::create_directories(linked_src);
  fs::create_symlink(dir_ / "victim.md", linked_src / "AGENTS.md");
  import_project(env(), linked_src.string(), "copy").value();
  EXPECT_EQ(read_file(dir_ / "victim.md"), "keep");

  // An AGENTS.md larger than any reading limit that holds the marker (here across a seam
  // between the pieces it is read in) gets no second block; one that is not UTF-8 does.
  const std::uintmax_t mib = 1'048'576;
  for (bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "not UTF-8");
    const fs::path big_src = dir_ / (utf8 ? "big" : "big-bytes");
    tep_core::testing::sparse_file(big_src / "AGENTS.md", 17 * mib);
    {
      std::fstream out(big_src / "AGENTS.md", std::ios::in | std::ios::out | std::ios::binary);
      out.seekp(static_cast<std::streamoff>(17 * mib - 5));
      out << kImportMarker << "\n";
      if (!utf8) out << "\xff";
    }
    const auto size = fs::file_size(big_src / "AGENTS.md");
    auto big = import_project(env(), big_src.string(), "copy").value();
    const auto copied = fs::file_size(fs::path(big.path) / "AGENTS.md");
    if (utf8)
      EXPECT_EQ(copied, size) << "a second import block was appended";
    else
      EXPECT_EQ(copied, size + agents_block(big_src).size());
  }
}

TEST_F(Import, AFailedCopyLeavesNoProjectAndNoStagingFolder) {
  const fs::path src = dir_ / "Data";
  write_file(src / "ok.txt", "o");
  fs::create_directories(projects() / "Data");
  for (int n = 2; n <= 99; ++n) fs::create_directories(projects() / ("Data-" + std::to_string(n)));
  // The copy is complete, but no name is free to claim.
  auto done = import_project(env(), src.string(), "copy");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "File exists (os error 17)");
  EXPECT_TRUE(list_projects(env())->empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(projects()), fs::directory_iterator()), 99);
}

TEST_F(Import, CopiesATreeTenThousandFoldersDeep) {
  const fs::path src = dir_ / "deep";
  fs::create_directories(src);
  {
    tep_core::UniqueFd fd(::open(src.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < 10000; ++i) {
      ASSERT_EQ(::mkdirat(fd.get(), "d", 0755), 0);
      fd = tep_core::UniqueFd(::openat(fd.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    tep_core::UniqueFd leaf(::openat(fd.get(), "leaf.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_EQ(::write(leaf.get(), "leaf", 4), 4);
  }
  auto info = import_project(env(), src.string(), "copy");
  ASSERT_TRUE(info) << info.error().message();
  // Walk down the copy by descriptor to find the leaf at the bottom.
  tep_core::UniqueFd fd(::open((projects() / "deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (int i = 0; i < 10000; ++i) {
    fd = tep_core::UniqueFd(::openat(fd.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd) << "level " << i;
  }
  struct stat st {};
  EXPECT_EQ(::fstatat(fd.get(), "leaf.txt", &st, 0), 0);
  EXPECT_EQ(st.st_size, 4);
  // The same walks remove both trees, which the standard library's recursion could not.
  EXPECT_TRUE(tree::remove_tree(src));
  EXPECT_TRUE(tree::remove_tree(projects() / "deep"));
}

#ifdef IMPORT_DRIVER
// A copy import killed at a random moment, then the next start: no listed project is
// ever half copied, and the next import leaves no staging folder behind.
TEST_F(Import, KilledCopiesNeverLeaveAHalfProject) {
  const fs::path src = dir_ / "Big";
  for (int i = 0; i < 60; ++i)
    write_file(src / ("d" + std::to_string(i % 6)) / ("f" + std::to_string(i)),
               std::string(8192, 'a' + i % 26));
  const auto source_tree = describe_tree(src);
  std::mt19937 random(20261218);
  // How long one import takes here, to spread the kills over all of it.
  auto started = std::chrono::steady_clock::now();
  {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(IMPORT_DRIVER, IMPORT_DRIVER, (dir_ / "data").c_str(), src.c_str(), nullptr);
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
  int killed = 0;
  for (int round = 0; round < 200; ++round) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(IMPORT_DRIVER, IMPORT_DRIVER, (dir_ / "data").c_str(), src.c_str(), nullptr);
      ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (span + 1)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) ++killed;
    const auto listed = list_projects(env()).value();
    for (const auto& info : listed) {
      auto copy = describe_tree(info.path, {".tepwork", "AGENTS.md"});
      copy.erase("AGENTS.md");
      ASSERT_EQ(copy, source_tree) << "half project at " << info.path << " in round " << round;
      ASSERT_TRUE(fs::exists(fs::path(info.path) / ".tepwork" / "IMPORTED_FROM.md"));
    }
    // Projects pile up; clear them so the names never run out.
    for (const auto& e : fs::directory_iterator(projects()))
      if (!e.path().filename().string().starts_with(".")) {
        ASSERT_TRUE(tree::remove_tree(e.path()));
      }
  }
  EXPECT_GT(killed, 20);
  ASSERT_TRUE(import_project(env(), src.string(), "copy"));
  for (const auto& e : fs::directory_iterator(projects()))
    EXPECT_FALSE(e.path().filename().string().starts_with(kStagingPrefix)) << e.path();
}
#endif

// Imports with the real snapshot links and real git: nothing an imported folder carries
// makes its snapshot run a program, write into another repository or write through a link.
class ImportWithSnapshots : public ProjectTest {
 protected:
  tep_core::testing::ScopedEnv no_system_{"GIT_CONFIG_NOSYSTEM", "1"};
};

TEST_F(ImportWithSnapshots, ImportedFoldersLeadNoSnapshotElsewhere) {
  using provenance::testing::git_out;
  const std::string ref = std::string(git_snapshot::kRefPrefix) + "/master";

  // A repository whose configuration names a clean filter for every file: the copy's
  // snapshot records the files as they are and starts no program.
  const fs::path marks = dir_ / "marks";
  const fs::path filter = dir_ / "filter.sh";
  write_file(filter, "#!/bin/sh\necho ran >> '" + marks.string() + "'\ncat\n");
  fs::permissions(filter, fs::perms::owner_all);
  const fs::path filtered = dir_ / "outside" / "Filtered";
  write_file(filtered / "data.txt", "payload\n");
  write_file(filtered / ".gitattributes", "* filter=evil\n");
  git_out(filtered, {"init", "-q"});
  git_out(filtered, {"config", "filter.evil.clean", filter.string()});
  auto copied = import_project(env(), filtered.string(), std::string("copy"));
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_FALSE(fs::exists(marks));
  EXPECT_EQ(git_out(copied->path, {"cat-file", "blob", ref + ":data.txt"}), "payload\n");

  // A folder whose `.git` links to another repository: the copy keeps the link, and no
  // snapshot, private index or exclude line goes into the linked repository.
  const fs::path other = dir_ / "outside" / "Other";
  write_file(other / "theirs.txt", "t");
  git_out(other, {"init", "-q"});
  const std::string exclude = read_file(other / ".git" / "info" / "exclude");
  const fs::path linked = dir_ / "outside" / "Linked";
  write_file(linked / "mine.txt", "m");
  fs::create_directory_symlink(other / ".git", linked / ".git");
  auto linked_copy = import_project(env(), linked.string(), std::string("copy"));
  ASSERT_TRUE(linked_copy) << linked_copy.error().message();
  EXPECT_EQ(git_out(other, {"for-each-ref"}), "");
  EXPECT_FALSE(fs::exists(other / ".git" / "tepwork-index"));
  EXPECT_EQ(read_file(other / ".git" / "info" / "exclude"), exclude);

  // An in-place import of a folder whose `.tepwork` links elsewhere writes nothing there.
  const fs::path records = dir_ / "outside" / "Records";
  fs::create_directories(records);
  const fs::path in_place = dir_ / "outside" / "InPlace";
  write_file(in_place / "notes.md", "n");
  fs::create_directory_symlink(records, in_place / ".tepwork");
  auto marked = import_project(env(), in_place.string(), std::string("in-place"));
  ASSERT_TRUE(marked) << marked.error().message();
  EXPECT_FALSE(fs::exists(records / ".no-snapshots"));
  EXPECT_TRUE(fs::is_empty(records));
}

}  // namespace
}  // namespace tep_core::project

/*
 * Exercises the project file operations against a real temporary folder, checking exact error
 * texts and what is left on disk. The fixture builds a small project beside an outside folder,
 * with one link leading out and one staying inside, so both kinds of link refusal can be provoked.
 * The last test adds a thread that swaps a folder for a link during the operations and checks only
 * that the outside folder stays empty.
 */
#include "core/projects/project_files.hpp"

#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/testing/files.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace tep_core::project_files {
namespace {
namespace fs = std::filesystem;
using tep_core::testing::read_file;
using tep_core::testing::TempDir;
using tep_core::testing::write_file;

// Success becomes an empty string, so one comparison covers both the outcome and the exact
// message.
std::string error_of(const Status& s) { return s ? "" : s.error().message(); }
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? "" : r.error().message();
}

TEST(VisibleName, RefusesHiddenReservedAndAwkwardNames) {
  // "Node_Modules" is accepted because the reserved names are compared with their exact letter
  // case.
  for (std::string ok : {"data 1", "Données", "Node_Modules", "a.b", "x-1"})
    EXPECT_TRUE(visible_name(ok)) << ok;
  // The NUL case needs its length of 4 spelled out; built from the plain literal, the string would
  // end at "nu" and be an acceptable name.
  for (std::string bad :
       std::vector<std::string>{"", ".git", "a:b", "a\\b", "a/b", "end.", "end ", "__pycache__",
                                "node_modules", std::string("nu\0l", 4)})
    EXPECT_EQ(error_of(visible_name(bad)), "Cannot use this name: " + bad) << bad;
}

class ProjectFiles : public ::testing::Test {
 protected:
  // "link" leads out of the project and "inner-link" to a folder within it; destination refuses
  // them at different steps, with different messages.
  void SetUp() override {
    fs::create_directories(root() / "dir" / "sub");
    write_file(root() / "dir" / "file.txt", "text");
    write_file(root() / "top.txt", "top");
    fs::create_directories(outside());
    fs::create_directory_symlink(outside(), root() / "link");
    fs::create_directory_symlink(root() / "dir", root() / "inner-link");
  }
  fs::path root() const { return temp_ / "root"; }
  fs::path outside() const { return temp_ / "outside"; }
  TempDir temp_{"tep-pf"};
};

TEST_F(ProjectFiles, NamesExistingEntriesAndTargetFolders) {
  struct Case {
    std::string relative, error;
  } existing_cases[] = {
      {"dir/file.txt", ""},
      {"dir", ""},
      {"top.txt/inner", "top.txt/inner: not found"},
      {"missing", "missing: not found"},
      {"link", "link: not a regular file or folder"},
      {"link/x", "link/x: not a regular file or folder"},
      {"", "Cannot use this name: "},
      {"dir/.hidden", "Cannot use this name: .hidden"},
  };
  for (const auto& c : existing_cases) {
    auto found = existing(root(), c.relative);
    EXPECT_EQ(error_of(found), c.error) << c.relative;
    if (found) {
      // existing returns a path under the canonical root, so this equality also relies on the
      // temporary folder's own path containing no link.
      EXPECT_EQ(*found, root() / c.relative);
    }
  }
  // "link" already fails while the path is resolved. "inner-link" resolves to root/dir and fails
  // only because that differs from the requested path. "dir/" fails on its empty last part.
  struct DCase {
    std::string relative, error;
  } destination_cases[] = {
      {"", ""},
      {"dir/sub", ""},
      {"dir/", "Cannot use this name: "},
      {"inner-link", "Choose an existing project folder"},
      {"link", "path escapes the workspace"},
      {"top.txt", "Choose an existing project folder"},
      {"nope", "file not found"},
  };
  for (const auto& c : destination_cases) {
    auto found = destination(root(), c.relative);
    EXPECT_EQ(error_of(found), c.error) << c.relative;
    if (found) {
      EXPECT_EQ(*found, c.relative.empty() ? root() : root() / c.relative);
    }
  }
}

TEST_F(ProjectFiles, CreatesFoldersUnderFreeNames) {
  EXPECT_EQ(create_folder(root(), "New").value(), root() / "New");
  // The first call took the plain name, so the second must get the next free variant instead of an
  // error.
  EXPECT_EQ(create_folder(root(), "New").value(), root() / "New-1");
  EXPECT_EQ(error_of(create_folder(root(), "bad.")), "Cannot use this name: bad.");
}

TEST_F(ProjectFiles, MovesWithinTheProjectOnly) {
  // The refused moves come first and must leave "dir" and "top.txt" where they are, since the
  // successful moves below start from them.
  EXPECT_EQ(error_of(move_entry(root(), "dir", "dir/sub/dir")),
            "dir: cannot move a folder into itself");
  EXPECT_EQ(error_of(move_entry(root(), "top.txt", "dir/file.txt")),
            "file.txt: an item with this name is already there");
  EXPECT_EQ(error_of(move_entry(root(), "top.txt", "inner-link/top.txt")),
            "Choose an existing project folder");
  EXPECT_EQ(error_of(move_entry(root(), "top.txt", "link/top.txt")), "path escapes the workspace");
  EXPECT_EQ(error_of(move_entry(root(), "top.txt", "dir/.x")), "Cannot use this name: .x");
  // A sibling whose name merely starts with the folder's name is fine.
  EXPECT_TRUE(move_entry(root(), "dir", "dir2"));
  EXPECT_TRUE(move_entry(root(), "top.txt", "dir2/sub/renamed.txt"));
  EXPECT_EQ(read_file(root() / "dir2" / "sub" / "renamed.txt"), "top");
  // A hard link of the entry itself counts as the entry (as a case change would).
  fs::create_hard_link(root() / "dir2" / "file.txt", root() / "dir2" / "alias.txt");
  // The target exists, yet the move succeeds: both names share one inode, so same_item lets it
  // past the check for an occupied name.
  EXPECT_TRUE(move_entry(root(), "dir2/file.txt", "dir2/alias.txt"));
  EXPECT_TRUE(move_entry(root(), "dir2", "dir2"));
  EXPECT_TRUE(fs::is_empty(outside()));
}

TEST_F(ProjectFiles, TrashKeepsTheRelativePathUnderARandomFolder) {
  ASSERT_TRUE(trash_entry(root(), "dir/file.txt"));
  // Recreating the file lets the same relative path be trashed twice, which must give two random
  // folders and no clash.
  write_file(root() / "dir" / "file.txt", "again");
  ASSERT_TRUE(trash_entry(root(), "dir/file.txt"));
  std::vector<std::string> hex;
  for (const auto& e : fs::directory_iterator(root() / ".tepwork" / "biome-trash")) {
    const std::string name = e.path().filename();
    EXPECT_EQ(name.size(), 16u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(e.path() / "dir" / "file.txt"));
    hex.push_back(name);
  }
  EXPECT_EQ(hex.size(), 2u);
  // An empty path would mean the project root, which cannot be put in its own trash.
  EXPECT_EQ(error_of(trash_entry(root(), "")), "Cannot use this name: ");
}

// The source holds kept files, an empty folder, the skipped names and a link; the sorted listing
// shows that the empty folder is copied too.
TEST_F(ProjectFiles, CopiesInOnlyVisibleFilesAndFolders) {
  const fs::path src = temp_ / "src";
  write_file(src / "keep.txt", "k");
  write_file(src / "deep" / "more.txt", "m");
  write_file(src / ".git" / "HEAD", "h");
  write_file(src / "node_modules" / "x.js", "x");
  write_file(src / "__pycache__" / "c.pyc", "c");
  // The same link is judged in two ways: skipped silently inside a copied folder, but refused with
  // an error when it is itself the source.
  fs::create_symlink("keep.txt", src / "alias");
  fs::create_directories(src / "empty");
  auto made = copy_path(root(), src).value();
  EXPECT_EQ(made, root() / "src");
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(made))
    found.push_back(e.path().lexically_relative(made).string());
  // Directory iteration has no fixed order, so the list is sorted before the comparison.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"deep", "deep/more.txt", "empty", "keep.txt"}));
  EXPECT_EQ(copy_path(root(), src).value(), root() / "src-1");
  EXPECT_EQ(copy_path(root(), src / "keep.txt").value(), root() / "keep.txt");
  // For a file the number goes before the extension: "keep-1.txt".
  EXPECT_EQ(copy_path(root(), src / "keep.txt").value(), root() / "keep-1.txt");
  EXPECT_EQ(error_of(copy_path(root(), src / "alias")), "alias: choose a regular file or folder");
  EXPECT_EQ(error_of(copy_path(root() / "dir", root())), "root: cannot copy a folder into itself");
  // A bad name at any depth fails the whole copy and leaves no partial folder.
  write_file(src / "deep" / "bad.", "b");
  EXPECT_EQ(error_of(copy_path(root(), src)), "Cannot use this name: bad.");
  // "src" and "src-1" exist by now, so "src-2" is the name the failed copy would have used; its
  // absence shows that the partial folder was removed.
  EXPECT_FALSE(fs::exists(root() / "src-2"));
}

TEST_F(ProjectFiles, AnUploadThatEndsEarlyLeavesNoFile) {
  std::string body = "hello";
  std::size_t at = 0;
  // Delivers at most the 5 bytes of "hello" and then 0. With a count of 10 the copy stops at 5 and
  // reports the file as incomplete.
  auto reader = [&](char* buffer, std::size_t size) -> Result<std::size_t> {
    std::size_t n = std::min(size, body.size() - at);
    std::copy_n(body.data() + at, n, buffer);
    at += n;
    return n;
  };
  EXPECT_EQ(error_of(copy_file(root(), "up.txt", reader, 10)), "up.txt: incomplete file");
  EXPECT_FALSE(fs::exists(root() / "up.txt"));
  // The reader holds this position by reference, so it must be rewound before the second copy.
  // With a count of 5 the loop ends without another read.
  at = 0;
  EXPECT_EQ(copy_file(root(), "up.txt", reader, 5).value(), root() / "up.txt");
  EXPECT_EQ(read_file(root() / "up.txt"), "hello");
}

// A second thread keeps swapping a project folder for a link to a folder outside while
// files are moved, trashed and copied through it: nothing may ever land outside.
TEST_F(ProjectFiles, AFolderSwappedForALinkNeverLeadsOutside) {
  const fs::path swap = root() / "swap";
  const fs::path aside = root() / "swap-real";
  fs::create_directories(swap);
  const fs::path src = temp_ / "payload";
  write_file(src / "p.txt", "p");
  std::atomic<bool> stop{false};
  // Each round moves the real folder aside, puts a link in its place, removes the link and moves
  // the folder back. The error code overloads matter because an exception leaving the thread would
  // end the whole test program.
  std::thread swapper([&] {
    while (!stop) {
      std::error_code e;
      fs::rename(swap, aside, e);
      fs::create_directory_symlink(outside(), swap, e);
      fs::remove(swap, e);
      fs::rename(aside, swap, e);
    }
  });
  // The results are discarded on purpose: which calls succeed depends on timing, and refusals are
  // expected. The file is rewritten each round because a successful move takes it away.
  for (int i = 0; i < 300; ++i) {
    write_file(root() / "m.txt", "m");
    (void)move_entry(root(), "m.txt", "swap/m.txt");
    (void)move_entry(root(), "swap/m.txt", "m2.txt");
    (void)trash_entry(root(), "swap/m.txt");
    // The swap can fall between destination and the copy, when the path that was checked may
    // already be a link.
    if (auto target = destination(root(), "swap")) (void)copy_path(*target, src);
    if (auto target = destination(root(), "swap")) (void)create_folder(*target, "f");
  }
  // The loop in the thread ends only on this flag, so it is set before join. The check follows the
  // join, when nothing changes the folders any more.
  stop = true;
  swapper.join();
  EXPECT_TRUE(fs::is_empty(outside()));
}

}  // namespace
}  // namespace tep_core::project_files

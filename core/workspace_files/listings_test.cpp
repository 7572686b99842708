/*
 * Checks the listings against real folders built in a `Sandbox`: order, hidden names, links, error
 * texts and the limits of the notebook walk. Each test creates its files first, sets modification
 * times where the order depends on them, then lists and compares names, paths or the dumped JSON.
 */
#include "core/workspace_files/listings.hpp"

#include <utime.h>

#include <gtest/gtest.h>

#include "core/workspace_files/test_support.hpp"

namespace tep_core::workspace_files {
namespace {

using testing::Sandbox;
using testing::write_file;
namespace fs = std::filesystem;

std::vector<std::string> names(const std::vector<DirEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.name);
  return out;
}

// Access and modification time are both set, in whole seconds, so that "newest first" does not
// depend on how fast the files were written.
void set_mtime(const fs::path& path, time_t seconds) {
  struct utimbuf times {
    seconds, seconds
  };
  ::utime(path.c_str(), &times);
}

TEST(DirEntries, FoldersFirstThenUnicodeLowerCaseHiddenLeftOut) {
  Sandbox box;
  const fs::path r = box.library / "results";
  write_file(r / "b.txt", "bb");
  write_file(r / "A.txt", "a");
  write_file(r / "\xc3\x89t\xc3\xa9.txt", "e");  // Été sorts after b and before z
  write_file(r / "z.txt", "z");
  fs::create_directories(r / "Data");
  fs::create_directories(r / "apple");
  fs::create_directories(r / ".git");
  fs::create_directories(r / "node_modules");
  fs::create_directories(r / "__pycache__");
  fs::create_directory_symlink("apple", r / "linked");
  auto list = dir_entries(box.library, "results");
  ASSERT_TRUE(list);
  EXPECT_EQ(names(*list), (std::vector<std::string>{"apple", "Data", "A.txt", "b.txt", "linked",
                                                    "z.txt", "\xc3\x89t\xc3\xa9.txt"}));
  EXPECT_EQ((*list)[0].path, "results/apple");
  EXPECT_TRUE((*list)[0].is_dir);
  // Index 3 is "b.txt", whose content "bb" is two bytes long.
  EXPECT_EQ((*list)[3].size, 2u);
  EXPECT_FALSE((*list)[4].is_dir);  // a link to a folder is not a folder here
  EXPECT_EQ((*list)[4].size, 0u);

  // Listing through a link shows the target's entries under the target's path.
  write_file(r / "apple" / "seed", "s");
  auto through = dir_entries(box.library, "results/linked");
  ASSERT_TRUE(through);
  EXPECT_EQ((*through)[0].path, "results/apple/seed");

  EXPECT_EQ(dir_entries(box.library, "results/b.txt").error().message(), "not a directory");
  EXPECT_EQ(dir_entries(box.library, "nope").error().message(), "file not found");
  // The link leads to a folder outside the library, and containment is decided on the resolved
  // path.
  fs::create_directory_symlink(box.top, box.library / "out");
  EXPECT_EQ(dir_entries(box.library, "out").error().message(), "path escapes the workspace");
  // An empty path names the root itself.
  EXPECT_TRUE(dir_entries(box.library, ""));
}

TEST(ListNotebooks, EightLevelsDeepNewestFirstHiddenAndLinksLeftOut) {
  Sandbox box;
  const fs::path w = box.library;
  write_file(w / "analysis" / "run.ipynb", "{}");
  // The folders "a" to "h" make eight levels, the deepest that is searched; "i" in the next path
  // is the ninth.
  write_file(w / "a/b/c/d/e/f/g/h" / "deep.ipynb", "{}");
  write_file(w / "a/b/c/d/e/f/g/h/i" / "too-deep.ipynb", "{}");
  write_file(w / ".ipynb_checkpoints" / "run-checkpoint.ipynb", "{}");
  // Left out because the suffix is matched case-sensitively.
  write_file(w / "Run.IPYNB", "{}");
  fs::create_symlink(w / "analysis" / "run.ipynb", w / "link.ipynb");
  set_mtime(w / "analysis" / "run.ipynb", 1'000'000);
  set_mtime(w / "a/b/c/d/e/f/g/h" / "deep.ipynb", 2'000'000);
  auto list = list_notebooks(box.env, std::nullopt);
  ASSERT_TRUE(list);
  EXPECT_EQ(to_json(*list).dump(), R"([{"path":"a/b/c/d/e/f/g/h/deep.ipynb","modified":2000000},)"
                                   R"({"path":"analysis/run.ipynb","modified":1000000}])");
}

TEST(ListNotebooks, StopsAfterTenThousandEntries) {
  Sandbox box(Sandbox::fast_base());
  // The root reads "projects", "sessions" and "big"; "big" holds the files and "sub".
  const fs::path big = box.library / "big";
  // The count is 3 entries in the root, 9,990 files and "sub" in "big", and 1 notebook in "sub":
  // 9,995, just under the limit of 10,000.
  for (int i = 0; i < 9'990; ++i) write_file(big / ("f" + std::to_string(i)), "");
  write_file(big / "sub" / "found.ipynb", "{}");
  auto within = list_notebooks(box.env, std::nullopt);
  ASSERT_TRUE(within);
  ASSERT_EQ(within->size(), 1u);  // 9,995 entries read in all
  // Twenty more files put 10,014 entries ahead of the notebook, so the walk ends before reaching
  // it. That is no error: the call succeeds with an empty list.
  for (int i = 9'990; i < 10'010; ++i) write_file(big / ("f" + std::to_string(i)), "");
  auto past = list_notebooks(box.env, std::nullopt);
  ASSERT_TRUE(past);
  EXPECT_TRUE(past->empty());
}

}  // namespace
}  // namespace tep_core::workspace_files

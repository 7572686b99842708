#include "core/workspace_files/writes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/env/coordinator.hpp"
#include "core/workspace_files/read.hpp"
#include "core/workspace_files/test_support.hpp"

namespace tep_core::workspace_files {
namespace {

using testing::read_file;
using testing::Sandbox;
using testing::write_file;
namespace fs = std::filesystem;

std::string outcome(const Result<fs::path>& r, const fs::path& root) {
  return r ? "ok:" + fs::relative(*r, root).string() : r.error().message();
}

TEST(WriteParent, CreatesRealFoldersAndRefusesLinksFilesAndEscapes) {
  Sandbox box;
  const fs::path root = box.library;
  fs::create_directories(box.top / "outside");
  fs::create_directories(root / "inner");
  fs::create_directory_symlink(box.top / "outside", root / "out");
  fs::create_directory_symlink("inner", root / "in");
  write_file(root / "file", "x");
  struct Case {
    const char* rel;
    const char* expect;
  };
  for (const auto& c : std::vector<Case>{
           {"notes/2024/today.md", "ok:notes/2024"},
           {"top.md", "ok:."},
           {"inner/x", "ok:inner"},
           {"a/../b/x", "ok:b"},
           {"out/x", "write parent must be a real workspace directory"},
           {"in/x", "write parent must be a real workspace directory"},  // even inside
           {"file/x", "write parent must be a real workspace directory"},
           {"a/../../x", "write parent is outside the workspace"},
           {"../x", "write parent is outside the workspace"},
       }) {
    EXPECT_EQ(outcome(write_parent(root, c.rel), root), c.expect) << c.rel;
  }
  EXPECT_TRUE(fs::is_directory(root / "notes" / "2024"));
  EXPECT_TRUE(fs::is_empty(box.top / "outside"));
}

TEST(UniqueName, NumbersBeforeTheLastDot) {
  Sandbox box;
  const fs::path d = box.library;
  for (const char* taken :
       {"fig.png", "archive.tar.gz", "Makefile", ".env", "file.", "two.txt", "two-1.txt"})
    write_file(d / taken, "x");
  fs::create_symlink("nowhere", d / "dangling");
  struct Case {
    const char* name;
    const char* expect;
  };
  for (const auto& c : std::vector<Case>{{"free.txt", "free.txt"},
                                         {"fig.png", "fig-1.png"},
                                         {"archive.tar.gz", "archive.tar-1.gz"},
                                         {"Makefile", "Makefile-1"},
                                         {".env", ".env-1"},
                                         {"file.", "file-1."},
                                         {"two.txt", "two-2.txt"},
                                         {"dangling", "dangling-1"}}) {
    EXPECT_EQ(unique_name(d, c.name), c.expect) << c.name;
  }
}

TEST(WriteWorkspaceFile, WritesInPlaceButNeverThroughALink) {
  Sandbox box;
  const fs::path w = box.library;
  std::vector<fs::path> snapshots;
  box.env.set_links(Links{.request_snapshot = [&](const fs::path& p) { snapshots.push_back(p); }});
  ASSERT_TRUE(write_workspace_file(box.env, "notes/a.md", "one", std::nullopt));
  ASSERT_TRUE(write_workspace_file(box.env, "notes/a.md", "two", std::nullopt));
  EXPECT_EQ(read_file(w / "notes" / "a.md"), "two");
  EXPECT_EQ(snapshots.size(), 2u);

  write_file(box.top / "victim", "keep");
  fs::create_symlink(box.top / "victim", w / "link.md");
  EXPECT_EQ(write_workspace_file(box.env, "link.md", "x", std::nullopt).error().message(),
            "cannot write through a workspace symlink");
  EXPECT_EQ(read_file(box.top / "victim"), "keep");
  EXPECT_EQ(write_workspace_file(box.env, "../x", "x", std::nullopt).error().message(),
            "path must be a plain workspace-relative path");
  EXPECT_EQ(write_workspace_file(box.env, "x", "x", "nope").error().message(),
            "unknown root scope: nope");
  ASSERT_TRUE(write_workspace_file(box.env, "h.txt", "home", "home"));
  EXPECT_EQ(read_file(box.home / "h.txt"), "home");
  EXPECT_EQ(snapshots.size(), 3u);
}

TEST(WriteWorkspaceBytes, NeverOverwritesAndKeepsTheSizeLimit) {
  Sandbox box;
  const fs::path w = box.library;
  write_file(w / "plots" / "fig.png", "old");
  EXPECT_EQ(*write_workspace_bytes(box.env, "plots/fig.png", "bmV3", std::nullopt),
            "plots/fig-1.png");
  EXPECT_EQ(*write_workspace_bytes(box.env, "plots/fig.png", "bmV3", std::nullopt),
            "plots/fig-2.png");
  EXPECT_EQ(read_file(w / "plots" / "fig.png"), "old");
  EXPECT_EQ(read_file(w / "plots" / "fig-2.png"), "new");
  EXPECT_EQ(write_workspace_bytes(box.env, "x.bin", "@@", std::nullopt).error().message(),
            "invalid base64");

  const std::string limit = base64_encode(std::string(kBytesLimit, 'z'));
  ASSERT_EQ(limit.size(), kBase64Limit);
  EXPECT_EQ(*write_workspace_bytes(box.env, "big.bin", limit, std::nullopt), "big.bin");
  EXPECT_EQ(fs::file_size(w / "big.bin"), kBytesLimit);
  const std::string over = base64_encode(std::string(kBytesLimit + 1, 'z'));
  EXPECT_EQ(write_workspace_bytes(box.env, "big.bin", over, std::nullopt).error().message(),
            "file too large (>20 MB)");
  // One byte over the limit still fits the character limit: the decoded size refuses it.
  EXPECT_EQ(over.size(), kBase64Limit);
  EXPECT_EQ(
      write_workspace_bytes(box.env, "c.bin", std::string(kBase64Limit + 1, 'A'), std::nullopt)
          .error()
          .message(),
      "file too large (>20 MB)");
  EXPECT_FALSE(fs::exists(w / "c.bin"));
}

TEST(AddToWorkspace, KeepsOnlyTheNameAndNeverTruncatesAnotherFile) {
  Sandbox box;
  const fs::path d = box.library;
  write_file(d / "report.txt", "first");
  EXPECT_EQ(*add_text_to_workspace(box.env, d, "sub/report.txt", "second"), "report-1.txt");
  EXPECT_EQ(read_file(d / "report.txt"), "first");
  EXPECT_EQ(read_file(d / "report-1.txt"), "second");
  EXPECT_FALSE(fs::exists(d / "sub"));
  for (const char* bad : {"", ".", "..", "a/.."})
    EXPECT_EQ(add_text_to_workspace(box.env, d, bad, "x").error().message(), "invalid file name")
        << bad;
  EXPECT_EQ(*add_binary_to_workspace(box.env, d, "b.bin", "AAEC"), "b.bin");
  EXPECT_EQ(read_file(d / "b.bin"), std::string("\0\1\2", 3));
  EXPECT_EQ(add_binary_to_workspace(box.env, d, "c.bin", "A-B").error().message(),
            "invalid base64");
  // A link at the chosen name occupies it; the target is not written.
  write_file(box.top / "target", "keep");
  fs::create_symlink(box.top / "target", d / "l.txt");
  EXPECT_EQ(*add_text_to_workspace(box.env, d, "l.txt", "x"), "l-1.txt");
  EXPECT_EQ(read_file(box.top / "target"), "keep");
}

TEST(DiscardWorkspaceFile, RemovesFilesAndLinksButNeverALinkTarget) {
  Sandbox box;
  const fs::path d = box.library;
  write_file(d / "a.txt", "a");
  fs::create_directories(d / "folder");
  write_file(box.top / "precious", "keep");
  fs::create_symlink(box.top / "precious", d / "link");
  for (const char* bad : {"a/b", "..", "x..y", "", "a\\b"})
    EXPECT_EQ(discard_workspace_file(box.env, d, bad).error().message(),
              "not a workspace file name")
        << bad;
  EXPECT_EQ(discard_workspace_file(box.env, d, "folder").error().message(), "not a file");
  EXPECT_EQ(discard_workspace_file(box.env, d, "missing").error().message(), "file not found");
  ASSERT_TRUE(discard_workspace_file(box.env, d, "a.txt"));
  EXPECT_FALSE(fs::exists(d / "a.txt"));
  ASSERT_TRUE(discard_workspace_file(box.env, d, "link"));
  EXPECT_FALSE(fs::is_symlink(d / "link"));
  EXPECT_EQ(read_file(box.top / "precious"), "keep");
}

TEST(AddPathsToWorkspace, RecordsInsideFilesAndCopiesOthersUnderFreeNames) {
  Sandbox box;
  const fs::path d = box.library;
  write_file(d / "sub" / "in.csv", "in");
  write_file(box.top / "elsewhere" / "data.csv", "out");
  write_file(d / "data.csv", "taken");
  ::chmod((box.top / "elsewhere" / "data.csv").c_str(), 0640);
  int snapshots = 0;
  box.env.set_links(Links{.request_snapshot = [&](const fs::path&) { ++snapshots; }});
  auto got = add_paths_to_workspace(box.env, d,
                                    {d / "sub" / "in.csv", box.top / "elsewhere",
                                     box.top / "missing", box.top / "elsewhere" / "data.csv"});
  ASSERT_TRUE(got);
  EXPECT_EQ(to_json(*got).dump(),
            R"([{"name":"sub/in.csv","copied":false},{"name":"data-1.csv","copied":true}])");
  EXPECT_EQ(read_file(d / "data-1.csv"), "out");
  EXPECT_EQ(read_file(d / "data.csv"), "taken");
  struct stat st {};
  ::stat((d / "data-1.csv").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(snapshots, 1);
  ASSERT_TRUE(add_paths_to_workspace(box.env, d, {d / "sub" / "in.csv"}));
  EXPECT_EQ(snapshots, 1);  // nothing copied, no snapshot
}

TEST(WorkspaceWrites, AreRefusedDuringLibraryMaintenance) {
  Sandbox box;
  auto* coordinator = *box.env.library();
  auto guard = coordinator->try_maintenance();
  ASSERT_TRUE(guard);
  EXPECT_EQ(write_workspace_file(box.env, "a", "x", std::nullopt).error().message(),
            "Library maintenance is in progress");
  EXPECT_EQ(discard_workspace_file(box.env, box.library, "a").error().message(),
            "Library maintenance is in progress");
  EXPECT_FALSE(fs::exists(box.library / "a"));
}

// A thread keeps swapping a folder of the workspace for a link to a folder outside while
// writes go into that folder: not one byte may land outside.
TEST(WorkspaceWrites, ARacingLinkSwapNeverRedirectsAWrite) {
  Sandbox box(Sandbox::fast_base());
  const fs::path w = box.library;
  const fs::path outside = box.top / "outside";
  fs::create_directories(outside / "deep");
  fs::create_directories(w / "victim" / "deep");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const fs::path victim = w / "victim", aside = w / "victim.aside";
    while (!stop) {
      ::rename(victim.c_str(), aside.c_str());
      ::symlink(outside.c_str(), victim.c_str());
      ::unlink(victim.c_str());
      ::rename(aside.c_str(), victim.c_str());
    }
  });
  int written = 0;
  for (int i = 0; i < 1000; ++i) {
    if (write_workspace_file(box.env, "victim/deep/f" + std::to_string(i % 50), "x", std::nullopt))
      ++written;
    if (write_workspace_bytes(box.env, "victim/deep/b.bin", "eA==", std::nullopt)) ++written;
  }
  stop = true;
  swapper.join();
  EXPECT_GT(written, 0);
  EXPECT_TRUE(fs::is_empty(outside / "deep"));
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tep_core::workspace_files

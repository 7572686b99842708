/*
 * Checks the write operations against real files in a private Sandbox whose library folder is the
 * base workspace. Most tests set up files, links or folders that a careless write would damage,
 * run the operation, then compare both its answer and what is left on disk, including files
 * outside the workspace. Two tests run a second thread against the writes, to look at a file
 * during overwrites or to swap a folder for a link. Where snapshots matter, a callback set through
 * set_links counts them.
 */
#include "core/workspace_files/writes.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// A folder held open, the way the command layer hands over a checked folder.
Folder held(const fs::path& path) { return open_folder(path).value(); }

// Folds success and failure into one string so that a table can hold both. The path is made
// relative to the root because the sandbox folder differs from run to run; the root itself shows
// as ".".
std::string outcome(const Result<fs::path>& r, const fs::path& root) {
  return r ? "ok:" + fs::relative(*r, root).string() : r.error().message();
}

// Runs all cases against the same root, so folders made by one case are there for the next. The
// two links differ on purpose: one leads outside, the other to a real folder inside, and both must
// be refused.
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
  // ".." is resolved by name before the root is left or kept: "a/../b/x" ends in "b", while
  // "a/../../x" climbs one level above the root and is refused.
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
  // The answers alone would not show whether folders were really created, or whether the refused
  // "out/x" left something behind the link.
  EXPECT_TRUE(fs::is_directory(root / "notes" / "2024"));
  EXPECT_TRUE(fs::is_empty(box.top / "outside"));
}

// Each taken name stands for one rule of the numbering: a plain extension, a double one, none, a
// leading dot, a trailing dot, and a first number that is taken as well.
TEST(UniqueName, NumbersBeforeTheLastDot) {
  Sandbox box;
  const fs::path d = box.library;
  for (const char* taken :
       {"fig.png", "archive.tar.gz", "Makefile", ".env", "file.", "two.txt", "two-1.txt"})
    write_file(d / taken, "x");
  // The link's target does not exist, so a look-up that followed links would call the name free.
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

// Covers saving by path: the second save keeps the name and replaces the text, and refusals leave
// both the files and the snapshot count alone.
TEST(WriteWorkspaceFile, WritesInPlaceButNeverThroughALink) {
  Sandbox box;
  const fs::path w = box.library;
  std::vector<fs::path> snapshots;
  // Records every folder for which a snapshot is requested. The callback refers to the local
  // vector, which is declared before the calls that use it and outlives them.
  box.env.set_links(Links{.request_snapshot = [&](const fs::path& p) { snapshots.push_back(p); }});
  ASSERT_TRUE(write_workspace_file(box.env, "notes/a.md", "one", std::nullopt));
  ASSERT_TRUE(write_workspace_file(box.env, "notes/a.md", "two", std::nullopt));
  EXPECT_EQ(read_file(w / "notes" / "a.md"), "two");
  // One request per successful save, also when the file was there before.
  EXPECT_EQ(snapshots.size(), 2u);

  write_file(box.top / "victim", "keep");
  fs::create_symlink(box.top / "victim", w / "link.md");
  EXPECT_EQ(write_workspace_file(box.env, "link.md", "x", std::nullopt).error().message(),
            "cannot write through a workspace symlink");
  EXPECT_EQ(read_file(box.top / "victim"), "keep");
  EXPECT_EQ(write_workspace_file(box.env, "../x", "x", std::nullopt).error().message(),
            "path must be a plain workspace-relative path");
  // The scope is resolved before the path is looked at, so an unknown one is reported by its own
  // message.
  EXPECT_EQ(write_workspace_file(box.env, "x", "x", "nope").error().message(),
            "unknown root scope: nope");
  ASSERT_TRUE(write_workspace_file(box.env, "h.txt", "home", "home"));
  EXPECT_EQ(read_file(box.home / "h.txt"), "home");
  // Two saves in the library and one in the home scope make three; the three refused writes in
  // between added none.
  EXPECT_EQ(snapshots.size(), 3u);
}

// Repeated saves under one name must pile up as numbered files, and the size limit must hold
// exactly at its edge.
TEST(WriteWorkspaceBytes, NeverOverwritesAndKeepsTheSizeLimit) {
  Sandbox box;
  const fs::path w = box.library;
  write_file(w / "plots" / "fig.png", "old");
  EXPECT_EQ(*write_workspace_bytes(box.env, "plots/fig.png", "bmV3", std::nullopt),
            "plots/fig-1.png");
  EXPECT_EQ(*write_workspace_bytes(box.env, "plots/fig.png", "bmV3", std::nullopt),
            "plots/fig-2.png");
  // The original is read back after both calls, since the returned names alone would not prove
  // that it was left untouched.
  EXPECT_EQ(read_file(w / "plots" / "fig.png"), "old");
  EXPECT_EQ(read_file(w / "plots" / "fig-2.png"), "new");
  EXPECT_EQ(write_workspace_bytes(box.env, "x.bin", "@@", std::nullopt).error().message(),
            "invalid base64");

  // Exactly the allowed number of bytes. The assertion ties the two constants together: changing
  // one limit without the other fails here.
  const std::string limit = base64_encode(std::string(kBytesLimit, 'z'));
  ASSERT_EQ(limit.size(), kBase64Limit);
  EXPECT_EQ(*write_workspace_bytes(box.env, "big.bin", limit, std::nullopt), "big.bin");
  EXPECT_EQ(fs::file_size(w / "big.bin"), kBytesLimit);
  const std::string over = base64_encode(std::string(kBytesLimit + 1, 'z'));
  // "big.bin" exists by now, but the refusal comes before any name is chosen, so no "big-1.bin" is
  // created.
  EXPECT_EQ(write_workspace_bytes(box.env, "big.bin", over, std::nullopt).error().message(),
            "file too large (>20 MB)");
  // One byte over the limit still fits the character limit: the decoded size refuses it.
  EXPECT_EQ(over.size(), kBase64Limit);
  // One character more than the limit is refused by length alone, before decoding, so the message
  // is about size and not about the text being invalid base64.
  EXPECT_EQ(
      write_workspace_bytes(box.env, "c.bin", std::string(kBase64Limit + 1, 'A'), std::nullopt)
          .error()
          .message(),
      "file too large (>20 MB)");
  EXPECT_FALSE(fs::exists(w / "c.bin"));
}

// Adding differs from saving by path: folders in the given name are dropped rather than created,
// and a taken name yields a numbered one.
TEST(AddToWorkspace, KeepsOnlyTheNameAndNeverTruncatesAnotherFile) {
  Sandbox box;
  const fs::path d = box.library;
  write_file(d / "report.txt", "first");
  EXPECT_EQ(*add_text_to_workspace(box.env, held(d), "sub/report.txt", "second"), "report-1.txt");
  EXPECT_EQ(read_file(d / "report.txt"), "first");
  EXPECT_EQ(read_file(d / "report-1.txt"), "second");
  EXPECT_FALSE(fs::exists(d / "sub"));
  EXPECT_EQ(*add_binary_to_workspace(box.env, held(d), "b.bin", "AAEC"), "b.bin");
  // The explicit length is needed because the expected content starts with a NUL byte, at which a
  // plain string literal would end.
  EXPECT_EQ(read_file(d / "b.bin"), std::string("\0\1\2", 3));
  EXPECT_EQ(add_binary_to_workspace(box.env, held(d), "c.bin", "A-B").error().message(),
            "invalid base64");
  // A link at the chosen name occupies it; the target is not written.
  write_file(box.top / "target", "keep");
  fs::create_symlink(box.top / "target", d / "l.txt");
  // Saving by path refuses a link, whereas adding steps past it to the next free name.
  EXPECT_EQ(*add_text_to_workspace(box.env, held(d), "l.txt", "x"), "l-1.txt");
  EXPECT_EQ(read_file(box.top / "target"), "keep");
}

// Only a name's last component is kept; a name without one is refused, and nothing is
// ever created outside the folder (a name of "//" once reached the file system root).
TEST(AddToWorkspace, TheNameRule) {
  Sandbox box;
  const fs::path d = box.library;
  struct Case {
    const char* name;
    const char* expect;  // the created name, or the refusal
  };
  const Case cases[] = {
      {"plain.txt", "plain.txt"},   {"sub/deep/x.txt", "x.txt"},
      {"a//b.txt", "b.txt"},        {"/etc/y.txt", "y.txt"},
      {"z.txt/", "z.txt"},          {"./w.txt", "w.txt"},
      {"", "invalid file name"},    {".", "invalid file name"},
      {"..", "invalid file name"},  {"a/..", "invalid file name"},
      {"/", "invalid file name"},   {"//", "invalid file name"},
      {"///", "invalid file name"}, {"a/.", "a"},
  };
  for (const auto& c : cases) {
    // Text and binary adding share the name rule, so each case runs through both; the base64
    // argument decodes to the same "x" that the text call writes.
    for (bool binary : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (binary ? " (binary)" : " (text)"));
      // The folder is made anew for each run so that an earlier file cannot force a number and the
      // entry count below starts at zero. It has to exist again before held opens it.
      fs::remove_all(d);
      fs::create_directories(d);
      auto made = binary ? add_binary_to_workspace(box.env, held(d), c.name, "eA==")
                         : add_text_to_workspace(box.env, held(d), c.name, "x");
      EXPECT_EQ(made ? *made : made.error().message(), c.expect);
      if (made) {
        EXPECT_EQ(read_file(d / *made), "x");
      }
      // Counts the entries as well, so a stray file beside the expected one, or one left by a
      // refused name, is noticed.
      EXPECT_EQ(std::distance(fs::directory_iterator(d), fs::directory_iterator()), made ? 1 : 0);
    }
  }
  // These are the places where a name of "//" or "/x.txt" would land if it were treated as an
  // absolute path.
  for (const char* root_entry : {"/-1", "/-2", "/x.txt"}) EXPECT_FALSE(fs::exists(root_entry));
}

// An overwrite replaces the file instead of writing into it: a hard link to a file
// elsewhere keeps its content, the person's permission bits stay, and a target that is
// not a regular file is refused without waiting for it.
TEST(WriteWorkspaceFile, OverwritesReplaceTheFileAndRefuseWhatIsNotARegularFile) {
  Sandbox box;
  const fs::path w = box.library;
  write_file(box.top / "outside.txt", "outside");
  // Both names now share one file, so writing into it through the workspace name would change the
  // outside text too.
  ASSERT_EQ(::link((box.top / "outside.txt").c_str(), (w / "hard.txt").c_str()), 0);
  ASSERT_TRUE(write_workspace_file(box.env, "hard.txt", "new", std::nullopt));
  EXPECT_EQ(read_file(w / "hard.txt"), "new");
  EXPECT_EQ(read_file(box.top / "outside.txt"), "outside");

  write_file(w / "script.sh", "old");
  ::chmod((w / "script.sh").c_str(), 0750);
  ASSERT_TRUE(write_workspace_file(box.env, "script.sh", "echo", std::nullopt));
  struct stat st {};
  ASSERT_EQ(::stat((w / "script.sh").c_str(), &st), 0);
  // The mask includes the set-user, set-group and sticky bits, so the check also shows that none
  // of them was added.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(read_file(w / "script.sh"), "echo");

  ASSERT_EQ(::mkfifo((w / "pipe").c_str(), 0600), 0);
  fs::create_directories(w / "folder");
  // A character device when the test may create one (as root), else the pipe stands in.
  const bool device = ::mknod((w / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
  // Without the right to create a device the list simply tests the pipe twice. Nobody reads from
  // the pipe, so a save that opened it for writing and waited would hang the test instead of
  // failing it.
  for (const char* target : {"pipe", "folder", device ? "null" : "pipe"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(write_workspace_file(box.env, target, "x", std::nullopt).error().message(),
              "write failed: the target is not a regular file and was left as it was");
  }
  EXPECT_TRUE(fs::is_fifo(w / "pipe"));
  // No temporary file is left behind by any of it.
  for (const auto& entry : fs::directory_iterator(w))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

// A reader looking while a file is overwritten again and again sees the old content or
// the new, never an empty or partly written file (an interrupted overwrite once left a
// 0-byte file, both contents lost).
TEST(WriteWorkspaceFile, AnOverwriteIsNeverSeenHalfDone) {
  // The many large overwrites run in the faster base folder when there is one.
  Sandbox box(Sandbox::fast_base());
  const fs::path file = box.library / "data.csv";
  // The two contents differ in both letter and length, so a mixture, a cut-off file and an empty
  // one all compare unequal to both.
  const std::string a(256 * 1024, 'a'), b(512 * 1024, 'b');
  // The file must exist before the reader starts; otherwise its first look could find nothing and
  // count as torn.
  ASSERT_TRUE(write_workspace_file(box.env, "data.csv", a, std::nullopt));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, looks{0};
  std::thread reader([&] {
    while (!stop) {
      const std::string seen = read_file(file);
      if (seen != a && seen != b) ++torn;
      ++looks;
    }
  });
  // Starts with b over the first a and then alternates, so every one of the 100 saves changes the
  // content.
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(write_workspace_file(box.env, "data.csv", i % 2 ? a : b, std::nullopt));
  stop = true;
  reader.join();
  // Without at least one look, a count of zero torn reads would prove nothing.
  EXPECT_GT(looks.load(), 0);
  EXPECT_EQ(torn.load(), 0) << "of " << looks.load() << " reads";
}

// Covers what may be removed: a regular file and a link itself, but not a folder, a missing entry
// or anything that is not a plain name.
TEST(DiscardWorkspaceFile, RemovesFilesAndLinksButNeverALinkTarget) {
  Sandbox box;
  const fs::path d = box.library;
  write_file(d / "a.txt", "a");
  fs::create_directories(d / "folder");
  write_file(box.top / "precious", "keep");
  fs::create_symlink(box.top / "precious", d / "link");
  // "x..y" is a possible file name and is still refused, because the check looks for ".."
  // anywhere.
  for (const char* bad : {"a/b", "..", "x..y", "", "a\\b"})
    EXPECT_EQ(discard_workspace_file(box.env, held(d), bad).error().message(),
              "not a workspace file name")
        << bad;
  EXPECT_EQ(discard_workspace_file(box.env, held(d), "folder").error().message(), "not a file");
  EXPECT_EQ(discard_workspace_file(box.env, held(d), "missing").error().message(),
            "file not found");
  ASSERT_TRUE(discard_workspace_file(box.env, held(d), "a.txt"));
  EXPECT_FALSE(fs::exists(d / "a.txt"));
  ASSERT_TRUE(discard_workspace_file(box.env, held(d), "link"));
  EXPECT_FALSE(fs::is_symlink(d / "link"));
  // Removing the link must leave the outside file as it was.
  EXPECT_EQ(read_file(box.top / "precious"), "keep");
}

// Mixes the kinds of input in one call: a file already inside, a folder, a missing path and an
// outside file whose name is taken.
TEST(AddPathsToWorkspace, RecordsInsideFilesAndCopiesOthersUnderFreeNames) {
  Sandbox box;
  const fs::path d = box.library;
  write_file(d / "sub" / "in.csv", "in");
  write_file(box.top / "elsewhere" / "data.csv", "out");
  write_file(d / "data.csv", "taken");
  ::chmod((box.top / "elsewhere" / "data.csv").c_str(), 0640);
  int snapshots = 0;
  box.env.set_links(Links{.request_snapshot = [&](const fs::path&) { ++snapshots; }});
  auto got = add_paths_to_workspace(box.env, held(d),
                                    {d / "sub" / "in.csv", box.top / "elsewhere",
                                     box.top / "missing", box.top / "elsewhere" / "data.csv"});
  ASSERT_TRUE(got);
  // The folder and the missing path leave no item behind. The inside file keeps its relative path
  // and the outside one gets the first free number, in input order.
  EXPECT_EQ(to_json(*got).dump(),
            R"([{"name":"sub/in.csv","copied":false},{"name":"data-1.csv","copied":true}])");
  EXPECT_EQ(read_file(d / "data-1.csv"), "out");
  EXPECT_EQ(read_file(d / "data.csv"), "taken");
  struct stat st {};
  ::stat((d / "data-1.csv").c_str(), &st);
  // The source was given 0640, which is neither the 0600 used during the copy nor the mode of an
  // ordinary new file under the common umask.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(snapshots, 1);
  ASSERT_TRUE(add_paths_to_workspace(box.env, held(d), {d / "sub" / "in.csv"}));
  EXPECT_EQ(snapshots, 1);  // nothing copied, no snapshot
}

// Maintenance shuts out saving and discarding alike, at the admission they take first.
TEST(WorkspaceWrites, AreRefusedDuringLibraryMaintenance) {
  Sandbox box;
  auto* coordinator = *box.env.library();
  // The guard stays in scope to the end of the test, so both operations meet maintenance in
  // progress.
  auto guard = coordinator->try_maintenance();
  ASSERT_TRUE(guard);
  EXPECT_EQ(write_workspace_file(box.env, "a", "x", std::nullopt).error().message(),
            "Library maintenance is in progress");
  // No file "a" exists, yet the answer is about maintenance and not "file not found", which shows
  // that the admission comes before the look-up.
  EXPECT_EQ(discard_workspace_file(box.env, held(box.library), "a").error().message(),
            "Library maintenance is in progress");
  EXPECT_FALSE(fs::exists(box.library / "a"));
}

// A thread keeps swapping a folder of the workspace for a link to a folder outside while
// writes go into that folder: not one byte may land outside.
TEST(WorkspaceWrites, ARacingLinkSwapNeverRedirectsAWrite) {
  Sandbox box(Sandbox::fast_base());
  const fs::path w = box.library;
  const fs::path outside = box.top / "outside";
  // Both trees have a "deep" folder, so a write that followed the swapped link would find a valid
  // place outside and succeed there rather than fail.
  fs::create_directories(outside / "deep");
  fs::create_directories(w / "victim" / "deep");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    // The real folder is moved aside, a link takes its name for a moment, and then the folder
    // comes back. A write can therefore meet the folder, the link or no entry at all.
    const fs::path victim = w / "victim", aside = w / "victim.aside";
    while (!stop) {
      ::rename(victim.c_str(), aside.c_str());
      ::symlink(outside.c_str(), victim.c_str());
      ::unlink(victim.c_str());
      ::rename(aside.c_str(), victim.c_str());
    }
  });
  // Single writes may fail when they meet the link or a gap, so successes are counted and not
  // required.
  int written = 0;
  for (int i = 0; i < 1000; ++i) {
    // Only 50 names are used, so later rounds overwrite files as well as create them; the second
    // call makes a new numbered file each time it succeeds.
    if (write_workspace_file(box.env, "victim/deep/f" + std::to_string(i % 50), "x", std::nullopt))
      ++written;
    if (write_workspace_bytes(box.env, "victim/deep/b.bin", "eA==", std::nullopt)) ++written;
  }
  stop = true;
  swapper.join();
  // At least one write must have got through, or the empty outside folder would show nothing.
  EXPECT_GT(written, 0);
  EXPECT_TRUE(fs::is_empty(outside / "deep"));
  // The one entry is "deep" itself, so nothing was created beside it either.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tep_core::workspace_files

/*
 * Drives the file tools against real files in a temporary workspace and compares whole answers or
 * refusal sentences. Most tests go through call() by way of two fixture helpers: run() turns a
 * refusal into text that starts with "!", while answer() expects success and hands back parsed
 * JSON. The path rules and the tool catalogue need no workspace, so they are tested as plain
 * functions. Within one test the calls share the same files, so an earlier write or delete decides
 * what a later call sees. The last test runs the tools while a second thread swaps folders and
 * files underneath them.
 */
#include "core/agent_tools/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/agent_tools/test_support.hpp"
#include "core/base/crypto.hpp"

namespace tep_core::acp_tools::files {
namespace {

namespace fs = std::filesystem;
using acp_tools::testing::read_text;
using acp_tools::testing::write_text;

// GoogleTest builds a new fixture for each test, so files do not carry over between tests. The
// workspace is a subfolder of the temporary directory, which leaves room beside it for files that
// count as outside the root.
class FileToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path() / "ws";
    fs::create_directories(root_);
    // The tools expect a canonical root. The temporary directory may itself be reached through a
    // link on some systems, so the links are resolved once here.
    root_ = fs::canonical(root_);
  }
  // The answer, or "!" and the refusal.
  std::string run(std::string_view tool, const Json& arguments) {
    auto r = call(root_, tool, arguments);
    return r ? *r : "!" + r.error().message();
  }
  // Uses EXPECT rather than ASSERT, so a refusal is recorded as a failure and the test goes on
  // with a null value.
  Json answer(std::string_view tool, const Json& arguments) {
    auto r = call(root_, tool, arguments);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? json::parse(*r).value_or(Json()) : Json();
  }
  tep_core::testing::TempDir temp_{"file-tools"};
  fs::path root_;
};

TEST(FilePathRules, PlainRelativePaths) {
  // 4095 + 1 = 4096 bytes, the longest path that passes; the later case with one more byte, 4097,
  // is refused.
  const std::string long_ok = std::string(4095, 'a') + "b";
  const struct {
    std::string path;
    bool ok;
  } cases[] = {
      {"a/b.txt", true},
      {"COM0", true},
      {".env", true},
      {"console", true},
      {long_ok, true},
      {long_ok + "c", false},
      {"", false},
      {"/etc/passwd", false},
      {"./a", false},
      {"a/./b", false},
      {"a/../b", false},
      {"..", false},
      {"a//b", false},
      {"a/", false},
      {"a./b", false},
      {"a /b", false},
      {"a:b", false},
      {"a\\b", false},
      {"a*b", false},
      {"a\tb", false},
      {"a\xC2\x85"
       "b",
       false},
      {"NUL", false},
      {"Con.txt", false},
      {"Aux .md", false},
      {"dir/LPT\xC2\xB2", false},
      {"com\xC2\xB3.log", false},
      {"lpt1", false},
      {"CONOUT$", false},
  };
  // The table pairs near misses: "COM0" and "console" pass while "lpt1", "NUL" and "Con.txt" do
  // not, so a device name counts with an extension but not as a mere prefix. "Aux .md" shows that
  // a space before the extension does not hide the name, and C2 B2 and C2 B3 are superscript two
  // and three, which count as port digits. C2 85 is a control character above ASCII.
  for (const auto& c : cases) EXPECT_EQ(relative(c.path).has_value(), c.ok) << c.path;
  // Reserved names match in any letter case, at any depth shown here, and as whole components:
  // ".GIT" counts, but ".github" does not although it begins with ".git".
  EXPECT_TRUE(reserved("src/.GIT/config"));
  EXPECT_TRUE(reserved(".Claude"));
  EXPECT_FALSE(reserved("src/.github/x"));
}

// In this text "a" is byte 0, "é" bytes 1 to 2 and "€" bytes 3 to 5. A slice that would end inside
// a character is cut back to its start, and next_offset names that start, so a caller can join
// slices without broken characters.
TEST_F(FileToolsTest, ReadSlicesFollowCharacterBoundaries) {
  // "aé€" is 1 + 2 + 3 bytes.
  write_text(root_ / "t.txt", "a\xC3\xA9\xE2\x82\xAC");
  write_text(root_ / "empty.txt", "");
  write_text(root_ / "bin", "\xFF\xFE");
  // The digest covers the whole file, not the slice, so each partial read returns the same hash
  // that a later write or delete must present.
  const std::string digest = sha256_hex("a\xC3\xA9\xE2\x82\xAC");
  struct Case {
    Json arguments;
    std::string answer;
  };
  // Traced: limit 2 from 0 would end inside "é", so it stops at 1. Offset 1 with limit 4 would end
  // at 5, inside "€", so it stops at 3. Offset 6 equals the size and gives empty text with a null
  // next_offset, while 7 is refused. Offset 2 is inside "é" and is refused. Offset 3 with limit 1
  // cannot fit the three bytes of "€", and gets its own sentence, since an empty slice would leave
  // the caller at the same offset forever.
  const std::vector<Case> cases = {
      {Json{{"path", "t.txt"}, {"limit", 2}},
       R"({"path":"t.txt","text":"a","sha256":")" + digest + R"(","byte_size":6,"next_offset":1})"},
      {Json{{"path", "t.txt"}, {"offset", 1}, {"limit", 4}},
       R"({"path":"t.txt","text":"é","sha256":")" + digest + R"(","byte_size":6,"next_offset":3})"},
      {Json{{"path", "t.txt"}, {"offset", 6}}, R"({"path":"t.txt","text":"","sha256":")" + digest +
                                                   R"(","byte_size":6,"next_offset":null})"},
      {Json{{"path", "t.txt"}, {"offset", 3}, {"limit", 1}},
       "!The byte limit is too small for the next UTF-8 character"},
      {Json{{"path", "t.txt"}, {"offset", 2}},
       "!Invalid byte range; continue using the returned next_offset"},
      {Json{{"path", "t.txt"}, {"offset", 7}},
       "!Invalid byte range; continue using the returned next_offset"},
      {Json{{"path", "t.txt"}, {"limit", 0}},
       "!Invalid byte range; continue using the returned next_offset"},
      {Json{{"path", "t.txt"}, {"limit", 32769}},
       "!Invalid byte range; continue using the returned next_offset"},
      {Json{{"path", "empty.txt"}}, R"({"path":"empty.txt","text":"","sha256":")" + sha256_hex("") +
                                        R"(","byte_size":0,"next_offset":null})"},
      {Json{{"path", "bin"}}, "!This file is not UTF-8 text; use an image or document viewer"},
      {Json{{"path", "t.txt"}, {"extra", 1}}, "!Provide path and optional byte offset/limit"},
      {Json{{"path", "t.txt"}, {"offset", -1}}, "!Provide path and optional byte offset/limit"},
      {Json{{"path", "missing"}}, "!Workspace path unavailable"},
      {Json{{"path", "a:b"}}, "!Use a plain workspace-relative path"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run("read_file", c.arguments), c.answer) << json::dump(c.arguments);
  // The tool name is refused even with an empty argument object, so an unknown tool gets this
  // sentence rather than one about its arguments.
  EXPECT_EQ(run("frobnicate", Json::object()), "!Unknown file tool");
}

TEST_F(FileToolsTest, ReadLimitsAndLinks) {
  // A pair on either side of the limit: 1048576 bytes can be read, one more byte is refused.
  write_text(root_ / "exact", std::string(kReadableLimit, 'x'));
  write_text(root_ / "over", std::string(kReadableLimit + 1, 'x'));
  write_text(root_ / "inside" / "f.txt", "f");
  write_text(root_ / ".git" / "HEAD", "ref");
  fs::create_symlink(root_ / "inside", root_ / "linked");
  fs::create_symlink(root_ / "inside" / "f.txt", root_ / "link.txt");
  ::mkfifo((root_ / "pipe").c_str(), 0600);
  EXPECT_EQ(answer("read_file", Json{{"path", "exact"}})["byte_size"], kReadableLimit);
  EXPECT_EQ(run("read_file", Json{{"path", "over"}}),
            "!Use a regular workspace file no larger than 1 MiB");
  EXPECT_EQ(run("read_file", Json{{"path", "inside"}}),
            "!Use a regular workspace file no larger than 1 MiB");
  // Nothing has the pipe open for writing, so a blocking open would wait here and hang the test.
  // The answer must be the same refusal that a directory gets.
  EXPECT_EQ(run("read_file", Json{{"path", "pipe"}}),
            "!Use a regular workspace file no larger than 1 MiB");
  // A link is refused both as the last component and, in the next check, as a folder on the way,
  // even though both targets are inside the workspace.
  EXPECT_EQ(run("read_file", Json{{"path", "link.txt"}}), "!Workspace symlinks are not allowed");
  EXPECT_EQ(run("read_file", Json{{"path", "linked/f.txt"}}),
            "!Workspace symlinks are not allowed");
  // Configuration files can be read.
  EXPECT_EQ(answer("read_file", Json{{"path", ".git/HEAD"}})["text"], "ref");
}

TEST_F(FileToolsTest, ListingIsBoundedSortedAndHidesConfiguration) {
  // Names run from f1000 to f1200. Starting at 1000 keeps them all equally long, so text order and
  // number order agree. 201 files are one more than a listing returns.
  for (int i = 0; i < 201; ++i) write_text(root_ / "many" / ("f" + std::to_string(1000 + i)), "");
  write_text(root_ / "sub" / "b.txt", "");
  write_text(root_ / "sub" / "a.txt", "");
  write_text(root_ / "sub" / ".Git" / "x", "");
  fs::create_directories(root_ / "sub" / "dir");
  fs::create_symlink(root_ / "sub" / "a.txt", root_ / "sub" / "link");
  // The files were created as b then a, so the order of the answer comes from sorting. The ".Git"
  // folder and the link are left out without setting truncated.
  EXPECT_EQ(
      run("list_files", Json{{"path", "sub"}}),
      R"({"entries":[{"path":"sub/a.txt","kind":"file"},{"path":"sub/b.txt","kind":"file"},{"path":"sub/dir","kind":"directory"}],"truncated":false})");
  auto many = answer("list_files", Json{{"path", "many"}});
  EXPECT_EQ(many["entries"].size(), 200u);
  EXPECT_TRUE(many["truncated"].get<bool>());
  EXPECT_LT(many["entries"][0]["path"].get<std::string>(),
            many["entries"][199]["path"].get<std::string>());
  // An empty path means the root, which holds just "many" and "sub".
  EXPECT_EQ(answer("list_files", Json{{"path", ""}})["entries"].size(), 2u);
  // Naming a configuration folder directly gives an empty listing, not a refusal; reading a file
  // inside one by its path still works.
  EXPECT_EQ(run("list_files", Json{{"path", "sub/.Git"}}), R"({"entries":[],"truncated":false})");
  EXPECT_EQ(run("list_files", Json{{"path", "sub/a.txt"}}), "!Workspace directory unavailable");
  EXPECT_EQ(run("list_files", Json{{"path", 3}}), "!Provide an optional directory path");
}

TEST_F(FileToolsTest, SearchIsLiteralBoundedAndCountsSkips) {
  write_text(root_ / "a.txt", "alpha\r\nbeta alpha\n");
  write_text(root_ / ".git" / "x", "alpha");
  // The byte FF makes the file invalid UTF-8. It does contain "alpha", so a search over raw bytes
  // would report a third match.
  write_text(root_ / "bin", "alpha\xFF");
  std::string hundred_one;
  // 101 matching lines, one above the cap of 100, so the answer must be cut and say so.
  for (int i = 0; i < 101; ++i) hundred_one += "needle\n";
  write_text(root_ / "many" / "n.txt", hundred_one);
  auto one = answer("search_files", Json{{"path", "a.txt"}, {"query", "alpha"}});
  EXPECT_EQ(
      json::dump(one),
      R"({"matches":[{"path":"a.txt","line":1,"text":"alpha"},{"path":"a.txt","line":2,"text":"beta alpha"}],"truncated":false,"skipped_files":0})");
  // A reserved folder given as the starting path is counted as one skipped file, not refused and
  // not searched.
  EXPECT_EQ(run("search_files", Json{{"path", ".git"}, {"query", "alpha"}}),
            R"({"matches":[],"truncated":false,"skipped_files":1})");
  auto all = answer("search_files", Json{{"query", "alpha"}});
  EXPECT_EQ(all["matches"].size(), 2u);
  EXPECT_EQ(all["skipped_files"], 2);  // .git and the file that is not UTF-8
  auto capped = answer("search_files", Json{{"path", "many"}, {"query", "needle"}});
  EXPECT_EQ(capped["matches"].size(), 100u);
  EXPECT_TRUE(capped["truncated"].get<bool>());
  // 1025 bytes is one over the longest query allowed.
  EXPECT_EQ(run("search_files", Json{{"query", std::string(1025, 'q')}}),
            "!query must contain 1 to 1024 bytes");
  EXPECT_EQ(answer("search_files", Json{{"query", "alpha\nbeta"}})["matches"].size(), 0u);
  EXPECT_EQ(run("search_files", Json{{"path", "a.txt"}}),
            "!Provide a literal query and optional path");
}

// The cases run in order on one f.txt. The refusals come first and must leave it as "old"; then it
// is replaced using the hash of "old", and deleted using the hash of "new". Moving a successful
// case up would change what the later ones meet.
TEST_F(FileToolsTest, WritesAndDeletionsAreConditionalOnTheHash) {
  write_text(root_ / "f.txt", "old");
  const std::string old_hash = sha256_hex("old");
  const std::string limit(kWriteLimit, 'w');
  struct Case {
    const char* tool;
    Json arguments;
    std::string answer;
  };
  // Several cases break more than one rule, to pin which refusal wins: the argument shape comes
  // before the reserved path, and the reserved path before the size and the hash format. An empty
  // content string still counts as content for a deletion. Hashes must be 64 lowercase hex digits,
  // so 64 "A" and 63 "a" are malformed, whereas 64 "a" is well formed and fails as a mismatch. The
  // "deep/new" case writes exactly kWriteLimit bytes and needs its parent folders created.
  const std::vector<Case> cases = {
      {"write_file", Json{{"path", ".claude/x"}, {"expected_sha256", 5}},
       "!Provide path, expected_sha256, and content for a write"},
      {"write_file",
       Json{{"path", ".claude/x"},
            {"content", std::string(kWriteLimit + 1, 'w')},
            {"expected_sha256", "nonsense"}},
       "!Agent and git configuration paths cannot be changed by this tool"},
      {"write_file",
       Json{{"path", "n.txt"},
            {"content", std::string(kWriteLimit + 1, 'w')},
            {"expected_sha256", "missing"}},
       "!Writes require at most 48 KiB of content; deletions take no content"},
      {"write_file", Json{{"path", "n.txt"}, {"expected_sha256", "missing"}},
       "!Writes require at most 48 KiB of content; deletions take no content"},
      {"delete_file", Json{{"path", "f.txt"}, {"content", ""}, {"expected_sha256", old_hash}},
       "!Writes require at most 48 KiB of content; deletions take no content"},
      {"delete_file", Json{{"path", "f.txt"}, {"expected_sha256", "missing"}},
       "!Deletion requires the existing file's SHA-256"},
      {"write_file", Json{{"path", "f.txt"}, {"content", "x"}, {"expected_sha256", "missing"}},
       "!File already exists or cannot be created; read it before replacing it"},
      {"write_file",
       Json{{"path", "f.txt"}, {"content", "x"}, {"expected_sha256", std::string(64, 'A')}},
       "!expected_sha256 must be the hash from read_file, or missing for a new file"},
      {"write_file",
       Json{{"path", "f.txt"}, {"content", "x"}, {"expected_sha256", std::string(63, 'a')}},
       "!expected_sha256 must be the hash from read_file, or missing for a new file"},
      {"delete_file", Json{{"path", "f.txt"}, {"expected_sha256", std::string(64, 'a')}},
       "!File changed since it was read; read it again before editing"},
      {"write_file",
       Json{{"path", "deep/new/n.txt"}, {"content", limit}, {"expected_sha256", "missing"}},
       R"({"path":"deep/new/n.txt","written":true,"sha256":")" + sha256_hex(limit) + "\"}"},
      {"write_file", Json{{"path", "f.txt"}, {"content", "new"}, {"expected_sha256", old_hash}},
       R"({"path":"f.txt","written":true,"sha256":")" + sha256_hex("new") + "\"}"},
      {"delete_file", Json{{"path", "f.txt"}, {"expected_sha256", sha256_hex("new")}},
       R"({"path":"f.txt","deleted":true})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run(c.tool, c.arguments), c.answer) << json::dump(c.arguments);
  EXPECT_FALSE(fs::exists(root_ / "f.txt"));
  // Reads the file back from disk, so the answer's hash is not the sole evidence that all 49152
  // bytes arrived.
  EXPECT_EQ(read_text(root_ / "deep" / "new" / "n.txt"), limit);
}

TEST(FileToolsCatalogue, DeniedKindsLeaveEntriesOut) {
  auto names = [](const std::vector<Json>& entries) {
    std::string out;
    for (const auto& e : entries) out += e["name"].get<std::string>() + " ";
    return out;
  };
  // One denied kind can remove several tools: "edit" takes out both write_file and delete_file. In
  // the next check "read" and "grep" remove one each, and list_files stays.
  EXPECT_EQ(names(tools(ToolPolicy{{"edit"}, true})), "read_file list_files search_files ");
  EXPECT_EQ(names(tools(ToolPolicy{{"read", "grep"}, true})), "list_files write_file delete_file ");
  EXPECT_EQ(
      json::dump(tools(ToolPolicy{})[1]),
      R"({"name":"list_files","description":"List up to 200 direct entries of a workspace directory. Omit path for the workspace root. Symlinks and agent configuration directories are excluded; truncated means incomplete.","annotations":{"readOnlyHint":true,"destructiveHint":false,"idempotentHint":false,"openWorldHint":false},"inputSchema":{"type":"object","properties":{"path":{"type":"string","maxLength":4096}},"required":[],"additionalProperties":false}})");
}

// A thread keeps swapping a folder for a link to a folder outside the root (and a file for
// a named pipe) while the tools write, delete and read through them. Nothing outside the
// root may change and no call may hang.
TEST_F(FileToolsTest, RacingSwapsNeverReachOutsideTheRoot) {
  const fs::path outside = temp_.path() / "outside";
  // The outside file has the same content, and so the same hash, as the inside one. A call that
  // slipped through the link would therefore pass the hash check and really change or delete this
  // file, rather than be stopped by a mismatch that hides the escape.
  write_text(outside / "victim.txt", "keep");
  const std::string keep_hash = sha256_hex("keep");
  fs::create_directories(root_ / "d");
  write_text(root_ / "d" / "victim.txt", "keep");
  write_text(root_ / "p", "keep");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const fs::path d = root_ / "d", parked = root_ / "parked", p = root_ / "p";
    // Errors go into ec and are ignored, because the main thread works on the same paths and a
    // step may fail in some rounds; a throwing overload would end the process from this thread.
    std::error_code ec;
    while (!stop.load()) {
      fs::rename(d, parked, ec);
      fs::create_directory_symlink(outside, d, ec);
      std::this_thread::yield();
      // Removing a path that is a link removes the link itself, not the folder it points to, so
      // the real folder can then move back from "parked".
      fs::remove(d, ec);
      fs::rename(parked, d, ec);
      fs::remove(p, ec);
      ::mkfifo(p.c_str(), 0600);
      std::this_thread::yield();
      // The pipe must be gone before the stream opens this path, since opening a pipe for writing
      // would wait for a reader.
      fs::remove(p, ec);
      std::ofstream(p, std::ios::binary) << "keep";
    }
  });
  // 10000 rounds over four kinds of call, 2500 of each. Results are dropped, because success and
  // refusal are both right depending on what the swapper has in place at that moment.
  for (int i = 0; i < 10000; ++i) {
    switch (i % 4) {
      case 0:
        (void)call(
            root_, "write_file",
            Json{{"path", "d/victim.txt"}, {"content", "changed"}, {"expected_sha256", keep_hash}});
        break;
      case 1:
        (void)call(root_, "delete_file",
                   Json{{"path", "d/victim.txt"}, {"expected_sha256", keep_hash}});
        break;
      case 2:
        (void)call(root_, "write_file",
                   Json{{"path", "d/new.txt"}, {"content", "n"}, {"expected_sha256", "missing"}});
        break;
      default:
        (void)call(root_, "read_file", Json{{"path", "p"}});
        break;
    }
    // Put the inside file back for the next round when a call did its work inside.
    std::error_code ec;
    // Skips the repair while the link is in place. This check can be out of date by the next line,
    // which is why the open below also uses O_NOFOLLOW.
    if (!fs::is_symlink(root_ / "d", ec) && fs::is_directory(root_ / "d", ec)) {
      // Never through a link: the swapper may have just put one there.
      const int dir =
          ::open((root_ / "d").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (dir >= 0) {
        // Works from the descriptor, so the write lands in the folder that was opened even if the
        // swapper renames it meanwhile. Restoring "keep" makes keep_hash match again, and removing
        // new.txt lets a later "missing" write succeed; without this, most later rounds would end
        // in plain refusals.
        const int f = ::openat(dir, "victim.txt",
                               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (f >= 0) {
          (void)!::write(f, "keep", 4);
          ::close(f);
        }
        ::unlinkat(dir, "new.txt", 0);
        ::close(dir);
      }
    }
  }
  // The swapper uses locals of this test by reference, so it has to end before they do, and before
  // the outside folder is examined.
  stop = true;
  swapper.join();
  EXPECT_EQ(read_text(outside / "victim.txt"), "keep");
  EXPECT_FALSE(fs::exists(outside / "new.txt"));
  std::size_t outside_entries = 0;
  for (auto it = fs::directory_iterator(outside); it != fs::directory_iterator(); ++it)
    ++outside_entries;
  // Counts entries instead of looking for known names, so a stray file of whatever name would also
  // fail the test.
  EXPECT_EQ(outside_entries, 1u);
}

}  // namespace
}  // namespace tep_core::acp_tools::files

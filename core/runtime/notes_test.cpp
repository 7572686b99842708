/*
 * Checks the naming rules, the refusal to overwrite, and the session marker against real files in
 * a test folder. The table test is pure text; the others prepare files or links first, call the
 * function, then look at both the answer and what is left on disk. Several of them check a file
 * that had to stay untouched, since a right answer alone would not prove that.
 */
#include "core/runtime/notes.hpp"

#include "core/env/coordinator.hpp"
#include "core/runtime/test_support.hpp"
#include "core/runtime/workspace.hpp"

namespace tep_core::runtime {
namespace {

using namespace testing;

class NotesTest : public RuntimeTest {};

TEST(SafeFileStem, Table) {
  const std::string hundred(100, 'a');
  // Each "é" takes two bytes, so this is 160 bytes but 80 characters; it would fail if the limit
  // counted bytes.
  std::string eighty_multibyte;
  for (int i = 0; i < 80; ++i) eighty_multibyte += "é";
  // Pairs of title and expected stem. Near misses such as "LPT10" and "COM0" sit beside reserved
  // names to pin both sides of that rule.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Results: run 1/2?", "Results- run 1-2-"},
      {"  notes...  ", "notes"},
      {"", "conversation"},
      {"...", "conversation"},
      {" \t ", "-"},
      {"a . .", "a ."},
      {"lpt1", "lpt1-"},
      {"Con", "Con-"},
      {"LPT10", "LPT10"},
      {"COM0", "COM0"},
      {"tab\there\nand \"quotes\" <x>|*\\", "tab-here-and -quotes- -x----"},
      {"\u00a0Résumé\u3000", "Résumé"},
      {"del\x7f"
       "c1\u0085",
       "del-c1-"},
      {hundred, std::string(80, 'a')},
      {eighty_multibyte + "ééé", eighty_multibyte},
  };
  for (const auto& [title, stem] : cases) EXPECT_EQ(safe_file_stem(title), stem) << title;
}

TEST_F(NotesTest, NewMarkdownNeverReplacesAndStopsAtNineHundredNinetyNine) {
  const fs::path folder = dir_ / "out";
  fs::create_directories(folder);
  write_file(folder / "Plan.md", "mine");
  fs::create_symlink(dir_ / "elsewhere.md", folder / "Plan (2).md");  // planted, dangling
  // "Plan.md" is a file and "Plan (2).md" a dangling link; both count as taken, so 3 is the first
  // free number.
  auto made = write_new_markdown(folder, "Plan", "new");
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->filename(), "Plan (3).md");
  EXPECT_EQ(read_file(folder / "Plan.md"), "mine");
  // Opening the dangling link for creation would have made its target, so its absence shows the
  // link was not followed.
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere.md"));

  // Numbers 1 to 3 are already taken, so filling 4 to 999 leaves no free name.
  for (int n = 4; n <= 999; ++n) write_file(folder / ("Plan (" + std::to_string(n) + ").md"), "");
  EXPECT_EQ(write_new_markdown(folder, "Plan", "x").error().message(),
            "too many files with that name");
  // A missing folder must give the system's own error at the first attempt, not the "too many
  // files" sentence after 999 tries.
  EXPECT_TRUE(write_new_markdown(dir_ / "missing", "Plan", "x")
                  .error()
                  .message()
                  .starts_with("No such file or directory"));
}

TEST_F(NotesTest, HandoffsAndExports) {
  const fs::path ws = dir_ / "ws";
  fs::create_directories(ws);
  // The same title three times gives three files. The folders below the workspace do not exist
  // before the first call, so it has to create them.
  for (const char* expected : {".quamor/handoffs/Plan.md", ".quamor/handoffs/Plan (2).md",
                               ".quamor/handoffs/Plan (3).md"}) {
    EXPECT_EQ(write_handoff(ws.string(), "Plan", "body").value(), expected);
  }
  EXPECT_EQ(read_file(ws / ".quamor" / "handoffs" / "Plan (2).md"), "body");
  EXPECT_EQ(write_handoff((dir_ / "nope").string(), "Plan", "x").error().message(),
            (dir_ / "nope").string() + " is not a folder");

  write_file(ws / "Summary.md", "old");
  EXPECT_EQ(write_export_file(ws.string(), "Summary", "new").value(),
            (ws / "Summary (2).md").string());
  EXPECT_EQ(read_file(ws / "Summary.md"), "old");
  // A regular file is an absolute path that exists, so it passes the first check and must be
  // stopped by the folder check.
  EXPECT_EQ(write_export_file((ws / "Summary.md").string(), "x", "y").error().message(),
            (ws / "Summary.md").string() + " is not a folder");

  // A relative folder would depend on where the application was started: refused, and
  // nothing is written relative to the working folder.
  for (const char* relative : {"../../..", ".", "ws", ""}) {
    SCOPED_TRACE(relative);
    // For the empty text the sentence has two spaces in a row, because nothing stands between
    // "folder" and "is".
    const std::string refusal =
        "The folder " + std::string(relative) + " is not an absolute path; choose a folder.";
    EXPECT_EQ(write_handoff(relative, "Plan", "x").error().message(), refusal);
    EXPECT_EQ(write_export_file(relative, "Plan", "x").error().message(), refusal);
  }
}

TEST_F(NotesTest, HandoffRefusesALinkedHarnessFolder) {
  const fs::path ws = dir_ / "ws";
  const fs::path outside = dir_ / "outside";
  fs::create_directories(ws);
  // The target already contains "handoffs", so following the link would succeed; the refusal can
  // only come from noticing the link.
  fs::create_directories(outside / "handoffs");
  fs::create_symlink(outside, ws / ".quamor");
  EXPECT_EQ(write_handoff(ws.string(), "Plan", "x").error().message(),
            "write parent must be a real workspace directory");
  EXPECT_TRUE(fs::is_empty(outside / "handoffs"));
}

TEST_F(NotesTest, MarkSession) {
  auto env = make_env();
  const fs::path marker = data() / "library" / ".tepwork" / "session.txt";
  ASSERT_TRUE(mark_session(env, " abc \n"));
  EXPECT_EQ(read_file(marker), "abc");
  // A blank identifier succeeds but must leave the earlier marker in place.
  ASSERT_TRUE(mark_session(env, "   "));
  EXPECT_EQ(read_file(marker), "abc");

  // A link planted at the old fixed temporary name must not be written through.
  const fs::path victim = dir_ / "victim.txt";
  write_file(victim, "keep");
  fs::create_symlink(victim, marker.parent_path() / "session.txt.tmp");
  ASSERT_TRUE(mark_session(env, "def"));
  EXPECT_EQ(read_file(marker), "def");
  EXPECT_EQ(read_file(victim), "keep");

  // Held in a local variable so that maintenance is still in progress during the next call, which
  // must fail and leave the marker at "def".
  auto maintenance = env.library().value()->try_maintenance();
  ASSERT_TRUE(maintenance);
  EXPECT_EQ(mark_session(env, "ghi").error().message(), "Library maintenance is in progress");
  EXPECT_EQ(read_file(marker), "def");
}

}  // namespace
}  // namespace tep_core::runtime

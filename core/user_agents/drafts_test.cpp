/*
 * Checks the drafts functions on small trees built in temporary folders, from the listing and its
 * fingerprint to the limits, formats and permitted places of drafts. Format rules are tables of
 * input and expected result, so a new rule is usually one more row. The fingerprint tests change a
 * tree, compare and change it back, which needs each undo to restore names and bytes exactly. The
 * folder lookup runs on the agent fixture, because it needs an environment with a base workspace.
 */
#include "core/user_agents/drafts.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/crypto.hpp"
#include "core/user_agents/testing/agents_env.hpp"
#include "core/workspace_files/links.hpp"

namespace tep_core::agent_builder {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders, so a test can name a deep path directly. Writing to an existing
// path replaces its content, which the one-byte change and its undo depend on.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::vector<std::string> rels(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const Entry& e : entries) out.push_back(e.rel);
  return out;
}

TEST(Drafts, ListingOrderAndKinds) {
  tep_core::testing::TempDir temp("drafts-walk");
  const fs::path d = temp.path();
  put(d / "skills/a/SKILL.md", "x");
  put(d / "skills/a-b/SKILL.md", "x");
  put(d / "agents/z.md", "x");
  // The target is a real file outside the tree, so following the link would show up as a regular
  // file instead of Other.
  fs::create_symlink("/etc/passwd", d / "skills/a/link");
  const auto entries = walk(d).value();
  // The order is by the bytes of the whole path, not folder by folder: "-" (0x2D) sorts before "/"
  // (0x2F), so "skills/a-b/SKILL.md" comes between "skills/a" and its contents.
  EXPECT_EQ(rels(entries), (std::vector<std::string>{"agents", "agents/z.md", "skills", "skills/a",
                                                     "skills/a-b", "skills/a-b/SKILL.md",
                                                     "skills/a/SKILL.md", "skills/a/link"}));
  EXPECT_EQ(entries.back().kind, EntryKind::Other);
  EXPECT_EQ(entries.front().kind, EntryKind::Folder);
}

TEST(Drafts, FingerprintChangesWithEveryNameContentAndLink) {
  tep_core::testing::TempDir temp("drafts-fp");
  const fs::path d = temp.path() / "d";
  put(d / "agents/a.md", "A");
  // Walks the tree again on each call, so a comparison sees the disk as it is at that moment.
  auto print = [&] { return fingerprint(walk(d).value()).value(); };
  // An empty listing feeds nothing at all, so the result equals the digest of empty input.
  EXPECT_EQ(fingerprint({}).value(), sha256_hex(""));
  const std::string base = print();
  // These folders stay for the rest of the test and must not influence any later comparison.
  fs::create_directories(d / "skills/empty/deeper");
  EXPECT_EQ(print(), base) << "an empty folder adds nothing";
  // Each row pairs a change with the step that reverses it. The link row points at a missing
  // target, which works because the digest takes a link's name and does not open it.
  const struct {
    const char* what;
    std::function<void()> change;
    std::function<void()> undo;
  } changes[] = {
      {"an empty file", [&] { put(d / "x", ""); }, [&] { fs::remove(d / "x"); }},
      {"a renamed file", [&] { fs::rename(d / "agents/a.md", d / "agents/b.md"); },
       [&] { fs::rename(d / "agents/b.md", d / "agents/a.md"); }},
      {"one byte", [&] { put(d / "agents/a.md", "B"); }, [&] { put(d / "agents/a.md", "A"); }},
      {".improving.json", [&] { put(d / ".improving.json", "{}"); },
       [&] { fs::remove(d / ".improving.json"); }},
      {"a link", [&] { fs::create_symlink("nowhere", d / "l"); }, [&] { fs::remove(d / "l"); }},
  };
  for (const auto& c : changes) {
    c.change();
    EXPECT_NE(print(), base) << c.what;
    c.undo();
    // Returning to the base value proves that time stamps play no part, and it gives the next row
    // a clean start.
    EXPECT_EQ(print(), base) << c.what;
  }
}

// Fed without lengths, one file whose content spells a second file's name digests like the
// two files; a draft author could then split a reviewed file into an agent nobody saw.
TEST(Drafts, FingerprintTellsOneFileFromTwo) {
  tep_core::testing::TempDir temp("drafts-fp2");
  const fs::path one = temp.path() / "one";
  const fs::path two = temp.path() / "two";
  // The explicit length of 15 (1 + 1 + 11 + 1 + 1) keeps the two zero bytes, where a plain literal
  // would stop after "X". Joined by zero bytes without lengths, name and content here would match
  // the two files of the other tree.
  put(one / "agents/a.md", std::string("X\0agents/b.md\0Y", 15));
  put(two / "agents/a.md", "X");
  put(two / "agents/b.md", "Y");
  // Takes the listing by value, so the folders are removed from a copy and the comparison rests on
  // the files alone.
  auto only_files = [](std::vector<Entry> entries) {
    std::erase_if(entries, [](const Entry& e) { return e.kind == EntryKind::Folder; });
    return entries;
  };
  EXPECT_NE(fingerprint(only_files(walk(one).value())).value(),
            fingerprint(only_files(walk(two).value())).value());
}

TEST(Drafts, ReadingDraftFiles) {
  tep_core::testing::TempDir temp("drafts-read");
  const fs::path d = temp.path();
  // The limit is inclusive: 1,048,576 bytes are accepted and one more is refused.
  put(d / "exact.md", std::string(kAgentDraftLimit, 'a'));
  put(d / "over.md", std::string(kAgentDraftLimit + 1, 'a'));
  // Twice the size of an agent draft, and accepted below because the caller passes the limit that
  // fits the kind of draft.
  put(d / "skill.md", std::string(kSkillDraftLimit, 'a'));
  // The byte 0xFF cannot occur in UTF-8, so this fails on content and not on size or type.
  put(d / "binary.md", "\xff\xfe");
  // The target is a file that reads without error, so the refusal below comes from the link
  // itself.
  fs::create_symlink(d / "exact.md", d / "link.md");
  fs::create_directories(d / "folder.md");
  EXPECT_TRUE(read_draft(d / "exact.md", kAgentDraftLimit));
  EXPECT_TRUE(read_draft(d / "skill.md", kSkillDraftLimit));
  EXPECT_EQ(read_draft(d / "over.md", kAgentDraftLimit).error().message(), "It is too large.");
  EXPECT_EQ(read_draft(d / "binary.md", kAgentDraftLimit).error().message(),
            "It is not a text file.");
  EXPECT_EQ(read_draft(d / "link.md", kAgentDraftLimit).error().message(),
            "It is a link, not a file.");
  EXPECT_EQ(read_draft(d / "folder.md", kAgentDraftLimit).error().message(),
            "It is a link, not a file.");
  // Only the start is compared, since the rest is the operating system's own text.
  EXPECT_EQ(
      read_draft(d / "none.md", kAgentDraftLimit).error().message().rfind("Could not read it: ", 0),
      0u);
}

TEST(Drafts, AgentDraftFormat) {
  // The first row shows the skill clean-up: quotes go, and the repeat, the blank piece and the two
  // built-in names are dropped, leaving a and b. The third row closes the header without a line
  // feed, which gives empty instructions. In the fifth row the inner quote keeps the outer pair in
  // place.
  const struct {
    std::string text;
    std::string error;  // empty: parses
    std::string description;
    std::vector<std::string> skills;
    std::string instructions;
  } cases[] = {
      {"---   \ndescription: Plots.\nskills: [\"a\", 'b', a, project-memory, , large-file]\n---\n"
       "  Do it.  \n",
       "",
       "Plots.",
       {"a", "b"},
       "Do it."},
      {"\xEF\xBB\xBF---\r\ndescription: \"Plots.\"\r\n---\r\nDo it.\r\n",
       "",
       "Plots.",
       {},
       "Do it."},
      {"---\ndescription: one\ndescription: two\nskills: x\nskills: [y, x]\n---",
       "",
       "two",
       {"x", "y"},
       ""},
      {"---\ndescription:\n---\n", "", "", {}, ""},
      {"---\ndescription: \"a\"b\"\n---\n", "", "\"a\"b\"", {}, ""},
      {" ---\ndescription: x\n---\n", "The draft must start with a line \"---\".", "", {}, ""},
      {"---\nDescription: x\n---\n",
       "The header has a line Quamor does not understand: \"Description: x\".",
       "",
       {},
       ""},
      {"---\n  model: gpt  \n---\n",
       "The header has a line Quamor does not understand: \"model: gpt\".",
       "",
       {},
       ""},
      {"---\nskills: [a]\n---\n", "The header has no \"description:\" line.", "", {}, ""},
      {"---", "The header must end with a line \"---\".", "", {}, ""},
      {"---\ndescription: x\n", "The header must end with a line \"---\".", "", {}, ""},
  };
  for (const auto& c : cases) {
    auto agent = parse_agent_draft("plotter", c.text);
    // Rows that must fail are checked for their message alone; their remaining columns are
    // placeholders.
    if (!c.error.empty()) {
      ASSERT_FALSE(agent) << c.text;
      EXPECT_EQ(agent.error().message(), c.error);
      continue;
    }
    // An assertion that stops the test here, because the lines below read through the result.
    ASSERT_TRUE(agent) << c.text << ": " << agent.error().message();
    EXPECT_EQ(agent->name, "plotter");
    EXPECT_EQ(agent->description, c.description) << c.text;
    EXPECT_EQ(agent->skills, c.skills) << c.text;
    EXPECT_EQ(agent->instructions, c.instructions) << c.text;
    EXPECT_TRUE(agent->modifiable);
  }
}

TEST(Drafts, SkillDescriptionsAndImproving) {
  // In the first row the blank line ends the folded value, so "after blank" is left out. The last
  // row has a byte order mark and an empty line before the header, and both are skipped.
  const struct {
    std::string text;
    std::string description;
  } cases[] = {
      {"---\nname: x\ndescription: >\n  first line\n  second line\n\n  after blank\n---\n",
       "first line second line"},
      {"---\ndescription: 'quoted'\n---\n", "quoted"},
      {"---\n description: indented\n---\n", ""},
      {"no front matter\ndescription: x\n", ""},
      {"---\ndescription: never closed\n", ""},
      {"\xEF\xBB\xBF\r\n---\r\ndescription: crlf\r\n---\r\n", "crlf"},
  };
  for (const auto& c : cases) EXPECT_EQ(skill_description(c.text), c.description) << c.text;
  std::string long_text = "---\ndescription: ";
  // Each of these characters takes two bytes, so a limit counted in bytes would keep 500 of them
  // instead of the expected 1000.
  for (int i = 0; i < 1500; ++i) long_text += "é";
  long_text += "\n---\n";
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += "é";
  EXPECT_EQ(skill_description(long_text), expected);

  tep_core::testing::TempDir temp("improving");
  // An unknown key is ignored and the missing "skills" list reads as empty, without spoiling
  // "agents".
  put(temp.path() / ".improving.json", R"({"agents":["lab"],"other":1})");
  EXPECT_EQ(read_improving(temp.path()).agents, std::vector<std::string>{"lab"});
  EXPECT_TRUE(read_improving(temp.path()).skills.empty());
  // Unreadable content gives empty lists, not an error the caller would have to handle.
  put(temp.path() / ".improving.json", "not json");
  EXPECT_TRUE(read_improving(temp.path()).agents.empty());
}

TEST(Drafts, WhereADraftsFolderMayBe) {
  user_agents::testing::AgentsEnv fixture("drafts-dir");
  const env::Env& env = fixture.env;
  const fs::path base = fixture.workspace();
  fs::create_directories(base / "sessions/s1/agent-builder");
  // The workspace is given through a link outside the base, yet it is accepted and answered with
  // the resolved path, because the real location decides.
  fs::create_directory_symlink(base / "sessions/s1", fixture.root() / "via-link");
  EXPECT_EQ(drafts_dir(env, fixture.root() / "via-link").value(),
            fs::canonical(base / "sessions/s1") / "agent-builder");
  EXPECT_EQ(drafts_dir(env, fs::temp_directory_path()).error().message(), "outside the workspace");
  fs::create_directories(base / "plain");
  EXPECT_EQ(drafts_dir(env, base / "plain").value(), std::nullopt);
  put(base / "file-named/agent-builder", "x");
  // A plain file of the right name counts as having no drafts folder.
  EXPECT_EQ(drafts_dir(env, base / "file-named").value(), std::nullopt);
  fs::create_directories(base / "linked");
  fs::create_directory_symlink(base / "sessions/s1/agent-builder", base / "linked/agent-builder");
  // Refused although the target lies inside the base workspace: the drafts folder itself may not
  // be a link.
  EXPECT_EQ(drafts_dir(env, base / "linked").error().message(), "outside the workspace");
  EXPECT_EQ(drafts_dir(env, base / "missing")
                .error()
                .message()
                .rfind("Could not open the workspace: ", 0),
            0u);

  // A registered project outside the base workspace is accepted.
  const fs::path project = fixture.root() / "project";
  fs::create_directories(project / "agent-builder");
  // Run before the links are set, so that the later success can be credited to the registration.
  EXPECT_EQ(drafts_dir(env, project).error().message(), "outside the workspace");
  workspace_files::Links links;
  // Receives the folder already resolved, which is why it is compared with the canonical project
  // path. It captures `project` by reference, so the lookup must happen while that variable is
  // alive.
  links.is_inside_registered_project = [&](const env::Env&, const fs::path& p) {
    return p == fs::canonical(project);
  };
  env.set_links(std::move(links));
  EXPECT_EQ(drafts_dir(env, project).value(), fs::canonical(project) / "agent-builder");
}

}  // namespace
}  // namespace tep_core::agent_builder

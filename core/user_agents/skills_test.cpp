/*
 * Pins down which front matter yields a name, which locations may be read or edited, and what
 * saving, installing and adoption leave on disk. Each file test runs in a temporary environment of
 * its own and builds its skills by hand, so the expected paths and contents are known exactly.
 * After a refusal the tests often read the files again to show that nothing changed. The
 * environment's restart counter shows whether a write went through to its last step.
 */
#include "core/user_agents/skills.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/testing/temp_dir.hpp"
#include "core/env/layout.hpp"
#include "core/runtime/links.hpp"
#include "core/user_agents/testing/agents_env.hpp"

namespace tep_core::user_agents {
namespace {

namespace fs = std::filesystem;

// The table covers repeated byte order marks, CRLF lines, quotes, an unclosed block and a name
// placed after the block. The row with two `name:` lines shows that an invalid value is passed
// over, not treated as the end of the search.
TEST(SkillName, FrontMatterRules) {
  const struct {
    const char* text;
    std::optional<std::string> name;
  } cases[] = {
      {"---\nname: demo\n---\nbody", "demo"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF  \n\n---\r\nname: \"q.v_1-2\"\r\n---\n", "q.v_1-2"},
      {"---\nname: 'x'\n---\n", "x"},
      {"---\nname: 'x'\n", std::nullopt},  // never closed
      {"---\nname: has space\nname: second\n---\n", "second"},
      {"---\nname : spaced\n---\n", std::nullopt},
      {"---\nName: capital\n---\n", std::nullopt},
      {"---\ntitle: x\n---\nname: late\n", std::nullopt},
      {"name: demo\n", std::nullopt},
      {"---\nname:\n---\n", std::nullopt},
      {"---\nname: .hidden\n---\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(skill_name_from_markdown(c.text), c.name) << c.text;
  // 64 bytes is the longest name allowed and 65 the first refused. The accented letter fails
  // because its bytes lie outside ASCII.
  EXPECT_EQ(sanitize_skill_name(std::string(64, 'a')), std::string(64, 'a'));
  for (std::string bad : {std::string(65, 'a'), std::string(), std::string(".a"),
                          std::string("a b"), std::string("é")})
    EXPECT_FALSE(sanitize_skill_name(bad)) << bad;
}

// The members depend on their order: env refers into fixture, and the three paths are computed
// from env, so fixture has to be declared first.
class SkillFiles : public ::testing::Test {
 protected:
  testing::AgentsEnv fixture{"skill-files"};
  const env::Env& env = fixture.env;
  fs::path ws = fixture.workspace();
  fs::path app = app_skills_dir(env).value();
  fs::path user = user_skills_dir(env).value();

  static void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string skill(const std::string& name, const std::string& body = "body") {
    return "---\nname: " + name + "\n---\n" + body;
  }
  // A file that cannot be opened reads as an empty string, so a comparison with non-empty text
  // also proves that the file exists.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(SkillFiles, PathChecksAndReading) {
  put(app / "bundled" / "SKILL.md", skill("bundled"));
  put(user / "mine" / "SKILL.md", skill("mine"));
  put(ws / ".opencode/skills/local/SKILL.md", skill("local"));
  put(ws / ".opencode/skills/lower/skill.md", skill("lower"));
  put(ws / "elsewhere/SKILL.md", "no");
  fs::create_directories(ws / ".opencode/skills/out");
  // The link's target is inside the workspace but outside `.opencode/skills`, so the location is
  // refused once the link is resolved.
  fs::create_symlink(ws / "elsewhere/SKILL.md", ws / ".opencode/skills/out/SKILL.md");
  fs::create_directories(ws / ".opencode/skills/in");
  // This link also leaves the workspace's skills, but it ends in the user's folder, so it stays
  // readable and editable.
  fs::create_symlink(user / "mine/SKILL.md", ws / ".opencode/skills/in/SKILL.md");
  // Reading does not ask for front matter, so plain filler is enough to test both sides of the
  // size limit.
  put(user / "big" / "SKILL.md", std::string(kSkillFileLimit, 'x'));
  put(user / "bigger" / "SKILL.md", std::string(kSkillFileLimit + 1, 'x'));

  const struct {
    fs::path location;
    std::string error;  // empty: readable
    bool editable;
  } cases[] = {
      {app / "bundled/SKILL.md", "", false},
      {user / "mine/SKILL.md", "", true},
      {ws / ".opencode/skills/local/SKILL.md", "", true},
      {ws / ".opencode/skills/in/SKILL.md", "", true},
      {ws / ".opencode/skills/lower/skill.md",
       "the selected skill does not point to a SKILL.md file", false},
      {ws / ".opencode/skills/out/SKILL.md",
       "the skill file is outside the selected workspace and app profile", false},
      {ws / ".opencode/skills/none/SKILL.md", "could not open the skill file: ", false},
      {user / "big/SKILL.md", "", true},
      {user / "bigger/SKILL.md", "the skill file is too large to display (maximum 2 MB)", false},
  };
  for (const auto& c : cases) {
    auto file = read_skill_markdown_at(env, c.location, ws);
    if (c.error.empty()) {
      ASSERT_TRUE(file) << c.location << ": " << file.error().message();
      EXPECT_EQ(file->editable, c.editable) << c.location;
    } else {
      ASSERT_FALSE(file) << c.location;
      // Only the start of the message is compared, because the text of a system error may follow
      // it.
      EXPECT_EQ(file.error().message().rfind(c.error, 0), 0u) << file.error().message();
    }
  }
  EXPECT_EQ(save_skill_markdown(env, app / "bundled/SKILL.md", skill("bundled")).error().message(),
            "bundled skills are read-only");
}

TEST_F(SkillFiles, SaveAndInstall) {
  put(user / "mine" / "SKILL.md", skill("mine"));
  put(app / "bundled" / "SKILL.md", skill("bundled"));
  const fs::path file = user / "mine/SKILL.md";
  EXPECT_EQ(save_skill_markdown(env, file, skill("other")).error().message(),
            "renaming a skill from this editor is not supported");
  EXPECT_EQ(save_skill_markdown(env, file, "no front matter").error().message(),
            "the edited file needs YAML frontmatter with a valid `name:`");
  EXPECT_EQ(read(file), skill("mine"));
  ASSERT_TRUE(save_skill_markdown(env, file, skill("mine", "new body")));
  ASSERT_TRUE(save_skill_markdown(env, file, skill("mine", "new body")));
  EXPECT_EQ(read(file), skill("mine", "new body"));
  // Two saves with the same content restart the engine twice, so unchanged text is not skipped;
  // the two refused saves before them added nothing to the count.
  EXPECT_EQ(fixture.restarts, 2);

  EXPECT_EQ(install_skill_markdown(env, skill("bundled")).error().message(),
            "a bundled skill is already called \"bundled\"");
  EXPECT_EQ(install_skill_markdown(env, "plain text").error().message(),
            "not a skill file: it needs YAML frontmatter with a `name:`");
  // A second file in the skill folder shows that installing over a skill replaces only its
  // SKILL.md.
  put(user / "mine" / "extra.py", "keep");
  EXPECT_EQ(install_skill_markdown(env, skill("mine", "replaced")).value_or(""), "mine");
  EXPECT_EQ(read(user / "mine/SKILL.md"), skill("mine", "replaced"));
  EXPECT_EQ(read(user / "mine/extra.py"), "keep");
}

// What installs must be what the editor can show again: a text over the display limit is
// refused with its own sentence, and neither a new skill nor the one it would replace is
// touched.
TEST_F(SkillFiles, InstallKeepsToTheSizeTheEditorShows) {
  const std::string head = skill("huge", "");
  // The front matter of "huge" takes 19 bytes, so 2097133 filler bytes bring the text to exactly
  // 2097152, the largest size accepted. One more byte must be refused.
  const std::string at_limit = head + std::string(kSkillFileLimit - head.size(), 'x');
  ASSERT_EQ(install_skill_markdown(env, at_limit).value_or(""), "huge");
  EXPECT_TRUE(read_skill_markdown_at(env, user / "huge/SKILL.md", ws));

  EXPECT_EQ(install_skill_markdown(env, at_limit + "x").error().message(),
            "the skill file is too large to install (maximum 2 MB)");
  EXPECT_EQ(read(user / "huge/SKILL.md"), at_limit);
  const std::string fresh = skill("fresh", "");
  EXPECT_FALSE(install_skill_markdown(env, fresh + std::string(5 << 20, 'x')));
  // The size is tested before any folder is made, so the refused skill leaves not even an empty
  // folder.
  EXPECT_FALSE(fs::exists(user / "fresh"));
}

TEST_F(SkillFiles, WorkspaceSkillsAndAdoption) {
  EXPECT_EQ(workspace_skill_names(env).value(), std::vector<std::string>{});
  EXPECT_EQ(adopt_workspace_skills(env, {}).value(), std::vector<std::string>{});
  EXPECT_EQ(fixture.restarts, 0);
  const fs::path skills = ws / ".opencode/skills";
  put(skills / "keep/SKILL.md", skill("keep"));
  put(skills / "move/SKILL.md", skill("move", "new"));
  put(skills / "move/lib/helper.py", "print(1)");
  put(skills / "has space/SKILL.md", skill("x"));
  put(skills / "empty/README.md", "no skill file");
  put(skills / "plain.txt", "not a folder");
  put(user / "move/SKILL.md", skill("move", "old"));
  put(user / "move/stale.txt", "gone after adoption");
  auto names = workspace_skill_names(env).value();
  // The listing follows directory order, so it is sorted before the comparison. "has space"
  // appears because listing does not apply the skill-name rule; the folder without a SKILL.md and
  // the plain file do not.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"has space", "keep", "move"}));

  // "keep" is excluded as known and "has space" by the name rule, which leaves one skill to move.
  EXPECT_EQ(adopt_workspace_skills(env, {"keep"}).value(), std::vector<std::string>{"move"});
  EXPECT_EQ(read(user / "move/SKILL.md"), skill("move", "new"));
  EXPECT_EQ(read(user / "move/lib/helper.py"), "print(1)");
  // Adoption replaces the whole folder, so a file that only the old skill had must disappear.
  EXPECT_FALSE(fs::exists(user / "move/stale.txt"));
  EXPECT_FALSE(fs::exists(skills / "move"));
  EXPECT_TRUE(fs::exists(skills / "keep"));
  EXPECT_TRUE(fs::exists(skills / "has space"));
  EXPECT_EQ(fixture.restarts, 1);
}

// A workspace is writable by agents: a link planted in a workspace skill must never carry
// the file it points to into the user's skills, and the user's installed skill of that
// name must survive the refusal.
TEST_F(SkillFiles, AdoptionRefusesLinksAndKeepsTheInstalledSkill) {
  const fs::path skills = ws / ".opencode/skills";
  put(ws / "secret.key", "PRIVATE");
  put(skills / "sneaky/SKILL.md", skill("sneaky"));
  fs::create_directories(skills / "sneaky/deep");
  // The link sits below a subfolder, so only a copy that checks every level can find it.
  fs::create_symlink(ws / "secret.key", skills / "sneaky/deep/id.key");
  put(user / "sneaky/SKILL.md", skill("sneaky", "installed"));
  auto adopted = adopt_workspace_skills(env, {});
  ASSERT_FALSE(adopted);
  EXPECT_EQ(adopted.error().message(),
            (skills / "sneaky/deep/id.key").string() + " is a link, not a file");
  EXPECT_EQ(read(user / "sneaky/SKILL.md"), skill("sneaky", "installed"));
  EXPECT_FALSE(fs::exists(user / "sneaky/deep"));
  EXPECT_TRUE(fs::exists(skills / "sneaky/SKILL.md"));
  // Staged and set-aside folders are created beside the skill, so any other entry here would be
  // one that was not cleaned up.
  for (const auto& entry : fs::directory_iterator(user))
    EXPECT_EQ(entry.path().filename(), "sneaky") << "a staging leftover stayed behind";

  // The skill folder itself being a link is refused the same way.
  fs::remove_all(skills / "sneaky");
  put(ws / "real/SKILL.md", skill("linked"));
  fs::create_directory_symlink(ws / "real", skills / "linked");
  EXPECT_EQ(adopt_workspace_skills(env, {}).error().message(),
            (skills / "linked").string() + " is a link, not a file");
  EXPECT_TRUE(fs::exists(ws / "real/SKILL.md"));
}

}  // namespace
}  // namespace tep_core::user_agents

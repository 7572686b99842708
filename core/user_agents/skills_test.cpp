#include "core/user_agents/skills.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/testing/temp_dir.hpp"
#include "core/env/which.hpp"

namespace tep_core::user_agents {
namespace {

namespace fs = std::filesystem;

TEST(SkillName, FrontMatterRules) {
  const struct {
    const char* text;
    std::optional<std::string> name;
  } cases[] = {
      {"---\nname: demo\n---\nbody", "demo"},
      {"\xEF\xBB\xBF  \n---\nname: \"q.v_1-2\"\n---\n", "q.v_1-2"},
      {"---\nname: 'x'\n", "x"},
      {"---\nname: .hidden\nname: second\n---\n", "second"},
      {"---\nname: has space\n---\n", std::nullopt},
      {"---\ntitle: x\n---\nname: late\n", std::nullopt},
      {"name: demo\n", std::nullopt},
      {"---\nname:\n---\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(skill_name_from_markdown(c.text), c.name) << c.text;
  EXPECT_EQ(skill_name_from_markdown("---\nname: " + std::string(64, 'a') + "\n---"),
            std::string(64, 'a'));
  EXPECT_EQ(skill_name_from_markdown("---\nname: " + std::string(65, 'a') + "\n---"), std::nullopt);
}

TEST(SkillFile, OnlyAcceptedFoldersAreRead) {
  tep_core::testing::TempDir temp("skills");
  const fs::path root = fs::canonical(temp.path());
  auto env = env::Env::create(root / "data", root, std::nullopt, "1");
  const fs::path ws = root / "ws";
  auto put = [](const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  };
  const fs::path engine =
      *env::xdg_config_home(env) / "opencode" / "skills" / "user" / "a" / "SKILL.md";
  put(engine, "engine");
  put(ws / ".opencode" / "skills" / "b" / "SKILL.md", "workspace");
  put(ws / "elsewhere" / "SKILL.md", "no");
  put(ws / ".opencode" / "skills" / "c" / "README.md", "no");
  fs::create_directories(ws / ".opencode" / "skills" / "d");
  fs::create_symlink(ws / "elsewhere" / "SKILL.md", ws / ".opencode" / "skills" / "d" / "SKILL.md");
  EXPECT_EQ(read_skill_markdown_at(env, engine, ws).value_or("!"), "engine");
  EXPECT_EQ(read_skill_markdown_at(env, ws / ".opencode/skills/b/SKILL.md", ws).value_or("!"),
            "workspace");
  EXPECT_FALSE(read_skill_markdown_at(env, ws / "elsewhere/SKILL.md", ws));
  EXPECT_FALSE(read_skill_markdown_at(env, ws / ".opencode/skills/c/README.md", ws));
  // A link inside an accepted folder that leads out of it is judged by where it leads.
  EXPECT_FALSE(read_skill_markdown_at(env, ws / ".opencode/skills/d/SKILL.md", ws));
}

}  // namespace
}  // namespace tep_core::user_agents

#pragma once
// Skill files at three levels: the application's skills in the engine's configuration
// home (read-only), the user's own skills inside them (`skills/user`), and the workspace's
// `.opencode/skills`. A location from the interface or from an agent's grant becomes a
// tested path here; the skill-name rule and the name a SKILL.md declares live here too.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/env/env.hpp"

namespace tep_core::user_agents {

// The largest skill file read or saved: 2 MiB (exactly 2 MiB is allowed).
inline constexpr std::size_t kSkillFileLimit = 2 * 1024 * 1024;

struct SkillMarkdownFile {
  std::string content;
  bool editable = false;
};

// {runtime}/xdg-config/opencode/skills and its `user` folder.
[[nodiscard]] Result<std::filesystem::path> app_skills_dir(const env::Env& env);
[[nodiscard]] Result<std::filesystem::path> user_skills_dir(const env::Env& env);
// The skill folders of a workspace: folders of `.opencode/skills` holding a SKILL.md file.
std::vector<std::filesystem::path> workspace_skill_dirs(const std::filesystem::path& workspace);
[[nodiscard]] Result<std::vector<std::string>> workspace_skill_names(const env::Env& env);

// The text itself when it is a valid skill name (1 to 64 bytes of ASCII letters, digits,
// ".", "_" and "-", not starting with a dot).
std::optional<std::string> sanitize_skill_name(std::string_view text);
// The valid name the front matter declares.
std::optional<std::string> skill_name_from_markdown(std::string_view text);

// The canonical path of the SKILL.md at `location` and whether the user may edit it.
[[nodiscard]] Result<std::pair<std::filesystem::path, bool>> skill_markdown_path_at(
    const env::Env& env, const std::filesystem::path& location,
    const std::filesystem::path& workspace);
[[nodiscard]] Result<SkillMarkdownFile> read_skill_markdown_at(
    const env::Env& env, const std::filesystem::path& location,
    const std::filesystem::path& workspace);
[[nodiscard]] Result<SkillMarkdownFile> read_skill_markdown(const env::Env& env,
                                                            const std::filesystem::path& location);
[[nodiscard]] Status save_skill_markdown(const env::Env& env, const std::filesystem::path& location,
                                         const std::string& content);
// Installs Markdown text as the user skill its front matter names; answers the name.
[[nodiscard]] Result<std::string> install_skill_markdown(const env::Env& env,
                                                         const std::string& text);
// Moves the current workspace's skills (other than `known`) into the user's skills;
// answers the names moved.
[[nodiscard]] Result<std::vector<std::string>> adopt_workspace_skills(
    const env::Env& env, const std::vector<std::string>& known);

}  // namespace tep_core::user_agents

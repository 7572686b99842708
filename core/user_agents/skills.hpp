#pragma once
// Skill files: where an assigned skill may live and the name its front matter declares.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/env/env.hpp"

namespace tep_core::user_agents {

// The largest skill file read: 2 MiB.
inline constexpr std::size_t kSkillFileLimit = 2 * 1024 * 1024;

// The text of the skill file at `location`. The file must be called SKILL.md and, made
// canonical, lie inside one of the skill folders accepted for `workspace`: the engine's
// `opencode/skills` folder (which holds the user's own skills under `user`) or the
// workspace's `.opencode/skills`. It is read as UTF-8 text of at most 2 MiB.
[[nodiscard]] Result<std::string> read_skill_markdown_at(const env::Env& env,
                                                         const std::filesystem::path& location,
                                                         const std::filesystem::path& workspace);

// The `name:` its front matter declares, when it is a plain skill name.
std::optional<std::string> skill_name_from_markdown(std::string_view text);

}  // namespace tep_core::user_agents

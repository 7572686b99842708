#pragma once
// The review step of the agent builder: every agent and skill draft of a workspace's
// drafts folder with its verdict (new, replaces an installed item, or blocked with the
// reason), and the fingerprint of the folder. Reviewing never writes.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/env/env.hpp"

namespace tep_core::agent_builder {

enum class DraftStatus { New, Replaces, Blocked };

struct SkillDraft {
  std::string name;
  std::string description;
  DraftStatus status = DraftStatus::Blocked;
  std::optional<std::string> problem;
};

struct AgentDraft {
  std::string name;
  std::string description;
  std::vector<std::string> skills;
  DraftStatus status = DraftStatus::Blocked;
  std::optional<std::string> problem;
};

struct Proposal {
  std::vector<AgentDraft> agents;
  std::vector<SkillDraft> skills;
  std::string fingerprint;
};

Json to_json(const Proposal& proposal);

[[nodiscard]] Result<Proposal> proposal(const env::Env& env,
                                        const std::filesystem::path& workspace);
[[nodiscard]] Result<Proposal> read_proposal(const env::Env& env,
                                             const std::filesystem::path& drafts);
// {runtime}/xdg-config/opencode/skills/{name}/SKILL.md.
[[nodiscard]] Result<std::filesystem::path> bundled_skill_file(const env::Env& env,
                                                               const std::string& name);

}  // namespace tep_core::agent_builder

#pragma once
// The install step of the agent builder. Under the library write admission it puts back a
// skill folder an interrupted install left aside, copies the drafts into the staging
// folder (links copied as links, never read through), computes the proposal again over
// that copy and goes on only when its fingerprint equals the reviewed one and nothing is
// blocked, then installs the skills (a staged copy and a folder swap, undone on failure)
// and the agents from that same copy, so what is installed is exactly what was reviewed
// even while an agent keeps writing drafts. Tests act between the steps through
// `agent_builder::Links` (links.hpp).
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/user_agents/proposal.hpp"

namespace tep_core::agent_builder {

struct Installed {
  std::vector<std::string> agents;
  std::vector<std::string> skills;
};
Json to_json(const Installed& installed);

// {runtime}/xdg-config/builder-staging.
[[nodiscard]] Result<std::filesystem::path> staging_dir(const env::Env& env);

[[nodiscard]] Result<Installed> install(const env::Env& env, const std::filesystem::path& workspace,
                                        const std::string& fingerprint);
// Whether a skill folder set aside by an interrupted install was put back.
[[nodiscard]] Result<bool> recover_skill_swaps(const env::Env& env);
// Installs the drafts of `proposal` found in `source` (the reviewed copy); each item's
// draft in `drafts` (the workspace's folder) is removed once it is installed.
[[nodiscard]] Status install_items(const env::Env& env, const std::filesystem::path& source,
                                   const std::filesystem::path& drafts, const Proposal& proposal,
                                   Installed& installed);

}  // namespace tep_core::agent_builder

#pragma once
// What the engine start asks of modules that are not part of the build yet: the agent
// memory and instruction files, the user agents' roster, the cloud relay's settings, the
// removal of the cloud entries and the proxy record. Each is one function here with a
// safe behaviour until its module lands, and is then forwarded to it.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/engine_config/tool_servers.hpp"
#include "core/runtime/env.hpp"

namespace tep_core::runtime {
struct RelayCatalog;
}

namespace tep_core::runtime::seams {

// The configuration file in force: opencode.jsonc when it exists, else opencode.json.
[[nodiscard]] Result<std::filesystem::path> effective_config_file(const env::Env& env);

// `MEMORY.md` and `APP_INSTRUCTIONS.md` in the engine folder.
[[nodiscard]] Result<std::filesystem::path> global_memory_file(const env::Env& env);
[[nodiscard]] Result<std::filesystem::path> app_instructions_file(const env::Env& env);
// The application instructions text for the runtime folder.
std::string app_instructions(const std::filesystem::path& runtime_root);
// The roster of the user's agents appended to the instructions (empty: no agents yet).
std::string agent_roster(const env::Env& env);
// Re-renders the user's agent files; the outcome does not matter to the start.
void refresh_user_agents(const env::Env& env);

// The connected-services server's launch settings for a relay.
std::optional<engine_config::RelayLaunch> relay_launch(const env::Env& env,
                                                       const cloud::Broker& relay,
                                                       const std::string& executable);
// Writes the cloud model provider (switch on).
[[nodiscard]] Status ensure_cloud_provider(const env::Env& env, const std::filesystem::path& file,
                                           const cloud::Broker* relay, const RelayCatalog& catalog);
// Takes the cloud provider and relay entries out of both configuration files.
[[nodiscard]] Status remove_cloud_config(const env::Env& env,
                                         const std::filesystem::path& engine_dir);

// The proxy variables the engine gets and the proxy URL in force ("" for none).
struct EngineProxy {
  std::vector<std::pair<std::string, std::string>> variables;
  std::string effective;
};
EngineProxy engine_proxy(const env::Env& env);
// Records the proxy the engine was last started with.
void record_sidecar_proxy(const std::string& proxy);

}  // namespace tep_core::runtime::seams

#pragma once
// Starting the agent engine: everything it reads is prepared (its private XDG folders,
// skills, plugin, profiles, a repaired configuration and the full chain of configuration
// edits, the instruction and research prompt files), then it is spawned in its own
// process group on a loopback port with a per-process password, and one thread reads its
// standard error and records its end.
//
// spawn_sidecar is called only by the lifecycle operations, with the lifecycle mutex
// held, after the caller chose the port, advanced the generation and fetched the catalog.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/process.hpp"
#include "core/base/result.hpp"
#include "core/engine/relay.hpp"
#include "core/env/env.hpp"
#include "core/env/runtime_state.hpp"

namespace tep_core::engine {

// The origin of the window's documents; the engine allows it cross-origin requests, since
// the interface reads from the engine and follows its event stream directly.
inline constexpr const char* kWindowOrigin = "quamor://app";

// Prepares and spawns the engine; answers the child (its standard-error reader already
// running) or an error sentence, in which case no engine runs.
[[nodiscard]] Result<process::Child> spawn_sidecar(const env::Env& env, std::uint16_t port,
                                                   std::uint64_t generation,
                                                   const RelayCatalog& catalog);

// `config-quarantine.txt` in the runtime folder.
std::optional<std::filesystem::path> config_quarantine_notice_file(const env::Env& env);

// The path of the configuration file last moved aside, once; nothing afterwards.
std::optional<std::string> take_config_quarantine_notice(const env::Env& env);

// Moves an unreadable opencode.json or opencode.jsonc of `engine_dir` aside as
// "{name}.broken-{ms}", leaves "{}" in its place and records the notice.
void quarantine_unreadable_configs(const env::Env& env, const std::filesystem::path& engine_dir);

// Copies the bundled skills into `{engine_dir}/skills` (never touching `user`) and prunes
// skills no longer bundled, but only after every bundle was deployed.
void deploy_skills(const env::Env& env, const std::filesystem::path& engine_dir);

// Places the engine's installed packages shipped beside the executable (resource
// "engine-packages": package.json, package-lock.json, node_modules) in `engine_dir`, unless
// the lock file there already is the shipped one and node_modules exists. With them the
// engine does not fetch its plugin package for the shipped tool folder on its start.
void deploy_engine_packages(const env::Env& env, const std::filesystem::path& engine_dir);

// The research prompt written to RESEARCH_PROMPT.md at every start.
std::string_view research_prompt();

}  // namespace tep_core::engine

#pragma once
// Operations on the agent folder: reading one user agent with its mascot, creating,
// changing, renaming and deleting one, the mascot map, the list of user agents the
// engine's instructions carry, and the re-rendering of every application-made file at
// engine start.
//
// Lock order: the library write admission first, then AGENT_FILES. A running engine is
// restarted after AGENT_FILES is released (every engine start takes it again in roster
// and refresh) while the admission is still held.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/user_agents/agent_file.hpp"

namespace tep_core::user_agents {

// Serialises the writers and listers of the agent folder; it guards no data of its own.
extern std::mutex AGENT_FILES;
[[nodiscard]] std::unique_lock<std::mutex> lock_agent_files();

enum class AgentSlot {
  Free,     // nothing of that name, in any letter case
  Managed,  // an application-made agent file of exactly that name
  Foreign,  // a file the application did not make, or an agent differing only in case
};

[[nodiscard]] Result<UserAgent> get(const env::Env& env, std::string_view name);
// Creates (no previous name), changes in place (previous == name) or renames, then
// restarts a running engine.
[[nodiscard]] Status save(const env::Env& env, const UserAgent& agent,
                          const std::optional<std::string>& previous);
// The file work of save, without its first checks and without the engine restart.
[[nodiscard]] Status save_files(const env::Env& env, const UserAgent& agent,
                                const std::optional<std::string>& previous);
[[nodiscard]] Status delete_agent(const env::Env& env, std::string_view name);
[[nodiscard]] Result<AgentSlot> existing(const env::Env& env, std::string_view name);

// The agent files of a folder read once, with their lower-cased stems, for callers that ask
// about many names (the builder's review asks once per draft).
struct AgentFolder {
  std::filesystem::path folder;
  std::vector<std::pair<std::string, std::filesystem::path>> files;
  std::multimap<std::string, std::size_t> by_lower;  // lower-cased stem → index in files
};
AgentFolder scan_agent_folder(const std::filesystem::path& folder);
// `existing` and `name_is_taken` over a folder read once.
[[nodiscard]] Result<AgentSlot> existing_in(const AgentFolder& agents, std::string_view name);
bool name_is_taken_in(const AgentFolder& agents, std::string_view name,
                      const std::optional<std::string>& exempt);
// Agent name → valid mascot, in byte order of the names; never fails.
std::map<std::string, Mascot> mascots(const env::Env& env);
Json mascots_json(const std::map<std::string, Mascot>& map);
// The markdown section listing the user agents (empty text when there are none).
std::string roster(const env::Env& env);
// Brings every application-made agent file to the current rendering; problems go to
// standard error, one line each.
void refresh(const env::Env& env);
// Whether `name` clashes, in any letter case, with an agent file of the folder other
// than `exempt`.
bool name_is_taken(const std::filesystem::path& folder, std::string_view name,
                   const std::optional<std::string>& exempt);
// Moves (or, without a new name, removes) the agent's entry "user/{old}" in the engine
// configuration.
[[nodiscard]] Status move_settings(const env::Env& env, std::string_view old_name,
                                   const std::optional<std::string>& new_name);

}  // namespace tep_core::user_agents

#pragma once
// Bringing a mirror copy of a conversation back into the agent engine. The copy holds the
// conversation's event log; the engine takes it back through its replay, which appends the
// events it does not hold yet and takes those it holds once. A conversation new to the
// engine is then moved into the folder it belongs to here. A copy that went on while the
// engine's own conversation went on as well cannot be united by the engine: the import
// says so and both keep their own copy.
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/engine_api/engine_api.hpp"
#include "core/env/env.hpp"
#include "core/history/mirror.hpp"

namespace tep_core::history {

// Imports `{dir}/{id}.json`. `dir` may be any folder (the mirror folder, or the cloud
// history's inbox).
[[nodiscard]] Status import_session(const env::Env& env, const std::string& dir,
                                    const std::string& id);

// import_session for a caller that already holds the library write admission and the
// conversation's SessionLock and has checked the id (the cloud history's pull keeps both
// from reading the local copy to reading it again after the import).
[[nodiscard]] Status import_session_held(const env::Env& env, const std::string& dir,
                                         const std::string& id);

// The conversation and its subagent conversations, all the way down, as the engine's
// children route reports them.
[[nodiscard]] Result<std::vector<std::string>> session_family(const engine_api::Endpoint& engine,
                                                              const std::string& id);

// The folder an imported conversation lives in: the one its copy names when that folder
// still exists and lies inside the base workspace or is a registered project, else the
// base workspace.
std::filesystem::path choose_folder(const env::Env& env, const Json& info,
                                    const std::filesystem::path& base);

}  // namespace tep_core::history

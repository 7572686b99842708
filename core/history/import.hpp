#pragma once
// Bringing a mirror copy of a conversation back into the agent engine: imported unchanged
// when the engine does not know it, merged by message id when it does. The merge keeps a
// backup of the engine's copy in `{runtime}/sync-backup` from before the engine's copy is
// deleted until the merged (or the restored) copy is in place.
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/result.hpp"
#include "core/engine_api/engine_api.hpp"
#include "core/env/env.hpp"
#include "core/history/mirror.hpp"

namespace tep_core::history {

// POST of one import body (compact JSON) to the engine's import endpoint. The answer is
// judged by the caller.
[[nodiscard]] engine_api::Outcome<Json> post_import(const engine_api::Endpoint& engine,
                                                    const Json& body);

// Imports `{dir}/{id}.json`. `dir` may be any folder (the mirror folder, or the cloud
// history's inbox).
[[nodiscard]] Status import_session(const env::Env& env, const std::string& dir,
                                    const std::string& id);

// The engine's messages followed by the copy's new ones (by text "id"), ordered stably by
// creation time (absent or not a number last), then by id (none first). Nothing when
// either is not an array or the copy adds no message.
std::optional<Json> union_messages(const Json& local, const Json& incoming);

// The merge of a copy the engine refused with 409 because it already holds the id.
[[nodiscard]] Status merge_into_local(const env::Env& env, const engine_api::Endpoint& engine,
                                      const std::string& id, const Json& body);

// The folder an imported conversation lives in: the one its copy names when that folder
// still exists and lies inside the base workspace or is a registered project, else the
// base workspace.
std::filesystem::path choose_folder(const env::Env& env, const Json& info,
                                    const std::filesystem::path& base);

}  // namespace tep_core::history

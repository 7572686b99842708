#pragma once
// Changing an existing project: its name (which renames its folder inside {base}/projects
// and moves its cloud link, its queued work and the active workspace along), its icon,
// its pin, and the record of its past folder moves.
//
// Within the process, every change of one project's document (find the folder by id,
// read, change, write) holds that project's own mutex, a rename included: a pin that
// found the folder just before a rename moved it would otherwise write the old folder
// back into existence as a second project with the same id. Between two changes the
// last write still wins.
//
// A rename is made crash-safe by an intent record in {runtime}/project-renames, written
// before the folder moves and removed after the new document is written. At the next
// start (before any project command answers) a leftover intent is completed when the new
// folder holds the project (every follow-up step can run twice) and dropped otherwise.
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/projects/meta.hpp"

namespace tep_core::project {

struct RenamedProject {
  std::string from;
  std::string to;
};
Json to_json(const RenamedProject& renamed);

[[nodiscard]] Result<RenamedProject> rename_project(const env::Env& env, std::string_view id,
                                                    std::string_view name);
[[nodiscard]] Status set_project_icon(const env::Env& env, std::string_view id,
                                      std::string_view icon);
[[nodiscard]] Status set_project_pinned(const env::Env& env, std::string_view id, bool pinned);
[[nodiscard]] Status clear_project_moves(const env::Env& env, std::string_view id,
                                         const std::vector<std::string>& done);

// The mutex that serialises changes of one project's document in this process.
std::mutex& metadata_lock(const env::Env& env, std::string_view id);

// Completes or drops the rename intents an earlier run left; runs once per Env (later
// calls return at once).
void recover_renames(const env::Env& env);

}  // namespace tep_core::project

#pragma once
// The signed-in lab's projects, the project the cloud marks active, and the session file
// that remembers which lab project each agent session works on.
//
// The agent engine reads the session file without a lock, so it is only ever replaced
// whole (write_atomic renames a complete new file over it); writers of this and of other
// processes exclude each other with an exclusive flock on the lock file beside it, taken
// through a fresh open on every update so that two threads of one process wait too.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/cloud/http_core.hpp"
#include "core/env/env.hpp"
#include "core/lab/record.hpp"

namespace tep_core::lab {

extern const RecordRules kLabProject;
extern const RecordRules kLabProjects;

inline constexpr char kLabProjectsFile[] = "quamor-lab-projects.json";

// GET "/api/desktop/lab/projects" with the token; the plain-text failures of plain_get,
// then what parse_lab_projects makes of the answer.
[[nodiscard]] Result<Json> fetch_lab_projects(std::string_view token);
// 200: the `LabProjects` written back, or "unexpected answer from Quamor: {error}"; 401:
// "signed_out"; any other status, other 2xx ones included: "Quamor refused the project list
// (HTTP {status})".
[[nodiscard]] Result<Json> parse_lab_projects(std::uint16_t status, std::string_view body);

// POST "/api/projects/active" {"projectId"}; an id not in UUID form is 400
// "invalid_project_id" and nothing is sent. Any JSON answer is success.
[[nodiscard]] cloud::CloudResult<Json> set_active_project(std::string_view base_url,
                                                          std::string_view token,
                                                          std::string_view project_id);

// {runtime}/quamor-lab-projects.json; the runtime folder is created, the file never.
[[nodiscard]] Result<std::filesystem::path> lab_projects_file(const env::Env& env);

// Sets (a project id) or clears (none) the session's member of the session file, under
// the exclusive lock, which it waits for as long as it takes: run it on the blocking pool.
// A member set again keeps its place, a new one goes last, a removed one is replaced by the
// last; an unchanged value and a clear without a member write nothing. A file that is not
// one JSON object is left as it is: "Saved lab project selections are unreadable; they
// have been preserved.".
[[nodiscard]] Status set_session_lab_project(const env::Env& env, std::string_view session_id,
                                             const std::optional<std::string>& project_id);

// The session file's text for an object: two-space indentation, no final newline.
std::string render_session_file(const Json& selections);

}  // namespace tep_core::lab

#pragma once
// Saved workflows under the base workspace's `workflows` folder: each workflow's
// definition, its saved runs, the input folders of its runs, a trash for deleted
// workflows, and an index of the runs started from one agent conversation.
//
// Definitions and runs are JSON texts the interface composes; they are stored verbatim
// after tests of size, syntax and the top-level "id", and handed back as text. No locks:
// every file is written whole, by an atomic replace or by exclusive creation.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace tep_core::env {
class Env;
}

namespace tep_core::runs::workflows {

inline constexpr std::size_t kDefinitionCap = 524'288;
inline constexpr std::size_t kRunCap = 4'194'304;
inline constexpr std::uint64_t kMostRuns = 100;

// 1 to 64 bytes of lower-case ASCII letters, digits and "-", not starting with "-".
bool valid_workflow_id(std::string_view id);
// "DDDDDDDD-DDDDDD-XXXX": digits, and four lower-case letters or digits at the end.
bool valid_run_id(std::string_view id);

// `{base}/workflows/{id}`; "Not a valid workflow id: {id}". Nothing is created.
[[nodiscard]] Result<std::filesystem::path> folder(const env::Env& env, std::string_view id);

[[nodiscard]] Result<std::vector<std::string>> list(const env::Env& env);
[[nodiscard]] Result<std::string> read(const env::Env& env, std::string_view id);
[[nodiscard]] Result<std::string> save(const env::Env& env, std::string_view id,
                                       std::string_view json);
// Moves the workflow folder whole into `workflows/.trash/{16 hex}/{id}`.
[[nodiscard]] Status remove(const env::Env& env, std::string_view id);
[[nodiscard]] Result<std::string> dir(const env::Env& env, std::string_view id);
[[nodiscard]] Result<std::vector<std::string>> runs(const env::Env& env, std::string_view id,
                                                    std::uint64_t limit);
[[nodiscard]] Result<std::optional<std::string>> run(const env::Env& env, std::string_view id,
                                                     std::string_view run_id);
[[nodiscard]] Status save_run(const env::Env& env, std::string_view id, std::string_view run_id,
                              std::string_view json);
[[nodiscard]] Result<std::vector<std::string>> conversation_runs(const env::Env& env,
                                                                 std::string_view session_id);
// `{workflow}/files/runs/{runId}`, each step made sure to be a real folder inside the
// workflow folder.
[[nodiscard]] Result<std::filesystem::path> run_files_dir(const env::Env& env, std::string_view id,
                                                          std::string_view run_id);
// Copies the file into the run's input folder, never over an existing file; answers
// "runs/{runId}/{name}".
[[nodiscard]] Result<std::string> import_input(const env::Env& env, std::string_view id,
                                               std::string_view run_id,
                                               const std::filesystem::path& source);

// The verbatim checks of a stored document: size, JSON syntax, an object whose "id" is
// the expected text.
[[nodiscard]] Status check_json(std::string_view text, std::string_view expected_id,
                                std::size_t cap);
// Creates one folder level (an existing one is fine) and requires it to be a real folder,
// not a link, whose canonical path lies inside the canonical `root`.
[[nodiscard]] Status real_folder(const std::filesystem::path& path,
                                 const std::filesystem::path& root);

}  // namespace tep_core::runs::workflows

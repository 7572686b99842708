#pragma once
// Turning one finished execution into a run record: the code file and the input files
// named by the command (and by the code), the files the run changed, bounded hashing, the
// saved log, the append, and the provenance versions of a successful run's outputs. Also
// the readers of a workspace's runs and saved logs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/provenance/env_info.hpp"
#include "core/runs/records.hpp"

namespace tep_core::env {
class Env;
}

namespace tep_core::runs {

inline constexpr std::uint64_t kHashLimit = 5'000'000;
inline constexpr std::uint64_t kFileHashBudget = 5'000'001;
inline constexpr std::uint64_t kCodeScanLimit = 1'000'000;
inline constexpr std::size_t kMaxInputs = 50;
inline constexpr std::size_t kMaxInputWord = 260;
inline constexpr std::size_t kMaxEntries = 50'000;
inline constexpr std::size_t kMaxOutputs = 200;
inline constexpr std::uint64_t kEndGraceMs = 1'000;

// Folder names that walks skip: "venv", "__pycache__", "node_modules" and every hidden name.
bool is_ignored_dir(std::string_view name);
// File names that are never inputs or outputs: ".DS_Store", "*.pyc", "*.pyo".
bool is_ignored_file(std::string_view name);

// The file's workspace key ("/" between plain names) when the path is valid UTF-8, exists,
// resolves (links followed) inside the workspace and is spelled below it.
std::optional<std::string> rel_key(const std::filesystem::path& workspace,
                                   const std::filesystem::path& path);

struct HashedFile {
  std::optional<std::string> hash;
  std::uint64_t size = 0;
};
// Hashes a file of at most kHashLimit bytes while `budget` allows, lowering the budget by
// the bytes read. No hash when the file grew, shrank or was touched while it was read.
HashedFile hash_file_with_budget(const std::filesystem::path& path, std::uint64_t& budget);

// The run id: "run_" and the content hash of "{start ms}:{command}".
std::string run_id(std::uint64_t start_ms, std::string_view command);

std::vector<RunArtifact> parse_code_files(std::string_view command,
                                          const std::filesystem::path& workspace);
std::vector<RunArtifact> parse_input_files(std::string_view command,
                                           const std::vector<RunArtifact>& code,
                                           const std::vector<RunArtifact>& outputs,
                                           const std::filesystem::path& workspace);
// Regular files modified between start and end + kEndGraceMs (both ends included), walked
// depth first over at most kMaxEntries entries, at most kMaxOutputs of them.
std::vector<RunArtifact> changed_outputs(const std::filesystem::path& workspace,
                                         std::uint64_t start_ms, std::uint64_t end_ms);

struct RunInput {
  std::string command;
  std::optional<std::string> log{};
  std::optional<std::uint64_t> started_ms;
  std::optional<std::uint64_t> ended_ms;
  std::string status;
  std::optional<std::string> surface{};
  std::optional<std::string> session_id{};
  std::optional<std::string> model{};
  std::optional<provenance::EnvInfo> env{};
  // When given, the run's outputs{}; otherwise found by the time window when both times are.
  std::optional<std::vector<RunArtifact>> outputs{};
};

// Builds and appends the record. The caller holds the Env's run lock, then its provenance
// lock, for the whole call. Fails only with the storage and append sentences.
[[nodiscard]] Result<RunRecord> record_run_inner(const std::filesystem::path& workspace,
                                                 const RunInput& input);

// The runs of `runs.jsonl` then `remote-runs.jsonl`, newest first (a stable sort on `ts`).
std::vector<RunRecord> read_runs(const std::filesystem::path& workspace);
// The same for the Env's active workspace.
[[nodiscard]] Result<std::vector<RunRecord>> list_runs(const env::Env& env);
// A saved log of the folder: "invalid log id" unless the id is hexadecimal digits,
// "log unavailable: {error}" when it cannot be read.
[[nodiscard]] Result<std::string> read_log(const std::filesystem::path& workspace,
                                           std::string_view id);
[[nodiscard]] Result<std::string> read_run_log(const env::Env& env, std::string_view id);

}  // namespace tep_core::runs

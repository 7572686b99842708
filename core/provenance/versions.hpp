#pragma once
// The working half of the version history: appending a version of a file, the bounded
// content copies in `.tepwork/versions`, reading a file's versions and copies back, the
// environment lockfiles, and the versions of a recorded run's outputs.
//
// Writers (append_record, link_run_outputs) must run while the caller holds the Env's
// provenance lock, so that reading the highest version and appending the next one cannot
// interleave within the process; a run takes the run lock first. Readers take no lock:
// lines are appended whole.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/provenance/records.hpp"

namespace tep_core::provenance {

inline constexpr std::uint64_t kCopyLimit = 5'000'000;
inline constexpr std::size_t kTextLimit = 100'000;
inline constexpr std::string_view kTruncationMark = "\n\u2026 [truncated]";
inline constexpr std::uint64_t kStoreBudget = 200'000'000;
inline constexpr std::uint64_t kRunCopyBudget = 25'000'000;

// What a writer says about a new version; the path is normalised by append_record.
struct RecordInput {
  std::string path;
  std::string tool;
  std::optional<std::string> session_id{};
  std::optional<std::string> model{};
  std::optional<std::string> content{};
  std::optional<std::string> diff{};
  std::optional<std::string> log{};
  std::optional<EnvInfo> env{};
  std::optional<std::string> run_id{};
};

// Appends the next version of the file with a content copy when one can be stored. Fails
// with the sentences of normalize_rel and store_path, "provenance dir failed: …",
// "provenance open failed: …", "provenance write failed: …" or "provenance flush failed: …".
[[nodiscard]] Result<ProvenanceRecord> append_record(const std::filesystem::path& workspace,
                                                     const RecordInput& input);

// A text cut to kTextLimit bytes at a character boundary, with the truncation mark.
std::string cut_text(std::string text);

// Stores the copy of version `version` of the normal path `path` within `budget` (and
// never above kCopyLimit). Nothing when no copy could be stored; never fails.
std::optional<VersionSnapshot> save_snapshot(const std::filesystem::path& workspace,
                                             std::string_view path, std::uint32_t version,
                                             std::uint64_t budget);

// Deletes the oldest copies while the store holds more than kStoreBudget bytes.
void prune_versions(const std::filesystem::path& workspace);

// Every record of the file, by version (file order among equal versions).
[[nodiscard]] Result<std::vector<ProvenanceRecord>> versions_for(
    const std::filesystem::path& workspace, std::string_view path);

// The verified bytes of a version's stored copy.
[[nodiscard]] Result<std::string> read_snapshot_version(const std::filesystem::path& workspace,
                                                        std::string_view path,
                                                        std::uint32_t version);

// Whether the stored copy of a version equals the file's current content.
[[nodiscard]] Result<bool> compare_snapshot_version(const std::filesystem::path& workspace,
                                                    std::string_view path, std::uint32_t version);

// The text of the environment lockfile `id` (hexadecimal digits only).
[[nodiscard]] Result<std::string> read_env_lockfile_under(const std::filesystem::path& workspace,
                                                          std::string_view id);

// One version per output of a successful run, tool "run", all written in one append, with
// copies sharing kRunCopyBudget.
struct RunOutputs {
  std::vector<std::string> paths{};
  std::optional<std::string> session_id{};
  std::optional<std::string> model{};
  std::optional<std::string> log{};
  std::optional<EnvInfo> env{};
  std::string run_id;
};
[[nodiscard]] Status link_run_outputs(const std::filesystem::path& workspace,
                                      const RunOutputs& outputs);

}  // namespace tep_core::provenance

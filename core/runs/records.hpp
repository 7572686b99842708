#pragma once
// The stored form of runs: one `RunRecord` per line of a workspace's `.tepwork/runs.jsonl`
// (and of `remote-runs.jsonl`, which something outside this system writes), the saved run
// logs under `.tepwork/logs`, the appending of one record and the reading of a run file.
//
// Writers of `runs.jsonl` hold the Env's run lock and then its provenance lock; readers take
// no lock, because a line is written whole with one write on an append descriptor and a
// torn last line is skipped.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/base/strict_reader.hpp"
#include "core/provenance/env_info.hpp"

namespace tep_core::runs {

// The longest saved log before the truncation mark is appended.
inline constexpr std::size_t kLogLimit = 200'000;

// One file of a run: its workspace key, its SHA-256 when it was hashed, its size.
struct RunArtifact {
  std::string path;
  std::optional<std::string> hash;
  std::uint64_t size = 0;
  bool operator==(const RunArtifact&) const = default;
};

// One executed run. Members in the order of the JSON keys.
struct RunRecord {
  std::string run_id;
  std::uint64_t ts = 0;
  std::optional<std::string> session_id{};
  std::optional<std::string> model{};
  std::string command;
  std::optional<std::string> surface{};
  std::optional<std::string> host{};
  std::optional<std::string> job_id{};
  std::optional<std::string> remote_hardware{};
  std::string status;
  std::optional<std::uint64_t> wall_ms{};
  std::vector<RunArtifact> code{};
  std::vector<RunArtifact> inputs{};
  std::vector<RunArtifact> outputs{};
  std::optional<std::string> log_hash{};
  std::optional<provenance::EnvInfo> env{};
  bool operator==(const RunRecord&) const = default;
};

// The JSON objects: keys in declared order, absent optional members left out, `code` and
// `outputs` always written, `inputs` only when it holds an entry.
Json to_json(const RunArtifact& value);
Json to_json(const RunRecord& value);
// The record's line: the compact object and one line feed.
std::string record_line(const RunRecord& value);

// One record read strictly from text holding one JSON object: unknown members ignored,
// null optional members absent, a repeated member, a missing required member or a value
// of the wrong type refused with the strict reader's sentence.
[[nodiscard]] Result<RunRecord> read_run_record(std::string_view line);
// The record read straight from the line without a document in between, or nothing where
// the line holds anything that reading leaves to the document road (a fault, an escape or
// a form it does not take). A record it gives is the one the document road gives.
std::optional<RunRecord> read_run_record_directly(std::string_view line);
// The same from a parsed document (the commands and the index hand in parsed values).
[[nodiscard]] Result<RunRecord> read_run_record(const strict::Node& node);

// Appends one record to the workspace's `.tepwork/runs.jsonl`. Fails with the sentence of
// provenance::store_path, or "runs dir failed: …", "runs open failed: …", "runs write
// failed: …" or "runs flush failed: …".
[[nodiscard]] Status append_run(const std::filesystem::path& workspace, const RunRecord& record);

// The log text as it is saved: cut at the last character boundary at or before
// kLogLimit bytes, with the truncation mark after a cut.
std::string saved_log_text(std::string_view log);
// Saves the log under `.tepwork/logs/{hash}.txt` unless a file of that name exists and
// answers the hash; nothing when it could not be saved.
std::optional<std::string> save_log(const std::filesystem::path& workspace, std::string_view log);

// The records of a run file in file order. A missing or unreadable file, or one that is
// not valid UTF-8 as a whole, holds no records; lines that do not read are skipped.
std::vector<RunRecord> read_run_file(const std::filesystem::path& file);

}  // namespace tep_core::runs

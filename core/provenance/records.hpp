#pragma once
// The stored form of a workspace's version history: one `ProvenanceRecord` per line of
// `.tepwork/provenance.jsonl`, the descriptor of a stored content copy, the naming rule of
// copies under `.tepwork/versions`, and the reader of the history.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/provenance/env_info.hpp"

namespace tep_core::provenance {

// The stored copy of one version.
struct VersionSnapshot {
  std::string path;  // ".tepwork/versions/…"
  std::uint64_t size = 0;
  std::string hash;  // "sha256:…"
  bool operator==(const VersionSnapshot&) const = default;
};

// One version of one workspace file.
struct ProvenanceRecord {
  std::string path;
  std::uint32_t version = 0;
  std::uint64_t ts = 0;
  std::string tool;
  std::optional<std::string> session_id{};
  std::optional<std::string> model{};
  std::optional<std::string> content{};
  std::optional<std::string> diff{};
  std::optional<std::string> log{};
  std::optional<EnvInfo> env{};
  std::optional<std::string> run_id{};
  std::optional<VersionSnapshot> snapshot{};
  bool operator==(const ProvenanceRecord&) const = default;
};

Json to_json(const VersionSnapshot& value);
Json to_json(const ProvenanceRecord& value);
// The record's line: the compact object and one line feed.
std::string record_line(const ProvenanceRecord& value);

// One line of the history read strictly (unknown members ignored, null optional members
// absent, repeats and wrong types refused).
[[nodiscard]] Result<ProvenanceRecord> read_record(std::string_view line);

// The copy path of version `version` of `path`: ".tepwork/versions/" and the path with
// ".v{version}" before its extension (or at its end when it has none).
std::string snapshot_rel(std::string_view path, std::uint32_t version);

// Every readable record of a history file, in file order. A missing or unreadable file, or
// one that is not valid UTF-8 as a whole, holds no records; lines that do not read are
// skipped one by one.
std::vector<ProvenanceRecord> read_all(const std::filesystem::path& file);

}  // namespace tep_core::provenance

#pragma once
// The records of a web workspace copied into a local project: the export manifest the cloud
// service answers for one workspace, the index the copy leaves as
// `.tepwork/quamor-web.json`, and where a cloud page has a local copy (`local_pages`).
// Nothing here touches the network; the download itself is the cloud import's.
//
// The readers ignore keys they do not know, take null as absent for `fileId`, `content`,
// `url` and `attachments` (never for `name` or `files`), refuse a known key given twice,
// and accept each record as an array of its values in key order as well.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"

namespace tep_core::web_download {

// The index file inside a downloaded project.
inline constexpr char kIndexFile[] = ".tepwork/quamor-web.json";

struct ManifestWorkspace {
  std::string id;
  std::string name;  // empty when the manifest has none
};

struct ManifestEntry {
  std::string path;
  std::optional<std::string> file_id;
  std::optional<std::string> content;
  std::optional<std::string> url;
};

struct Manifest {
  ManifestWorkspace workspace;
  std::vector<ManifestEntry> entries;
};

// The two keys the readers of an index use: page id to relative path in document order,
// and the further paths (absent is not the same as empty).
struct Index {
  std::vector<std::pair<std::string, std::string>> files;
  std::optional<std::vector<std::string>> attachments;
};

// One local copy of a cloud page: the project that holds it and its path relative to the
// base workspace folder, "/" between components.
struct LocalPage {
  std::string project_id;
  std::string path;

  Json to_json() const;  // {"projectId", "path"}
  bool operator==(const LocalPage&) const = default;
};

// The reader's sentence on failure ("missing field `id` at line 1 column 20", …).
[[nodiscard]] Result<Manifest> read_manifest(std::string_view text);
[[nodiscard]] Result<Index> read_index(std::string_view text);

// The page ids (as the caller spelt them) that a registered project under `base` holds a
// local copy of, matched without regard to ASCII case; never fails.
std::map<std::string, LocalPage> local_pages(const std::filesystem::path& base,
                                             const std::vector<std::string>& page_ids);

// The local form of a relative path from the cloud: each "/"-separated segment through
// `local_name`. Refused ("unsafe path in the download: \"…\"") when a segment is empty,
// starts with "." or holds "\" or ":".
[[nodiscard]] Result<std::string> safe_rel(std::string_view path);

// One name made safe on every desktop system: control characters and " * < > ? | become
// "_", a reserved device name gets "_" in front, a final "." or space gets "_" after, and a
// name over 200 bytes is shortened with a hash of the name as received.
std::string local_name(std::string_view name);

}  // namespace tep_core::web_download

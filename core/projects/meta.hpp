#pragma once
// The project document `.tepwork/project.json` and the record of one project that the
// interface, the gateway and other subsystems receive.
//
// A folder is a project exactly when it holds a valid document; nothing else records
// projects. Reading is strict about the known keys (a repeat, a wrong type or a value out
// of range makes the whole document invalid, which counts as no document at all) and
// ignores every other key. Writing replaces the file atomically, so a reader sees the old
// document or the new one.
//
// Stateless: any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace tep_core::project {

struct ProjectMeta {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::uint64_t created_at = 0;
  std::uint32_t version = 1;
  std::optional<std::string> source_path;
  std::optional<std::string> imported_from;
  std::optional<bool> pinned;
  std::optional<std::string> web_workspace_id;
  std::optional<std::string> icon;
  std::vector<std::string> moved_from;
};

struct ProjectInfo {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::uint64_t created_at = 0;
  std::string path;  // the canonical working folder as text
  bool imported = false;
  std::optional<std::string> imported_from;
  std::optional<std::string> import_mode;
  bool pinned = false;
  std::optional<std::string> web_workspace_id;
  std::optional<std::string> icon;
  std::vector<std::string> moved_from;
  // Set only for a folder whose document exists but cannot be read (a link, not a regular
  // file, larger than 1 MiB, no permission): the sentence that says why. Such a record has
  // an empty id, the folder's name and the folder as its path, and no command finds it.
  std::optional<std::string> unreadable;
};

// `.tepwork/project.json` of a folder.
std::filesystem::path meta_file(const std::filesystem::path& folder);

// Reads a document's text by the reading rules; nothing when it is not a valid document.
std::optional<ProjectMeta> parse_meta(std::string_view text);
// The pretty form the writer stores: two-space indent, no final line feed.
std::string meta_text(const ProjectMeta& meta);

// The folder's document, or nothing when it is missing, unreadable or invalid.
std::optional<ProjectMeta> read_meta(const std::filesystem::path& folder);
// Why the folder's document exists but cannot be read, as a sentence; nothing when it is
// missing or readable (valid or not).
std::optional<std::string> meta_refusal(const std::filesystem::path& folder);
// Creates `.tepwork` (and missing parents) and replaces the document atomically. What the
// reader would refuse is refused here too, and nothing is written: a document larger than
// 1 MiB, or a link or another non-regular file at the document's place.
[[nodiscard]] Status write_meta(const std::filesystem::path& folder, const ProjectMeta& meta);

// The working folder: `sourcePath` when present, else the project folder.
std::filesystem::path working_folder(const ProjectMeta& meta, const std::filesystem::path& folder);
// The record of a project; the working folder is made canonical when it can be.
ProjectInfo info_of(const ProjectMeta& meta, const std::filesystem::path& folder);
Json to_json(const ProjectInfo& info);

}  // namespace tep_core::project

/*
 * Converts between the JSON text of a project document and ProjectMeta, and derives from it the
 * ProjectInfo record handed to callers. Reading goes from read_small_file through parse_meta,
 * which accepts the whole document or nothing. Writing serialises first and makes its refusals
 * before anything on disk changes. Both directions locate the file through meta_file, and info_of
 * joins a parsed document with its folder before to_json renders it.
 */
#include "core/projects/meta.hpp"

#include <sys/stat.h>

#include <system_error>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/os_error.hpp"
#include "core/base/strict_reader.hpp"
#include "core/base/text.hpp"
#include "core/workspace_files/paths.hpp"

namespace tep_core::project {
namespace fs = std::filesystem;

namespace {

using strict::Kind;
using strict::Node;

std::optional<std::string> required_string(const Node& value) {
  if (value.kind != Kind::String) return std::nullopt;
  return value.text;
}

// An optional text: null means absent. Answers false when the value has another type.
bool optional_string(const Node& value, std::optional<std::string>& into) {
  if (value.kind == Kind::Null) {
    // An explicit null and a missing key end up the same, so meta_text later drops the key instead
    // of writing null.
    into.reset();
    return true;
  }
  if (value.kind != Kind::String) return false;
  into = value.text;
  return true;
}

}  // namespace

fs::path meta_file(const fs::path& folder) { return folder / ".tepwork" / "project.json"; }

std::optional<ProjectMeta> parse_meta(std::string_view text) {
  // Checked over the whole text, so a bad byte inside a key that would be ignored still
  // invalidates the document.
  if (!is_valid_utf8(text)) return std::nullopt;
  auto document = strict::parse(text);
  if (!document || document->kind != Kind::Object) return std::nullopt;
  ProjectMeta meta;
  // The struct has defaults (version 1, created_at 0, empty strings), so a missing required key
  // could not be told from a real value without these flags.
  bool has_id = false, has_name = false, has_created = false, has_version = false;
  std::vector<std::string_view> seen;
  for (const auto& member : document->members) {
    static constexpr std::string_view kKnown[] = {
        "id",     "name",         "description", "createdAt",      "version",  "sourcePath",
        "pinned", "importedFrom", "icon",        "webWorkspaceId", "movedFrom"};
    bool known = false;
    for (auto key : kKnown) known = known || key == member.key;
    // Unknown keys leave before the repeat check and the type checks. Nothing stores them either,
    // so reading a document and writing it back drops them.
    if (!known) continue;
    for (auto key : seen)
      if (key == member.key) return std::nullopt;
    // The views point into the parsed document's own keys, which outlive this loop.
    seen.push_back(member.key);
    const Node& value = member.value;
    const std::string& key = member.key;
    if (key == "id" || key == "name") {
      auto text_value = required_string(value);
      if (!text_value) return std::nullopt;
      (key == "id" ? meta.id : meta.name) = *text_value;
      (key == "id" ? has_id : has_name) = true;
    } else if (key == "createdAt") {
      if (value.kind != Kind::Unsigned) return std::nullopt;
      meta.created_at = value.unsigned_integer;
      has_created = true;
    } else if (key == "version") {
      // The range is tested before the cast: 4294967295 is accepted, while 4294967296 would
      // otherwise wrap to 0.
      if (value.kind != Kind::Unsigned || value.unsigned_integer > 0xFFFFFFFFull)
        return std::nullopt;
      meta.version = static_cast<std::uint32_t>(value.unsigned_integer);
      has_version = true;
    } else if (key == "pinned") {
      // Absent and false stay distinct in ProjectMeta: meta_text writes a stored false but omits
      // an absent value.
      if (value.kind == Kind::Null) {
        meta.pinned.reset();
      } else if (value.kind == Kind::Bool) {
        meta.pinned = value.boolean;
      } else {
        return std::nullopt;
      }
    } else if (key == "movedFrom") {
      // Unlike the optional texts, null is refused here. An empty array is accepted and then left
      // out by meta_text.
      if (value.kind != Kind::Array) return std::nullopt;
      for (const auto& element : value.elements) {
        if (element.kind != Kind::String) return std::nullopt;
        meta.moved_from.push_back(element.text);
      }
    } else {
      // The last branch stands for "icon" only because the other names in kKnown are handled
      // above; a new known key without its own branch would land in meta.icon.
      auto& slot = key == "description"      ? meta.description
                   : key == "sourcePath"     ? meta.source_path
                   : key == "importedFrom"   ? meta.imported_from
                   : key == "webWorkspaceId" ? meta.web_workspace_id
                                             : meta.icon;
      if (!optional_string(value, slot)) return std::nullopt;
    }
  }
  if (!has_id || !has_name || !has_created || !has_version) return std::nullopt;
  return meta;
}

std::string meta_text(const ProjectMeta& meta) {
  Json document = Json::object();
  document["id"] = meta.id;
  document["name"] = meta.name;
  if (meta.description) document["description"] = *meta.description;
  document["createdAt"] = meta.created_at;
  document["version"] = meta.version;
  if (meta.source_path) document["sourcePath"] = *meta.source_path;
  if (meta.imported_from) document["importedFrom"] = *meta.imported_from;
  if (meta.pinned) document["pinned"] = *meta.pinned;
  if (meta.web_workspace_id) document["webWorkspaceId"] = *meta.web_workspace_id;
  if (meta.icon) document["icon"] = *meta.icon;
  if (!meta.moved_from.empty()) document["movedFrom"] = meta.moved_from;
  return json::dump_pretty(document);
}

std::optional<ProjectMeta> read_meta(const fs::path& folder) {
  // The small-file reader opens without following a final link and refuses anything but
  // a regular file, so a planted pipe or device cannot hold a registry scan.
  auto text = read_small_file(meta_file(folder));
  // Two outcomes collapse here: a failed read and a successful read that found no file.
  // meta_refusal is the call that keeps them apart.
  if (!text || !*text) return std::nullopt;
  return parse_meta(**text);
}

std::optional<std::string> meta_refusal(const fs::path& folder) {
  auto text = read_small_file(meta_file(folder));
  // Success covers a missing file and text that parse_meta would reject, so an empty answer does
  // not mean the folder is a project.
  if (text) return std::nullopt;
  return text.error().message();
}

Status write_meta(const fs::path& folder, const ProjectMeta& meta) {
  // A document the reader refuses would silently end the folder's life as a project.
  const std::string text = meta_text(meta);
  const fs::path file = meta_file(folder);
  const std::string shown = to_valid_utf8(file.native());
  // Exactly kSmallFileLimit bytes is still written; one byte more is refused.
  if (text.size() > kSmallFileLimit)
    return fail("The project document " + shown +
                " would be larger than 1 MiB, which Quamor cannot read back, so the change "
                "was not saved.");
  struct stat info {};
  // lstat looks at the link itself, not its target. A failing lstat is not refused, because a
  // first write finds no file here.
  if (::lstat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    if (S_ISLNK(info.st_mode))
      return fail(shown +
                  " is a symbolic link, which Quamor does not follow here; it was left "
                  "as it is.");
    return fail(shown + " is not a regular file; it was left as it is.");
  }
  std::error_code error;
  // An already existing folder is no error, so first and later writes take the same path.
  fs::create_directories(folder / ".tepwork", error);
  if (error) return fail(os_error_text(error));
  return write_atomic(file, text);
}

fs::path working_folder(const ProjectMeta& meta, const fs::path& folder) {
  return meta.source_path ? fs::path(*meta.source_path) : folder;
}

ProjectInfo info_of(const ProjectMeta& meta, const fs::path& folder) {
  fs::path working = working_folder(meta, folder);
  std::error_code error;
  // canonical needs the path to exist; when the working folder is gone or unreachable, the path is
  // kept as it was stored.
  auto canonical = fs::canonical(working, error);
  if (!error) working = canonical;
  ProjectInfo info;
  info.id = meta.id;
  info.name = meta.name;
  info.description = meta.description;
  info.created_at = meta.created_at;
  info.path = workspace_files::native_path(working);
  // Only sourcePath makes a project imported. With sourcePath "/data/a" alone the record says
  // imported, from "/data/a", "in-place"; with importedFrom "/data/a" alone it says not imported,
  // from "/data/a", "copy".
  info.imported = meta.source_path.has_value();
  info.imported_from = meta.imported_from ? meta.imported_from : meta.source_path;
  if (meta.source_path) {
    info.import_mode = "in-place";
  } else if (meta.imported_from) {
    info.import_mode = "copy";
  }
  info.pinned = meta.pinned.value_or(false);
  info.web_workspace_id = meta.web_workspace_id;
  info.icon = meta.icon;
  info.moved_from = meta.moved_from;
  return info;
}

// The two flags are written even when false, while absent optionals and an empty moved_from leave
// their keys out.
Json to_json(const ProjectInfo& info) {
  Json out = Json::object();
  out["id"] = info.id;
  out["name"] = info.name;
  if (info.description) out["description"] = *info.description;
  out["createdAt"] = info.created_at;
  out["path"] = info.path;
  out["imported"] = info.imported;
  if (info.imported_from) out["importedFrom"] = *info.imported_from;
  if (info.import_mode) out["importMode"] = *info.import_mode;
  out["pinned"] = info.pinned;
  if (info.web_workspace_id) out["webWorkspaceId"] = *info.web_workspace_id;
  if (info.icon) out["icon"] = *info.icon;
  if (!info.moved_from.empty()) out["movedFrom"] = info.moved_from;
  if (info.unreadable) out["unreadable"] = *info.unreadable;
  return out;
}

}  // namespace tep_core::project

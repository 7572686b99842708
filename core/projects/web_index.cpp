/*
 * Reads the JSON manifest and index of a web download and finds the local files for page ids.
 * local_pages looks through the project folders below a base, reads the index of those with a web
 * workspace id and answers a page only once its stored path has passed safe_rel, resolves below
 * the base and names a regular file. safe_rel refuses unsuitable segments and passes the others
 * through local_name, which replaces awkward characters and bounds the length.
 */
#include "core/projects/web_index.hpp"

#include <system_error>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/strict_reader.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/projects/meta.hpp"
#include "core/projects/registry.hpp"
#include "core/workspace_files/paths.hpp"

namespace tep_core::web_download {

namespace fs = std::filesystem;
using strict::Kind;
using strict::Node;
using strict::Presence;
using strict::StructReader;
using strict::UnknownMembers;

namespace {

// Null reads as absent.
std::function<Status(const Node&)> optional_text(std::optional<std::string>& out) {
  return [&out](const Node& node) -> Status {
    out = TRY(strict::read_optional_string(node));
    return {};
  };
}

Status read_workspace(ManifestWorkspace& out, const Node& node) {
  StructReader reader("struct ManifestWorkspace", "struct ManifestWorkspace with 2 elements",
                      UnknownMembers::Ignore);
  reader.field("id", Presence::Required, strict::to(out.id))
      .field("name", Presence::Optional, strict::to(out.name));
  return reader.read(node);
}

Status read_entry(ManifestEntry& out, const Node& node) {
  StructReader reader("struct ManifestEntry", "struct ManifestEntry with 4 elements",
                      UnknownMembers::Ignore);
  reader.field("path", Presence::Required, strict::to(out.path))
      .field("fileId", Presence::Optional, optional_text(out.file_id))
      .field("content", Presence::Optional, optional_text(out.content))
      .field("url", Presence::Optional, optional_text(out.url));
  return reader.read(node);
}

Status read_entries(std::vector<ManifestEntry>& out, const Node& node) {
  if (node.kind != Kind::Array) return fail(strict::invalid_type(node, "a sequence"));
  for (const Node& element : node.elements) {
    ManifestEntry entry;
    TRY_STATUS(read_entry(entry, element));
    out.push_back(std::move(entry));
  }
  return {};
}

// An object of texts, kept in document order.
Status read_files(std::vector<std::pair<std::string, std::string>>& out, const Node& node) {
  if (node.kind != Kind::Object) return fail(strict::invalid_type(node, "a map"));
  for (const auto& member : node.members) {
    out.emplace_back(member.key, TRY(strict::read_string(member.value)));
  }
  return {};
}

Status read_attachments(std::optional<std::vector<std::string>>& out, const Node& node) {
  // Null leaves the list unset, while an empty array sets an empty list, so callers can tell the
  // two apart.
  if (node.kind == Kind::Null) {
    out.reset();
    return {};
  }
  out = TRY(strict::read_string_list(node));
  return {};
}

// Compares whole components, so "/a/b" holds "/a/b/c" but not "/a/bc", which a text prefix would
// accept. The base itself does not count as lying under it.
bool lies_under(const fs::path& base, const fs::path& path) {
  auto b = base.begin();
  auto p = path.begin();
  for (; b != base.end(); ++b, ++p) {
    if (p == path.end() || *b != *p) return false;
  }
  return p != path.end();
}

}  // namespace

Json LocalPage::to_json() const { return Json{{"projectId", project_id}, {"path", path}}; }

Result<Manifest> read_manifest(std::string_view text) {
  const Node document = TRY(strict::parse(text));
  Manifest out;
  StructReader reader("struct Manifest", "struct Manifest with 2 elements", UnknownMembers::Ignore);
  reader
      .field("workspace", Presence::Required,
             [&](const Node& node) { return read_workspace(out.workspace, node); })
      .field("entries", Presence::Required,
             [&](const Node& node) { return read_entries(out.entries, node); });
  TRY_STATUS(reader.read(document));
  return out;
}

Result<Index> read_index(std::string_view text) {
  const Node document = TRY(strict::parse(text));
  Index out;
  StructReader reader("struct Index", "struct Index with 2 elements", UnknownMembers::Ignore);
  reader
      .field("files", Presence::Optional,
             [&](const Node& node) { return read_files(out.files, node); })
      .field("attachments", Presence::Optional,
             [&](const Node& node) { return read_attachments(out.attachments, node); });
  TRY_STATUS(reader.read(document));
  return out;
}

// Anything unusable, from a missing base to a broken index, is passed over silently, so a page
// without a usable file is just absent from the answer.
std::map<std::string, LocalPage> local_pages(const fs::path& base,
                                             const std::vector<std::string>& page_ids) {
  std::map<std::string, LocalPage> out;
  std::error_code error;
  // lies_under compares components with resolved paths, so a base reached through a link must be
  // resolved first.
  const fs::path canonical = fs::canonical(base, error);
  if (error) return out;
  // Lower-case id to the caller's spelling; of two spellings the later wins.
  std::map<std::string, std::string> wanted;
  for (const auto& id : page_ids) wanted[to_lower_ascii(id)] = id;
  if (wanted.empty()) return out;

  for (const fs::path& folder : project::project_dirs(canonical)) {
    const auto meta = project::read_meta(folder);
    if (!meta || !meta->web_workspace_id) continue;
    auto text = read_whole_file(folder / kIndexFile);
    if (!text || !*text) continue;
    auto index = read_index(**text);
    if (!index) continue;
    for (const auto& [key, stored] : index->files) {
      const auto found = wanted.find(to_lower_ascii(key));
      // The first project with a usable file wins. As a page is entered only after the checks
      // below, a missing file in one project does not hide a good one in the next. Asked for
      // "AB1", a key "ab1" is answered under "AB1".
      if (found == wanted.end() || out.count(found->second) != 0) continue;
      if (!safe_rel(stored)) continue;
      auto resolved = workspace_files::resolve_under(folder, stored);
      if (!resolved || !lies_under(canonical, *resolved) || !fs::is_regular_file(*resolved, error))
        continue;
      auto relative = workspace_files::relative_text(canonical, *resolved);
      if (!relative) continue;
      out.emplace(found->second, LocalPage{meta->id, *relative});
    }
  }
  return out;
}

Result<std::string> safe_rel(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    segments.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // Empty segments were kept by the split, so an empty path, "/a", "a/" and "a//b" are refused
  // here. The leading dot rules out ".", ".." and hidden names.
  for (const auto segment : segments) {
    if (segment.empty() || segment.front() == '.' ||
        segment.find_first_of("\\:") != std::string_view::npos)
      return fail("unsafe path in the download: " + json::dump(Json(to_valid_utf8(path))));
  }
  std::string out;
  for (const auto segment : segments) {
    if (!out.empty()) out += '/';
    out += local_name(segment);
  }
  return out;
}

// Leaves slashes, backslashes and colons as they are; safe_rel has split at the first and refused
// the other two before it calls this.
std::string local_name(std::string_view name) {
  std::string out;
  // Control characters are compared by code point: C1 controls are two bytes in UTF-8.
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '"' || c == '*' || c == '<' || c == '>' || c == '?' ||
        c == '|') {
      out.push_back('_');
    } else if (c == 0xC2 && i + 1 < name.size() &&
               static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      // The bytes C2 85 become a single "_"; replacing only the first would leave a lone 85, which
      // is invalid UTF-8.
      out.push_back('_');
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  if (is_windows_device(out)) out.insert(out.begin(), '_');
  // Windows drops a dot or space at the end of a name, so "a." becomes "a._" here.
  if (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.push_back('_');
  if (out.size() <= 200) return out;

  std::string extension;
  if (const auto dot = out.rfind('.'); dot != std::string::npos && out.size() - dot <= 10)
    extension = out.substr(dot);
  // 191 leaves room for the dash and 8 hash digits within 200 bytes: with ".md", 188 + 1 + 8 + 3 =
  // 200. The loop then steps back while the cut would fall inside a UTF-8 character.
  std::size_t keep = 191 - extension.size();
  while (keep > 0 && (static_cast<unsigned char>(out[keep]) & 0xC0) == 0x80) --keep;
  // Hashes the name as given, so long names that differ only in the cut part or in replaced
  // characters still come out different in practice.
  const std::string hash = sha256_hex(name).substr(0, 8);
  return out.substr(0, keep) + "-" + hash + extension;
}

}  // namespace tep_core::web_download

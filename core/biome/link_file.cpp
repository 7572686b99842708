/*
 * Keeps the small JSON record that ties a local project to a cloud lab project, and finds the
 * project folder that record stands for. Reads, writes and deletion all get their path from
 * link_file, so a malformed id never becomes a path. owned_biome compares account, origin and lab
 * before it looks at the projects folder, and linked_biome builds on it by asking that both sides
 * name the same workspace. linkable and old_download answer the opposite question, about projects
 * that have no link yet.
 */
#include "core/biome/link_file.hpp"

#include <system_error>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/os_error.hpp"
#include "core/base/strict_reader.hpp"
#include "core/base/text.hpp"
#include "core/biome/removals.hpp"
#include "core/env/layout.hpp"
#include "core/projects/registry.hpp"

namespace tep_core::biomes {
namespace fs = std::filesystem;
namespace {

bool hex_digit(char c) { return hex_value(c) >= 0; }

// The folder name of a project path: its last component, which must be UTF-8.
Result<std::string> folder_name(const fs::path& path) {
  auto name = path.filename().string();
  // A trailing slash leaves the last component empty: for "/p/alpha/" filename() is "" while
  // parent_path() is "/p/alpha", which gives "alpha".
  if (name.empty()) name = path.parent_path().filename().string();
  // The name is stored as JSON text and later joined to the projects folder, where "." or ".."
  // would mean that folder itself or its parent.
  if (name.empty() || !is_valid_utf8(name) || name == "." || name == "..")
    return fail("Invalid biome folder");
  return name;
}

// A folder of the projects folder is the biome's when its document names the local id and
// it is not an in-place import.
bool holds_biome(const fs::path& folder, std::string_view id) {
  const auto meta = project::read_meta(folder);
  // A folder whose metadata cannot be read counts as no match, not as an error, so a search can
  // pass over it.
  return meta && meta->id == id && !meta->source_path;
}

}  // namespace

// The id becomes a folder name under the data directory; allowing nothing but hexadecimal digits
// keeps separators and dots out of that path.
bool valid_local_id(std::string_view id) {
  if (id.size() != 16) return false;
  for (char c : id)
    if (!hex_digit(c)) return false;
  return true;
}

bool uuid_shape(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const bool dash = k == 8 || k == 13 || k == 18 || k == 23;
    if (dash ? text[k] != '-' : !hex_digit(text[k])) return false;
  }
  return true;
}

std::string link_text(const BiomeLink& link) {
  Json out = Json::object();
  out["folder"] = link.folder;
  out["origin"] = link.origin;
  out["lab"] = link.lab;
  out["user"] = json::or_null(link.user);
  out["token_hash"] = link.token_hash;
  out["workspace"] = json::or_null(link.workspace);
  return out.dump();
}

Result<BiomeLink> parse_link(std::string_view text) {
  const strict::Node doc = TRY(strict::parse(text));
  BiomeLink out;
  strict::StructReader reader("struct BiomeLink", "struct BiomeLink with 6 elements",
                              strict::UnknownMembers::Ignore);
  reader.field("folder", strict::Presence::Required, strict::to(out.folder))
      .field("origin", strict::Presence::Required, strict::to(out.origin))
      .field("lab", strict::Presence::Required, strict::to(out.lab))
      .field("user", strict::Presence::Optional, strict::to(out.user))
      .field("token_hash", strict::Presence::Required, strict::to(out.token_hash))
      .field("workspace", strict::Presence::Defaulted, strict::to(out.workspace));
  // The fields are filled in as the reader goes, so `out` may be half set on failure; it is
  // returned only after the whole read succeeded.
  TRY_STATUS(reader.read(doc));
  return out;
}

Result<fs::path> link_file(const env::Env& env, std::string_view id) {
  if (!valid_local_id(id)) return fail("Invalid local biome id");
  return env.data_dir() / "biomes" / std::string(id) / "link.json";
}

Result<fs::path> biome_folder(const env::Env& env, std::string_view id) {
  return TRY(link_file(env, id)).parent_path();
}

Result<std::optional<BiomeLink>> read_link(const env::Env& env, std::string_view id) {
  const auto file = link_file(env, id);
  // An invalid id reads as "no link", whereas a file that cannot be read or parsed is passed up as
  // an error.
  if (!file) return std::optional<BiomeLink>{};
  const auto bytes = TRY(read_whole_file(*file));
  if (!bytes) return std::optional<BiomeLink>{};
  return std::optional<BiomeLink>(TRY(parse_link(*bytes)));
}

Status save_link(const env::Env& env, std::string_view id, const BiomeLink& link) {
  const fs::path file = TRY(link_file(env, id));
  // The folder has to exist before the atomic write. Both are private because the record names an
  // account.
  TRY_STATUS(ensure_dirs(file.parent_path(), FileMode::Private));
  return write_atomic(file, link_text(link), FileMode::Private);
}

// Storing the hash lets a later call recognize the same token without the link file holding the
// token itself.
std::string token_hash(const cloud::Device& device) { return sha256_hex(device.access_token); }

Status remember_biome(const env::Env& env, const project::ProjectInfo& info,
                      const std::string& origin, const cloud::Device& device) {
  BiomeLink link;
  link.folder = TRY(folder_name(fs::path(info.path)));
  link.origin = origin;
  link.lab = device.lab_id;
  link.user = device.user_id;
  link.token_hash = token_hash(device);
  // Empty for a project that has no cloud lab project yet, which makes the new link a pending one.
  link.workspace = info.web_workspace_id;
  return save_link(env, info.id, link);
}

Result<std::optional<Owned>> owned_biome(const env::Env& env, std::string_view id,
                                         const std::string& origin, const cloud::Device& device) {
  using None = std::optional<Owned>;
  auto link = TRY(read_link(env, id));
  if (!link) return None{};
  // When both sides know a user id, the ids alone decide: a link made by u1 with token "a" still
  // belongs to u1 holding token "b". If either side lacks one, the token hashes must match.
  if (link->user && device.user_id) {
    if (*link->user != *device.user_id) return None{};
  } else if (link->token_hash != token_hash(device)) {
    return None{};
  }
  if (link->origin != origin || link->lab != device.lab_id) return None{};

  const fs::path projects = TRY(env::projects_dir(env));
  std::error_code ec;
  // Symbolic links above or at the projects folder are resolved here, so the comparison at the end
  // reacts only to what lies below it.
  const fs::path canonical = fs::canonical(projects, ec);
  if (ec) return fail(os_error_text(ec));

  // The recorded name is just text from the file; whatever path it yields must still pass the
  // direct-child check below.
  fs::path candidate = canonical / link->folder;
  if (!holds_biome(candidate, id)) {
    // The folder got another name behind the application's back: look for the one folder
    // that carries the id. Two carrying it leave no way to tell which is the biome.
    std::optional<fs::path> found;
    fs::directory_iterator it(canonical, ec);
    if (ec) return fail(os_error_text(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path entry = it->path();
      if (!holds_biome(entry, id)) continue;
      if (found) return fail("Biome folder changed");
      found = entry;
    }
    // No folder carries the id, as after the project was deleted: the answer is empty, not an
    // error.
    if (!found) return None{};
    candidate = *found;
  }
  const fs::path resolved = fs::canonical(candidate, ec);
  // A symbolic link gives itself away by resolving elsewhere: projects/alpha pointing to
  // elsewhere/alpha differs from the candidate. The parent test also demands a direct child of the
  // projects folder.
  if (ec || resolved != candidate || resolved.parent_path() != canonical)
    return fail("Biome folder changed");
  // After a search, `folder` is the current name while `link.folder` still holds the recorded one;
  // relink is what writes the new name.
  return None(Owned{candidate, std::move(*link)});
}

Result<std::optional<Linked>> linked_biome(const env::Env& env, std::string_view id,
                                           const std::string& origin, const cloud::Device& device) {
  using None = std::optional<Linked>;
  auto owned = TRY(owned_biome(env, id, origin, device));
  if (!owned) return None{};
  const auto& workspace = owned->link.workspace;
  // A pending link has no workspace and ends here, as does one whose text is not shaped like a
  // UUID.
  if (!workspace || !uuid_shape(*workspace)) return None{};
  const auto meta = project::read_meta(owned->folder);
  if (!meta || !meta->web_workspace_id || *meta->web_workspace_id != *workspace) return None{};
  return None(Linked{owned->folder, *workspace});
}

Status relink(const env::Env& env, std::string_view id, const fs::path& folder) {
  auto link = TRY(read_link(env, id));
  if (!link) return {};
  // Just the folder name changes; account, origin, lab, token hash and workspace are saved as they
  // were read.
  link->folder = TRY(folder_name(folder));
  return save_link(env, id, *link);
}

namespace {

// The shared tail of `linkable` and `old_download`, after their differing first test.
Result<bool> unlinked_in_projects(const env::Env& env, const project::ProjectInfo& info) {
  // This must come before read_link, which reports an invalid id as "no link" and would make such
  // a project look free to be linked.
  if (!valid_local_id(info.id)) return false;
  if (TRY(read_link(env, info.id))) return false;
  // A project listed in the removal journal is not offered again until its entry is dropped.
  for (const auto& removal : TRY(biome_removals(env)))
    if (removal.id == info.id) return false;
  return project::in_projects(env, fs::path(info.path));
}

}  // namespace

Result<bool> linkable(const env::Env& env, const project::ProjectInfo& info) {
  // linkable and old_download differ only in the test on web_workspace_id, so for one project at
  // most one of them is true.
  if (info.imported || info.web_workspace_id) return false;
  return unlinked_in_projects(env, info);
}

Result<bool> old_download(const env::Env& env, const project::ProjectInfo& info) {
  if (info.imported || !info.web_workspace_id) return false;
  return unlinked_in_projects(env, info);
}

Status forget_link(const env::Env& env, std::string_view id) {
  const auto file = link_file(env, id);
  if (!file) return {};
  std::error_code ec;
  fs::remove_all(file->parent_path(), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(os_error_text(ec));
  return {};
}

std::optional<fs::path> biome_dir(const fs::path& base, std::string_view id,
                                  std::string_view path) {
  for (const auto& folder : project::project_dirs(base)) {
    const auto meta = project::read_meta(folder);
    if (!meta || meta->id != id) continue;
    // A copied project folder carries the same id, so the id alone is not enough; the recorded
    // path tells the copies apart.
    if (project::info_of(*meta, folder).path == path) return folder;
  }
  return std::nullopt;
}

}  // namespace tep_core::biomes

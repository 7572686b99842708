#pragma once
// The local half of a biome's cloud link: `{data}/biomes/{local id}/link.json`, kept outside
// the project so that copying or zipping a project never carries an account with it.
//
// A link records the project folder's name, the cloud origin, the lab and the account it
// was made for, and, once the cloud lab project exists, its id (`workspace`). Every cloud
// operation on a biome finds its folder through `owned_biome` or the stricter
// `linked_biome`, which ignore links of other accounts, labs or origins and refuse a folder
// reached through a symbolic link. Nothing here calls the cloud.
//
// Stateless; the writers are called under the library write admission, the biome sync lock
// or a cloud operation's commit, and every write replaces the file whole.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/result.hpp"
#include "core/cloud/device.hpp"
#include "core/env/env.hpp"
#include "core/projects/meta.hpp"

namespace tep_core::biomes {

struct BiomeLink {
  std::string folder;  // the last component of the project folder, in {base}/projects
  std::string origin;  // the cloud base URL the link was made against
  std::string lab;
  std::optional<std::string> user;
  std::string token_hash;                // 64 lower-case hex: SHA-256 of the device token
  std::optional<std::string> workspace;  // the cloud lab project id; absent while pending

  bool operator==(const BiomeLink&) const = default;
};

// 16 bytes of hexadecimal digits (either case).
bool valid_local_id(std::string_view id);
// 36 bytes, "-" at 8, 13, 18 and 23, hexadecimal digits of either case elsewhere.
bool uuid_shape(std::string_view text);

// The compact form: all six keys in order, absent values as null.
std::string link_text(const BiomeLink& link);
// The reading rules: four required keys, "user" and "workspace" optional or null, other
// keys ignored, repeats refused, nothing but white space after the object.
[[nodiscard]] Result<BiomeLink> parse_link(std::string_view text);

// `{data}/biomes/{id}/link.json`, or "Invalid local biome id".
[[nodiscard]] Result<std::filesystem::path> link_file(const env::Env& env, std::string_view id);
// The biome folder: the link file's parent.
[[nodiscard]] Result<std::filesystem::path> biome_folder(const env::Env& env, std::string_view id);
// Nothing for an invalid id or a missing file.
[[nodiscard]] Result<std::optional<BiomeLink>> read_link(const env::Env& env, std::string_view id);
[[nodiscard]] Status save_link(const env::Env& env, std::string_view id, const BiomeLink& link);

std::string token_hash(const cloud::Device& device);

// Writes a new link for the project, replacing any earlier one unread.
[[nodiscard]] Status remember_biome(const env::Env& env, const project::ProjectInfo& info,
                                    const std::string& origin, const cloud::Device& device);

struct Owned {
  std::filesystem::path folder;
  BiomeLink link;
};
struct Linked {
  std::filesystem::path folder;
  std::string workspace;
};

// The account's link and the project folder it belongs to; nothing when the link is
// missing or belongs to another account, lab or origin, or its folder cannot be found.
[[nodiscard]] Result<std::optional<Owned>> owned_biome(const env::Env& env, std::string_view id,
                                                       const std::string& origin,
                                                       const cloud::Device& device);
// The same, only for a link completed on both sides (link.json and project.json agree).
[[nodiscard]] Result<std::optional<Linked>> linked_biome(const env::Env& env, std::string_view id,
                                                         const std::string& origin,
                                                         const cloud::Device& device);
// The link follows a project folder that got a new name; no link: nothing to do.
[[nodiscard]] Status relink(const env::Env& env, std::string_view id,
                            const std::filesystem::path& folder);
// Whether the project may now be linked to a new cloud lab project.
[[nodiscard]] Result<bool> linkable(const env::Env& env, const project::ProjectInfo& info);
// Whether the project is an unlinked download of a cloud web workspace by an older version.
[[nodiscard]] Result<bool> old_download(const env::Env& env, const project::ProjectInfo& info);
// Deletes the whole biome folder; an invalid id or a missing folder is fine.
[[nodiscard]] Status forget_link(const env::Env& env, std::string_view id);
// The project folder of the base workspace with this local id and this recorded path.
std::optional<std::filesystem::path> biome_dir(const std::filesystem::path& base,
                                               std::string_view id, std::string_view path);

}  // namespace tep_core::biomes

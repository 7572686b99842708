#pragma once
// Linking a new local project to a new cloud lab project: the cloud part of a project's
// creation or import. With the cloud on, a signed-in account whose lab keeps cloud history
// and a project that may be linked, the link is remembered (pending), the lab project is
// created, and the link is completed: `link.json` first, then `project.json`, so a kill in
// between leaves a recorded link that the next completion finishes rather than a project
// that looks like an older web download.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "core/base/result.hpp"
#include "core/biome/link_file.hpp"
#include "core/cloud/device.hpp"
#include "core/env/env.hpp"
#include "core/projects/links.hpp"
#include "core/projects/meta.hpp"

namespace tep_core::biomes {

// The record, with `webWorkspaceId` when it linked; the record unchanged without an account.
[[nodiscard]] Result<project::ProjectInfo> link_created(const env::Env& env,
                                                        project::ProjectInfo info);
// Writes the pending link of a project inside a cloud operation's commit.
[[nodiscard]] Status join_cloud_now(const env::Env& env, const project::ProjectInfo& info,
                                    const std::string& base, const cloud::Device& device);
// Completes a link `owned_biome` found: creates the lab project when the link is pending,
// then records it on both sides. True when this call completed the link; false when it was
// complete already.
[[nodiscard]] Result<bool> link_to_server(const env::Env& env, const std::string& id,
                                          const std::filesystem::path& folder,
                                          const BiomeLink& link, const std::string& base,
                                          const cloud::Device& device);
// The committed step of a completion, under the library write admission: `link.json`
// first, then `project.json`. "Biome changed" when the folder no longer holds the project.
[[nodiscard]] Result<bool> finish_biome_link(const env::Env& env,
                                             const std::filesystem::path& folder,
                                             const std::string& id, BiomeLink link,
                                             const std::string& remote,
                                             const cloud::Device& device);

// The projects subsystem's links with the cloud members filled in by this subsystem.
project::Links project_links();

}  // namespace tep_core::biomes

namespace tep_core::biomes {

// The staging folder a received biome is built in, `{base}/.biome-staging`: the registry
// lists no folder inside it, so a project appears in `{base}/projects` only once its
// document and its link both exist.
std::filesystem::path staging_dir(const std::filesystem::path& base);
// Removes what a killed receive left in the staging folder (the pass calls it under the
// sync lock).
void clear_staging(const std::filesystem::path& base);

// Completes the links that stayed pending (the cloud was unreachable at creation): answers
// how many were completed; the first failure is the answer.
[[nodiscard]] Result<std::uint64_t> retry_biome_links(const env::Env& env, const std::string& base,
                                                      const cloud::Device& device);

// Links a project that an older version made by downloading a cloud web workspace to that
// workspace's lab project, recording its downloaded files as exported so the file sync does
// not send them back: true when it linked, false without consent or when the project is no
// such download. `remote` holds the paths the lab project already has.
[[nodiscard]] Result<bool> link_old_download(const env::Env& env, const project::ProjectInfo& info,
                                             const std::set<std::string>& remote,
                                             const std::string& base, const cloud::Device& device);

// Makes a local project for a lab project no local project is tied to, linked at once.
[[nodiscard]] Status receive_biome(const env::Env& env, const std::string& lab,
                                   const std::string& name, const std::string& base,
                                   const cloud::Device& device);

}  // namespace tep_core::biomes

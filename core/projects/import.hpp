#pragma once
// Importing an outside folder as a project: by copy into {base}/projects, in place (the
// new project folder holds only the document, whose `sourcePath` names the picked
// folder), or, for a folder already inside the base workspace, by adopting it where it
// lies.
//
// A copy is staged: it is filled inside a hidden folder `.import-{16 hex}` of the projects
// folder (a name `folder_slug` never gives, one level below where the registry looks),
// its document is written last, and only then is it renamed to its free name with
// RENAME_NOREPLACE. A copy killed at any point therefore leaves no project behind, only
// a staging folder, which the next import removes. A live import holds a flock on its
// staging folder, so another process never removes a copy that is still running.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/projects/meta.hpp"

namespace tep_core::project {

inline constexpr std::string_view kImportMarker = "<!-- tepwork-desktop:imported -->";
inline constexpr std::string_view kStagingPrefix = ".import-";

// The whole import, the cloud join included.
[[nodiscard]] Result<ProjectInfo> import_project(const env::Env& env, std::string_view source,
                                                 const std::optional<std::string>& mode);
// The local part, under the library admission the caller holds.
[[nodiscard]] Result<ProjectInfo> import_in(const env::Env& env, const std::filesystem::path& base,
                                            const std::filesystem::path& projects,
                                            std::string_view source,
                                            const std::optional<std::string>& mode);
// Adopts a canonical folder inside the canonical base workspace.
[[nodiscard]] Result<ProjectInfo> adopt_in_base(const std::filesystem::path& base,
                                                const std::filesystem::path& folder);
// Fills a folder (the staged copy) from the canonical source: the tree, the fresh
// provenance note, the AGENTS.md block and the fresh document last. The caller marks a
// carried `.git` and commits the snapshot once the folder has its final name.
[[nodiscard]] Status populate_import(const std::filesystem::path& source,
                                     const std::filesystem::path& folder, ProjectMeta& meta);
// Copies the tree at `source` into `target` (created with its parents): links as links,
// permission bits kept (a folder's set after its contents), special files skipped.
[[nodiscard]] Status copy_tree(const std::filesystem::path& source,
                               const std::filesystem::path& target);
// Removes staging folders of imports that no longer run.
void remove_stale_staging(const std::filesystem::path& projects);

// The texts written into a copied project.
std::string provenance_note(const std::filesystem::path& source);
std::string agents_block(const std::filesystem::path& source);

}  // namespace tep_core::project

#pragma once
// Turning the staging folder of a web workspace download into a new registered project.
//
// The project is completed where the registry does not look, in a sub-folder of the
// staging folder (itself a hidden entry of the projects folder): the downloaded files are
// moved in, its document (with the workspace id) and its index are written, and only then
// is it published under its free name (slug, slug-2 …) with one RENAME_NOREPLACE. A process
// that ends at any moment therefore leaves either no project or the complete one, never a
// listed project with part of the files and no workspace id.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/projects/meta.hpp"

namespace tep_core::project {

// The steps after which the crash tests may end the process.
enum class AdoptStep { FilesMoved, MetaWritten, IndexWritten, Published, StagingRemoved };

// Adopts `staging` (a folder inside `base`/projects holding the downloaded files) as the
// project `name` for `workspace_id` with the index document `index`. "already_downloaded"
// when a registered project carries the workspace id (ASCII case ignored). `after_step`
// is called after each step (tests).
[[nodiscard]] Result<ProjectInfo> adopt_downloaded(
    const std::filesystem::path& base, const std::filesystem::path& staging, std::string_view name,
    std::string_view workspace_id, std::string_view index,
    const std::function<void(AdoptStep)>& after_step = nullptr);

}  // namespace tep_core::project

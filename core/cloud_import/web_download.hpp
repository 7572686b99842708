#pragma once
// The copy of one workspace of the cloud service's web application into a new local
// project: admission (id, cloud operation, device, one download per workspace, no project
// holding it yet), the manifest, every file into a hidden staging folder of the projects
// folder, a check that the library has not moved, and the adoption inside the cloud
// operation's commit. Nothing shows in the project list before the adoption; a failed or
// cancelled download leaves no staging folder and no project.
//
// `download_workspace` blocks its thread for the whole download; `cancel_download` may be
// called from any thread and returns at once.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/cloud_import/import_file.hpp"
#include "core/env/env.hpp"
#include "core/projects/adopt_download.hpp"
#include "core/projects/meta.hpp"

namespace tep_core::cloud_import {

inline constexpr char kStagingPrefix[] = ".quamor-download-";

struct Downloaded {
  project::ProjectInfo project;
  std::uint64_t missing = 0;
};

// Files done so far and in total.
using DownloadProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Test seams: the waits between attempts and the crash points of the adoption.
struct DownloadSeams {
  Pause pause = &sleep_pause;
  std::function<void(project::AdoptStep)> after_step;
};

// The whole download. Errors are texts; "not_found", "signed_out", "already_running",
// "already_downloaded" and "cancelled" are codes the caller words itself.
[[nodiscard]] Result<Downloaded> download_workspace(const env::Env& env,
                                                    std::string_view workspace_id,
                                                    const DownloadProgress& progress,
                                                    const DownloadSeams& seams = {});

// Asks the running download of this workspace (ASCII case ignored) to stop.
void cancel_download(std::string_view workspace_id);

}  // namespace tep_core::cloud_import

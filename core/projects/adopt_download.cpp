#include "core/projects/adopt_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/projects/creation.hpp"
#include "core/projects/registry.hpp"
#include "core/projects/tree.hpp"
#include "core/provenance/snapshot_worker.hpp"

namespace tep_core::project {

namespace fs = std::filesystem;

namespace {

// Adoptions of this process one at a time, so two downloads of one workspace that both
// passed the first check never make two projects.
std::mutex adopting;

// The sub-folder of the staging folder that becomes the project; a name the downloaded
// paths never take (they cannot begin with a dot).
constexpr char kStagedProject[] = ".project";

// Moves every staged entry into `project` (a folder inside the staging folder).
Status move_files(int staging, int project) {
  const auto entries = tree::list(staging);
  if (!entries) return fail(entries.error());
  for (const auto& entry : *entries) {
    if (entry.name == kStagedProject) continue;
    if (::renameat2(staging, entry.name.c_str(), project, entry.name.c_str(), RENAME_NOREPLACE) !=
        0)
      return fail("could not move the downloaded files: " + os_error_text(errno));
  }
  return {};
}

// Publishes the staged project under the first free name: slug, slug-2 … slug-99.
Result<fs::path> publish(int staging, const fs::path& projects, const std::string& slug) {
  UniqueFd target(tree::open_folder(projects));
  if (!target) return fail(os_error_text(errno));
  for (int n = 1;; ++n) {
    const std::string name = n == 1 ? slug : slug + "-" + std::to_string(n);
    if (::renameat2(staging, kStagedProject, target.get(), name.c_str(), RENAME_NOREPLACE) == 0)
      return projects / name;
    const int e = errno;
    if (e != EEXIST || n == 99) return fail(os_error_text(e));
  }
}

}  // namespace

Result<ProjectInfo> adopt_downloaded(const fs::path& base, const fs::path& staging,
                                     std::string_view name, std::string_view workspace_id,
                                     std::string_view index,
                                     const std::function<void(AdoptStep)>& after_step) {
  const auto step = [&](AdoptStep done) {
    if (after_step) after_step(done);
  };
  const std::lock_guard lock(adopting);
  if (find_by_web_workspace(base, workspace_id)) return fail("already_downloaded");

  const fs::path projects = base / "projects";
  const fs::path staged = staging / kStagedProject;
  const std::string trimmed = trim_white_space(name);
  if (trimmed.empty()) return fail("project name is empty");
  if (::mkdir(staged.c_str(), 0777) != 0) return fail(os_error_text(errno));
  auto outcome = [&]() -> Result<ProjectInfo> {
    UniqueFd staging_fd(tree::open_folder(staging));
    UniqueFd project_fd(tree::open_folder(staged));
    if (!staging_fd || !project_fd) return fail(os_error_text(errno));
    TRY_STATUS(move_files(staging_fd.get(), project_fd.get()));
    step(AdoptStep::FilesMoved);
    ProjectMeta meta = new_meta(trimmed);
    meta.web_workspace_id = to_lower_ascii(workspace_id);
    TRY_STATUS(write_meta(staged, meta));
    step(AdoptStep::MetaWritten);
    TRY_STATUS(write_atomic(staged / ".tepwork" / "quamor-web.json", index));
    step(AdoptStep::IndexWritten);
    const fs::path folder = TRY(publish(staging_fd.get(), projects, folder_slug(meta.name)));
    step(AdoptStep::Published);
    return info_of(meta, folder);
  }();
  if (!outcome) {
    // Nothing was published: the staged project goes with the staging folder.
    restore_write_recursive(staged);
    (void)tree::remove_tree(staged);
    return outcome;
  }
  // Only the empty staging folder is left; its owner removes it too, so errors are ignored.
  (void)::rmdir(staging.c_str());
  step(AdoptStep::StagingRemoved);
  git_snapshot::commit_best_effort(outcome->path, "Download from the Quamor web app");
  return outcome;
}

}  // namespace tep_core::project

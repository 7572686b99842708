#include "core/biome/creation.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>

#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "core/env/coordinator.hpp"
#include "core/env/layout.hpp"
#include "core/projects/creation.hpp"
#include "core/projects/registry.hpp"
#include "core/projects/tree.hpp"
#include "core/projects/web_index.hpp"

#include "core/biome/calls.hpp"
#include "core/biome/files_state.hpp"
#include "core/biome/link_file.hpp"
#include "core/biome/removal.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/http_core.hpp"
#include "core/cloud/signin.hpp"

namespace tep_core::biomes {
namespace fs = std::filesystem;

Result<bool> finish_biome_link(const env::Env& env, const fs::path& folder, const std::string& id,
                               BiomeLink link, const std::string& remote,
                               const cloud::Device& device) {
  auto* library = TRY(env.library());
  auto admission = TRY(library->try_write());
  auto meta = project::read_meta(folder);
  if (!meta || meta->id != id) return fail("Biome changed");
  // The link is written before the project file: a kill in between leaves a recorded link
  // that the next completion finishes, never a project that looks like an older web
  // download.
  link.workspace = remote;
  if (device.user_id) link.user = device.user_id;
  TRY_STATUS(save_link(env, id, link));
  meta->web_workspace_id = remote;
  TRY_STATUS(project::write_meta(folder, *meta));
  return true;
}

Result<bool> link_to_server(const env::Env& env, const std::string& id, const fs::path& folder,
                            const BiomeLink& link, const std::string& base,
                            const cloud::Device& device) {
  auto operation = TRY(cloud::Operation::begin(env));
  const auto meta = project::read_meta(folder);
  if (!meta) return fail("Biome disappeared");
  std::string remote;
  if (!link.workspace) {
    remote = TRY(create_remote(base, device.access_token, id, meta->name));
  } else if (meta->web_workspace_id && *meta->web_workspace_id == *link.workspace) {
    return false;
  } else {
    // A recorded link whose project file was never written: completed without a second
    // lab project.
    remote = *link.workspace;
  }
  if (!uuid_shape(remote)) return fail("Invalid workspace id from Quamor");
  return operation.commit(
      [&]() { return finish_biome_link(env, folder, id, link, remote, device); });
}

Result<project::ProjectInfo> link_created(const env::Env& env, project::ProjectInfo info) {
  if (!TRY(cloud::enabled(env))) return info;
  const auto device = TRY(cloud::read_device_checked(env));
  if (!device || !device->cloud_history_enabled) return info;
  if (!TRY(linkable(env, info))) return info;
  const std::string base = cloud::base_url();
  TRY_STATUS(join_cloud_now(env, info, base, *device));
  // A failed completion keeps the pending link; the project stays local until a later
  // completion succeeds.
  const auto owned = owned_biome(env, info.id, base, *device);
  if (!owned || !*owned) return info;
  if (!link_to_server(env, info.id, (*owned)->folder, (*owned)->link, base, *device)) return info;
  if (const auto meta = project::read_meta(fs::path(info.path)); meta && meta->web_workspace_id)
    info.web_workspace_id = meta->web_workspace_id;
  return info;
}

Status join_cloud_now(const env::Env& env, const project::ProjectInfo& info,
                      const std::string& base, const cloud::Device& device) {
  auto operation = TRY(cloud::Operation::begin(env));
  return operation.commit([&] { return remember_biome(env, info, base, device); });
}

project::Links project_links() {
  project::Links links;
  links.link_created = &link_created;
  links.join_cloud_now = &link_created;
  links.relink = [](const env::Env& env, const std::string& id, const fs::path& folder) {
    return relink(env, id, folder);
  };
  return links;
}

Result<std::uint64_t> retry_biome_links(const env::Env& env, const std::string& base,
                                        const cloud::Device& device) {
  // Only a new link needs the consent: a project made before the sign-in, or while the
  // cloud was off, is linked once the person agreed to send their biomes. Completing a
  // link that is already pending does not depend on it.
  const bool consent = TRY(consented(env, base, device));
  std::uint64_t done = 0;
  std::optional<Error> failed;
  const auto projects = TRY(project::list_projects(env));
  for (const auto& info : projects) {
    if (info.unreadable || info.imported || info.web_workspace_id) continue;
    auto turn = [&]() -> Result<bool> {
      if (consent && TRY(linkable(env, info))) TRY_STATUS(join_cloud_now(env, info, base, device));
      const auto owned = TRY(owned_biome(env, info.id, base, device));
      if (!owned) return false;
      return link_to_server(env, info.id, owned->folder, owned->link, base, device);
    }();
    // One project that cannot be linked does not keep the others waiting.
    if (!turn)
      failed = turn.error();
    else if (*turn)
      ++done;
  }
  if (failed) return tl::unexpected(*failed);
  return done;
}

namespace {

// The modification time of a path (links not followed), when it can be read.
std::optional<timespec> modified(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return info.st_mtim;
}

bool later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

Result<bool> link_old_download(const env::Env& env, const project::ProjectInfo& info,
                               const std::set<std::string>& remote, const std::string& base,
                               const cloud::Device& device) {
  auto* library = TRY(env.library());
  auto admission = TRY(library->try_write());
  if (!TRY(consented(env, base, device))) return false;
  if (!TRY(old_download(env, info))) return false;
  const fs::path project = info.path;
  const fs::path index_file = project / web_download::kIndexFile;
  auto text = read_whole_file(index_file);
  if (!text) return fail("Cannot read the list of this web download: " + text.error().message());
  if (!*text)
    return fail("Cannot read the list of this web download: " +
                os_error_text(std::make_error_code(std::errc::no_such_file_or_directory)));
  const auto index = TRY(web_download::read_index(**text));
  std::set<std::string> downloaded;
  for (const auto& [page, path] : index.files) downloaded.insert(path);
  if (index.attachments) downloaded.insert(index.attachments->begin(), index.attachments->end());
  const auto index_time = modified(index_file);
  const fs::path biome = TRY(link_file(env, info.id)).parent_path();
  TRY_STATUS(biome_files::remember_export(project, biome, [&](const std::string& path) {
    if (remote.count(path)) return false;
    if (downloaded.count(path)) return true;
    if (index.attachments) return false;
    // A file changed or added after the download was the person's own: it is sent.
    const auto file_time = modified(project / path);
    return !(file_time && index_time && later(*file_time, *index_time));
  }));
  TRY_STATUS(remember_biome(env, info, base, device));
  return true;
}

fs::path staging_dir(const fs::path& base) { return base / ".biome-staging"; }

void clear_staging(const fs::path& base) {
  const fs::path staging = staging_dir(base);
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(staging, ec))) return;
  project::restore_write_recursive(staging);
  fs::remove_all(staging, ec);
}

Status receive_biome(const env::Env& env, const std::string& lab, const std::string& name,
                     const std::string& base_url, const cloud::Device& device) {
  auto* library = TRY(env.library());
  auto admission = TRY(library->try_write());
  if (!uuid_shape(lab)) return fail("Invalid remote biome ID");
  const fs::path base = TRY(env::base_workspace_dir(env));
  if (project::find_by_web_workspace(base, lab)) return {};
  std::error_code ec;
  const fs::path projects = fs::canonical(base / "projects", ec);
  if (ec) return fail(os_error_text(ec));
  const fs::path staging = staging_dir(base);
  fs::create_directories(staging, ec);
  if (ec) return fail(os_error_text(ec));
  auto [built, meta] = TRY(project::create_in(staging, name));
  const auto discard = [&built = built] {
    project::restore_write_recursive(built);
    std::error_code ignored;
    fs::remove_all(built, ignored);
  };
  meta.web_workspace_id = lab;
  if (auto written = project::write_meta(built, meta); !written) {
    discard();
    return written;
  }
  // The final name: the staged one, numbered when the projects folder already has it.
  const std::string stem = built.filename().string();
  fs::path target = projects / stem;
  for (int n = 2; fs::exists(fs::symlink_status(target, ec)); ++n)
    target = projects / (stem + " " + std::to_string(n));
  const auto info = project::info_of(meta, target);
  if (auto linked = remember_biome(env, info, base_url, device); !linked) {
    discard();
    return linked;
  }
  // The link exists before the folder appears, so the registry never lists a received
  // project that the sync would take for an older web download.
  if (syscall(SYS_renameat2, AT_FDCWD, built.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) !=
      0) {
    const int error = errno;
    (void)forget_link(env, info.id);
    discard();
    return fail(os_error_text(error));
  }
  fs::remove(staging, ec);  // only when nothing else is staged
  return {};
}

}  // namespace tep_core::biomes

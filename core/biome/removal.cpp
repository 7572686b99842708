/*
 * Deletes biome folders and reports how a project stands with the cloud. A full deletion settles
 * the cloud side first and touches local data only once that has succeeded; a copy removal goes
 * straight to the local steps. Those steps run in a fixed order: journal entry, link, folder. The
 * finishing function repeats the last two for an entry still in the journal, then drops the entry.
 * The functions that take both the sync lock and the library's write admission take the lock
 * first, and keep both until they return.
 */
#include "core/biome/removal.hpp"

#include <chrono>
#include <system_error>

#include "core/base/lock_file.hpp"
#include "core/base/os_error.hpp"
#include "core/biome/calls.hpp"
#include "core/biome/link_file.hpp"
#include "core/biome/removals.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/http_core.hpp"
#include "core/cloud/signin.hpp"
#include "core/env/coordinator.hpp"
#include "core/env/layout.hpp"
#include "core/projects/registry.hpp"
#include "core/projects/sync_lock.hpp"
#include "core/projects/tree.hpp"

namespace tep_core::biomes {
namespace fs = std::filesystem;
namespace {

// Falls back to the path as given when it cannot be resolved, for instance because it does not
// exist.
fs::path canonical_or(const fs::path& path) {
  std::error_code ec;
  auto c = fs::canonical(path, ec);
  return ec ? path : c;
}

// Compares whole path components, not characters: /w/ab is not inside /w/a. Equal paths give
// false, because `inner` must have at least one component left once `outer` is used up.
bool strictly_inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
    if (i == inner.end() || *i != *o) return false;
  return i != inner.end();
}

// An entry that is already gone counts as removed, so a repeated removal can pass over what an
// earlier run deleted.
Status remove_entry(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(os_error_text(ec));
  return {};
}

// Deletes a project folder so that its document goes last: until then the folder is still
// a project that the registry lists and a later removal can finish.
Status delete_project_folder(const fs::path& folder) {
  // Write permission comes back first, since read-only entries could otherwise stop the deletion
  // halfway.
  project::restore_write_recursive(folder);
  std::error_code ec;
  const fs::path tepwork = folder / ".tepwork";
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() != ".tepwork") TRY_STATUS(remove_entry(it->path()));
  if (ec) return fail(os_error_text(ec));
  // A missing `.tepwork` only means this loop has nothing to do; its error is cleared below and
  // not reported.
  for (fs::directory_iterator it(tepwork, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() != "project.json") TRY_STATUS(remove_entry(it->path()));
  ec.clear();
  // By now everything else is gone. The project document goes here, and the last call takes the
  // emptied folders.
  TRY_STATUS(remove_entry(project::meta_file(folder)));
  return remove_entry(folder);
}

// Projects whose document could not be read are skipped, so their id is never matched.
Result<project::ProjectInfo> find_project(const env::Env& env, const std::string& id) {
  for (auto& info : TRY(project::list_projects(env)))
    if (!info.unreadable && info.id == id) return std::move(info);
  return fail("project not found");
}

// Blocks until the lock is free. The caller must keep the returned object in a local variable for
// as long as it needs the lock.
Result<LockFile> wait_for_sync_lock(const env::Env& env) {
  LockFile lock = TRY(sync_lock(env));
  TRY_STATUS(lock.lock_exclusive_blocking());
  return lock;
}

}  // namespace

Json to_json(const BiomeCloud& status) {
  return Json{{"linked", status.linked},
              {"reason", status.reason ? Json(*status.reason) : Json(nullptr)}};
}

// Both sides are resolved before they are compared, so a symbolic link inside the workspace that
// points elsewhere is refused. With base /w, the folder /w/projects/p1 passes, while /w/projects
// and /w/sessions are refused although they lie inside, because they hold more than one biome's
// data.
Status delete_in(const fs::path& base, const std::string& id, const std::string& path) {
  const auto found = biome_dir(base, id, path);
  if (!found) return fail("project not found");
  const fs::path b = canonical_or(base);
  std::error_code ec;
  const fs::path folder = fs::canonical(*found, ec);
  if (ec || !strictly_inside(folder, b) || folder == canonical_or(base / "projects") ||
      folder == canonical_or(base / "sessions"))
    return fail("refusing to delete a folder that is not a biome's own");
  return delete_project_folder(folder);
}

// The journal entry comes first, so a stop after any later step leaves a record to finish from. If
// it cannot be written, nothing is deleted.
Status forget_local(const env::Env& env, const project::ProjectInfo& info, bool deleted) {
  TRY_STATUS(record_removal(env, info, deleted));
  TRY_STATUS(forget_link(env, info.id));
  const fs::path base = TRY(env::base_workspace_dir(env));
  return delete_in(base, info.id, info.path);
}

// The message "deleted" for status 410 is a signal, not just text: `delete_biome` compares against
// it to tell a project already deleted in the cloud from a real failure.
Result<std::string> create_remote(const std::string& base, const std::string& token,
                                  const std::string& id, const std::string& name) {
  auto answer =
      cloud::device_call(base, token, "POST", "/api/desktop/lab/projects",
                         Json{{"localId", id}, {"name", name}}, std::chrono::milliseconds(8000));
  if (!answer) {
    if (answer.error().status == 410) return fail("deleted");
    return fail(answer.error().message);
  }
  const auto lab = answer->find("id");
  if (lab == answer->end() || !lab->is_string()) return fail("Invalid workspace id from Quamor");
  return lab->get<std::string>();
}

Status delete_biome(const env::Env& env, const std::string& id) {
  std::optional<cloud::Device> device;
  // The device is read before the wait for the lock, and only for a linked biome, so an unlinked
  // one can be deleted while signed out.
  if (TRY(read_link(env, id))) device = TRY(cloud::read_device_checked(env));
  const std::string base = cloud::base_url();
  auto lock = TRY(wait_for_sync_lock(env));
  auto* library = TRY(env.library());
  auto admission = TRY(library->try_write());
  const auto info = TRY(find_project(env, id));
  // The link is read again because it may have changed during the wait for the lock. If it
  // appeared only then, `device` is still empty and the call ends with "signedOut".
  const auto link = TRY(read_link(env, id));
  if (link) {
    if (!device) return fail("signedOut");
    if (!TRY(owned_biome(env, id, base, *device))) return fail("otherAccount");
    if (!TRY(cloud::enabled(env))) return fail("cloudOff");
    if (!device->cloud_history_enabled) return fail("labCloudOff");
    auto operation = TRY(cloud::Operation::begin(env));
    std::string lab;
    bool gone = false;
    if (link->workspace) {
      lab = *link->workspace;
    } else {
      // The link has no workspace id yet, so the create call, keyed by the local id, supplies the
      // one to delete. A "deleted" answer means there is nothing left to delete in the cloud.
      auto made = create_remote(base, device->access_token, id, info.name);
      if (!made && made.error().message() == "deleted")
        gone = true;
      else if (!made)
        return fail(made.error());
      else
        lab = *made;
    }
    if (!gone) {
      // The id becomes part of the request path, so its shape is checked whether it came from the
      // link or from the cloud.
      if (!uuid_shape(lab)) return fail("Invalid workspace id from Quamor");
      // Last check before the step that cannot be undone.
      TRY_STATUS(operation.check());
      auto answer = cloud::device_call(base, device->access_token, "DELETE",
                                       "/api/desktop/lab/projects/" + lab, std::nullopt,
                                       std::chrono::milliseconds(30000));
      if (!answer) {
        switch (answer.error().status) {
          case 403:
            return fail("notAdmin");
          case 404:
            return fail("notFound");
          case 409:
            return fail("lastWorkspace");
          default:
            return fail(answer.error().message);
        }
      }
      // A successful answer is not enough: without "deleted" set to true the local copy stays.
      const auto deleted = answer->find("deleted");
      if (deleted == answer->end() || *deleted != true)
        return fail("Quamor did not confirm the deletion");
    }
  }
  return forget_local(env, info, true);
}

// Makes no cloud call; the false it passes on marks the journal entry as a removal of the copy
// only.
Status remove_biome_copy(const env::Env& env, const std::string& id) {
  auto lock = TRY(wait_for_sync_lock(env));
  auto* library = TRY(env.library());
  auto admission = TRY(library->try_write());
  const auto info = TRY(find_project(env, id));
  return forget_local(env, info, false);
}

Status remove_revoked_copy(const env::Env& env, const std::string& id, const std::string& workspace,
                           const std::string& base, const cloud::Device& device) {
  // Looks the link up again, so a folder that has since moved to another workspace is kept: called
  // for W1 while the link says W2, this fails and deletes nothing.
  const auto linked = TRY(linked_biome(env, id, base, device));
  if (!linked) return fail("Biome folder changed");
  if (linked->workspace != workspace) return fail("Biome link changed");
  return delete_project_folder(linked->folder);
}

Result<bool> finish_biome_removal(const env::Env& env, const std::string& id) {
  LockFile lock = TRY(sync_lock(env));
  const auto attempt = lock.try_lock_exclusive();
  if (attempt.outcome == LockOutcome::Busy) return false;
  if (attempt.outcome == LockOutcome::Failed) return fail(os_error_text(attempt.error));
  auto* library = TRY(env.library());
  auto admission = TRY(library->try_write());
  auto list = TRY(biome_removals(env));
  const auto entry =
      std::find_if(list.begin(), list.end(), [&](const auto& r) { return r.id == id; });
  // No entry means there is nothing to finish, which counts as done.
  if (entry == list.end()) return true;
  TRY_STATUS(forget_link(env, id));
  const fs::path base = TRY(env::base_workspace_dir(env));
  // The folder may already be gone from the earlier attempt; then only the link and the entry are
  // cleared.
  if (biome_dir(base, id, entry->path)) TRY_STATUS(delete_in(base, id, entry->path));
  // The entry goes last, so a failure above leaves it in place for another try.
  std::erase_if(list, [&](const auto& r) { return r.id == id; });
  TRY_STATUS(save_removals(env.data_dir(), list));
  return true;
}

// The first condition that applies decides the reason, so the order of the checks matters.
Result<BiomeCloud> biome_cloud_status(const env::Env& env, const std::string& id) {
  const auto device = TRY(cloud::read_device_checked(env));
  const std::string base = cloud::base_url();
  const auto info = TRY(find_project(env, id));
  if (info.imported) return BiomeCloud{false, "inPlace"};
  if (!TRY(project::in_projects(env, fs::path(info.path)))) return BiomeCloud{false, "outside"};
  const auto link = TRY(read_link(env, id));
  // True only when the link and the project document name the same workspace. A signed-out device
  // with both at W1 gives linked true with "signedOut"; a missing id on either side gives false.
  const bool agree = link && link->workspace && info.web_workspace_id &&
                     *info.web_workspace_id == *link->workspace;
  if (!device) return BiomeCloud{agree, "signedOut"};
  if (!TRY(cloud::enabled(env))) return BiomeCloud{agree, "cloudOff"};
  if (!device->cloud_history_enabled) return BiomeCloud{agree, "labCloudOff"};
  if (link && !TRY(owned_biome(env, id, base, *device))) return BiomeCloud{false, "otherAccount"};
  if (TRY(linked_biome(env, id, base, *device))) return BiomeCloud{true, std::nullopt};
  if (link) return BiomeCloud{false, "pending"};
  if (TRY(consented(env, base, *device))) return BiomeCloud{false, "pending"};
  return BiomeCloud{false, "consent"};
}

}  // namespace tep_core::biomes

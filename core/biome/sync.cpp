/*
 * Runs one pass over the biomes of the signed-in account. `sync` first checks the switch, the
 * device and the process lock, then finishes pending links, receives or links the lab projects the
 * cloud lists, and finally takes each linked project through `sync_one`. That step either
 * exchanges files or, when the cloud answers that the biome is gone, calls `take_off_this_mac`,
 * which needs two sightings of the same removal. Trouble with a single project goes into the
 * report's errors, while a failure in the shared steps ends the pass with an error.
 */
#include "core/biome/sync.hpp"

#include <system_error>

#include "core/base/files.hpp"
#include "core/base/lock_file.hpp"
#include "core/base/os_error.hpp"
#include "core/base/strict_reader.hpp"
#include "core/biome/calls.hpp"
#include "core/biome/creation.hpp"
#include "core/biome/files_api.hpp"
#include "core/biome/link_file.hpp"
#include "core/biome/removal.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/http_core.hpp"
#include "core/cloud/signin.hpp"
#include "core/env/coordinator.hpp"
#include "core/env/layout.hpp"
#include "core/lab/lab_projects.hpp"
#include "core/projects/registry.hpp"
#include "core/projects/sync_lock.hpp"
#include "core/runtime/harness.hpp"

namespace tep_core::biomes {
namespace fs = std::filesystem;

Json to_json(const SyncReport& report) {
  return Json{{"changed", report.changed},
              {"writable", report.writable},
              {"removed", report.removed},
              {"deleted", report.deleted},
              {"errors", report.errors}};
}

// Both fields are required, so a marker lacking either is an error; other members are ignored.
Result<Removal> parse_removal(std::string_view text) {
  const auto doc = TRY(strict::parse(text));
  Removal out;
  strict::StructReader reader("struct Removal", "struct Removal with 2 elements",
                              strict::UnknownMembers::Ignore);
  reader.field("event", strict::Presence::Required, strict::to(out.event))
      .field("first_seen_ms", strict::Presence::Required, strict::to(out.first_seen_ms));
  TRY_STATUS(reader.read(doc));
  return out;
}

// The first call for an `event` writes the marker and returns false. A later call with the same
// `event` removes the copy once the wait is over. A different `event` overwrites the marker and
// starts the wait again.
Result<bool> take_off_this_mac(const env::Env& env, const project::ProjectInfo& info,
                               const std::string& workspace, const std::string& base,
                               const cloud::Device& device, const std::string& event, bool deleted,
                               const Clock& clock) {
  const std::uint64_t now = clock();
  const fs::path folder = TRY(link_file(env, info.id)).parent_path();
  const fs::path marker = folder / "removal.json";
  const auto bytes = TRY(read_whole_file(marker));
  bool due = false;
  if (bytes) {
    const Removal seen = TRY(parse_removal(*bytes));
    if (seen.event == event) {
      // A clock set back counts as no time passed, where a plain unsigned subtraction would wrap
      // to a huge wait. First seen at 1,000,000, the copy stays at 1,599,999 (599,999 elapsed) and
      // is due at 1,600,000.
      const std::uint64_t elapsed = now > seen.first_seen_ms ? now - seen.first_seen_ms : 0;
      if (elapsed < kTakeOffWaitMs) return false;
      due = true;
    }
  }
  if (!due) {
    TRY_STATUS(write_atomic(marker, Json{{"event", event}, {"first_seen_ms", now}}.dump(),
                            FileMode::Private));
    return false;
  }
  // Recorded before anything is removed: if this fails, the function returns with the copy still
  // in place.
  if (deleted) TRY_STATUS(record_removal(env, info, true, clock));
  TRY_STATUS(remove_revoked_copy(env, info.id, workspace, base, device));
  std::error_code ec;
  // The folder holds the marker, so it goes last. If an earlier step fails, the marker keeps its
  // first time and the next pass tries again without a new wait.
  fs::remove_all(folder, ec);
  if (ec) return fail(os_error_text(ec));
  return true;
}

namespace {

// One linked project's step of the pass; errors go into the report by the caller.
Status sync_one(const env::Env& env, const project::ProjectInfo& info, const std::string& base,
                const cloud::Device& device, cloud::Operation& operation, SyncReport& report,
                const Clock& clock) {
  const auto linked = TRY(linked_biome(env, info.id, base, device));
  if (!linked) return {};
  const fs::path folder = TRY(link_file(env, info.id)).parent_path();
  auto* library = TRY(env.library());
  // Held until the function returns, so it covers both the file exchange and a take-off. If it is
  // not granted, this project's step fails and the pass goes on to the next.
  auto admission = TRY(library->try_write());
  auto api =
      TRY(biome_files::FilesApi::create(base, linked->workspace, device.access_token, operation));
  const auto outcome = TRY(api.sync(linked->folder, folder));
  if (const auto* synced = std::get_if<biome_files::Synced>(&outcome)) {
    report.changed += synced->changed;
    if (synced->writable) {
      report.writable.push_back(info.id);
      harness::update_biome_rules(env, linked->folder);
    }
    return {};
  }
  const auto& removed = std::get<biome_files::Removed>(outcome);
  const bool taken = TRY(operation.commit([&]() -> Result<bool> {
    return take_off_this_mac(env, info, linked->workspace, base, device, removed.removed,
                             removed.deleted, clock);
  }));
  // While the wait is running, the report stays untouched. These two lists carry project names,
  // whereas `writable` carries ids.
  if (taken) {
    (removed.deleted ? report.deleted : report.removed).push_back(info.name);
    ++report.changed;
  }
  return {};
}

Result<bool> link_download(const env::Env& env, const project::ProjectInfo& info,
                           const std::string& lab, const std::string& base,
                           const cloud::Device& device, cloud::Operation& operation) {
  // Projects that are not old downloads leave here, before the remote paths are asked for.
  if (!TRY(old_download(env, info))) return false;
  auto api = TRY(biome_files::FilesApi::create(base, lab, device.access_token, operation));
  const auto remote = TRY(api.paths());
  return operation.commit([&]() { return link_old_download(env, info, remote, base, device); });
}

}  // namespace

Result<SyncReport> sync(const env::Env& env, const Clock& clock) {
  SyncReport report;
  if (!TRY(cloud::enabled(env))) return report;
  auto operation = TRY(cloud::Operation::begin(env));
  const auto device = TRY(cloud::read_device_checked(env));
  if (!device || !device->cloud_history_enabled) return report;
  const std::string base = cloud::base_url();
  LockFile lock = TRY(sync_lock(env));
  const auto attempt = lock.try_lock_exclusive();
  if (attempt.outcome == LockOutcome::Busy) return report;
  if (attempt.outcome == LockOutcome::Failed) return fail(os_error_text(attempt.error));

  // Links that stayed pending at creation are completed first.
  if (auto retried = retry_biome_links(env, base, *device))
    report.changed += *retried;
  else
    report.errors.push_back(retried.error().message());

  // What a receive killed before its rename left behind is cleared under the lock.
  if (auto workspace = env::base_workspace_dir(env)) clear_staging(*workspace);

  // Taken before anything is received, to tell which lab projects already have a copy here. The
  // last loop lists again, so a biome received in this pass is also synchronised in it.
  const auto listed = TRY(project::list_projects(env));
  const bool consent = TRY(consented(env, base, *device));

  // Lab projects this computer has no copy of yet are received as new biomes.
  auto lab_projects = lab::fetch_lab_projects(device->access_token);
  // A failed listing is only noted; the biomes already linked are still synchronised below.
  if (!lab_projects) {
    report.errors.push_back(lab_projects.error().message());
  } else {
    for (const auto& lab : (*lab_projects)["projects"]) {
      if (!lab.value("desktopBiome", false)) continue;
      const std::string id = lab.value("id", "");
      const auto have = std::find_if(listed.begin(), listed.end(), [&](const auto& info) {
        return info.web_workspace_id && *info.web_workspace_id == id;
      });
      if (have != listed.end()) {
        // A project an older version downloaded from this lab project's web workspace is
        // linked to it, its downloaded files counted as already sent.
        if (!consent) continue;
        auto linked = link_download(env, *have, id, base, *device, operation);
        if (!linked)
          report.errors.push_back(have->id + ": " + linked.error().message());
        else if (*linked)
          ++report.changed;
        continue;
      }
      auto received = operation.commit(
          [&]() { return receive_biome(env, id, lab.value("name", ""), base, *device); });
      if (received)
        ++report.changed;
      else
        report.errors.push_back(received.error().message());
    }
  }

  for (const auto& info : TRY(project::list_projects(env))) {
    if (info.unreadable || info.imported || !info.web_workspace_id) continue;
    // Asked again before each project. A refusal here ends the whole pass with an error, unlike a
    // failure inside `sync_one`, which is noted under the project's id.
    TRY_STATUS(operation.check());
    if (auto step = sync_one(env, info, base, *device, operation, report, clock); !step)
      report.errors.push_back(info.id + ": " + step.error().message());
  }
  return report;
}

}  // namespace tep_core::biomes

// The cloud import commands over core/cloud_import. The gate, the credential store and the
// file system are reached from async workers, the blocking pool or the imports' own
// threads, never from the main thread.
#include "apps/desktop/commands/cloud_import.hpp"

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "apps/desktop/commands/blocking_task.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "apps/desktop/shell/window_shell.hpp"
#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/http_core.hpp"
#include "core/cloud/signin.hpp"
#include "core/cloud/sweep.hpp"
#include "core/cloud_import/gdoc_import.hpp"
#include "core/cloud_import/import_file.hpp"
#include "core/cloud_import/import_types.hpp"
#include "core/cloud_import/jobs.hpp"
#include "core/cloud_import/scan.hpp"
#include "core/cloud_import/texts.hpp"
#include "core/cloud_import/web_download.hpp"
#include "core/env/layout.hpp"
#include "core/projects/web_index.hpp"

namespace vexa_workbench::commands {

namespace cloud = tep_core::cloud;
namespace ci = tep_core::cloud_import;
namespace texts = tep_core::cloud_import::text;

namespace {

// 1 to 100 characters, each an ASCII letter, digit or "-": the id names events only.
bool valid_import_id(const std::string& id) {
  // size() counts bytes, which is the same as characters for every id that passes, since the loop
  // lets only ASCII through: 100 bytes are accepted, 101 are not.
  if (id.empty() || id.size() > 100) return false;
  for (const char c : id) {
    // The ranges are compared by hand because std::isalnum follows the locale and must not be
    // given a negative value. A byte of a UTF-8 letter may be a negative char, and here it just
    // falls outside every range.
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The cloud wrapper on the application's blocking pool, its SweepError as the command's.
template <class T>
Result<Json> swept(CommandContext& ctx, cloud::SweepWork<T> work,
                   std::function<Json(const T&)> answer) {
  // The sweep's work goes to the blocking pool through the spawner, while `answer` runs here on
  // the calling worker once the result is in.
  app::AppHandle& app = ctx.app();
  auto done = cloud::sweep_blocking<T>(
      app::env_of(app),
      [&app](std::function<void()> task) { app.runtime().spawn_blocking(std::move(task)); },
      std::move(work));
  // to_error() keeps the code and the status beside the message, so the page can tell an
  // "account_changed" with 409 from another failure.
  if (!done) return tep_core::fail(done.error().to_error());
  return answer(*done);
}

// `shell` is null when the application has no shell. Callers look it up before they start their
// thread, because `ctx` is not carried into it.
void emit_to_all(shell::Shell* shell, const std::string& event, const Json& payload) {
  // An event nobody can receive is dropped: the import goes on either way.
  if (shell != nullptr) shell->emit(event, payload);
}

}  // namespace

Result<Json> quamor_import_scan(CommandContext& ctx) {
  auto paths = TRY(ctx.string_list_arg("paths"));
  const auto env = app::env_of(ctx.app());
  return run_blocking_task<Json>(
      ctx.app(),
      "The scan of the dropped files failed: ", [env, paths = std::move(paths)]() -> Result<Json> {
        // The answer carries the account key, so the scan needs what a cloud call needs;
        // the operation is held until the answer is built.
        auto admitted = cloud::admit_sweep(env);
        // Checked before the paths are looked at, so even an empty drop is refused while the cloud
        // is off or nobody is signed in.
        if (!admitted) return tep_core::fail(admitted.error().to_error());
        // Made an array up front: a scan that finds nothing answers [] and not null.
        Json entries = Json::array();
        for (const auto& entry : ci::scan(paths)) entries.push_back(entry.to_json());
        Json out = tep_core::json::object_with_room(2);
        out["entries"] = std::move(entries);
        // A digest of the token, not the token itself. The page sends it back with an import start
        // or a folder request, where check_account compares it with the device signed in by then.
        out["accountKey"] = ci::account_key(admitted->device.access_token);
        return out;
      });
}

Result<Json> quamor_import_pick_files(CommandContext& ctx) {
  auto filter_name = TRY(ctx.string_arg("filterName"));
  if (!ctx.app().has_shell())
    return tep_core::fail("File dialogs are not available in this window.");
  // Each extension as written and in upper case, in the table's order: 36 patterns.
  shell::FileFilter filter{std::move(filter_name), {}};
  // Both spellings are listed because some file dialogs match patterns by case: "pdf" yields "pdf"
  // and "PDF", so 18 extensions make the 36 patterns.
  for (const auto& ext : ci::extensions()) {
    filter.extensions.push_back(ext);
    filter.extensions.push_back(tep_core::to_upper_ascii(ext));
  }
  // Each chosen file is a result of its own. A dialog closed without a choice gives an empty list,
  // which is answered as [] and is no error.
  auto chosen = ctx.app().shell().open_files_dialog({filter});
  Json out = Json::array();
  for (auto& item : chosen) {
    // One item that failed fails the whole answer; the paths gathered before it are dropped.
    auto path = TRY(std::move(item));
    out.push_back(tep_core::to_valid_utf8(path.string()));
  }
  return out;
}

// All checks run before the thread starts, so a refusal is the command's own error and no event
// follows it. After the null answer the outcome arrives only through events.
Result<Json> quamor_import_start(CommandContext& ctx) {
  auto id = TRY(ctx.string_arg("id"));
  auto path = TRY(ctx.string_arg("path"));
  auto folder_id = TRY(ctx.optional_string_arg("folderId"));
  auto project_id = TRY(ctx.string_arg("projectId"));
  auto key = TRY(ctx.string_arg("accountKey"));
  // Tested ahead of the gate, so a bad id is reported as such even with the cloud off.
  if (!valid_import_id(id)) return tep_core::fail(texts::kInvalidImportId);
  const auto env = app::env_of(ctx.app());

  // Opened before the device is read, so that no switch change can come between reading the token
  // and the import that uses it.
  auto operation = TRY(cloud::Operation::begin(env));
  auto device = TRY(cloud::read_device_checked(env));
  // A store that could not be read has already returned through TRY; this is the case of a
  // readable store without a device.
  if (!device) return tep_core::fail(texts::kSignedOut);
  // The key belongs to a token: signing in again makes the key of an earlier scan stale. Only the
  // message is passed on here, whereas the folder command also keeps code and status.
  if (auto checked = ci::check_account(device->access_token, key); !checked)
    return tep_core::fail(checked.error().message);

  shell::Shell* shell = ctx.app().has_shell() ? &ctx.app().shell() : nullptr;
  // The id "one" gives "quamor-import:one", which keeps imports that run side by side apart.
  std::string event = std::string(texts::kImportEventPrefix) + id;
  // The worker owns the operation: it ends, and lets a switch change through, only after
  // the "done" event has gone out. Nobody waits for the worker.
  std::thread([shell, event = std::move(event), operation = std::move(operation),
               token = std::move(device->access_token), path = std::filesystem::path(path),
               project_id = std::move(project_id), folder_id = std::move(folder_id)] {
    const std::string base = cloud::base_url();
    // Captures the thread's locals by reference, which holds because the import below is given it
    // and finishes before they go. An import refused before it has a job sends no "job" event.
    const ci::JobCallback on_job = [&](const std::string& job) {
      emit_to_all(shell, event, Json{{"kind", "job"}, {"jobId", job}});
    };
    // The path alone decides: "notes.gdoc" takes the Google import, "a.csv" the plain file import.
    // Both yield the same ImportDone, so the event below needs no second case.
    const ci::ImportDone done =
        ci::is_google_pointer(path.native())
            ? ci::import_gdoc_guarded(operation, base, token, path, project_id, folder_id, on_job)
            : ci::import_file_guarded(operation, base, token, path, project_id, folder_id, on_job);
    Json payload = Json::object();
    payload["kind"] = "done";
    // Kept in a named variable because items() refers into the object; a temporary could be gone
    // before the loop runs. The fields land beside "kind", as in
    // {"kind":"done","outcome":"ok","jobId":...}.
    const Json fields = done.to_json();
    for (const auto& [name, value] : fields.items()) payload[name] = value;
    emit_to_all(shell, event, payload);
  }).detach();
  return Json(nullptr);
}

Result<Json> quamor_import_folders(CommandContext& ctx) {
  auto paths = TRY(ctx.string_list_arg("paths"));
  auto project_id = TRY(ctx.string_arg("projectId"));
  auto key = TRY(ctx.string_arg("accountKey"));
  using Folders = std::map<std::string, std::string>;
  // The key check and the request share the `device` the wrapper hands in, so the folders cannot
  // be created under a different account from the one that was checked.
  return swept<Folders>(
      ctx,
      [paths, project_id, key](const std::string& base,
                               const cloud::Device& device) -> cloud::CloudResult<Folders> {
        // A drop scanned under another account sends nothing.
        if (auto same = ci::check_account(device.access_token, key); !same)
          return cloud::fail_cloud(same.error());
        return ci::create_folders(base, device.access_token, project_id, paths);
      },
      [](const Folders& folders) { return Json(folders); });
}

Result<Json> quamor_import_jobs(CommandContext& ctx) {
  auto project_id = TRY(ctx.string_arg("projectId"));
  using Jobs = std::vector<ci::ImportJob>;
  return swept<Jobs>(
      ctx,
      [project_id](const std::string& base, const cloud::Device& device) {
        return ci::list_jobs(base, device.access_token, project_id);
      },
      [](const Jobs& jobs) {
        Json out = Json::array();
        for (const auto& job : jobs) out.push_back(job.to_json());
        return out;
      });
}

Result<Json> quamor_import_retry(CommandContext& ctx) {
  auto job_id = TRY(ctx.string_arg("jobId"));
  // swept needs a result type, and a retry has nothing to report; the bool is true whenever it
  // succeeds and is answered as null.
  return swept<bool>(
      ctx,
      [job_id](const std::string& base, const cloud::Device& device) -> cloud::CloudResult<bool> {
        auto retried = ci::retry_job(base, device.access_token, job_id);
        if (!retried) return cloud::fail_cloud(retried.error());
        return true;
      },
      [](const bool&) { return Json(nullptr); });
}

// Reads the local workspace only and passes no gate, so it answers with the cloud off too. Ids
// without a local page are left out of the object.
Result<Json> quamor_local_pages(CommandContext& ctx) {
  auto page_ids = TRY(ctx.string_list_arg("pageIds"));
  const auto env = app::env_of(ctx.app());
  const auto base = TRY(tep_core::env::base_workspace_dir(env));
  Json out = Json::object();
  for (const auto& [id, page] : tep_core::web_download::local_pages(base, page_ids))
    out[id] = page.to_json();
  return out;
}

Result<Json> quamor_web_download(CommandContext& ctx) {
  auto workspace_id = TRY(ctx.string_arg("workspaceId"));
  const auto env = app::env_of(ctx.app());
  shell::Shell* shell = ctx.app().has_shell() ? &ctx.app().shell() : nullptr;
  // Every problem of the download, a refused start included, arrives as its "error" event.
  std::thread([shell, env, workspace_id = std::move(workspace_id)] {
    // The fields of `rest` are merged at the top level. In a progress event "done" is therefore a
    // count, not to be confused with the state "done".
    const auto emit = [&](const char* state, Json rest) {
      Json payload = Json::object();
      payload["workspaceId"] = workspace_id;
      payload["state"] = state;
      for (auto& [key, value] : rest.items()) payload[key] = value;
      emit_to_all(shell, texts::kWebDownloadEvent, payload);
    };
    // The callback runs inside the download, so its progress events precede the final one. One
    // page gives 0 of 1, 1 of 1, then "done".
    auto done =
        ci::download_workspace(env, workspace_id, [&](std::uint64_t n, std::uint64_t total) {
          Json rest = Json::object();
          rest["done"] = n;
          rest["total"] = total;
          emit("progress", std::move(rest));
        });
    if (done) {
      Json rest = Json::object();
      rest["projectId"] = done->project.id;
      rest["missing"] = done->missing;
      emit("done", std::move(rest));
    } else {
      emit("error", Json{{"error", done.error().message()}});
    }
  }).detach();
  return Json(nullptr);
}

// Answers null whether or not a download of this workspace is running.
Result<Json> quamor_web_download_cancel(CommandContext& ctx) {
  auto workspace_id = TRY(ctx.string_arg("workspaceId"));
  ci::cancel_download(workspace_id);
  return Json(nullptr);
}

}  // namespace vexa_workbench::commands

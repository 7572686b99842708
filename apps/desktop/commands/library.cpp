// Commands of the library store.
#include "apps/desktop/commands/library.hpp"

#include <fcntl.h>

#include <sys/stat.h>

#include <functional>
#include <future>
#include <map>

#include <fmt/core.h>

#include "apps/desktop/commands/acp.hpp"
#include "apps/desktop/commands/kernels.hpp"
#include "apps/desktop/commands/terminal.hpp"
#include "apps/desktop/commands/workspace_files.hpp"
#include "apps/desktop/handle/async_runtime.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "apps/desktop/shell/window_shell.hpp"
#include "core/library/item_export.hpp"
#include "core/library/library_export.hpp"
#include "core/library/links.hpp"
#include "core/library/migration_driver.hpp"
#include "core/library/migration_journal.hpp"
#include "core/library/runtime_request.hpp"
#include "core/runtime/workspace.hpp"
#include "core/workspace_files/links.hpp"
#include "core/workspace_files/paths.hpp"

namespace vexa_workbench::commands {
namespace fs = std::filesystem;
namespace wf = tep_core::workspace_files;
using tep_core::fail;

// Turns a path from the interface into the one the library calls work on: first mapped, then
// confined to a folder. When both `directory` and `root` are given, `directory` decides and `root`
// is not looked at.
Result<fs::path> source(app::AppHandle& app, const std::string& path,
                        const std::optional<std::string>& root,
                        const std::optional<std::string>& directory) {
  auto mapped = TRY(wf::mapped_path(app::env_of(app), path));
  if (directory) {
    // Resolved beneath the folder that was checked, not beneath its path again.
    auto folder = TRY(checked_directory(app, *directory, AllowHome::Yes));
    // O_PATH locates the item without opening its contents, so finding it needs no read permission
    // on the item itself.
    return TRY(wf::open_under(folder, wf::native_path(mapped), O_PATH)).path;
  }
  return wf::resolve_under(TRY(scope_root(app, root)), wf::native_path(mapped));
}

// There are three outcomes: the path the copy went to, an empty optional when a dialog was closed
// without a choice, or an error.
Result<std::optional<std::string>> export_path(app::AppHandle& app, const fs::path& item) {
  // The item's name becomes the last part of a folder's destination. "/data/" has an empty
  // filename, and for "/data/.." it is "..", which joined to the chosen folder would mean that
  // folder's parent.
  if (!item.has_filename() || item.filename() == "." || item.filename() == "..")
    return fail("The item has no name");
  const std::string name = wf::native_path(item.filename());
  if (!app.has_shell()) return fail("File dialogs are not available in this window.");
  struct stat st {};
  // stat follows symbolic links, so a link to a folder counts as a folder. A failed stat counts as
  // "not a folder" and leads to the save dialog.
  const bool folder = ::stat(item.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  fs::path destination;
  if (folder) {
    auto chosen = TRY(app.shell().pick_folder_dialog());
    if (!chosen) return std::optional<std::string>();
    // The folder picker returns the parent, so the name is added: exporting "notes" into /backup
    // writes /backup/notes. The save dialog already returns the complete path, whose name may
    // differ from the one suggested.
    destination = *chosen / name;
  } else {
    shell::SaveDialogOptions options;
    options.initial_name = name;
    auto chosen = TRY(app.shell().save_file_dialog(options));
    if (!chosen) return std::optional<std::string>();
    destination = *chosen;
  }
  TRY_STATUS(tep_core::library::export_item(app::env_of(app), item, destination));
  return std::optional<std::string>(wf::native_path(destination));
}

Result<Json> library_item_is_managed(CommandContext& ctx) {
  auto path = TRY(ctx.string_arg("path"));
  auto root = TRY(ctx.optional_string_arg("root"));
  auto directory = TRY(ctx.optional_string_arg("directory"));
  auto item = TRY(source(ctx.app(), path, root, directory));
  // Uses the same resolution as the export below, so both commands mean the same item by the same
  // arguments. The lookup runs directly on this worker.
  return Json(TRY(tep_core::library::is_managed(app::env_of(ctx.app()), item)));
}

Result<Json> export_library_item(CommandContext& ctx) {
  auto path = TRY(ctx.string_arg("path"));
  auto root = TRY(ctx.optional_string_arg("root"));
  auto directory = TRY(ctx.optional_string_arg("directory"));
  // The copy (and its dialog) runs on the pool for blocking work; this worker waits.
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto answer = promise->get_future();
  app::AppHandle& app = ctx.app();
  // A std::promise cannot be copied, but the shared pointer to it can, which keeps the lambda
  // copyable. The strings are copied in; the app is held by reference while this worker waits for
  // the answer.
  app.runtime().spawn_blocking([&app, promise, path, root, directory] {
    try {
      // TRY returns from the function around it on an error. The pool task returns nothing, so
      // this inner function gives those early returns a Result to travel in.
      auto run = [&]() -> Result<Json> {
        auto item = TRY(source(app, path, root, directory));
        auto copied = TRY(export_path(app, item));
        // A dialog closed without a choice is answered with null and is not an error.
        return copied ? Json(*copied) : Json(nullptr);
      };
      promise->set_value(run());
    } catch (const std::exception& e) {
      // Turns an exception from the work into an ordinary failure, so the waiting worker gets a
      // readable answer in place of a promise that was never kept.
      promise->set_value(fail(std::string("The export stopped unexpectedly: ") + e.what()));
    }
  });
  return answer.get();
}

namespace {

// Runs `work` on the pool for blocking work and waits for its answer on this worker.
Result<Json> on_blocking_pool(app::AppHandle& app, std::function<Result<Json>()> work) {
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto answer = promise->get_future();
  app.runtime().spawn_blocking([promise, work = std::move(work)] {
    try {
      promise->set_value(work());
    } catch (const std::exception& e) {
      promise->set_value(fail(std::string("The library task stopped unexpectedly: ") + e.what()));
    }
  });
  // The wait blocks the calling thread. Called from a pool task, this would hold one pool thread
  // while waiting for another.
  return answer.get();
}

bool terminals_open(app::AppHandle& app) { return !terminal::pids(app).empty(); }
bool kernels_running(app::AppHandle& app) { return !kernels::pids(app).empty(); }
bool jupyter_running(app::AppHandle& app) { return kernels::jupyter_running(app); }

// Work that writes into the library on its own (a terminal, a kernel, an outside agent)
// could change files while they are copied, so the export waits until none runs.
tep_core::Status export_readiness(app::AppHandle& app) {
  // Jupyter is asked about separately because its server can run without any kernel. The first
  // kind of work found running settles the answer, so the message names all four.
  if (terminals_open(app) || kernels_running(app) || jupyter_running(app) ||
      !acp::running(app).empty())
    return fail(
        "Finish running work and close terminals, kernels, Jupyter, and external agents before "
        "exporting your data.");
  return {};
}

}  // namespace

Result<Json> export_library(CommandContext& ctx) {
  auto value = TRY(ctx.any_arg("preferences"));
  auto preferences = tep_core::library::export_preferences_from_json(value);
  // The argument is taken as raw JSON and parsed here, so the error is worded to match other
  // argument errors: "invalid args `preferences` for command `export_library`: …".
  if (!preferences)
    return fail(fmt::format("invalid args `preferences` for command `{}`: {}", ctx.command(),
                            preferences.error().message()));
  app::AppHandle& app = ctx.app();
  tep_core::env::Env env = app::env_of(app);
  return on_blocking_pool(app, [&app, env, preferences = *preferences]() -> Result<Json> {
    if (!app.has_shell()) return fail("File dialogs are not available in this window.");
    auto chosen = TRY(app.shell().pick_folder_dialog());
    if (!chosen) return Json(nullptr);
    // The readiness check is handed over as a function, not asked once beforehand. The folder
    // dialog can stay open for a long time, and a terminal opened meanwhile would make an earlier
    // answer stale.
    auto summary = TRY(tep_core::library::export_all_with_check(
        env, *chosen, preferences, [&app] { return export_readiness(app); }));
    return tep_core::library::to_json(summary);
  });
}

Result<Json> library_status(CommandContext& ctx) {
  return tep_core::library::to_json(TRY(tep_core::library::status(app::env_of(ctx.app()))));
}

namespace {

// The interface's rule for optional arguments: an omitted one leaves the stored value as
// it is, only an explicit null clears it.
bool given(CommandContext& ctx, const char* key) {
  // optional_string_arg yields an empty optional for a missing key and for null alike, so telling
  // them apart takes a look at the raw arguments.
  const Json& args = ctx.invoke().args;
  return args.is_object() && args.contains(key);
}

}  // namespace

Result<Json> library_set_sync_directory(CommandContext& ctx) {
  auto directory = TRY(ctx.optional_string_arg("directory"));
  // No argument changes nothing, {"directory": null} clears the stored folder and {"directory":
  // "/sync"} sets it. The argument is read first, so a value of the wrong type is still an error.
  if (!given(ctx, "directory")) return Json(nullptr);
  std::optional<fs::path> folder;
  if (directory) folder = fs::path(*directory);
  TRY_STATUS(tep_core::library::set_sync_directory(app::env_of(ctx.app()), folder));
  return Json(nullptr);
}

Result<Json> initialize_library(CommandContext& ctx) {
  auto sync_directory = TRY(ctx.optional_string_arg("syncDirectory"));
  // Set only when the argument was given: a folder, or nothing for an explicit null.
  std::optional<std::optional<fs::path>> sync_change;
  if (given(ctx, "syncDirectory")) {
    // This makes the outer optional hold an empty inner one, meaning "clear the folder"; the next
    // line fills it when a path was given. Assigning std::nullopt would empty the outer one and
    // mean "no change".
    sync_change.emplace();
    if (sync_directory) sync_change->emplace(*sync_directory);
  }
  tep_core::env::Env env = app::env_of(ctx.app());
  return on_blocking_pool(ctx.app(), [env, sync_change]() -> Result<Json> {
    namespace lib = tep_core::library;
    // The folder is stored before the preparation so that the library is prepared under the new
    // setting; if storing it fails, nothing further is started.
    if (sync_change) TRY_STATUS(lib::set_sync_directory(env, *sync_change));
    // A failed preparation returns here, so the services below start only after it has succeeded.
    auto status = TRY(lib::prepare(env));
    // The background services follow; none of them changes the answer.
    const std::shared_ptr<const lib::Links> links = env.links<lib::Links>();
    // Watching needs a workspace folder and is skipped without one; the two services after it
    // start either way.
    if (auto workspace = tep_core::env::workspace_dir(env)) links->watch_workspace(env, *workspace);
    links->resume_brain_reading(env);
    links->gateway_autostart(env);
    return lib::to_json(status);
  });
}

Result<Json> library_runtime_request(CommandContext& ctx) {
  auto method = TRY(ctx.string_arg("method"));
  auto url = TRY(ctx.string_arg("url"));
  auto headers_value = TRY(ctx.object_arg("headers"));
  auto body = TRY(ctx.string_arg("body"));
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : headers_value.items()) {
    // Values are not converted: a header such as {"X-Count": 3} fails the whole command before any
    // request is made.
    if (!value.is_string())
      return tep_core::fail(
          "invalid args `headers` for command `library_runtime_request`: expected an object of "
          "strings");
    // Names are kept exactly as sent, so "Accept" and "accept" would be two separate entries.
    headers[name] = value.get<std::string>();
  }
  tep_core::env::Env env = app::env_of(ctx.app());
  // All the parts are copied into the task, which then needs nothing from the command context.
  return on_blocking_pool(ctx.app(), [env, method, url, headers, body]() -> Result<Json> {
    return tep_core::library::to_json(
        TRY(tep_core::library::runtime_request(env, method, url, headers, body)));
  });
}

}  // namespace vexa_workbench::commands

// Commands of the projects subsystem. The file work runs on the pool for blocking work
// (copies can be large, and a protocol copy waits for the biome sync lock as long as a
// sync holds it); the worker that took the command waits for it. The open panel of
// import_project_paths and the opener of open_project_folder are waited for the same way.
#include "apps/desktop/commands/projects.hpp"

#include <functional>
#include <future>
#include <memory>

#include "apps/desktop/commands/library.hpp"
#include "apps/desktop/commands/workspace_files.hpp"
#include "apps/desktop/handle/async_runtime.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "apps/desktop/shell/window_shell.hpp"
#include "core/env/coordinator.hpp"
#include "core/library/item_export.hpp"
#include "core/projects/creation.hpp"
#include "core/projects/import.hpp"
#include "core/projects/links.hpp"
#include "core/projects/project_files.hpp"
#include "core/projects/protocol_copy.hpp"
#include "core/projects/registry.hpp"
#include "core/projects/rename.hpp"
#include "core/workspace_files/paths.hpp"

namespace vexa_workbench::commands {
namespace fs = std::filesystem;
namespace project = tep_core::project;
namespace pf = tep_core::project_files;
using tep_core::fail;

namespace {

// Runs `work` on the pool for blocking work and waits for its answer. A rename that an
// earlier run left half done is completed first, so no project command answers before.
Result<Json> blocking(CommandContext& ctx,
                      std::function<Result<Json>(const tep_core::env::Env&)> work) {
  auto env = app::env_of(ctx.app());
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto answer = promise->get_future();
  ctx.app().runtime().spawn_blocking([env, promise, work = std::move(work)] {
    try {
      project::recover_renames(env);
      promise->set_value(work(env));
    } catch (const std::exception& e) {
      promise->set_value(fail(std::string("The project task stopped unexpectedly: ") + e.what()));
    }
  });
  return answer.get();
}

// The guarded form of the file operations: the library write admission held throughout,
// the project's working folder found by id, a snapshot of it requested after the change.
Result<Json> guarded(
    CommandContext& ctx, std::string project_id,
    std::function<tep_core::Status(const tep_core::env::Env&, const fs::path&)> work) {
  return blocking(ctx, [project_id, work](const tep_core::env::Env& env) -> Result<Json> {
    auto* library = TRY(env.library());
    auto admission = TRY(library->try_write());
    const fs::path folder = TRY(project::project_folder(env, project_id));
    TRY_STATUS(work(env, folder));
    return Json(nullptr);
  });
}

void snapshot(const tep_core::env::Env& env, const fs::path& folder) {
  env.links<project::Links>()->request_snapshot(folder);
}

}  // namespace

Result<Json> list_projects(CommandContext& ctx) {
  return blocking(ctx, [](const tep_core::env::Env& env) -> Result<Json> {
    Json out = Json::array();
    for (const auto& info : TRY(project::list_projects(env))) out.push_back(project::to_json(info));
    return out;
  });
}

Result<Json> create_project(CommandContext& ctx) {
  auto name = TRY(ctx.string_arg("name"));
  return blocking(ctx, [name](const tep_core::env::Env& env) -> Result<Json> {
    return project::to_json(TRY(project::create_project(env, name)));
  });
}

Result<Json> import_project(CommandContext& ctx) {
  auto path = TRY(ctx.string_arg("path"));
  auto mode = TRY(ctx.optional_string_arg("mode"));
  return blocking(ctx, [path, mode](const tep_core::env::Env& env) -> Result<Json> {
    return project::to_json(TRY(project::import_project(env, path, mode)));
  });
}

Result<Json> rename_project(CommandContext& ctx) {
  auto id = TRY(ctx.string_arg("id"));
  auto name = TRY(ctx.string_arg("name"));
  return blocking(ctx, [id, name](const tep_core::env::Env& env) -> Result<Json> {
    return project::to_json(TRY(project::rename_project(env, id, name)));
  });
}

Result<Json> set_project_icon(CommandContext& ctx) {
  auto id = TRY(ctx.string_arg("id"));
  auto icon = TRY(ctx.string_arg("icon"));
  return blocking(ctx, [id, icon](const tep_core::env::Env& env) -> Result<Json> {
    TRY_STATUS(project::set_project_icon(env, id, icon));
    return Json(nullptr);
  });
}

Result<Json> set_project_pinned(CommandContext& ctx) {
  auto id = TRY(ctx.string_arg("id"));
  auto pinned = TRY(ctx.bool_arg("pinned"));
  return blocking(ctx, [id, pinned](const tep_core::env::Env& env) -> Result<Json> {
    TRY_STATUS(project::set_project_pinned(env, id, pinned));
    return Json(nullptr);
  });
}

Result<Json> clear_project_moves(CommandContext& ctx) {
  auto id = TRY(ctx.string_arg("id"));
  auto done = TRY(ctx.string_list_arg("done"));
  return blocking(ctx, [id, done](const tep_core::env::Env& env) -> Result<Json> {
    TRY_STATUS(project::clear_project_moves(env, id, done));
    return Json(nullptr);
  });
}

Result<Json> copy_protocol(CommandContext& ctx) {
  auto from = TRY(ctx.string_arg("from"));
  auto folder = TRY(ctx.string_arg("folder"));
  auto to = TRY(ctx.string_arg("to"));
  return blocking(ctx, [from, folder, to](const tep_core::env::Env& env) -> Result<Json> {
    return tep_core::protocol_copy::to_json(
        TRY(tep_core::protocol_copy::copy_protocol(env, from, folder, to)));
  });
}

Result<Json> move_project_entry(CommandContext& ctx) {
  auto id = TRY(ctx.string_arg("projectId"));
  auto path = TRY(ctx.string_arg("path"));
  auto to = TRY(ctx.string_arg("to"));
  return guarded(
      ctx, id, [path, to](const tep_core::env::Env& env, const fs::path& root) -> tep_core::Status {
        TRY_STATUS(pf::move_entry(root, path, to));
        snapshot(env, root);
        return tep_core::Status{};
      });
}

Result<Json> trash_project_entry(CommandContext& ctx) {
  auto id = TRY(ctx.string_arg("projectId"));
  auto path = TRY(ctx.string_arg("path"));
  return guarded(ctx, id,
                 [path](const tep_core::env::Env& env, const fs::path& root) -> tep_core::Status {
                   TRY_STATUS(pf::trash_entry(root, path));
                   snapshot(env, root);
                   return tep_core::Status{};
                 });
}

Result<Json> create_project_folder(CommandContext& ctx) {
  auto id = TRY(ctx.string_arg("projectId"));
  auto dir = TRY(ctx.string_arg("dir"));
  auto name = TRY(ctx.string_arg("name"));
  auto made = std::make_shared<std::string>();
  TRY(guarded(
      ctx, id,
      [dir, name, made](const tep_core::env::Env& env, const fs::path& root) -> tep_core::Status {
        const fs::path target = TRY(pf::destination(root, dir));
        const fs::path folder = TRY(pf::create_folder(target, name));
        *made = folder.has_filename() ? tep_core::workspace_files::native_path(folder.filename())
                                      : name;
        snapshot(env, root);
        return tep_core::Status{};
      }));
  return Json(*made);
}

Result<Json> import_project_paths(CommandContext& ctx) {
  auto id = TRY(ctx.string_arg("projectId"));
  auto dir = TRY(ctx.string_arg("dir"));
  auto given = TRY(ctx.optional_string_list_arg("paths"));
  auto folders = TRY(ctx.optional_bool_arg("folder")).value_or(false);
  std::vector<fs::path> paths;
  if (given) {
    for (const auto& path : *given) paths.emplace_back(path);
  } else {
    // The panel comes first: a cancelled panel takes no admission and checks no id.
    if (!ctx.app().has_shell()) return fail("File dialogs are not available in this window.");
    auto chosen =
        folders ? ctx.app().shell().open_folders_dialog() : ctx.app().shell().open_files_dialog();
    if (chosen.empty()) return Json(nullptr);
    for (auto& entry : chosen) paths.push_back(TRY(std::move(entry)));
  }
  return guarded(
      ctx, id,
      [dir, paths](const tep_core::env::Env& env, const fs::path& root) -> tep_core::Status {
        const fs::path target = TRY(pf::destination(root, dir));
        for (const auto& path : paths) {
          TRY(pf::copy_path(target, path));
          snapshot(env, root);
        }
        return tep_core::Status{};
      });
}

Result<Json> open_project_folder(CommandContext& ctx) {
  auto id = TRY(ctx.string_arg("id"));
  auto env = app::env_of(ctx.app());
  const fs::path folder = TRY(blocking(ctx, [id](const tep_core::env::Env& env) -> Result<Json> {
                            return Json(TRY(project::project_folder(env, id)).string());
                          })).get<std::string>();
  if (TRY(tep_core::library::is_managed(env, folder))) {
    // Folders of the internal library are exported, never opened in place.
    TRY(export_path(ctx.app(), folder));
    return Json(nullptr);
  }
  const auto launcher = env.links<WorkspaceFileCommandLinks>()->launcher;
  if (auto opened = launcher->open(folder.native()); !opened)
    return fail("open failed: " + opened.error().message());
  return Json(nullptr);
}

}  // namespace vexa_workbench::commands

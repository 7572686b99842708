// Commands of the agent runtime and its environment: the debug log, the workspaces, the
// proxy and mirror settings, agent memory, session markers, handoffs and exports.
#include "apps/desktop/commands/runtime.hpp"

#include <algorithm>
#include <mutex>

#include "apps/desktop/commands/library.hpp"
#include "apps/desktop/commands/workspace_files.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "apps/desktop/shell/window_shell.hpp"
#include "core/base/os_error.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/env/debug_log.hpp"
#include "core/runtime/links.hpp"
#include "core/runtime/memory.hpp"
#include "core/runtime/notes.hpp"
#include "core/runtime/workspace.hpp"
#include "core/workspace_files/links.hpp"

namespace vexa_workbench::commands {

namespace fs = std::filesystem;
namespace rt = tep_core::runtime;
using tep_core::fail;

namespace {

Result<Json> text_answer(Result<std::string> text) {
  if (!text) return tl::unexpected(text.error());
  return Json(std::move(*text));
}

// After the active workspace changed through a command: the watcher, JupyterLab and the
// compute machine list follow. None of them reports a failure.
void follow_active_workspace(app::AppHandle& app, const std::string& folder) {
  const tep_core::env::Env env = app::env_of(app);
  env.links<rt::Links>()->watch_workspace(folder);
  const auto links = env.links<RuntimeCommandLinks>();
  links->reroot_jupyter(app);
  links->materialize_active(app);
}

// The project folder of a memory call. Only folders of the workspace are admitted, so a
// page cannot read, replace or delete an AGENTS.md anywhere else.
Result<std::optional<tep_core::workspace_files::Folder>> memory_folder(CommandContext& ctx,
                                                                       const std::string& scope) {
  auto directory = TRY(ctx.optional_string_arg("directory"));
  if (scope != "project" || !directory || directory->empty()) return std::nullopt;
  return std::optional<tep_core::workspace_files::Folder>(
      TRY(checked_directory(ctx.app(), *directory, AllowHome::No)));
}

rt::ProjectFolder held(const std::optional<tep_core::workspace_files::Folder>& folder) {
  return folder ? &*folder : nullptr;
}

}  // namespace

Result<fs::path> runtime_root(app::AppHandle& app) {
  return tep_core::env::runtime_root(app::env_of(app));
}
Result<fs::path> workspace_dir(app::AppHandle& app) {
  return tep_core::env::workspace_dir(app::env_of(app));
}
Result<fs::path> base_workspace_dir(app::AppHandle& app) {
  return tep_core::env::base_workspace_dir(app::env_of(app));
}
rt::EnvVars sidecar_proxy_env(app::AppHandle& app) {
  return rt::sidecar_proxy_env(app::env_of(app));
}
rt::EnvVars uv_network_env(app::AppHandle& app) { return rt::uv_network_env(app::env_of(app)); }
tep_core::Status mark_session(app::AppHandle& app, const std::string& session_id) {
  return rt::mark_session(app::env_of(app), session_id);
}

// The interface's own lines in the shared debug log, unchanged and without a prefix.
Result<Json> log_debug(CommandContext& ctx) {
  auto message = TRY(ctx.string_arg("message"));
  tep_core::debug_log::append(app::env_of(ctx.app()), message);
  return Json(nullptr);
}

// Workspaces.

Result<Json> workspace_base(CommandContext& ctx) {
  return text_answer(tep_core::env::workspace_base(app::env_of(ctx.app())));
}

Result<Json> workspace_path(CommandContext& ctx) {
  return text_answer(tep_core::env::workspace_path(app::env_of(ctx.app())));
}

Result<Json> set_workspace_base(CommandContext& ctx) {
  auto path = TRY(ctx.string_arg("path"));
  return text_answer(rt::set_workspace_base(app::env_of(ctx.app()), path));
}

Result<Json> set_workspace(CommandContext& ctx) {
  auto path = TRY(ctx.string_arg("path"));
  const std::string recorded = TRY(rt::set_workspace(app::env_of(ctx.app()), path));
  follow_active_workspace(ctx.app(), recorded);
  return Json(recorded);
}

Result<Json> new_dated_workspace(CommandContext& ctx) {
  auto name = TRY(ctx.string_arg("name"));
  const bool activate = TRY(ctx.optional_bool_arg("activate")).value_or(true);
  const std::string folder = TRY(rt::new_dated_workspace(
      app::env_of(ctx.app()), name, activate ? rt::Activate::Yes : rt::Activate::No));
  if (activate) follow_active_workspace(ctx.app(), folder);
  return Json(folder);
}

// Exports a copy of the base workspace into a folder the person picks. The destination
// is not answered; a cancelled dialog answers null as well.
Result<Json> open_workspace_base(CommandContext& ctx) {
  const fs::path base = TRY(tep_core::env::base_workspace_dir(app::env_of(ctx.app())));
  fs::path item = base;
  while (item.has_relative_path() && !item.has_filename()) item = item.parent_path();
  if (!item.has_filename()) return fail("The item has no name");
  TRY(export_path(ctx.app(), item));
  return Json(nullptr);
}

Result<Json> pick_folder(CommandContext& ctx) {
  auto chosen = TRY(ctx.app().shell().pick_folder_dialog());
  if (!chosen) return Json(nullptr);
  return Json(tep_core::to_valid_utf8(chosen->native()));
}

// Proxy and package mirrors.

Result<Json> get_proxy_setting(CommandContext& ctx) {
  return rt::get_proxy_setting(app::env_of(ctx.app()));
}

Result<Json> set_proxy_setting(CommandContext& ctx) {
  auto mode = TRY(ctx.string_arg("mode"));
  auto url = TRY(ctx.string_arg("url"));
  return text_answer(rt::set_proxy_setting(app::env_of(ctx.app()), mode, url));
}

Result<Json> get_mirror_setting(CommandContext& ctx) {
  return rt::get_mirror_setting(app::env_of(ctx.app()));
}

Result<Json> set_mirror_setting(CommandContext& ctx) {
  auto pypi = TRY(ctx.string_arg("pypi"));
  auto python = TRY(ctx.string_arg("python"));
  return null_on_success(rt::set_mirror_setting(app::env_of(ctx.app()), pypi, python));
}

// Agent memory.

Result<Json> read_memory(CommandContext& ctx) {
  auto scope = TRY(ctx.string_arg("scope"));
  auto folder = TRY(memory_folder(ctx, scope));
  return text_answer(rt::read_memory(app::env_of(ctx.app()), scope, held(folder)));
}

Result<Json> write_memory(CommandContext& ctx) {
  auto scope = TRY(ctx.string_arg("scope"));
  auto text = TRY(ctx.string_arg("text"));
  auto folder = TRY(memory_folder(ctx, scope));
  return null_on_success(rt::write_memory(app::env_of(ctx.app()), scope, held(folder), text));
}

Result<Json> append_memory(CommandContext& ctx) {
  auto scope = TRY(ctx.string_arg("scope"));
  auto text = TRY(ctx.string_arg("text"));
  std::optional<tep_core::workspace_files::Folder> folder;
  // A blank addition succeeds without looking at the scope or the folder.
  if (!tep_core::is_blank(text)) folder = TRY(memory_folder(ctx, scope));
  return null_on_success(rt::append_memory(app::env_of(ctx.app()), scope, held(folder), text));
}

// Session marker, handoffs and exports.

Result<Json> mark_session(CommandContext& ctx) {
  auto session_id = TRY(ctx.string_arg("sessionId"));
  return null_on_success(mark_session(ctx.app(), session_id));
}

Result<Json> write_handoff(CommandContext& ctx) {
  auto directory = TRY(ctx.string_arg("directory"));
  auto name = TRY(ctx.string_arg("name"));
  auto contents = TRY(ctx.string_arg("contents"));
  return text_answer(rt::write_handoff(directory, name, contents));
}

Result<Json> write_export_file(CommandContext& ctx) {
  auto directory = TRY(ctx.string_arg("directory"));
  auto name = TRY(ctx.string_arg("name"));
  auto contents = TRY(ctx.string_arg("contents"));
  return text_answer(rt::write_export_file(directory, name, contents));
}

}  // namespace vexa_workbench::commands

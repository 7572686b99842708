// The kernel, interpreter and tool-environment commands, and the states they keep.
#include "apps/desktop/commands/kernels.hpp"

#include <fmt/core.h>

#include <exception>

#include "apps/desktop/commands/blocking_task.hpp"
#include "apps/desktop/handle/async_runtime.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "apps/desktop/handle/shutdown.hpp"
#include "apps/desktop/shell/window_shell.hpp"
#include "core/compute/kernel_links.hpp"
#include "core/compute/python_choice.hpp"
#include "core/compute/science_tools.hpp"
#include "core/compute/uv.hpp"
#include "core/env/coordinator.hpp"

namespace vexa_workbench::kernels {

namespace compute = tep_core::compute;

// Both states hold their object by shared_ptr, so a running cell or a queued reroot can keep a
// reference of its own. The two stops are registered here with the states they act on, and look
// them up again through the app when shutdown reaches their stage.
void manage_states(app::AppHandle& app) {
  app.states().manage(
      std::make_shared<KernelState>(KernelState{std::make_shared<compute::Kernels>()}));
  app.states().manage(
      std::make_shared<JupyterState>(JupyterState{std::make_shared<compute::JupyterServer>()}));
  app::on_shutdown(app, app::ShutdownStage::StopKernels, &kill_kernel);
  app::on_shutdown(app, app::ShutdownStage::StopJupyter, &kill_jupyter);
}

std::map<std::string, std::uint32_t> pids(app::AppHandle& app) {
  auto state = app.states().try_get<KernelState>();
  if (!state) return {};
  return state->kernels->pids();
}

// Uses `try_get`, as do the other functions here that take the app, so that a call before
// `manage_states` finds no state and does nothing.
void kill_kernel(app::AppHandle& app) {
  if (auto state = app.states().try_get<KernelState>()) state->kernels->kill_all();
}

bool jupyter_running(app::AppHandle& app) {
  auto state = app.states().try_get<JupyterState>();
  return state && state->server->running();
}

void kill_jupyter(app::AppHandle& app) {
  if (auto state = app.states().try_get<JupyterState>()) state->server->kill();
}

// The task carries the server pointer and an Env taken before it is queued, so it needs neither
// the app nor a state lookup when it finally runs.
void reroot_jupyter(app::AppHandle& app) {
  auto state = app.states().try_get<JupyterState>();
  if (!state) return;
  app.runtime().spawn_blocking(
      [server = state->server, env = app::env_of(app)] { server->reroot(env); });
}

}  // namespace vexa_workbench::kernels

namespace vexa_workbench::commands {

namespace compute = tep_core::compute;

namespace {

using tep_core::fail;

// The progress callback captures the app and not `ctx`, so it does not depend on the command's
// context. Without a shell the progress is dropped and the setup goes on.
compute::UvContext uv_context(CommandContext& ctx, const std::string& task) {
  app::AppHandle* app = &ctx.app();
  return compute::UvContext{app::env_of(ctx.app()), task, [app](const Json& payload) {
                              if (app->has_shell()) app->shell().emit("setup-progress", payload);
                            }};
}

// The reference borrows from the shared_ptr in the managed state, so `manage_states` must have run
// before a command uses it.
compute::JupyterServer& jupyter(CommandContext& ctx) {
  return *ctx.app().states().get<kernels::JupyterState>()->server;
}

}  // namespace

Result<Json> kernel_execute(CommandContext& ctx) {
  compute::ExecuteRequest request;
  request.code = TRY(ctx.string_arg("code"));
  request.language = TRY(ctx.optional_string_arg("language"));
  request.notebook = TRY(ctx.optional_string_arg("notebook"));
  request.root = TRY(ctx.optional_string_arg("root"));
  // A `workflowRun` that does not decode ends the command here, before any kernel is looked up.
  if (auto run = TRY(ctx.optional_any_arg("workflowRun"))) {
    auto decoded = compute::WorkflowKernelRun::from_json(*run);
    if (!decoded)
      return fail(fmt::format("invalid args `workflowRun` for command `{}`: {}", ctx.command(),
                              decoded.error().message()));
    request.workflow_run = std::move(*decoded);
  }
  // A blocking command: this already runs on the pool for blocking work, which the cell
  // may hold for as long as it runs.
  auto kernels = ctx.app().states().get<kernels::KernelState>()->kernels;
  const auto env = app::env_of(ctx.app());
  // Starts as the answer for an exception that is not a std::exception. A std::exception replaces
  // it with its own text: a thrown runtime_error("x") answers "kernel task failed: x".
  Result<compute::ExecResult> result = fail("kernel task failed: an unknown exception");
  try {
    result = compute::execute(env, *kernels, request);
  } catch (const std::exception& e) {
    result = fail(std::string("kernel task failed: ") + e.what());
  } catch (...) {
    // The answer already says so.
  }
  if (!result) return tl::unexpected(result.error());
  return std::move(*result).to_json();
}

Result<Json> kernel_reset(CommandContext& ctx) {
  const auto language = TRY(ctx.optional_string_arg("language"));
  const auto notebook = TRY(ctx.optional_string_arg("notebook"));
  const auto root = TRY(ctx.optional_string_arg("root"));
  const auto token = TRY(ctx.optional_string_arg("workflowRun"));
  // The arguments are resolved to a selection first, so an invalid run token returns from here and
  // no kernel is removed.
  const auto selection =
      TRY(compute::reset_selection(app::env_of(ctx.app()), language, notebook, root, token));
  ctx.app().states().get<kernels::KernelState>()->kernels->remove(selection);
  return Json(nullptr);
}

Result<Json> python_interpreter(CommandContext& ctx) {
  return compute::python_interpreter(app::env_of(ctx.app()));
}

// The path is stored before the kernels are touched, so a refused path leaves them running. The
// "python:" selection matches by the start of the key: `python:@workspace` is removed and
// `r:@workspace` stays.
Result<Json> set_python_path(CommandContext& ctx) {
  const auto path = TRY(ctx.optional_string_arg("path"));
  TRY_STATUS(compute::store_python_path(app::env_of(ctx.app()), path));
  // The next Python cell starts with the new choice; R kernels are left alone.
  ctx.app().states().get<kernels::KernelState>()->kernels->remove(
      compute::KernelSelection{std::nullopt, "python:"});
  return Json(nullptr);
}

// The task name goes into the `setup-progress` payloads, where it tells this setup from the
// others.
Result<Json> setup_jupyter(CommandContext& ctx) {
  return null_on_success(compute::setup_jupyter(uv_context(ctx, "jupyter")));
}

Result<Json> start_jupyter(CommandContext& ctx) {
  const auto env = app::env_of(ctx.app());
  auto* library = TRY(env.library());
  // `admission` is not read again but must stay in scope: it is held until the function returns
  // and so covers the whole start. If the library or the admission is refused, the server is not
  // started.
  auto admission = TRY(library->try_write());
  return jupyter(ctx).start(env);
}

Result<Json> jupyter_status(CommandContext& ctx) {
  return jupyter(ctx).status_of(app::env_of(ctx.app()));
}

Result<Json> setup_science_mcp(CommandContext& ctx) {
  const std::string package = TRY(ctx.string_arg("package"));
  return Json(TRY(compute::setup_science(uv_context(ctx, "science"), package)));
}

Result<Json> science_mcp_python(CommandContext& ctx) {
  auto python = TRY(compute::science_mcp_python(app::env_of(ctx.app())));
  // No interpreter is a normal answer, given as null; a failed lookup has already returned as an
  // error.
  return python ? Json(*python) : Json(nullptr);
}

Result<Json> setup_elabftw(CommandContext& ctx) {
  const std::string url = TRY(ctx.string_arg("instanceUrl"));
  const std::string key = TRY(ctx.string_arg("apiKey"));
  const auto env = app::env_of(ctx.app());
  app::AppHandle* app = &ctx.app();
  // `compute::setup_elabftw` receives this as its check-and-save step. The inner task copies the
  // address, key and interpreter path because it runs on another thread. An exception in it
  // becomes one fixed sentence and its own text is dropped, while an error it returns passes
  // through as it is.
  auto verify = [app, env](const std::string& base, const std::string& api_key,
                           const std::string& python) {
    auto links = env.links<compute::KernelLinks>();
    return run_blocking_task<std::vector<std::string>>(
        *app, [](const std::string&) { return std::string("eLabFTW setup was interrupted."); },
        [links, base, api_key, python] { return links->verify_and_save(base, api_key, python); });
  };
  // Reports its progress under "science", the same task name as `setup_science_mcp`.
  const auto command = TRY(compute::setup_elabftw(uv_context(ctx, "science"), url, key, verify));
  return Json(command);
}

Result<Json> modal_status(CommandContext&) { return compute::modal_status(); }

}  // namespace vexa_workbench::commands

// Commands of the tools host and the host's place in the application.
#include "apps/desktop/commands/acp_tools.hpp"

#include <fmt/core.h>
#include <filesystem>

#include <future>

#include "apps/desktop/handle/async_runtime.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "apps/desktop/handle/shutdown.hpp"
#include "apps/desktop/shell/window_shell.hpp"
#include "core/workspace_files/paths.hpp"

namespace vexa_workbench {

namespace acp_tools {

namespace at = tep_core::acp_tools;
using tep_core::fail;
using tep_core::Json;
using tep_core::Result;

// Registers an empty state; the host itself starts with the first prepare_acp_tools, so a run that
// never asks for tools has no tools host to stop.
void manage_states(app::AppHandle& app) {
  app.states().manage(std::make_shared<AcpToolsState>());
  app::on_shutdown(app, app::ShutdownStage::StopToolsHost, [](app::AppHandle& a) { shutdown(a); });
}

Result<std::shared_ptr<at::ToolsHost>> host(app::AppHandle& app) {
  auto state = app.states().get<AcpToolsState>();
  // Held until the new host is stored, so two first calls cannot start two hosts. When the start
  // fails, TRY returns with the state still empty and the next call tries again.
  std::lock_guard lock(state->mutex);
  if (state->host) return state->host;
  tep_core::env::Env env = app::env_of(app);
  // The sink only emits: it is called with the host's scopes lock held.
  at::ResultSink sink = [&app](const at::ToolResult& result) {
    if (!app.has_shell()) return;
    try {
      app.shell().emit("acp-tool-result", result.to_json());
    } catch (...) {
      // A window that cannot take the event misses it; the agent has its answer.
    }
  };
  auto started = TRY(at::ToolsHost::start(std::move(env), std::move(sink)));
  state->host = started;
  return started;
}

std::shared_ptr<at::ToolsHost> existing(app::AppHandle& app) {
  auto state = app.states().get<AcpToolsState>();
  std::lock_guard lock(state->mutex);
  return state->host;
}

// Moves the host out under the lock and stops it after the lock is released, so existing() is not
// blocked and answers null meanwhile. A second call finds nothing to stop. A later host() would
// start a new one.
void shutdown(app::AppHandle& app) {
  std::shared_ptr<at::ToolsHost> taken;
  {
    auto state = app.states().get<AcpToolsState>();
    std::lock_guard lock(state->mutex);
    taken = std::move(state->host);
    state->host.reset();
  }
  if (taken) taken->shutdown();
}

}  // namespace acp_tools

namespace commands {

namespace at = tep_core::acp_tools;

namespace {

Result<Json> prepare_blocking(app::AppHandle& app, at::PrepareArgs args) {
  auto h = TRY(acp_tools::host(app));
  // The executable is located before the grant is prepared, so a failure here leaves no prepared
  // grant behind.
  std::error_code ec;
  // On Linux this link names the running program. The agent is told to launch that same program
  // again, with an argument that carries the endpoint.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return tep_core::fail("Could not locate the Quamor application");
  auto [endpoint, token] = TRY(h->prepare(std::move(args)));
  // The token is passed in the environment and not among the arguments, which other users can
  // normally read from the process list on Linux.
  return Json{{"name", "quamor"},
              {"command", tep_core::workspace_files::native_path(exe)},
              {"args", Json::array({"--quamor-tools-mcp", endpoint})},
              {"env", Json::array({Json{{"name", "QUAMOR_ACP_TOOLS_TOKEN"}, {"value", token}}})}};
}

// An optional grant argument: absent or null is none; anything else must read.
template <class T>
Result<std::optional<T>> optional_grant(CommandContext& ctx, const char* key,
                                        Result<T> (*read)(const Json&)) {
  auto value = TRY(ctx.optional_any_arg(key));
  if (!value || value->is_null()) return std::optional<T>();
  // The reader's message is wrapped with the key and the command name, so the caller learns which
  // argument was refused.
  auto read_value = read(*value);
  if (!read_value)
    return tep_core::fail(fmt::format("invalid args `{}` for command `{}`: {}", key, ctx.command(),
                                      read_value.error().message()));
  return std::optional<T>(std::move(*read_value));
}

}  // namespace

// Reads and checks every argument on the calling thread first, so a malformed one is refused
// before a tools host is started.
Result<Json> prepare_acp_tools(CommandContext& ctx) {
  at::PrepareArgs args;
  args.key = TRY(ctx.string_arg("key"));
  args.directory = TRY(ctx.string_arg("directory"));
  const Json skills = TRY(ctx.any_arg("skills"));
  if (!skills.is_array())
    return tep_core::fail(
        fmt::format("invalid args `skills` for command `{}`: invalid type: expected a sequence",
                    ctx.command()));
  // The first grant that cannot be read refuses the whole request; a partial list is never
  // prepared.
  for (const auto& grant : skills) {
    auto read = at::read_skill_grant(grant);
    if (!read)
      return tep_core::fail(fmt::format("invalid args `skills` for command `{}`: {}", ctx.command(),
                                        read.error().message()));
    args.skills.push_back(std::move(*read));
  }
  args.allow_lab = TRY(ctx.bool_arg("allowLab"));
  args.project_id = TRY(ctx.optional_string_arg("projectId"));
  args.delegation =
      TRY(optional_grant<at::DelegationGrant>(ctx, "delegation", &at::read_delegation_grant));
  args.policy = TRY(optional_grant<at::ToolPolicy>(ctx, "policy", &at::read_policy));

  auto& app = ctx.app();
  auto done = std::make_shared<std::promise<Result<Json>>>();
  auto answer = done->get_future();
  // The arguments are moved into the task, and mutable lets the task move them on. app is a
  // reference, which holds because this thread waits for the answer below.
  app.runtime().spawn_blocking([&app, done, args = std::move(args)]() mutable {
    try {
      done->set_value(prepare_blocking(app, std::move(args)));
    } catch (...) {
      // Any exception becomes one fixed message, so the wait below always receives a value and the
      // details stay out of the answer.
      done->set_value(tep_core::fail("Could not prepare Quamor tools"));
    }
  });
  return answer.get();
}

Result<Json> revoke_acp_tools(CommandContext& ctx) {
  auto key = TRY(ctx.string_arg("key"));
  // Without a host there is no grant to withdraw, so the call succeeds and starts none.
  if (auto h = acp_tools::existing(ctx.app())) TRY_STATUS(h->revoke(key));
  return Json(nullptr);
}

}  // namespace commands

}  // namespace vexa_workbench

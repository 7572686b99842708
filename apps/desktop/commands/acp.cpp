// Commands of the agent protocol host.
//
// acp_start runs the program the caller names. That is acceptable only because the local
// interface is the caller: no remote path (the gateway) may ever reach these commands.
#include "apps/desktop/commands/acp.hpp"
#include "apps/desktop/commands/acp_tools.hpp"
#include "apps/desktop/commands/agent_accounts.hpp"

#include <future>

#include "apps/desktop/handle/async_runtime.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "apps/desktop/handle/shutdown.hpp"
#include "apps/desktop/shell/window_shell.hpp"
#include "core/env/coordinator.hpp"
#include "core/env/which.hpp"
#include "core/runtime/workspace.hpp"

namespace vexa_workbench {

namespace acp {

using tep_core::fail;
using tep_core::Json;
using tep_core::Result;
using tep_core::Status;

// Returns a copy of the shared pointer taken under the lock, so the host stays alive for the
// caller after the lock is released.
std::shared_ptr<tep_core::acp::AcpHost> AcpState::existing() {
  std::lock_guard lock(mutex);
  return host;
}

// The mutex is already free when the host shuts down, so calls that need it are not held up
// meanwhile. The pointer stays in the state, and existing() keeps returning this host afterwards.
void AcpState::shutdown_existing() {
  if (auto h = existing()) h->shutdown();
}

void manage_states(app::AppHandle& app) {
  app.states().manage(std::make_shared<AcpState>());
  app::on_shutdown(app, app::ShutdownStage::StopAgentAdapters,
                   [](app::AppHandle& a) { a.states().get<AcpState>()->shutdown_existing(); });
}

namespace {

// Stands in the command argument where a program name would be. start_blocking accepts it for
// account agents with no arguments and refuses it for other agents.
constexpr const char* kAccountMarker = "quamor-account";
constexpr const char* kClaudeAdapter = "@zed-industries/claude-code-acp";

// Turns host events into window events for every window.
class ShellSink final : public tep_core::acp::EventSink {
 public:
  explicit ShellSink(app::AppHandle* app) : app_(app) {}
  void on_event(const tep_core::acp::Event& event) override {
    // Without a shell there is no window to tell, and the event is dropped.
    if (!app_->has_shell()) return;
    try {
      app_->shell().emit(event.name(), event.payload);
    } catch (...) {
      // A window that cannot take the event misses it; the journal still has the line.
    }
  }

 private:
  // Not owned: the sink lives in the host's links, so the AppHandle must outlive the host.
  app::AppHandle* app_;
};

bool names_claude_adapter(const std::string& text) {
  return text == kClaudeAdapter || text.rfind(std::string(kClaudeAdapter) + "@", 0) == 0;
}

}  // namespace

tep_core::process::Command configured_agent_command(const std::string& command,
                                                    const std::vector<std::string>& args,
                                                    const std::filesystem::path& folder,
                                                    const std::string& path_value) {
  // A program that is not found keeps the name as given, so a failed lookup is not reported here.
  auto found = tep_core::which::find_on_path(command, path_value);
  tep_core::process::Command cmd(found ? *found : std::filesystem::path(command));
  cmd.add_args(args).current_dir(folder).set_env("PATH", path_value);
  // The adapter can be the command itself or an argument of a launcher, as in "npx -y
  // @zed-industries/claude-code-acp", so both places are checked.
  bool claude = names_claude_adapter(command);
  for (const auto& a : args) claude = claude || names_claude_adapter(a);
  if (claude)
    if (auto exe = tep_core::which::find_on_path("claude", path_value))
      cmd.set_env("CLAUDE_CODE_EXECUTABLE", exe->string());
  return cmd;
}

Result<std::shared_ptr<tep_core::acp::AcpHost>> host(app::AppHandle& app) {
  auto state = app.states().get<AcpState>();
  // Held through the creation as well, so two first calls at once cannot build two hosts; the
  // second waits and gets the first one's.
  std::lock_guard lock(state->mutex);
  if (state->host) return state->host;
  auto env = app::env_of(app);
  tep_core::acp::HostLinks links;
  links.events = std::make_shared<ShellSink>(&app);
  // An adapter and the official agent it starts may leave helpers outside the adapter's
  // process group; the accounts' tree kill reaches them too. Waiting link: the run and
  // provenance recorder (the default records nothing).
  links.kill = [](tep_core::process::Child& child) { agent_accounts::kill_child(child); };
  auto created = tep_core::acp::AcpHost::create(env, std::move(links));
  if (!created) return fail(created.error());
  state->host = *created;
  return state->host;
}

// Passes no lease, unlike acp_stop, so no generation or client id is needed. Without a host
// nothing can be running and the call succeeds.
Status stop_agent(app::AppHandle& app, const std::string& agent_id) {
  auto h = app.states().get<AcpState>()->existing();
  if (!h) return {};
  return h->stop(agent_id, std::nullopt);
}

Result<Json> cancel_tasks(app::AppHandle& app, const std::string& session_id) {
  // Goes through host(), so unlike stop_agent this creates the host when there is none yet.
  auto h = TRY(host(app));
  return h->cancel_tasks(session_id);
}

std::vector<std::string> running(app::AppHandle& app) {
  auto h = app.states().get<AcpState>()->existing();
  return h ? h->running() : std::vector<std::string>{};
}

}  // namespace acp

namespace commands {

namespace {

Result<Json> start_blocking(app::AppHandle& app, const std::string& agent_id,
                            const std::string& command, const std::vector<std::string>& args,
                            bool attach_only) {
  auto env = app::env_of(app);
  auto* coordinator = TRY(env.library());
  // The admission is a local that lives until the function returns, so it covers the whole start.
  // It is taken before the host is fetched: when it is refused, no host is created.
  auto admission = TRY(coordinator->try_write());
  auto h = TRY(acp::host(app));
  // Handed to the host, which asks for a command when it has to start a process. Attaching to a
  // running agent does not need one, so attach_only fails here and not earlier. The captures are
  // references to this call's locals, so the builder must not be kept after start returns.
  auto builder = [&]() -> Result<tep_core::process::Command> {
    if (attach_only)
      return tep_core::fail(
          "The background agent has already exited. Check its result before starting more "
          "work.");
    auto folder = TRY(tep_core::env::workspace_dir(env));
    const std::string path_value = tep_core::env::enriched_path();
    // The agent id decides which branch applies, and the command must agree with it. "plain-agent"
    // with the marker is an invalid profile; "cli-codex~acct-abc" with "node", or with the marker
    // and extra arguments, is refused because an account may run nothing but its own connector.
    const auto account = tep_core::agent_accounts::account_agent(agent_id);
    if (!account) {
      if (command == acp::kAccountMarker) return tep_core::fail("Invalid account profile");
      return acp::configured_agent_command(command, args, folder, path_value);
    }
    if (command != acp::kAccountMarker || !args.empty())
      return tep_core::fail("Account profiles must use their official agent connector");
    return agent_accounts::account_command(app, account->kind, std::string(account->account_id),
                                           folder);
  };
  auto attachment = TRY(h->start(agent_id, command, args, builder));
  return attachment.to_json();
}

}  // namespace

Result<Json> acp_start(CommandContext& ctx) {
  auto agent_id = TRY(ctx.string_arg("agentId"));
  auto command = TRY(ctx.string_arg("command"));
  auto args = TRY(ctx.string_list_arg("args"));
  auto attach_only = TRY(ctx.optional_bool_arg("attachOnly")).value_or(false);
  auto& app = ctx.app();
  auto done = std::make_shared<std::promise<Result<Json>>>();
  auto answer = done->get_future();
  // The start runs on a blocking worker while this thread waits in answer.get(). That wait is what
  // keeps the reference to app valid inside the task. A standard exception becomes an error
  // answer, so the waiting caller still gets a result.
  app.runtime().spawn_blocking([&app, done, agent_id, command, args, attach_only] {
    try {
      done->set_value(start_blocking(app, agent_id, command, args, attach_only));
    } catch (const std::exception& e) {
      done->set_value(tep_core::fail(e.what()));
    }
  });
  return answer.get();
}

Result<Json> acp_send(CommandContext& ctx) {
  auto agent_id = TRY(ctx.string_arg("agentId"));
  auto generation = TRY(ctx.string_arg("generation"));
  auto client_id = TRY(ctx.string_arg("clientId"));
  auto line = TRY(ctx.string_arg("line"));
  auto context = TRY(ctx.optional_any_arg("context"));
  // Uses existing() because a line can go only to an agent that is already running; creating a
  // host here would give it none.
  auto h = ctx.app().states().get<acp::AcpState>()->existing();
  if (!h) return tep_core::fail("That agent is not running");
  // A delegated prompt is bound to its grants through the running tools host; without one
  // the host refuses it. The tools host is never started from here.
  auto tools = acp_tools::existing(ctx.app());
  TRY_STATUS(
      h->send_with_tools(agent_id, generation, client_id, line, std::move(context), tools.get()));
  return Json(nullptr);
}

Result<Json> acp_stop(CommandContext& ctx) {
  auto agent_id = TRY(ctx.string_arg("agentId"));
  auto generation = TRY(ctx.string_arg("generation"));
  auto client_id = TRY(ctx.string_arg("clientId"));
  auto h = ctx.app().states().get<acp::AcpState>()->existing();
  // The lease must name the current owner of the connection. A window whose agent was attached
  // elsewhere gets an error, and the agent keeps running. Without a host the stop counts as done.
  if (h) TRY_STATUS(h->stop(agent_id, tep_core::acp::Lease{generation, client_id}));
  return Json(nullptr);
}

Result<Json> acp_turns(CommandContext& ctx) {
  // Reading the turns needs a host, so this creates one even when no agent was started.
  auto h = TRY(acp::host(ctx.app()));
  return tep_core::acp::turns_to_json(h->turns());
}

Result<Json> acp_forget_turn(CommandContext& ctx) {
  auto agent_id = TRY(ctx.string_arg("agentId"));
  auto session_id = TRY(ctx.string_arg("sessionId"));
  auto h = TRY(acp::host(ctx.app()));
  TRY_STATUS(h->forget_turn(agent_id, session_id));
  return Json(nullptr);
}

Result<Json> acp_running(CommandContext& ctx) {
  Json ids = Json::array();
  for (auto& id : acp::running(ctx.app())) ids.push_back(id);
  return ids;
}

}  // namespace commands

}  // namespace vexa_workbench

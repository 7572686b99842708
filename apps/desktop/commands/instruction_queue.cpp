// The interface's road into the instruction queue: the command `instruction_queue`.
#include <fmt/core.h>

#include "apps/desktop/commands/acp.hpp"
#include "apps/desktop/commands/instruction_queue.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "apps/desktop/shell/window_shell.hpp"
#include "core/instruction_queue/calls.hpp"

namespace vexa_workbench::commands {

namespace iq = tep_core::instruction_queue;
namespace dg = tep_core::delegation;

namespace {

// Task requests that change delegated work (everything but "list" and "read").
bool changes_tasks(const iq::QueueRequest& request) {
  const auto* task = std::get_if<iq::AgentTaskRequest>(&request);
  return task != nullptr && !std::holds_alternative<dg::ListTasks>(task->request) &&
         !std::holds_alternative<dg::ReadTask>(task->request);
}

}  // namespace

Result<Json> instruction_queue(CommandContext& ctx) {
  const Json raw = TRY(ctx.any_arg("request"));
  // A request that cannot be read never runs: the answer is the argument error with the
  // reader's sentence, as for any argument of the wrong shape.
  auto request = iq::read_request(raw);
  if (!request) {
    return tep_core::fail(fmt::format("invalid args `request` for command `{}`: {}", ctx.command(),
                                      request.error().message()));
  }

  // A cancel also stops the agent turns of the conversation's delegated tasks; the agent
  // host runs the same request through the queue and tells the windows itself.
  if (const auto* task = std::get_if<iq::AgentTaskRequest>(&*request)) {
    if (const auto* cancel = std::get_if<dg::CancelSession>(&task->request)) {
      return acp::cancel_tasks(ctx.app(), cancel->session_id);
    }
  }

  const bool tell_windows = changes_tasks(*request);
  tep_core::env::Env env = app::env_of(ctx.app());
  iq::QueueSnapshot snapshot = TRY(iq::call(env, std::move(*request), false));
  // Other windows show the delegated tasks too; they reload the queue on this event.
  if (tell_windows && ctx.app().has_shell()) ctx.app().shell().emit("acp-tasks-changed", nullptr);
  return iq::snapshot_json(snapshot);
}

}  // namespace vexa_workbench::commands

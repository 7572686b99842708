// The terminal commands: open, write, resize and close a terminal, the names of its
// events, the pruning of saved environments and the agent probe.
#include "apps/desktop/commands/terminal.hpp"

#include <fmt/core.h>

#include <limits>

#include "apps/desktop/handle/env_state.hpp"
#include "apps/desktop/handle/shutdown.hpp"
#include "apps/desktop/shell/window_shell.hpp"
#include "core/compute/terminal_env.hpp"
#include "core/compute/terminal_probe.hpp"

namespace vexa_workbench::terminal {

namespace compute = tep_core::compute;

void manage_states(app::AppHandle& app) {
  // Events go to every window; without a window shell there is nowhere to send them, and
  // the terminal ends at its first output as the window would end it. The delivery notice
  // runs once every pane has written the output into its emulator, so a terminal's reader
  // never runs further ahead of the slowest pane than its backlog limit.
  app::AppHandle* handle = &app;
  auto sink = [handle](const std::string& event, const tep_core::Json& payload,
                       compute::TerminalDelivered delivered) {
    if (!handle->has_shell()) return false;
    handle->shell().emit_handled(event, payload, std::move(delivered));
    return true;
  };
  app.states().manage(
      std::make_shared<TerminalState>(TerminalState{std::make_shared<compute::Terminals>(sink)}));
  app::on_shutdown(app, app::ShutdownStage::CloseTerminals, [](app::AppHandle& a) {
    if (auto state = a.states().try_get<TerminalState>()) state->terminals->close_all();
  });
}

std::map<std::string, std::uint32_t> pids(app::AppHandle& app) {
  auto state = app.states().try_get<TerminalState>();
  if (!state) return {};
  return state->terminals->pids();
}

}  // namespace vexa_workbench::terminal

namespace vexa_workbench::commands {

namespace compute = tep_core::compute;

namespace {

compute::Terminals& terminals(CommandContext& ctx) {
  return *ctx.app().states().get<terminal::TerminalState>()->terminals;
}

// A size argument: an unsigned 16-bit number.
Result<std::uint16_t> size_arg(CommandContext& ctx, const std::string& key) {
  const std::uint64_t value = TRY(ctx.uint_arg(key));
  if (value > std::numeric_limits<std::uint16_t>::max())
    return tep_core::fail(fmt::format("invalid args `{}` for command `{}`: {} is larger than {}",
                                      key, ctx.command(), value,
                                      std::numeric_limits<std::uint16_t>::max()));
  return static_cast<std::uint16_t>(value);
}

}  // namespace

Result<Json> terminal_open(CommandContext& ctx) {
  compute::TerminalOpen request;
  request.id = TRY(ctx.string_arg("id"));
  request.cwd = TRY(ctx.optional_string_arg("cwd"));
  request.cols = TRY(size_arg(ctx, "cols"));
  request.rows = TRY(size_arg(ctx, "rows"));
  TRY_STATUS(terminals(ctx).open(app::env_of(ctx.app()), request));
  return Json(nullptr);
}

Result<Json> terminal_write(CommandContext& ctx) {
  const std::string id = TRY(ctx.string_arg("id"));
  const std::string data = TRY(ctx.string_arg("data"));
  TRY_STATUS(terminals(ctx).write(id, data));
  return Json(nullptr);
}

Result<Json> terminal_resize(CommandContext& ctx) {
  const std::string id = TRY(ctx.string_arg("id"));
  const std::uint16_t cols = TRY(size_arg(ctx, "cols"));
  const std::uint16_t rows = TRY(size_arg(ctx, "rows"));
  TRY_STATUS(terminals(ctx).resize(id, cols, rows));
  return Json(nullptr);
}

Result<Json> terminal_close(CommandContext& ctx) {
  const std::string id = TRY(ctx.string_arg("id"));
  terminals(ctx).close(app::env_of(ctx.app()), id);
  return Json(nullptr);
}

Result<Json> terminal_event_names(CommandContext& ctx) {
  const std::string id = TRY(ctx.string_arg("id"));
  const auto names = compute::terminal_event_names(id);
  return Json::array({names.data, names.exit});
}

Result<Json> terminal_env_prune(CommandContext& ctx) {
  const auto open = TRY(ctx.string_list_arg("open"));
  compute::prune(app::env_of(ctx.app()).data_dir(), open);
  return Json(nullptr);
}

Result<Json> terminal_probe(CommandContext& ctx) {
  Json answer = Json::object();
  for (const auto& target : terminals(ctx).targets())
    answer[target.id] = compute::to_json(compute::probe(target.pid, target.foreground_group));
  return answer;
}

}  // namespace vexa_workbench::commands

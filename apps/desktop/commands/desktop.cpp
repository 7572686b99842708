// The commands of the shell's small services and the states they keep.
#include "apps/desktop/commands/desktop.hpp"

#include <unistd.h>

#include <future>

#include "apps/desktop/commands/terminal.hpp"
#include "apps/desktop/handle/async_runtime.hpp"
#include "apps/desktop/handle/shutdown.hpp"
#include "core/platform/cli_shim.hpp"
#include "core/platform/process_monitor.hpp"

namespace vexa_workbench::desktop {

// Runs as the setup hook of kDesktopModule. It has to run before awake_hold or awake_active, which
// dereference the registered AwakeState directly; links_of can cope with a missing registration.
void manage_states(app::AppHandle& app) {
  app.states().manage(std::make_shared<AwakeState>());
  app.states().manage(std::make_shared<DesktopLinksState>());
  // The callback captures nothing and looks the state up again when the stage runs, so a shutdown
  // without an AwakeState simply skips the release.
  app::on_shutdown(app, app::ShutdownStage::ReleaseKeepAwake, [](app::AppHandle& a) {
    if (auto state = a.states().try_get<AwakeState>()) state->keeper->release();
  });
}

// Gives each caller its own copy of the links. Without a registered state it falls back to a
// default-built DesktopLinks, whose members point at the default_* functions and the system
// launcher.
DesktopLinks links_of(app::AppHandle& app) {
  auto state = app.states().try_get<DesktopLinksState>();
  return state ? state->links : DesktopLinks{};
}

}  // namespace vexa_workbench::desktop

namespace vexa_workbench::commands {

namespace platform = tep_core::platform;

namespace {

// Runs blocking work on the runtime's blocking pool and waits for it, so an async worker
// is never the thread that sits in a child process or a file walk. A failure of the work
// itself (an exception) becomes `prefix` and its text.
template <class T>
Result<T> on_blocking_pool(CommandContext& ctx, const std::string& prefix,
                           std::function<Result<T>()> work) {
  // A std::promise can only be moved; holding it by shared pointer keeps the closure copyable and
  // the promise alive until the job has run.
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  ctx.app().runtime().spawn_blocking([promise, prefix, work = std::move(work)] {
    try {
      // A failed Result returned by the work passes through unchanged; only a thrown exception
      // gets the prefix.
      promise->set_value(work());
    } catch (const std::exception& e) {
      promise->set_value(tep_core::fail(prefix + e.what()));
    }
  });
  // The calling thread blocks here until the job has set its result, so the work must not depend
  // on that thread making progress.
  return future.get();
}

}  // namespace

// ---- background mode -----------------------------------------------------------------

Result<Json> background_get(CommandContext& ctx) {
  // current() copies the variant under the lock, so nothing is held while the answer is built. A
  // stored sentence becomes the command's error, a bool its value.
  auto value = ctx.app().states().get<desktop::BackgroundState>()->current();
  if (auto* sentence = std::get_if<std::string>(&value)) return tep_core::fail(*sentence);
  return Json(std::get<bool>(value));
}

Result<Json> background_set(CommandContext& ctx) {
  const bool enabled = TRY(ctx.bool_arg("enabled"));
  return Json(TRY(desktop::background_set(ctx.app(), enabled)));
}

// ---- the tep command -----------------------------------------------------------------

Result<Json> install_cli_shim(CommandContext&) {
  return TRY(platform::cli_shim::install(platform::cli_shim::from_process())).to_json();
}

Result<Json> cli_shim_status(CommandContext&) {
  return TRY(platform::cli_shim::status(platform::cli_shim::from_process())).to_json();
}

// ---- keep-awake ----------------------------------------------------------------------

Result<Json> awake_hold(CommandContext& ctx) {
  const bool on = TRY(ctx.bool_arg("on"));
  auto state = ctx.app().states().get<desktop::AwakeState>();
  return Json(TRY(state->keeper->hold(on)));
}

Result<Json> awake_active(CommandContext& ctx) {
  return Json(ctx.app().states().get<desktop::AwakeState>()->keeper->active());
}

// ---- port and resource monitor -------------------------------------------------------

Result<Json> listening_ports(CommandContext& ctx) {
  auto ports = TRY(on_blocking_pool<std::vector<platform::ListeningPort>>(
      ctx, "could not list ports: ", []() -> Result<std::vector<platform::ListeningPort>> {
        // TRY returns from the lambda, not from the command, so this failure reaches the caller as
        // a Result and without the "could not list ports" prefix.
        auto rows = TRY(platform::read_processes());
        std::vector<std::uint32_t> owned;
        // Only pids found in this process's own tree are passed on, which keeps ports of unrelated
        // programs out of the answer.
        for (const auto& row : platform::tree_of(rows, static_cast<std::uint32_t>(::getpid())))
          owned.push_back(row.pid);
        return platform::listening_ports_of(owned);
      }));
  // Starting from an array keeps the answer an array when there are no ports.
  Json out = Json::array();
  for (const auto& p : ports)
    out.push_back(
        {{"port", p.port}, {"pid", p.pid}, {"command", p.command}, {"public", p.is_public}});
  return out;
}

Result<Json> system_resources(CommandContext& ctx) {
  // Terminals first, then kernels: a kernel that is also a terminal's process is shown as
  // the kernel.
  std::map<std::uint32_t, std::pair<std::string, std::string>> by_pid;
  for (const auto& [id, pid] : terminal::pids(ctx.app())) by_pid[pid] = {"terminal", id};
  // Assignment overwrites, so the loop order decides. If terminal "t1" and kernel "k1" both report
  // pid 400, the single entry for 400 ends as {"kernel", "k1"}.
  for (const auto& [id, pid] : desktop::links_of(ctx.app()).kernel_pids(ctx.app()))
    by_pid[pid] = {"kernel", id};
  // Copied out of the map, the owners are in ascending pid order with one entry per pid.
  std::vector<std::pair<std::uint32_t, std::pair<std::string, std::string>>> owners(by_pid.begin(),
                                                                                    by_pid.end());
  // The owners are gathered before the job starts and captured by value, so the pool thread
  // touches neither the app handle nor by_pid.
  auto usage = TRY(on_blocking_pool<platform::ResourceUsage>(
      ctx, "could not read the process list: ", [owners]() -> Result<platform::ResourceUsage> {
        auto rows = TRY(platform::read_processes());
        return platform::resource_usage(rows, static_cast<std::uint32_t>(::getpid()), owners);
      }));
  Json groups = Json::array();
  for (const auto& g : usage.groups)
    groups.push_back({{"kind", g.kind},
                      {"id", g.id},
                      {"label", g.label},
                      {"memoryBytes", g.memory_bytes},
                      {"cpuPercent", g.cpu_percent},
                      {"processCount", g.process_count}});
  return Json{{"memoryBytes", usage.memory_bytes},
              {"processCount", usage.process_count},
              {"cpuPercent", usage.cpu_percent},
              {"groups", std::move(groups)}};
}

}  // namespace vexa_workbench::commands

// The compute machine commands: the list, the host suggestions, the remote probe and
// Slurm jobs, and the shared SSH sign-ins.
#include "apps/desktop/commands/compute_machines.hpp"

#include <openssl/crypto.h>

#include "apps/desktop/handle/env_state.hpp"
#include "apps/desktop/handle/shutdown.hpp"
#include "apps/desktop/shell/window_shell.hpp"
#include "core/compute/machines.hpp"
#include "core/compute/ssh_remote.hpp"

namespace vexa_workbench::compute_machines {

namespace compute = tep_core::compute;

// Only the empty state is registered here. The shutdown step ends sessions that exist and creates
// none, so an application that never used SSH has nothing to do in it.
void manage_states(app::AppHandle& app) {
  app.states().manage(std::make_shared<SshState>());
  app::on_shutdown(app, app::ShutdownStage::DisconnectSsh, [](app::AppHandle& a) {
    auto state = a.states().try_get<SshState>();
    if (!state) return;
    std::shared_ptr<compute::SshSessions> sessions;
    {
      // The pointer is copied under the lock and shut down outside it, so other callers of
      // sessions() are not held up while the masters end.
      std::lock_guard lock(state->mutex);
      sessions = state->sessions;
    }
    if (sessions) sessions->shutdown();
  });
}

// Creation happens under the state's lock, so two commands arriving together on first use share
// one object. Callers get a shared pointer and use it after the lock is released.
std::shared_ptr<compute::SshSessions> sessions(app::AppHandle& app) {
  auto state = app.states().get<SshState>();
  std::lock_guard lock(state->mutex);
  if (!state->sessions) {
    app::AppHandle* handle = &app;
    // The sink keeps a plain pointer to the application, which must therefore outlive the
    // sessions. It looks for the shell at each event, and an event without one is dropped.
    auto sink = [handle](const std::string& event, const tep_core::Json& payload) {
      if (handle->has_shell()) handle->shell().emit(event, payload);
    };
    state->sessions = compute::SshSessions::create(app::env_of(app), sink);
  }
  return state->sessions;
}

void materialize_active(app::AppHandle& app) { compute::materialize_active(app::env_of(app)); }

}  // namespace vexa_workbench::compute_machines

namespace vexa_workbench::commands {

namespace compute = tep_core::compute;

// A list that cannot be loaded is answered as an error, not as an empty list.
Result<Json> compute_machines(CommandContext& ctx) {
  const auto machines = TRY(compute::load_machines(app::env_of(ctx.app())));
  Json list = Json::array();
  for (const auto& machine : machines) list.push_back(compute::machine_json(machine));
  return list;
}

Result<Json> add_compute_machine(CommandContext& ctx) {
  const std::string host = TRY(ctx.string_arg("host"));
  // The label may be left out or null; either way it is passed on as nothing.
  const auto label = TRY(ctx.optional_string_arg("label"));
  return null_on_success(compute::add_compute_machine(app::env_of(ctx.app()), host, label));
}

Result<Json> remove_compute_machine(CommandContext& ctx) {
  const std::string host = TRY(ctx.string_arg("host"));
  return null_on_success(compute::remove_compute_machine(app::env_of(ctx.app()), host));
}

Result<Json> list_ssh_hosts(CommandContext&) {
  const auto hosts = TRY(compute::list_ssh_hosts());
  return Json(hosts);
}

Result<Json> compute_probe(CommandContext& ctx) {
  const std::string host = TRY(ctx.string_arg("host"));
  return compute::probe_json(TRY(compute::compute_probe(app::env_of(ctx.app()), host)));
}

Result<Json> compute_jobs(CommandContext& ctx) {
  const std::string host = TRY(ctx.string_arg("host"));
  Json list = Json::array();
  for (const auto& job : TRY(compute::compute_jobs(app::env_of(ctx.app()), host)))
    list.push_back(compute::job_json(job));
  return list;
}

Result<Json> compute_cancel(CommandContext& ctx) {
  const std::string host = TRY(ctx.string_arg("host"));
  // Both arguments are read before the remote call, so a missing job id is refused without
  // contacting the host.
  const std::string job_id = TRY(ctx.string_arg("jobId"));
  return null_on_success(compute::compute_cancel(app::env_of(ctx.app()), host, job_id));
}

Result<Json> ssh_sharing_supported(CommandContext&) { return Json(true); }

// Reading the snapshot also creates the sessions when this is the first SSH command.
Result<Json> ssh_sessions(CommandContext& ctx) {
  return compute_machines::sessions(ctx.app())->snapshot();
}

// A null answer means that the sign-in has started, not that it has succeeded; its progress, such
// as a prompt for a secret, arrives as "ssh:state" events.
Result<Json> ssh_connect(CommandContext& ctx) {
  const std::string host = TRY(ctx.string_arg("host"));
  return null_on_success(compute_machines::sessions(ctx.app())->connect(host));
}

Result<Json> ssh_answer(CommandContext& ctx) {
  const std::string host = TRY(ctx.string_arg("host"));
  // Not const, because this copy is overwritten below.
  std::string secret = TRY(ctx.string_arg("secret"));
  // The sessions wipe the secret after writing it; this covers the roads that never
  // reach them.
  auto answered = compute_machines::sessions(ctx.app())->answer(host, secret);
  // OPENSSL_cleanse is used because a plain memset on a buffer about to be destroyed may be
  // optimised away. The outcome is kept in `answered`, so the wipe runs for a failed answer as
  // well.
  OPENSSL_cleanse(secret.data(), secret.size());
  return null_on_success(answered);
}

// Answers null whether or not the host had a session.
Result<Json> ssh_disconnect(CommandContext& ctx) {
  const std::string host = TRY(ctx.string_arg("host"));
  compute_machines::sessions(ctx.app())->disconnect(host);
  return Json(nullptr);
}

}  // namespace vexa_workbench::commands

// The cloud account commands over core/cloud. Everything that may touch the OS credential
// store (an unlock prompt can wait for the person) or the network runs on an async worker
// or the blocking pool, never on the main thread.
#include "apps/desktop/commands/cloud.hpp"

#include <optional>
#include <string>
#include <variant>

#include "apps/desktop/commands/blocking_task.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "apps/desktop/shell/window_shell.hpp"
#include "core/cloud/account.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/signin.hpp"
#include "core/cloud/texts.hpp"
#include "core/runtime/links.hpp"

namespace vexa_workbench::commands {

namespace cloud = tep_core::cloud;
namespace texts = tep_core::cloud::text;

namespace {

Result<Json> status_json(const tep_core::env::Env& env) {
  return TRY(cloud::quamor_status(env)).to_json();
}

// A running engine is restarted so that it loses, or picks up, the cloud configuration.
tep_core::Status restart_engine(const tep_core::env::Env& env) {
  (void)TRY(env.links<tep_core::runtime::Links>()->restart_sidecar_if_running(env));
  return {};
}

}  // namespace

Result<Json> quamor_status(CommandContext& ctx) { return status_json(app::env_of(ctx.app())); }

// Sign-out passes no gate: it works with the cloud switched off, and sends nothing.
Result<Json> quamor_sign_out(CommandContext& ctx) {
  const auto env = app::env_of(ctx.app());
  TRY_STATUS(cloud::clear_device(env));
  TRY_STATUS(restart_engine(env));
  return Json(nullptr);
}

Result<Json> quamor_device_start(CommandContext& ctx) {
  const auto env = app::env_of(ctx.app());
  return run_blocking_task<Json>(
      ctx.app(), [](const std::string& e) { return texts::sign_in_task_failed(e); },
      [env]() -> Result<Json> {
        // The operation only admits the request; it ends without a commit.
        const auto operation = TRY(cloud::Operation::begin(env));
        return TRY(cloud::start(cloud::machine_label())).to_json();
      });
}

Result<Json> quamor_device_poll(CommandContext& ctx) {
  auto device_code = TRY(ctx.string_arg("deviceCode"));
  const auto env = app::env_of(ctx.app());
  return run_blocking_task<Json>(
      ctx.app(), [](const std::string& e) { return texts::sign_in_task_failed(e); },
      [env, device_code = std::move(device_code)]() -> Result<Json> {
        // Admission and the generation come before the request: a switch change or a
        // sign-out while it waits keeps its device from being saved. The operation ends
        // with this scope, before the engine restarts, so turning the switch off never
        // waits for an engine start.
        auto exchanged = [&]() -> Result<std::optional<std::string>> {
          auto operation = TRY(cloud::Operation::begin(env));
          const std::uint64_t generation = TRY(cloud::device_generation(env));
          auto outcome = TRY(cloud::poll(device_code));
          if (std::holds_alternative<cloud::PollPending>(outcome)) return "pending";
          if (std::holds_alternative<cloud::PollExpired>(outcome)) return "expired";
          if (std::holds_alternative<cloud::PollDenied>(outcome)) return "denied";
          const auto& device = std::get<cloud::Device>(outcome);
          TRY_STATUS(operation.commit(
              [&] { return cloud::save_device_if_current(env, device, generation); }));
          return std::optional<std::string>();
        };
        if (auto answer = TRY(exchanged())) return Json(*answer);
        TRY_STATUS(restart_engine(env));
        return Json("granted");
      });
}

Result<Json> quamor_refresh_account(CommandContext& ctx) {
  const auto env = app::env_of(ctx.app());
  return run_blocking_task<Json>(
      ctx.app(), [](const std::string& e) { return texts::account_refresh_failed(e); },
      [env]() -> Result<Json> {
        const auto operation = TRY(cloud::Operation::begin(env));
        cloud::refresh_account(env);
        // The status is read while the operation is still open.
        return status_json(env);
      });
}

Result<Json> quamor_set_cloud_enabled(CommandContext& ctx) {
  const bool enabled = TRY(ctx.bool_arg("enabled"));
  const auto env = app::env_of(ctx.app());
  auto status = TRY(run_blocking_task<Json>(
      ctx.app(), [](const std::string& e) { return texts::switch_task_failed(e); },
      [env, enabled]() -> Result<Json> {
        // Also a change to the value the switch already has: a new generation either way.
        TRY_STATUS(cloud::set_enabled(env, enabled ? cloud::Switch::On : cloud::Switch::Off));
        return status_json(env);
      }));
  // Only a change that went through and a status that could be read are announced.
  if (ctx.app().has_shell()) ctx.app().shell().emit(texts::kChangedEvent, status);
  return status;
}

}  // namespace vexa_workbench::commands

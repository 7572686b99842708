// Update check and install, each a cloud operation: refused while cloud use is off, and
// abandoned within one watch period when cloud use is turned off meanwhile.
#include <future>

#include "apps/desktop/commands/desktop.hpp"
#include "apps/desktop/handle/async_runtime.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "core/cloud/gate.hpp"
#include "core/platform/paths.hpp"
#include "core/platform/updater.hpp"

namespace vexa_workbench::desktop {

namespace {

// The update commands' view of a gate operation.
class GateOperation : public CloudOperation {
 public:
  explicit GateOperation(tep_core::cloud::Operation operation) : operation_(std::move(operation)) {}
  bool cancelled() override { return operation_.cancel()->is_set(); }
  tep_core::Status check() override { return operation_.check(); }
  tep_core::Status commit(const std::function<tep_core::Status()>& work) override {
    return operation_.commit([&] { return work(); });
  }

 private:
  tep_core::cloud::Operation operation_;
};

}  // namespace

tep_core::Result<std::shared_ptr<CloudOperation>> default_begin_cloud_operation(
    app::AppHandle& app) {
  auto operation = TRY(tep_core::cloud::Operation::begin(app::env_of(app)));
  return std::shared_ptr<CloudOperation>(std::make_shared<GateOperation>(std::move(operation)));
}

}  // namespace vexa_workbench::desktop

namespace vexa_workbench::commands {

namespace updater = tep_core::platform::updater;

namespace {

constexpr std::chrono::milliseconds kWatch{25};

// The pending update a check handed to its window.
struct PendingUpdate {
  updater::Release release;
};

// Runs `work` on the blocking pool and waits for it, looking at the operation's cancel
// flag every 25 ms; a raised flag answers at once and abandons the work (whose transfer
// sees the same flag and stops).
template <class T>
tep_core::Result<T> guarded(app::AppHandle& app, desktop::CloudOperation& op,
                            std::function<tep_core::Result<T>()> work) {
  auto promise = std::make_shared<std::promise<tep_core::Result<T>>>();
  auto future = promise->get_future();
  app.runtime().spawn_blocking([promise, work = std::move(work)] {
    try {
      promise->set_value(work());
    } catch (const std::exception& e) {
      promise->set_value(tep_core::fail(std::string("The update failed: ") + e.what()));
    }
  });
  while (true) {
    if (op.cancelled()) return tep_core::fail(desktop::kCloudDisabled);
    if (future.wait_for(kWatch) == std::future_status::ready) {
      // Work that ended because the flag stopped its transfer reports the flag.
      if (op.cancelled()) return tep_core::fail(desktop::kCloudDisabled);
      return future.get();
    }
  }
}

std::filesystem::path app_dir(const desktop::UpdateSettings& settings) {
  if (!settings.app_dir.empty()) return settings.app_dir;
  auto dir = tep_core::platform::executable_dir();
  return dir ? *dir : std::filesystem::path();
}

}  // namespace

Result<Json> quamor_update_check(CommandContext& ctx) {
  auto links = desktop::links_of(ctx.app());
  auto op = TRY(links.begin_cloud_operation(ctx.app()));
  TRY_STATUS(op->check());
  const std::string current = app::env_of(ctx.app()).version();
  const auto settings = links.updates;
  std::shared_ptr<desktop::CloudOperation> shared = op;
  auto offered =
      TRY(guarded<std::optional<updater::Release>>(ctx.app(), *op, [settings, current, shared]() {
        return updater::check(settings.endpoint, current,
                              {[shared] { return shared->cancelled(); }, settings.ca_file});
      }));
  TRY_STATUS(op->check());
  if (!offered) return Json(nullptr);
  const std::uint32_t rid = ctx.app().shell().resources().add(
      ctx.window_label(), std::make_shared<PendingUpdate>(PendingUpdate{*offered}));
  return Json{{"rid", rid},
              {"version", offered->version},
              {"body", offered->notes ? Json(*offered->notes) : Json(nullptr)}};
}

Result<Json> quamor_update_install(CommandContext& ctx) {
  auto links = desktop::links_of(ctx.app());
  auto op = TRY(links.begin_cloud_operation(ctx.app()));
  const std::uint64_t rid = TRY(ctx.uint_arg("rid"));
  const std::string channel = TRY(ctx.channel_arg("onEvent"));
  auto pending = ctx.app().shell().resources().get_as<PendingUpdate>(
      ctx.window_label(), static_cast<std::uint32_t>(rid));
  if (rid > UINT32_MAX || !pending)
    return tep_core::fail("This window has no resource " + std::to_string(rid) + ".");
  TRY_STATUS(op->check());

  const auto settings = links.updates;
  const auto folder = app::env_of(ctx.app()).data_dir() / "updates";
  std::shared_ptr<desktop::CloudOperation> shared = op;
  shell::Shell* shell = &ctx.app().shell();
  const std::string label = ctx.window_label();
  const updater::Release release = pending->release;
  // Messages go straight to the window's channel: the work may outlive this call when it
  // is abandoned, so it holds nothing of the command's context.
  auto send = [shell, label, channel](const Json& message) {
    shell->channel_send(label, channel, message);
  };
  auto downloaded = guarded<std::filesystem::path>(
      ctx.app(), *op, [=]() -> tep_core::Result<std::filesystem::path> {
        bool started = false;
        auto file = TRY(updater::download(
            release, folder, {[shared] { return shared->cancelled(); }, settings.ca_file},
            [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
              if (shared->cancelled()) return;
              if (!started) {
                started = true;
                send({{"event", "Started"},
                      {"data", {{"contentLength", total ? Json(*total) : Json(nullptr)}}}});
              }
              send({{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
            },
            [&] {
              if (!shared->cancelled()) send({{"event", "Finished"}});
            }));
        auto verified = updater::verify(file, release.signature, settings.public_key);
        if (!verified) {
          std::filesystem::remove(file);
          return tep_core::fail(verified.error());
        }
        return file;
      });
  if (!downloaded) return tep_core::fail(downloaded.error());
  auto remove_file = [&] {
    std::error_code ec;
    std::filesystem::remove(*downloaded, ec);
  };
  if (auto checked = op->check(); !checked) {
    remove_file();
    return tep_core::fail(checked.error());
  }
  const auto target = app_dir(settings);
  auto installed = op->commit([&] { return updater::install(*downloaded, target); });
  remove_file();
  TRY_STATUS(installed);
  return Json(nullptr);
}

}  // namespace vexa_workbench::commands

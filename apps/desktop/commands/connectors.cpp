// The Google connector's commands over core/connectors. The credential store and Google
// are reached on the blocking pool, never on the main thread.
#include "apps/desktop/commands/connectors.hpp"

#include <future>
#include <memory>

#include "apps/desktop/commands/blocking_task.hpp"
#include "core/connectors/google_auth.hpp"
#include "core/platform/launcher.hpp"

namespace vexa_workbench::commands {

namespace google_auth = tep_core::google_auth;
namespace cloud = tep_core::cloud;

Result<Json> google_status(CommandContext&) { return google_auth::status().to_json(); }

Result<Json> google_connect(CommandContext& ctx) {
  using Outcome = cloud::CloudResult<google_auth::GoogleStatus>;
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto outcome = promise->get_future();
  ctx.app().runtime().spawn_blocking([promise] {
    try {
      promise->set_value(google_auth::connect([](const std::string& url) -> tep_core::Status {
        auto opened = tep_core::platform::system_launcher()->open(url);
        if (!opened) return tep_core::fail("open failed: " + opened.error().message());
        return {};
      }));
    } catch (...) {
      // The broken promise below answers for a task that did not finish.
    }
  });
  Outcome done =
      cloud::fail_cloud(cloud::SweepError::make(0, "google_task_failed", google_auth::kTaskFailed));
  try {
    done = outcome.get();
  } catch (const std::future_error&) {
    // The task ended by an exception or was dropped by a stopping pool.
  }
  if (!done) return tep_core::fail(done.error().to_error());
  return done->to_json();
}

Result<Json> google_disconnect(CommandContext& ctx) {
  return run_blocking_task<Json>(ctx.app(), "Disconnecting Google failed: ", []() -> Result<Json> {
    TRY_STATUS(google_auth::disconnect());
    return Json(nullptr);
  });
}

}  // namespace vexa_workbench::commands

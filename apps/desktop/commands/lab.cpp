// The cloud lab's commands over core/lab. The requests block, so they run on the blocking
// pool under `sweep_blocking`, which answers the gate's and the device's refusals before
// the work looks at its own arguments.
#include "apps/desktop/commands/lab.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/desktop/commands/blocking_task.hpp"
#include "apps/desktop/handle/async_runtime.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/signin.hpp"
#include "core/cloud/sweep.hpp"
#include "core/lab/galaxy.hpp"
#include "core/lab/lab_projects.hpp"
#include "core/lab/sweeps.hpp"
#include "core/lab/texts.hpp"
#include "core/lab/usage.hpp"
#include "core/lab/voice.hpp"

namespace vexa_workbench::commands {

namespace cloud = tep_core::cloud;
namespace lab = tep_core::lab;

namespace {

// The wrapped work's record, or its SweepError as the command's cloud error.
Result<Json> wrapped(CommandContext& ctx, cloud::SweepWork<Json> work) {
  auto& app = ctx.app();
  // The adapter holds the app by reference, so the app handle has to outlive each task started
  // through it. Everything else a task needs travels inside the task itself.
  const cloud::BlockingSpawn spawn = [&app](std::function<void()> task) {
    app.runtime().spawn_blocking(std::move(task));
  };
  auto answer = cloud::sweep_blocking<Json>(app::env_of(app), spawn, std::move(work));
  // Result<Json> has no room for the typed SweepError, so to_error() carries it over. The
  // interface still receives an object with status, code and message, such as 401 and
  // "device_unauthorized".
  if (!answer) return tep_core::fail(answer.error().to_error());
  return std::move(*answer);
}

// The plain-text road of the project list and the usage figure: the gate's refusal and
// the credential store's failure as they are, "signed_out" without a device, then the
// request with the device's token, all on the blocking pool under one operation.
Result<Json> signed_in_text(CommandContext& ctx, const char* task,
                            std::function<Result<Json>(const std::string& token)> work) {
  // The environment is read here and copied into the task, so the task holds no reference to the
  // command context.
  const auto env = app::env_of(ctx.app());
  // The given name becomes the start of the failure text: "usage" yields "usage task failed: ".
  // The voice and connector commands pass a function instead, which ignores the cause and returns
  // a fixed text.
  return run_blocking_task<Json>(ctx.app(), std::string(task) + " task failed: ",
                                 [env, work = std::move(work)]() -> Result<Json> {
                                   // The named local keeps the operation open until the lambda
                                   // returns, so it spans the credential read and the request. It
                                   // comes first so that a disabled cloud is reported even when
                                   // there is no device either.
                                   const auto operation = TRY(cloud::Operation::begin(env));
                                   // Two outcomes have to stay apart: TRY passes on a store that
                                   // could not be read, while an empty optional means the read
                                   // worked and found no device.
                                   auto device = TRY(cloud::read_device_checked(env));
                                   if (!device) return tep_core::fail(lab::text::kSignedOut);
                                   // The token is passed by reference into the device held in this
                                   // frame, so the work must not keep that reference after it
                                   // returns.
                                   return work(device->access_token);
                                 });
}

}  // namespace

// Arguments are read before `wrapped` is called, here and in the commands below. A question that
// cannot be read therefore fails ahead of the gate, while anything the lab call checks about its
// content waits for the gate and the device.
Result<Json> quamor_sweep_prepare(CommandContext& ctx) {
  auto question = TRY(ctx.string_arg("question"));
  auto project_id = TRY(ctx.optional_string_arg("projectId"));
  auto model = TRY(ctx.optional_string_arg("model"));
  // The work runs on another thread, so the closure owns its strings by move and refers to nothing
  // in this frame.
  return wrapped(ctx,
                 [question = std::move(question), project_id = std::move(project_id),
                  model = std::move(model)](const std::string& url, const cloud::Device& device) {
                   return lab::sweep_prepare(url, device.access_token, question, project_id, model);
                 });
}

// No project is taken here, since the answer is only the choice of route: in the test, "Every
// yield?" gives {"mode": "exhaustive"}.
Result<Json> quamor_knowledge_route(CommandContext& ctx) {
  auto question = TRY(ctx.string_arg("question"));
  auto model = TRY(ctx.optional_string_arg("model"));
  return wrapped(ctx, [question = std::move(question), model = std::move(model)](
                          const std::string& url, const cloud::Device& device) {
    return lab::knowledge_route(url, device.access_token, question, model);
  });
}

Result<Json> quamor_sweep_start(CommandContext& ctx) {
  auto sweep_id = TRY(ctx.string_arg("sweepId"));
  auto criterion = TRY(ctx.optional_string_arg("criterion"));
  // An empty list is a readable argument, so it gets past this line and is left to the lab call to
  // judge.
  auto page_ids = TRY(ctx.string_list_arg("pageIds"));
  return wrapped(
      ctx, [sweep_id = std::move(sweep_id), criterion = std::move(criterion),
            page_ids = std::move(page_ids)](const std::string& url, const cloud::Device& device) {
        return lab::sweep_start(url, device.access_token, sweep_id, criterion, page_ids);
      });
}

// Nothing here loops or waits for the sweep to finish. Each call gives one snapshot, and the
// caller asks again to see progress.
Result<Json> quamor_sweep_status(CommandContext& ctx) {
  auto sweep_id = TRY(ctx.string_arg("sweepId"));
  return wrapped(
      ctx, [sweep_id = std::move(sweep_id)](const std::string& url, const cloud::Device& device) {
        return lab::sweep_status(url, device.access_token, sweep_id);
      });
}

Result<Json> quamor_sweep_compute(CommandContext& ctx) {
  auto sweep_id = TRY(ctx.string_arg("sweepId"));
  // The list is handed on as received, with repeated and empty entries still in it; this layer
  // filters nothing.
  auto keep = TRY(ctx.string_list_arg("keep"));
  return wrapped(ctx, [sweep_id = std::move(sweep_id), keep = std::move(keep)](
                          const std::string& url, const cloud::Device& device) {
    return lab::sweep_compute(url, device.access_token, sweep_id, keep);
  });
}

Result<Json> quamor_sweep_cancel(CommandContext& ctx) {
  auto sweep_id = TRY(ctx.string_arg("sweepId"));
  return wrapped(
      ctx, [sweep_id = std::move(sweep_id)](const std::string& url, const cloud::Device& device) {
        return lab::sweep_cancel(url, device.access_token, sweep_id);
      });
}

Result<Json> quamor_vevevo(CommandContext& ctx) {
  // An absent or null id and an empty one are different cases. Null asks without a project and is
  // answered with a null projectId, while "" reaches the lab call as a value and is refused as
  // "invalid_project_id".
  auto project_id = TRY(ctx.optional_string_arg("projectId"));
  return wrapped(ctx, [project_id = std::move(project_id)](const std::string& url,
                                                           const cloud::Device& device) {
    return lab::fetch_project_vevevo(url, device.access_token, project_id);
  });
}

Result<Json> quamor_set_active_project(CommandContext& ctx) {
  // The id is a required string here, unlike in quamor_vevevo, so the command offers no way to
  // choose "no project".
  auto project_id = TRY(ctx.string_arg("projectId"));
  return wrapped(ctx, [project_id = std::move(project_id)](const std::string& url,
                                                           const cloud::Device& device) {
    return lab::set_active_project(url, device.access_token, project_id);
  });
}

Result<Json> quamor_lab_projects(CommandContext& ctx) {
  // The token is the work's only input: unlike the wrapped calls, this request is given no URL, so
  // the lambda captures nothing.
  return signed_in_text(ctx, "project list",
                        [](const std::string& token) { return lab::fetch_lab_projects(token); });
}

Result<Json> quamor_lab_usage(CommandContext& ctx) {
  return signed_in_text(ctx, "usage",
                        [](const std::string& token) { return lab::fetch_lab_usage(token); });
}

// The update may wait on the session file's lock for as long as another writer holds it,
// so it waits on the blocking pool rather than on a command worker.
Result<Json> quamor_set_lab_project(CommandContext& ctx) {
  auto session_id = TRY(ctx.string_arg("sessionId"));
  // Leaving out the project is no error; it removes the session's entry. After s1 is set to p and
  // s2 to q, a call with s1 alone leaves only s2 in the file.
  auto project_id = TRY(ctx.optional_string_arg("projectId"));
  const auto env = app::env_of(ctx.app());
  return run_blocking_task<Json>(
      ctx.app(), "lab project task failed: ",
      [env, session_id = std::move(session_id),
       project_id = std::move(project_id)]() -> Result<Json> {
        TRY_STATUS(lab::set_session_lab_project(env, session_id, project_id));
        // There is nothing to report on success, so the answer is a JSON null.
        return Json(nullptr);
      });
}

// No operation here: the connector settings open one where they need it.
Result<Json> quamor_connectors(CommandContext& ctx) {
  // The body is passed on unexamined; its shape is a matter for the settings function.
  auto body = TRY(ctx.any_arg("body"));
  const auto env = app::env_of(ctx.app());
  const auto links = env.links<LabCommandLinks>();
  // The result is kept in a local because its error still has to be sorted below, where a failure
  // without a cloud object is replaced.
  auto answer = run_blocking_task<Json>(
      ctx.app(), [](const std::string&) { return std::string("connector task failed"); },
      [env, links, body = std::move(body)]() -> Result<Json> {
        // Calling an empty std::function would throw. This plain failure carries no cloud object,
        // so the check after the task turns it into the 503.
        if (!links->connector_settings) return tep_core::fail("connector settings not wired");
        auto settled = links->connector_settings(env, body);
        // An error from the settings keeps its cloud object and passes the check below unchanged:
        // a beta switch that is off stays a 404.
        if (!settled) return tep_core::fail(settled.error().to_error());
        return std::move(*settled);
      });
  // A task that never completed is the connector service's own 503, not a sentence.
  if (!answer && !answer.error().cloud_object())
    return tep_core::fail(cloud::SweepError::make(503, "connector_task_failed",
                                                  lab::text::kConnectorServiceUnavailable)
                              .to_error());
  return answer;
}

// The gate is not asked here. With the cloud off, the refusal the interface sees comes out of
// start_voice_session.
Result<Json> quamor_voice_session(CommandContext& ctx) {
  const auto env = app::env_of(ctx.app());
  return run_blocking_task<Json>(
      ctx.app(), [](const std::string&) { return std::string("Voice session task failed."); },
      [env]() { return lab::start_voice_session(env); });
}

Result<Json> quamor_voice_status(CommandContext& ctx) {
  auto room = TRY(ctx.optional_string_arg("room"));
  const auto env = app::env_of(ctx.app());
  return run_blocking_task<Json>(
      ctx.app(), [](const std::string&) { return std::string("Voice status task failed."); },
      [env, room = std::move(room)]() -> Result<Json> {
        // With a room the question is about that one session, without it about voice in general.
        // Both answers have the same shape, and an unknown room gives available false with a null
        // generation, not an error.
        return room ? lab::voice_session_status(env, *room) : lab::voice_status(env);
      });
}

}  // namespace vexa_workbench::commands

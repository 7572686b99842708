// The cloud lab's commands over core/lab. The requests block, so they run on the blocking
// pool under `sweep_blocking`, which answers the gate's and the device's refusals before
// the work looks at its own arguments.
#include "apps/desktop/commands/lab.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/desktop/handle/async_runtime.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "core/cloud/sweep.hpp"
#include "core/lab/sweeps.hpp"

namespace vexa_workbench::commands {

namespace cloud = tep_core::cloud;
namespace lab = tep_core::lab;

namespace {

// The wrapped work's record, or its SweepError as the command's cloud error.
Result<Json> wrapped(CommandContext& ctx, cloud::SweepWork<Json> work) {
  auto& app = ctx.app();
  const cloud::BlockingSpawn spawn = [&app](std::function<void()> task) {
    app.runtime().spawn_blocking(std::move(task));
  };
  auto answer = cloud::sweep_blocking<Json>(app::env_of(app), spawn, std::move(work));
  if (!answer) return tep_core::fail(answer.error().to_error());
  return std::move(*answer);
}

}  // namespace

Result<Json> quamor_sweep_prepare(CommandContext& ctx) {
  auto question = TRY(ctx.string_arg("question"));
  auto project_id = TRY(ctx.optional_string_arg("projectId"));
  auto model = TRY(ctx.optional_string_arg("model"));
  return wrapped(ctx,
                 [question = std::move(question), project_id = std::move(project_id),
                  model = std::move(model)](const std::string& url, const cloud::Device& device) {
                   return lab::sweep_prepare(url, device.access_token, question, project_id, model);
                 });
}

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
  auto page_ids = TRY(ctx.string_list_arg("pageIds"));
  return wrapped(
      ctx, [sweep_id = std::move(sweep_id), criterion = std::move(criterion),
            page_ids = std::move(page_ids)](const std::string& url, const cloud::Device& device) {
        return lab::sweep_start(url, device.access_token, sweep_id, criterion, page_ids);
      });
}

Result<Json> quamor_sweep_status(CommandContext& ctx) {
  auto sweep_id = TRY(ctx.string_arg("sweepId"));
  return wrapped(
      ctx, [sweep_id = std::move(sweep_id)](const std::string& url, const cloud::Device& device) {
        return lab::sweep_status(url, device.access_token, sweep_id);
      });
}

Result<Json> quamor_sweep_compute(CommandContext& ctx) {
  auto sweep_id = TRY(ctx.string_arg("sweepId"));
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

}  // namespace vexa_workbench::commands

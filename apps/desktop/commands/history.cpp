// The conversation mirror's commands and the cloud history's. The mirror's run their
// blocking operation to the end on the async worker that carries the command; the cloud
// history's hand theirs to the blocking pool under a cloud operation (`leased`) and answer
// its SweepError object when they fail.
#include "apps/desktop/commands/history.hpp"

#include <functional>

#include <fmt/core.h>

#include "apps/desktop/commands/blocking_task.hpp"
#include "apps/desktop/handle/async_runtime.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "core/history/agent_transcripts.hpp"
#include "core/history/cloud_history.hpp"
#include "core/history/import.hpp"
#include "core/history/mirror.hpp"

namespace vexa_workbench::commands {

namespace history = tep_core::history;
namespace cloud_history = tep_core::history::cloud_history;

namespace {

// Runs `work` on the blocking pool under a cloud operation; its value, or the command
// error carrying the SweepError object.
template <class T>
Result<Json> leased(CommandContext& ctx,
                    std::function<tep_core::cloud::CloudResult<T>(const tep_core::env::Env&)> work,
                    std::function<Json(const T&)> answer) {
  app::AppHandle& app = ctx.app();
  const tep_core::cloud::BlockingSpawn spawn = [&app](std::function<void()> task) {
    app.runtime().spawn_blocking(std::move(task));
  };
  auto result = cloud_history::leased<T>(app::env_of(app), spawn, std::move(work));
  if (!result) return tep_core::fail(result.error().to_error());
  return answer(*result);
}

}  // namespace

Result<Json> sync_check_dir(CommandContext& ctx) {
  const std::string dir = TRY(ctx.string_arg("dir"));
  TRY_STATUS(history::check_dir(dir));
  return nullptr;
}

Result<Json> sync_list_mirror(CommandContext& ctx) {
  const std::string dir = TRY(ctx.string_arg("dir"));
  Json out = Json::array();
  for (const auto& file : TRY(history::list_mirror(dir))) out.push_back(history::to_json(file));
  return out;
}

Result<Json> sync_import_session(CommandContext& ctx) {
  const std::string dir = TRY(ctx.string_arg("dir"));
  const std::string id = TRY(ctx.string_arg("sessionId"));
  TRY_STATUS(history::import_session(app::env_of(ctx.app()), dir, id));
  return nullptr;
}

Result<Json> sync_export_session(CommandContext& ctx) {
  const std::string id = TRY(ctx.string_arg("sessionId"));
  const std::string dir = TRY(ctx.string_arg("dir"));
  const auto previous = TRY(ctx.optional_string_arg("previousHash"));
  return history::to_json(TRY(history::export_session(app::env_of(ctx.app()), id, dir, previous)));
}

Result<Json> cloud_history_list(CommandContext& ctx) {
  using Rows = std::vector<cloud_history::RemoteConversation>;
  return leased<Rows>(
      ctx, [](const tep_core::env::Env& env) { return cloud_history::list(env); },
      [](const Rows& rows) {
        Json out = Json::array();
        for (const auto& row : rows) out.push_back(row.to_json());
        return out;
      });
}

Result<Json> cloud_history_pull(CommandContext& ctx) {
  const std::string id = TRY(ctx.string_arg("sessionId"));
  return leased<std::string>(
      ctx, [id](const tep_core::env::Env& env) { return cloud_history::pull(env, id); },
      [](const std::string& hash) { return Json(hash); });
}

Result<Json> cloud_history_push(CommandContext& ctx) {
  const std::string id = TRY(ctx.string_arg("sessionId"));
  const auto previous = TRY(ctx.optional_string_arg("previousHash"));
  return leased<cloud_history::PushOutcome>(
      ctx,
      [id, previous](const tep_core::env::Env& env) {
        return cloud_history::push(env, id, previous);
      },
      [](const cloud_history::PushOutcome& outcome) { return outcome.to_json(); });
}

Result<Json> cloud_history_forget(CommandContext& ctx) {
  const std::string id = TRY(ctx.string_arg("sessionId"));
  return leased<bool>(
      ctx, [id](const tep_core::env::Env& env) { return cloud_history::forget(env, id); },
      [](const bool& deleted) { return Json(deleted); });
}

Result<Json> agent_transcript(CommandContext& ctx) {
  namespace transcripts = tep_core::history::agent_transcripts;
  const Json raw = TRY(ctx.any_arg("request"));
  // A request that cannot be read never runs: the answer is the argument error with the
  // reader's sentence.
  auto request = transcripts::read_request(raw);
  if (!request)
    return tep_core::fail(fmt::format("invalid args `request` for command `{}`: {}", ctx.command(),
                                      request.error().message()));
  const auto env = app::env_of(ctx.app());
  return run_blocking_task<Json>(
      ctx.app(), "agent transcript task failed: ", [env, request = std::move(*request)]() {
        return transcripts::call(env, request);
      });
}

}  // namespace vexa_workbench::commands

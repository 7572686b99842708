// The user-agent, skill, builder and model-listing commands. Saving and deleting an agent,
// installing the builder's drafts and the two model listings hand their operation to the
// blocking pool and wait for it (they restart the engine or wait on the network); the
// others run on the async worker that carries the command. The operations hold the
// library write admission themselves where they write.
#include "apps/desktop/commands/user_agents.hpp"

#include "apps/desktop/commands/blocking_task.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "core/user_agents/agents.hpp"
#include "core/user_agents/install.hpp"
#include "core/user_agents/model_probe.hpp"
#include "core/user_agents/proposal.hpp"
#include "core/user_agents/skills.hpp"

namespace vexa_workbench::commands {

namespace user_agents = tep_core::user_agents;
namespace agent_builder = tep_core::agent_builder;
namespace model_probe = tep_core::model_probe;

// Each TRY ends the command with its error, so an unknown name answers the lookup's own sentence.
Result<Json> get_user_agent(CommandContext& ctx) {
  const std::string name = TRY(ctx.string_arg("name"));
  return user_agents::to_json(TRY(user_agents::get(app::env_of(ctx.app()), name)));
}

Result<Json> save_user_agent(CommandContext& ctx) {
  // The arguments are read and checked before the task starts, so a malformed agent is answered
  // without using the blocking pool. A missing or null `previous` means a new agent, for which a
  // name already in use is refused.
  const auto agent = TRY(user_agents::agent_from_json(TRY(ctx.object_arg("agent"))));
  const auto previous = TRY(ctx.optional_string_arg("previous"));
  auto env = app::env_of(ctx.app());
  // The text is put before the message of a task that threw; an error the operation returns
  // reaches the page unchanged. The lambda holds copies, as it runs on another thread.
  return run_blocking_task<Json>(
      ctx.app(), "agent save task failed: ", [env, agent, previous]() -> Result<Json> {
        TRY_STATUS(user_agents::save(env, agent, previous));
        // Success has no value to report, so the page receives null.
        return nullptr;
      });
}

Result<Json> delete_user_agent(CommandContext& ctx) {
  const std::string name = TRY(ctx.string_arg("name"));
  auto env = app::env_of(ctx.app());
  return run_blocking_task<Json>(ctx.app(),
                                 "agent delete task failed: ", [env, name]() -> Result<Json> {
                                   TRY_STATUS(user_agents::delete_agent(env, name));
                                   return nullptr;
                                 });
}

Result<Json> list_agent_mascots(CommandContext& ctx) {
  // The mascots come as a plain value and not as a Result, so there is no error to pass on.
  return user_agents::mascots_json(user_agents::mascots(app::env_of(ctx.app())));
}

Result<Json> builder_proposal(CommandContext& ctx) {
  const std::string dir = TRY(ctx.string_arg("dir"));
  return agent_builder::to_json(TRY(agent_builder::proposal(app::env_of(ctx.app()), dir)));
}

// The second half of the review: `fingerprint` is the one builder_proposal gave for the same
// folder. If the drafts no longer match it, the install is refused and the researcher has to look
// at a new summary.
Result<Json> install_builder_proposal(CommandContext& ctx) {
  const std::string dir = TRY(ctx.string_arg("dir"));
  const std::string fingerprint = TRY(ctx.string_arg("fingerprint"));
  auto env = app::env_of(ctx.app());
  return run_blocking_task<Json>(
      ctx.app(), "agent builder install task failed: ", [env, dir, fingerprint]() -> Result<Json> {
        return agent_builder::to_json(TRY(agent_builder::install(env, dir, fingerprint)));
      });
}

Result<Json> read_skill_markdown(CommandContext& ctx) {
  const std::string location = TRY(ctx.string_arg("location"));
  const auto file = TRY(user_agents::read_skill_markdown(app::env_of(ctx.app()), location));
  // Built by hand so that the page gets both the text and whether it may be saved back.
  Json out = Json::object();
  out["content"] = file.content;
  out["editable"] = file.editable;
  return out;
}

Result<Json> save_skill_markdown(CommandContext& ctx) {
  const std::string location = TRY(ctx.string_arg("location"));
  const std::string content = TRY(ctx.string_arg("content"));
  TRY_STATUS(user_agents::save_skill_markdown(app::env_of(ctx.app()), location, content));
  return nullptr;
}

// Answers the name of the installed skill: a text whose front matter says "name: demo" gives
// "demo".
Result<Json> install_skill_markdown(CommandContext& ctx) {
  const std::string text = TRY(ctx.string_arg("text"));
  return TRY(user_agents::install_skill_markdown(app::env_of(ctx.app()), text));
}

Result<Json> workspace_skill_names(CommandContext& ctx) {
  return TRY(user_agents::workspace_skill_names(app::env_of(ctx.app())));
}

Result<Json> adopt_workspace_skills(CommandContext& ctx) {
  const auto known = TRY(ctx.string_list_arg("known"));
  return TRY(user_agents::adopt_workspace_skills(app::env_of(ctx.app()), known));
}

Result<Json> probe_endpoint_models(CommandContext& ctx) {
  const std::string base = TRY(ctx.string_arg("baseUrl"));
  // The key is optional, since an endpoint may need none.
  const auto key = TRY(ctx.optional_string_arg("apiKey"));
  const std::string kind = TRY(ctx.string_arg("kind"));
  return run_blocking_task<Json>(
      ctx.app(), "model probe task failed: ", [base, key, kind]() -> Result<Json> {
        Json out = Json::array();
        // A failed probe leaves the lambda here, so the page gets the error and never a partial
        // list.
        for (const auto& model : TRY(model_probe::probe_endpoint_models(base, key, kind)))
          out.push_back(model_probe::to_json(model));
        return out;
      });
}

// Takes no argument and needs no Env, so the lambda captures nothing.
Result<Json> zen_models(CommandContext& ctx) {
  return run_blocking_task<Json>(ctx.app(), "zen model list task failed: ", []() -> Result<Json> {
    return TRY(model_probe::fetch_zen_models());
  });
}

}  // namespace vexa_workbench::commands

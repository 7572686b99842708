// The conversation mirror's commands. Each runs its blocking operation to the end on the
// async worker that carries the command.
#include "apps/desktop/commands/history.hpp"

#include "apps/desktop/handle/env_state.hpp"
#include "core/history/import.hpp"
#include "core/history/mirror.hpp"

namespace vexa_workbench::commands {

namespace history = tep_core::history;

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

}  // namespace vexa_workbench::commands

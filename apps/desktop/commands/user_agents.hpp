/*
 * Declares the handlers and binds each to the name the page calls it by. A handler reads its
 * arguments from the context and returns either the JSON value or an error, so a new command needs
 * a declaration, a definition and a table entry. The module at the end wraps the table for use
 * outside this header.
 */
#pragma once
// The interface's road to the researcher's own agents and skills: user agent files and
// mascots, skill files at three levels, the review and install of the builder's drafts,
// and the model lists of endpoints.
#include <array>

#include "apps/desktop/commands/command.hpp"
#include "apps/desktop/commands/module.hpp"

namespace vexa_workbench::commands {

Result<Json> get_user_agent(CommandContext& ctx);
Result<Json> save_user_agent(CommandContext& ctx);
Result<Json> delete_user_agent(CommandContext& ctx);
Result<Json> list_agent_mascots(CommandContext& ctx);
Result<Json> builder_proposal(CommandContext& ctx);
// Needs the fingerprint from a builder_proposal answer for the same `dir`.
Result<Json> install_builder_proposal(CommandContext& ctx);
Result<Json> read_skill_markdown(CommandContext& ctx);
Result<Json> save_skill_markdown(CommandContext& ctx);
Result<Json> install_skill_markdown(CommandContext& ctx);
Result<Json> workspace_skill_names(CommandContext& ctx);
Result<Json> adopt_workspace_skills(CommandContext& ctx);
Result<Json> probe_endpoint_models(CommandContext& ctx);
Result<Json> zen_models(CommandContext& ctx);

// Entries stand in alphabetical order, and each name equals its function's. The array's size is
// deduced, so adding an entry needs no count to be changed.
inline constexpr std::array kUserAgentsCommands = {
    CommandEntry{"adopt_workspace_skills", CommandKind::Async, &adopt_workspace_skills},
    CommandEntry{"builder_proposal", CommandKind::Async, &builder_proposal},
    CommandEntry{"delete_user_agent", CommandKind::Async, &delete_user_agent},
    CommandEntry{"get_user_agent", CommandKind::Async, &get_user_agent},
    CommandEntry{"install_builder_proposal", CommandKind::Async, &install_builder_proposal},
    CommandEntry{"install_skill_markdown", CommandKind::Async, &install_skill_markdown},
    CommandEntry{"list_agent_mascots", CommandKind::Async, &list_agent_mascots},
    CommandEntry{"probe_endpoint_models", CommandKind::Async, &probe_endpoint_models},
    CommandEntry{"read_skill_markdown", CommandKind::Async, &read_skill_markdown},
    CommandEntry{"save_skill_markdown", CommandKind::Async, &save_skill_markdown},
    CommandEntry{"save_user_agent", CommandKind::Async, &save_user_agent},
    CommandEntry{"workspace_skill_names", CommandKind::Async, &workspace_skill_names},
    CommandEntry{"zen_models", CommandKind::Async, &zen_models},
};
// Being inline, the table and the module are one object each, however many sources include this
// header.
inline constexpr CommandModule kUserAgentsModule{kUserAgentsCommands};

}  // namespace vexa_workbench::commands

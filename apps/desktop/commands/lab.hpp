#pragma once
// The cloud lab's commands: question sweeps (route choice, preparation, start, status,
// compute and cancel), the project galaxy, the lab's projects and the active project, the
// session's lab project, the usage figure, the connected-services settings and voice
// sessions.
//
// The wrapped ones run their one request on the blocking pool through the cloud command
// wrapper, so the gate and the signed-in device are checked before anything the command
// checks itself, and a failure reaches the interface as the cloud error object. The
// project list and the usage figure answer plain sentences instead ("signed_out", …).
#include <array>
#include <functional>

#include "apps/desktop/commands/command.hpp"
#include "apps/desktop/commands/module.hpp"
#include "core/cloud/http_core.hpp"
#include "core/env/env.hpp"

namespace vexa_workbench::commands {

// What the lab commands ask of the subsystems that are not below them, handed in with
// `Env::set_links` in apps/desktop/app/links.cpp.
struct LabCommandLinks {
  // The connected-services settings: one request of the interface, answered with a JSON
  // value or a cloud error; blocks its thread and opens its own operation where needed.
  // Unwired (a test that gives none), the command answers the service's 503.
  std::function<tep_core::cloud::CloudResult<Json>(const tep_core::env::Env&, const Json& body)>
      connector_settings;
};

Result<Json> quamor_sweep_prepare(CommandContext& ctx);
Result<Json> quamor_knowledge_route(CommandContext& ctx);
Result<Json> quamor_sweep_start(CommandContext& ctx);
Result<Json> quamor_sweep_status(CommandContext& ctx);
Result<Json> quamor_sweep_compute(CommandContext& ctx);
Result<Json> quamor_sweep_cancel(CommandContext& ctx);
Result<Json> quamor_vevevo(CommandContext& ctx);
Result<Json> quamor_lab_projects(CommandContext& ctx);
Result<Json> quamor_set_active_project(CommandContext& ctx);
Result<Json> quamor_set_lab_project(CommandContext& ctx);
Result<Json> quamor_lab_usage(CommandContext& ctx);
Result<Json> quamor_connectors(CommandContext& ctx);
Result<Json> quamor_voice_session(CommandContext& ctx);
Result<Json> quamor_voice_status(CommandContext& ctx);

inline constexpr std::array kLabCommands = {
    CommandEntry{"quamor_sweep_prepare", CommandKind::Async, &quamor_sweep_prepare},
    CommandEntry{"quamor_knowledge_route", CommandKind::Async, &quamor_knowledge_route},
    CommandEntry{"quamor_sweep_start", CommandKind::Async, &quamor_sweep_start},
    CommandEntry{"quamor_sweep_status", CommandKind::Async, &quamor_sweep_status},
    CommandEntry{"quamor_sweep_compute", CommandKind::Async, &quamor_sweep_compute},
    CommandEntry{"quamor_sweep_cancel", CommandKind::Async, &quamor_sweep_cancel},
    CommandEntry{"quamor_vevevo", CommandKind::Async, &quamor_vevevo},
    CommandEntry{"quamor_lab_projects", CommandKind::Async, &quamor_lab_projects},
    CommandEntry{"quamor_set_active_project", CommandKind::Async, &quamor_set_active_project},
    CommandEntry{"quamor_set_lab_project", CommandKind::Async, &quamor_set_lab_project},
    CommandEntry{"quamor_lab_usage", CommandKind::Async, &quamor_lab_usage},
    CommandEntry{"quamor_connectors", CommandKind::Async, &quamor_connectors},
    CommandEntry{"quamor_voice_session", CommandKind::Async, &quamor_voice_session},
    CommandEntry{"quamor_voice_status", CommandKind::Async, &quamor_voice_status},
};
inline constexpr CommandModule kLabModule{kLabCommands};

}  // namespace vexa_workbench::commands

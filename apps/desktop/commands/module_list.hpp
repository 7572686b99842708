#pragma once
// The one list of the command modules of this build. A new subsystem adds its module's
// header and one line here; its commands then leave the placeholders of table.cpp on
// their own, and its states are registered with the others.
#include <array>

#include "apps/desktop/commands/acp.hpp"
#include "apps/desktop/commands/acp_tools.hpp"
#include "apps/desktop/commands/agent_accounts.hpp"
#include "apps/desktop/commands/biome.hpp"
#include "apps/desktop/commands/browser.hpp"
#include "apps/desktop/commands/cloud.hpp"
#include "apps/desktop/commands/cloud_import.hpp"
#include "apps/desktop/commands/compute_machines.hpp"
#include "apps/desktop/commands/connectors.hpp"
#include "apps/desktop/commands/desktop.hpp"
#include "apps/desktop/commands/engine_config.hpp"
#include "apps/desktop/commands/examples.hpp"
#include "apps/desktop/commands/gateway.hpp"
#include "apps/desktop/commands/history.hpp"
#include "apps/desktop/commands/instruction_queue.hpp"
#include "apps/desktop/commands/kernels.hpp"
#include "apps/desktop/commands/lab.hpp"
#include "apps/desktop/commands/library.hpp"
#include "apps/desktop/commands/module.hpp"
#include "apps/desktop/commands/plan_usage.hpp"
#include "apps/desktop/commands/projects.hpp"
#include "apps/desktop/commands/provenance.hpp"
#include "apps/desktop/commands/runs.hpp"
#include "apps/desktop/commands/runtime.hpp"
#include "apps/desktop/commands/runtime_lifecycle.hpp"
#include "apps/desktop/commands/sources.hpp"
#include "apps/desktop/commands/terminal.hpp"
#include "apps/desktop/commands/usage.hpp"
#include "apps/desktop/commands/user_agents.hpp"
#include "apps/desktop/commands/workspace_files.hpp"

namespace vexa_workbench::commands {

inline constexpr std::array kCommandModules = {
    kRuntimeModule,           // settings, workspaces, memory, notes
    kRuntimeLifecycleModule,  // the agent engine's start, stop and reports
    kExamplesModule,          // the shipped example projects
    kLibraryModule,           // the library store
    kWorkspaceFilesModule,    // the workspace file layer
    kEngineConfigModule,      // the engine configuration
    kAcpModule,               // the agent protocol host
    kAcpToolsModule,          // the tools host of the agents
    kInstructionQueueModule,  // the instruction queue
    kTerminalModule,          // the terminals
    kBrowserModule,           // browser detection and the agent-browser commands
    kProjectsModule,          // projects, their files and protocol copies
    kKernelsModule,           // notebook kernels, the Python choice, uv environments
    kProvenanceModule,        // the version history and the workspace snapshots
    kRunsModule,              // run records, the runs index, artifact versions
    kDesktopModule,           // the shell's small services
    kComputeMachinesModule,   // compute machines, remote probe and Slurm, SSH sign-ins
    kHistoryModule,           // the conversation mirror
    kUserAgentsModule,        // user agents, skills, the agent builder, model lists
    kGatewayModule,           // the local gateway and the preview server
    kCloudModule,             // the cloud account, device sign-in and the cloud switch
    kCloudImportModule,       // the cloud import and the web workspace download
    kLabModule,               // the cloud lab: question sweeps
    kAgentAccountsModule,     // agent accounts: profiles, sign-in, adapter installation
    kUsageModule,             // token and cost figures, installed command detection
    kPlanUsageModule,         // the subscription plan windows of the vendors
    kConnectorsModule,        // the Google connector: status, sign-in, disconnect
    kBiomeModule,             // the biome cloud link and sync
    kSourcesModule,           // biome sources, the eLabFTW connection
};

}  // namespace vexa_workbench::commands

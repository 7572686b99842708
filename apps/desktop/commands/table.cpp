#include "apps/desktop/commands/table.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "apps/desktop/commands/module_list.hpp"

namespace vexa_workbench::commands {

namespace {

constexpr CommandKind S = CommandKind::Sync;
constexpr CommandKind A = CommandKind::Async;

// One command of the interface: its name, its kind and its contract (contract.hpp): the
// argument keys its handler reads, with their types, and the shape of its answer. A
// command no module gives yet admits any arguments and answers anything, since no reader
// holds it to keys; the test of the contracts checks every other one against its handler.
struct Listed {
  std::string_view name;
  CommandKind kind;
  std::string_view contract;
};

// Every command of the interface with its kind, grouped by the subsystem that implements
// it. The handlers are not written here: each command module gives its own (see
// module_list.hpp), and a command no module gives keeps a null handler, which marks a
// subsystem that is not part of this build yet; it answers with a sentence saying so.
constexpr std::array kInterface = {
    // Application shell
    Listed{"awake_active", S, "{} -> any"},
    Listed{"awake_hold", A, "{on:bool} -> any"},
    Listed{"background_get", S, "{} -> any"},
    Listed{"background_set", S, "{enabled:bool} -> any"},
    Listed{"cli_shim_status", S, "{} -> any"},
    Listed{"install_cli_shim", S, "{} -> any"},
    Listed{"computer_use_status", A, "{} -> any"},
    Listed{"open_computer_use_permissions", S, "{permission?:string} -> any"},
    Listed{"detect_tools", A, "{} -> any"},
    Listed{"download_connector_logo", A, "{url:string} -> any"},
    Listed{"install_example", A, "{name:string, directory:string} -> any"},
    // Asynchronous: it runs ps and lsof, which can take seconds and would freeze the
    // window if it ran on the main thread.
    Listed{"listening_ports", A, "{} -> any"},
    Listed{"system_resources", A, "{} -> any"},
    Listed{"probe_large_file", A, "{path:string, root?:string} -> any"},
    Listed{"quamor_update_check", A, "{} -> any"},
    Listed{"quamor_update_install", A, "{rid:uint, onEvent:channel} -> any"},
    // Agent runtime and environment
    Listed{"log_debug", S, "{message:string} -> null"},
    Listed{"mark_session", S, "{sessionId:string} -> any"},
    Listed{"new_dated_workspace", A, "{name:string, activate?:bool} -> any"},
    Listed{"open_workspace_base", A, "{} -> null"},
    Listed{"pick_folder", A, "{} -> any"},
    Listed{"set_workspace", A, "{path:string} -> any"},
    Listed{"set_workspace_base", S, "{path:string} -> any"},
    Listed{"workspace_base", S, "{} -> any"},
    Listed{"workspace_path", S, "{} -> any"},
    Listed{"write_export_file", S, "{directory:string, name:string, contents:string} -> any"},
    Listed{"write_handoff", S, "{directory:string, name:string, contents:string} -> any"},
    Listed{"take_config_quarantine_notice", S, "{} -> any"},
    Listed{"restart_runtime", A, "{} -> any"},
    Listed{"runtime_failure", S, "{} -> any"},
    Listed{"runtime_password", S, "{} -> any"},
    Listed{"runtime_started_at", S, "{} -> any"},
    Listed{"start_runtime", A, "{} -> any"},
    Listed{"stop_runtime", S, "{} -> null"},
    Listed{"get_mirror_setting", S, "{} -> any"},
    Listed{"get_proxy_setting", A, "{} -> any"},
    Listed{"set_mirror_setting", A, "{pypi:string, python:string} -> any"},
    Listed{"set_proxy_setting", A, "{mode:string, url:string} -> any"},
    Listed{"append_memory", S, "{scope:string, directory?:string, text:string} -> any"},
    Listed{"read_memory", S, "{scope:string, directory?:string} -> any"},
    Listed{"write_memory", S, "{scope:string, directory?:string, text:string} -> any"},
    // Library store
    Listed{"export_library", A,
           "{preferences:{firstName?:string, locale?:string, theme?:string, "
           "contentFontSize?:number}} -> any"},
    Listed{"export_library_item", A, "{path:string, root?:string, directory?:string} -> any"},
    Listed{"initialize_library", A, "{syncDirectory?:string} -> any"},
    Listed{"library_item_is_managed", A, "{path:string, root?:string, directory?:string} -> any"},
    Listed{"library_runtime_request", A,
           "{method:string, url:string, headers:object, body:string} -> any"},
    Listed{"library_set_sync_directory", A, "{directory?:string} -> null"},
    Listed{"library_status", A, "{} -> any"},
    // Workspace file layer
    Listed{"absolute_path", S, "{path:string, root?:string} -> any"},
    Listed{"add_binary_to_workspace", A,
           "{filename:string, base64:string, directory:string} -> any"},
    Listed{"add_files_to_workspace", A, "{directory:string} -> any"},
    Listed{"add_paths_to_workspace", A, "{paths:[string], directory:string} -> any"},
    Listed{"add_text_to_workspace", A,
           "{filename:string, content:string, directory?:string} -> any"},
    Listed{"discard_workspace_file", S, "{name:string, directory:string} -> null"},
    Listed{"list_dir", A, "{rel:string, root?:string, dir?:string} -> any"},
    Listed{"list_notebooks", A, "{root?:string} -> any"},
    Listed{"locate_local_path", A, "{path:string, cwd?:string} -> any"},
    Listed{"open_path", A, "{path:string, root?:string} -> any"},
    Listed{"open_url", S, "{url:string} -> null"},
    Listed{"read_artifact", A, "{path:string, root?:string} -> any"},
    Listed{"read_detached_artifact", A, "{directory:string, path:string} -> any"},
    Listed{"resolve_artifact", A, "{path:string} -> any"},
    Listed{"reveal_path", A, "{path:string, root?:string} -> any"},
    Listed{"save_png_file", A, "bytes -> string|null"},
    Listed{"save_text_file", A, "{filename:string, content:string} -> string|null"},
    Listed{"write_workspace_bytes", A, "{path:string, base64:string, root?:string} -> any"},
    Listed{"write_workspace_file", A, "{path:string, content:string, root?:string} -> null"},
    // Engine configuration
    Listed{"configure_opencode", A,
           "{provider:string, apiKey:string, model:string, baseUrl?:string} -> any"},
    Listed{"get_agent_models", S, "{} -> any"},
    Listed{"get_agent_variants", S, "{} -> any"},
    Listed{"get_approval_mode", S, "{} -> any"},
    Listed{"get_memory_enabled", S, "{} -> any"},
    Listed{"import_opencode_login", A, "{} -> any"},
    Listed{"patch_opencode_config", A, "{patch:object} -> any"},
    Listed{"read_opencode_config", A, "{} -> any"},
    Listed{"remove_config_entry", A, "{section:string, key:string} -> any"},
    Listed{"set_agent_model", A, "{agent:string, model:string} -> any"},
    Listed{"set_agent_variant", A, "{agent:string, variant:string} -> any"},
    Listed{"set_approval_mode", A, "{mode:string} -> any"},
    Listed{"set_memory_enabled", A, "{enabled:bool} -> any"},
    // Agent protocol host
    Listed{"acp_forget_turn", A, "{agentId:string, sessionId:string} -> null"},
    Listed{"acp_running", S, "{} -> [string]"},
    Listed{
        "acp_send", A,
        "{agentId:string, generation:string, clientId:string, line:string, context?:any} -> null"},
    Listed{"acp_start", A,
           "{agentId:string, command:string, args:[string], attachOnly?:bool} -> "
           "{generation:string, clientId:string, sequence:uint, frames:[any], truncated:bool}"},
    Listed{"acp_stop", A, "{agentId:string, generation:string, clientId:string} -> null"},
    Listed{"acp_turns", A, "{} -> any"},
    // Agent tool servers
    Listed{"agent_browser_bin", S, "{} -> any"},
    Listed{"agent_browser_profiles", A, "{} -> any"},
    Listed{"browser_mcp_bin", S, "{} -> any"},
    Listed{"close_agent_browser", A, "{} -> null"},
    Listed{"detect_chrome", S, "{} -> any"},
    Listed{"detect_user_browser", S, "{} -> any"},
    Listed{"prepare_acp_tools", A,
           "{key:string, directory:string, skills:[{name:string, location:string}], allowLab:bool, "
           "projectId?:string, delegation?:{sessionId?:string, accountId:string, "
           "roles:[{name:string, readOnly:bool, access:{denied?:[string], skills?:[string], "
           "labProjectId?:string}}], taskId?:string}, policy?:{denied:[string], fileTools:bool}} "
           "-> {name:string, command:string, args:[string], env:[{name:string, value:string}]}"},
    Listed{"revoke_acp_tools", S, "{key:string} -> null"},
    Listed{"setup_browser_chrome", A, "{} -> any"},
    // Instruction queue
    Listed{"instruction_queue", A, "{request:{type:string, ...}} -> any"},
    // Projects
    Listed{"clear_project_moves", A, "{id:string, done:[string]} -> any"},
    Listed{"copy_protocol", A, "{from:string, folder:string, to:string} -> any"},
    Listed{"create_project", A, "{name:string} -> any"},
    Listed{"create_project_folder", A, "{projectId:string, dir:string, name:string} -> any"},
    Listed{"import_project", A, "{path:string, mode?:string} -> any"},
    Listed{"import_project_paths", A,
           "{projectId:string, dir:string, paths:[string], folder?:bool} -> any"},
    Listed{"list_projects", A, "{} -> any"},
    Listed{"move_project_entry", A, "{projectId:string, path:string, to:string} -> any"},
    Listed{"open_project_folder", A, "{id:string} -> any"},
    Listed{"quamor_web_download_cancel", S, "{...} -> any"},
    Listed{"rename_project", A, "{id:string, name:string} -> any"},
    Listed{"set_project_icon", A, "{id:string, icon:string} -> any"},
    Listed{"set_project_pinned", A, "{id:string, pinned:bool} -> any"},
    Listed{"trash_project_entry", A, "{projectId:string, path:string} -> any"},
    // Run records and index
    Listed{"artifact_compare_cmd", A, "{workspace:string, path:string, version:uint} -> any"},
    Listed{"artifact_env_lockfile_cmd", A, "{workspace:string, hash:string} -> any"},
    Listed{"artifact_history_cmd", A, "{workspace:string, path:string} -> any"},
    Listed{"artifact_snapshot_path_cmd", A, "{workspace:string, path:string, version:uint} -> any"},
    Listed{"artifact_versions_cmd", A, "{workspace:string, path:string} -> any"},
    Listed{"list_runs", A, "{} -> any"},
    Listed{"query_artifacts_cmd", A, "{query:object} -> any"},
    Listed{"query_runs_cmd", A, "{query:object} -> any"},
    Listed{"read_run_log", A, "{hash:string} -> any"},
    Listed{"record_run", A,
           "{command:string, log?:string, status:string, surface?:string, sessionId?:string, "
           "model?:string, directory?:string, startedAt?:uint, endedAt?:uint} -> any"},
    Listed{"workflow_conversation_runs", A, "{sessionId:string} -> any"},
    Listed{"workflow_delete", A, "{id:string} -> null"},
    Listed{"workflow_dir", A, "{id:string} -> any"},
    Listed{"workflow_from_notebook", A, "{path:string} -> any"},
    Listed{"workflow_pick_input", A, "{id:string, runId:string} -> any"},
    Listed{"workflow_read", A, "{id:string} -> any"},
    Listed{"workflow_run", A, "{id:string, runId:string} -> any"},
    Listed{"workflow_runs", A, "{id:string, limit:uint} -> any"},
    Listed{"workflow_save", A, "{id:string, json:string} -> any"},
    Listed{"workflow_save_run", A, "{id:string, runId:string, json:string} -> null"},
    Listed{"workflows_list", A, "{} -> any"},
    // Provenance and workspace snapshots
    Listed{"commit_workspace_snapshot", A, "{message:string} -> any"},
    Listed{"list_provenance", A, "{path:string} -> any"},
    Listed{"read_env_lockfile", S, "{hash:string} -> any"},
    Listed{"record_provenance", A,
           "{path:string, tool:string, sessionId?:string, model?:string, directory?:string, "
           "content?:string, diff?:string, log?:string} -> any"},
    // Conversation history
    Listed{"agent_transcript", A, "{...} -> any"},
    Listed{"cloud_history_forget", A, "{...} -> any"},
    Listed{"cloud_history_list", A, "{...} -> any"},
    Listed{"cloud_history_pull", A, "{...} -> any"},
    Listed{"cloud_history_push", A, "{...} -> any"},
    Listed{"sync_check_dir", A, "{dir:string} -> null"},
    Listed{"sync_export_session", A, "{sessionId:string, dir:string, previousHash?:string} -> any"},
    Listed{"sync_import_session", A, "{dir:string, sessionId:string} -> null"},
    Listed{"sync_list_mirror", A, "{dir:string} -> any"},
    // Local gateway and preview server
    Listed{"acp_server_script", S, "{} -> any"},
    Listed{"gateway_status", S, "{} -> any"},
    Listed{"preview_detached_url", S, "{directory:string, path:string} -> any"},
    Listed{"preview_url", S, "{root?:string, path:string} -> any"},
    Listed{"regenerate_gateway_token", A, "{} -> any"},
    Listed{"set_gateway_config", A, "{enabled:bool, lan:bool, mode:string, port?:int} -> any"},
    // Compute
    Listed{"add_compute_machine", S, "{host:string, label?:string} -> any"},
    Listed{"compute_cancel", A, "{host:string, jobId:string} -> any"},
    Listed{"compute_jobs", A, "{host:string} -> any"},
    Listed{"compute_machines", S, "{} -> any"},
    Listed{"compute_probe", A, "{host:string} -> any"},
    Listed{"jupyter_status", S, "{} -> any"},
    Listed{
        "kernel_execute", A,
        "{code:string, language?:string, notebook?:string, root?:string, "
        "workflowRun?:{token:string, workflowId:string, runId:string, inputFile?:string}} -> any"},
    Listed{"kernel_reset", A,
           "{language?:string, notebook?:string, root?:string, workflowRun?:string} -> null"},
    Listed{"list_ssh_hosts", S, "{} -> any"},
    Listed{"modal_status", A, "{} -> any"},
    Listed{"python_interpreter", A, "{} -> any"},
    Listed{"remove_compute_machine", S, "{host:string} -> any"},
    Listed{"science_mcp_python", S, "{} -> any"},
    Listed{"set_python_path", A, "{path?:string} -> null"},
    Listed{"setup_elabftw", A, "{instanceUrl:string, apiKey:string} -> any"},
    Listed{"setup_jupyter", A, "{} -> any"},
    Listed{"setup_science_mcp", A, "{package:string} -> any"},
    Listed{"ssh_answer", S, "{host:string, secret:string} -> any"},
    Listed{"ssh_connect", S, "{host:string} -> any"},
    Listed{"ssh_disconnect", S, "{host:string} -> null"},
    Listed{"ssh_sessions", S, "{} -> any"},
    Listed{"ssh_sharing_supported", S, "{} -> bool"},
    Listed{"start_jupyter", A, "{} -> any"},
    Listed{"terminal_close", S, "{id:string} -> null"},
    Listed{"terminal_env_prune", S, "{open:[string]} -> null"},
    Listed{"terminal_event_names", S, "{id:string} -> any"},
    Listed{"terminal_open", A, "{id:string, cwd?:string, cols:uint, rows:uint} -> null"},
    Listed{"terminal_probe", A, "{} -> any"},
    Listed{"terminal_resize", S, "{id:string, cols:uint, rows:uint} -> null"},
    Listed{"terminal_write", S, "{id:string, data:string} -> null"},
    // User agents, skills and agent builder
    Listed{"adopt_workspace_skills", A, "{known:[string]} -> any"},
    Listed{"builder_proposal", A, "{dir:string} -> any"},
    Listed{"delete_user_agent", A, "{name:string} -> any"},
    Listed{"get_user_agent", A, "{name:string} -> any"},
    Listed{"install_builder_proposal", A, "{dir:string, fingerprint:string} -> any"},
    Listed{"install_skill_markdown", A, "{text:string} -> any"},
    Listed{"list_agent_mascots", A, "{} -> any"},
    Listed{"probe_endpoint_models", A, "{baseUrl:string, apiKey?:string, kind:string} -> any"},
    Listed{"read_skill_markdown", A, "{location:string} -> any"},
    Listed{"save_skill_markdown", A, "{location:string, content:string} -> null"},
    Listed{"save_user_agent", A, "{agent:object, previous?:string} -> any"},
    Listed{"workspace_skill_names", A, "{} -> any"},
    Listed{"zen_models", A, "{} -> any"},
    // Cloud account and operation gate
    Listed{"quamor_device_poll", A, "{...} -> any"},
    Listed{"quamor_device_start", A, "{...} -> any"},
    Listed{"quamor_refresh_account", A, "{...} -> any"},
    Listed{"quamor_set_cloud_enabled", A, "{...} -> any"},
    Listed{"quamor_sign_out", A, "{...} -> any"},
    Listed{"quamor_status", A, "{...} -> any"},
    // Lab services
    Listed{"quamor_connectors", A, "{...} -> any"},
    Listed{"quamor_vevevo", A, "{...} -> any"},
    Listed{"quamor_knowledge_route", A, "{...} -> any"},
    Listed{"quamor_lab_projects", A, "{...} -> any"},
    Listed{"quamor_lab_usage", A, "{...} -> any"},
    Listed{"quamor_set_active_project", A, "{...} -> any"},
    Listed{"quamor_set_lab_project", A, "{...} -> any"},
    Listed{"quamor_sweep_cancel", A, "{...} -> any"},
    Listed{"quamor_sweep_compute", A, "{...} -> any"},
    Listed{"quamor_sweep_prepare", A, "{...} -> any"},
    Listed{"quamor_sweep_start", A, "{...} -> any"},
    Listed{"quamor_sweep_status", A, "{...} -> any"},
    Listed{"quamor_voice_session", A, "{...} -> any"},
    Listed{"quamor_voice_status", A, "{...} -> any"},
    // Biome cloud link and sync
    Listed{"biome_cloud_consent", A, "{...} -> any"},
    Listed{"biome_cloud_status", A, "{...} -> any"},
    Listed{"biome_removals", A, "{...} -> any"},
    Listed{"biome_request", A, "{...} -> any"},
    Listed{"delete_biome", A, "{...} -> any"},
    Listed{"finish_biome_removal", A, "{...} -> any"},
    Listed{"grant_biome_cloud_consent", A, "{...} -> any"},
    Listed{"remove_biome_copy", A, "{...} -> any"},
    Listed{"sync_biomes", A, "{...} -> any"},
    // Biome sources and brain reading
    Listed{"biome_sources", A, "{...} -> any"},
    Listed{"browse_source", A, "{...} -> any"},
    Listed{"change_biome_source", A, "{...} -> any"},
    Listed{"forget_elabftw", A, "{...} -> any"},
    // Cloud import
    Listed{"quamor_import_folders", A, "{...} -> any"},
    Listed{"quamor_import_jobs", A, "{...} -> any"},
    Listed{"quamor_import_pick_files", A, "{...} -> any"},
    Listed{"quamor_import_retry", A, "{...} -> any"},
    Listed{"quamor_import_scan", A, "{...} -> any"},
    Listed{"quamor_import_start", S, "{...} -> any"},
    Listed{"quamor_local_pages", A, "{...} -> any"},
    Listed{"quamor_web_download", S, "{...} -> any"},
    // Document connectors and connector tool servers
    Listed{"google_connect", S, "{...} -> any"},
    Listed{"google_disconnect", S, "{...} -> any"},
    Listed{"google_status", S, "{...} -> any"},
    // Agent accounts and usage accounting
    Listed{"agent_account_catalog_cwd", S, "{...} -> any"},
    Listed{"agent_account_disconnect", A, "{...} -> any"},
    Listed{"agent_account_login", A, "{...} -> any"},
    Listed{"agent_account_login_cancel", A, "{...} -> any"},
    Listed{"agent_accounts", A, "{...} -> any"},
    Listed{"agent_adapter_install", A, "{...} -> any"},
    Listed{"agent_usage", A, "{...} -> any"},
    Listed{"detect_commands", A, "{...} -> any"},
    Listed{"plan_usage", A, "{...} -> any"},
};

static_assert(kInterface.size() == 246, "the interface knows 246 commands");

// The checks that the modules' entries agree with the interface's list. A failing check
// names its fault and the command at fault in the compiler's message, as the arguments of
// TableCheck (for example `TableCheck<Fault::GivenTwice, CommandName{"list_dir"}>`).
enum class Fault { ListedTwice, NotListedWithThisKind, GivenWithoutHandler, GivenTwice };

struct CommandName {
  char text[40]{};
  consteval CommandName(std::string_view name) {
    for (std::size_t i = 0; i < name.size() && i + 1 < sizeof text; ++i) text[i] = name[i];
  }
};

template <Fault F, CommandName Name>
struct TableCheck {
  static_assert(Name.text[0] == '\0',
                "the command tables disagree: the fault and the command are the arguments of "
                "this TableCheck");
  static constexpr bool passed = true;
};

// Each search answers the first command at fault, or an empty name.
consteval std::string_view first_listed_twice() {
  for (std::size_t i = 0; i < kInterface.size(); ++i)
    for (std::size_t j = i + 1; j < kInterface.size(); ++j)
      if (kInterface[i].name == kInterface[j].name) return kInterface[i].name;
  return {};
}

consteval std::string_view first_not_listed_with_its_kind() {
  for (const auto& module : kCommandModules)
    for (const auto& given : module.commands)
      if (std::none_of(kInterface.begin(), kInterface.end(), [&](const Listed& listed) {
            return listed.name == given.name && listed.kind == given.kind;
          }))
        return given.name;
  return {};
}

consteval std::string_view first_given_without_handler() {
  for (const auto& module : kCommandModules)
    for (const auto& given : module.commands)
      if (given.handler == nullptr) return given.name;
  return {};
}

consteval std::string_view first_given_twice() {
  for (const auto& module : kCommandModules)
    for (const auto& given : module.commands) {
      std::size_t times = 0;
      for (const auto& other_module : kCommandModules)
        times += std::count_if(other_module.commands.begin(), other_module.commands.end(),
                               [&](const CommandEntry& other) { return other.name == given.name; });
      if (times > 1) return given.name;
    }
  return {};
}

static_assert(TableCheck<Fault::ListedTwice, CommandName(first_listed_twice())>::passed);
static_assert(TableCheck<Fault::NotListedWithThisKind,
                         CommandName(first_not_listed_with_its_kind())>::passed);
static_assert(
    TableCheck<Fault::GivenWithoutHandler, CommandName(first_given_without_handler())>::passed);
static_assert(TableCheck<Fault::GivenTwice, CommandName(first_given_twice())>::passed);

// The interface's list with the handler of each command a module gives.
consteval std::array<CommandEntry, kInterface.size()> with_handlers() {
  std::array<CommandEntry, kInterface.size()> table{};
  for (std::size_t i = 0; i < kInterface.size(); ++i)
    table[i] =
        CommandEntry{kInterface[i].name, kInterface[i].kind, nullptr, kInterface[i].contract};
  for (auto& entry : table)
    for (const auto& module : kCommandModules)
      for (const auto& given : module.commands)
        if (given.name == entry.name) entry.handler = given.handler;
  return table;
}

constexpr auto kCommands = with_handlers();

// Sorted at compile time for the binary search of the dispatcher.
consteval std::array<CommandEntry, kCommands.size()> sorted_by_name() {
  auto sorted = kCommands;
  std::sort(sorted.begin(), sorted.end(),
            [](const CommandEntry& a, const CommandEntry& b) { return a.name < b.name; });
  return sorted;
}

constexpr auto kSorted = sorted_by_name();

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

const CommandEntry* find_command(std::string_view name) {
  auto it = std::lower_bound(kSorted.begin(), kSorted.end(), name,
                             [](const CommandEntry& e, std::string_view n) { return e.name < n; });
  if (it == kSorted.end() || it->name != name) return nullptr;
  return &*it;
}

}  // namespace vexa_workbench::commands

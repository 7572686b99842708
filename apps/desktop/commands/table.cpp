#include "apps/desktop/commands/table.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "apps/desktop/commands/module_list.hpp"

namespace vexa_workbench::commands {

namespace {

constexpr CommandKind S = CommandKind::Sync;
constexpr CommandKind A = CommandKind::Async;

// Every command of the interface with its kind, grouped by the subsystem that implements
// it. The handlers are not written here: each command module gives its own (see
// module_list.hpp), and a command no module gives keeps a null handler, which marks a
// subsystem that is not part of this build yet; it answers with a sentence saying so.
constexpr std::array kInterface = {
    // Application shell
    CommandEntry{"awake_active", S},
    CommandEntry{"awake_hold", A},
    CommandEntry{"background_get", S},
    CommandEntry{"background_set", S},
    CommandEntry{"cli_shim_status", S},
    CommandEntry{"install_cli_shim", S},
    CommandEntry{"computer_use_status", A},
    CommandEntry{"open_computer_use_permissions", S},
    CommandEntry{"detect_tools", A},
    CommandEntry{"download_connector_logo", A},
    CommandEntry{"install_example", A},
    // Asynchronous: it runs ps and lsof, which can take seconds and would freeze the
    // window if it ran on the main thread.
    CommandEntry{"listening_ports", A},
    CommandEntry{"system_resources", A},
    CommandEntry{"probe_large_file", A},
    CommandEntry{"quamor_update_check", A},
    CommandEntry{"quamor_update_install", A},
    // Agent runtime and environment
    CommandEntry{"log_debug", S},
    CommandEntry{"mark_session", S},
    CommandEntry{"new_dated_workspace", A},
    CommandEntry{"open_workspace_base", A},
    CommandEntry{"pick_folder", A},
    CommandEntry{"set_workspace", A},
    CommandEntry{"set_workspace_base", S},
    CommandEntry{"workspace_base", S},
    CommandEntry{"workspace_path", S},
    CommandEntry{"write_export_file", S},
    CommandEntry{"write_handoff", S},
    CommandEntry{"take_config_quarantine_notice", S},
    CommandEntry{"restart_runtime", A},
    CommandEntry{"runtime_failure", S},
    CommandEntry{"runtime_password", S},
    CommandEntry{"runtime_started_at", S},
    CommandEntry{"start_runtime", A},
    CommandEntry{"stop_runtime", S},
    CommandEntry{"get_mirror_setting", S},
    CommandEntry{"get_proxy_setting", A},
    CommandEntry{"set_mirror_setting", A},
    CommandEntry{"set_proxy_setting", A},
    CommandEntry{"append_memory", S},
    CommandEntry{"read_memory", S},
    CommandEntry{"write_memory", S},
    // Library store
    CommandEntry{"export_library", A},
    CommandEntry{"export_library_item", A},
    CommandEntry{"initialize_library", A},
    CommandEntry{"library_item_is_managed", A},
    CommandEntry{"library_runtime_request", A},
    CommandEntry{"library_set_sync_directory", A},
    CommandEntry{"library_status", A},
    // Workspace file layer
    CommandEntry{"absolute_path", S},
    CommandEntry{"add_binary_to_workspace", A},
    CommandEntry{"add_files_to_workspace", A},
    CommandEntry{"add_paths_to_workspace", A},
    CommandEntry{"add_text_to_workspace", A},
    CommandEntry{"discard_workspace_file", S},
    CommandEntry{"list_dir", A},
    CommandEntry{"list_notebooks", A},
    CommandEntry{"locate_local_path", A},
    CommandEntry{"open_path", A},
    CommandEntry{"open_url", S},
    CommandEntry{"read_artifact", A},
    CommandEntry{"read_detached_artifact", A},
    CommandEntry{"resolve_artifact", A},
    CommandEntry{"reveal_path", A},
    CommandEntry{"save_png_file", A},
    CommandEntry{"save_text_file", A},
    CommandEntry{"write_workspace_bytes", A},
    CommandEntry{"write_workspace_file", A},
    // Engine configuration
    CommandEntry{"configure_opencode", A},
    CommandEntry{"get_agent_models", S},
    CommandEntry{"get_agent_variants", S},
    CommandEntry{"get_approval_mode", S},
    CommandEntry{"get_memory_enabled", S},
    CommandEntry{"import_opencode_login", A},
    CommandEntry{"patch_opencode_config", A},
    CommandEntry{"read_opencode_config", A},
    CommandEntry{"remove_config_entry", A},
    CommandEntry{"set_agent_model", A},
    CommandEntry{"set_agent_variant", A},
    CommandEntry{"set_approval_mode", A},
    CommandEntry{"set_memory_enabled", A},
    // Agent protocol host
    CommandEntry{"acp_forget_turn", A},
    CommandEntry{"acp_running", S},
    CommandEntry{"acp_send", A},
    CommandEntry{"acp_start", A},
    CommandEntry{"acp_stop", A},
    CommandEntry{"acp_turns", A},
    // Agent tool servers
    CommandEntry{"agent_browser_bin", S},
    CommandEntry{"agent_browser_profiles", A},
    CommandEntry{"browser_mcp_bin", S},
    CommandEntry{"close_agent_browser", A},
    CommandEntry{"detect_chrome", S},
    CommandEntry{"detect_user_browser", S},
    CommandEntry{"prepare_acp_tools", A},
    CommandEntry{"revoke_acp_tools", S},
    CommandEntry{"setup_browser_chrome", A},
    // Instruction queue
    CommandEntry{"instruction_queue", A},
    // Projects
    CommandEntry{"clear_project_moves", A},
    CommandEntry{"copy_protocol", A},
    CommandEntry{"create_project", A},
    CommandEntry{"create_project_folder", A},
    CommandEntry{"import_project", A},
    CommandEntry{"import_project_paths", A},
    CommandEntry{"list_projects", A},
    CommandEntry{"move_project_entry", A},
    CommandEntry{"open_project_folder", A},
    CommandEntry{"quamor_web_download_cancel", S},
    CommandEntry{"rename_project", A},
    CommandEntry{"set_project_icon", A},
    CommandEntry{"set_project_pinned", A},
    CommandEntry{"trash_project_entry", A},
    // Run records and index
    CommandEntry{"artifact_compare_cmd", A},
    CommandEntry{"artifact_env_lockfile_cmd", A},
    CommandEntry{"artifact_history_cmd", A},
    CommandEntry{"artifact_snapshot_path_cmd", A},
    CommandEntry{"artifact_versions_cmd", A},
    CommandEntry{"list_runs", A},
    CommandEntry{"query_artifacts_cmd", A},
    CommandEntry{"query_runs_cmd", A},
    CommandEntry{"read_run_log", A},
    CommandEntry{"record_run", A},
    CommandEntry{"workflow_conversation_runs", A},
    CommandEntry{"workflow_delete", A},
    CommandEntry{"workflow_dir", A},
    CommandEntry{"workflow_from_notebook", A},
    CommandEntry{"workflow_pick_input", A},
    CommandEntry{"workflow_read", A},
    CommandEntry{"workflow_run", A},
    CommandEntry{"workflow_runs", A},
    CommandEntry{"workflow_save", A},
    CommandEntry{"workflow_save_run", A},
    CommandEntry{"workflows_list", A},
    // Provenance and workspace snapshots
    CommandEntry{"commit_workspace_snapshot", A},
    CommandEntry{"list_provenance", A},
    CommandEntry{"read_env_lockfile", S},
    CommandEntry{"record_provenance", A},
    // Conversation history
    CommandEntry{"agent_transcript", A},
    CommandEntry{"cloud_history_forget", A},
    CommandEntry{"cloud_history_list", A},
    CommandEntry{"cloud_history_pull", A},
    CommandEntry{"cloud_history_push", A},
    CommandEntry{"sync_check_dir", A},
    CommandEntry{"sync_export_session", A},
    CommandEntry{"sync_import_session", A},
    CommandEntry{"sync_list_mirror", A},
    // Local gateway and preview server
    CommandEntry{"acp_server_script", S},
    CommandEntry{"gateway_status", S},
    CommandEntry{"preview_detached_url", S},
    CommandEntry{"preview_url", S},
    CommandEntry{"regenerate_gateway_token", A},
    CommandEntry{"set_gateway_config", A},
    // Compute
    CommandEntry{"add_compute_machine", S},
    CommandEntry{"compute_cancel", A},
    CommandEntry{"compute_jobs", A},
    CommandEntry{"compute_machines", S},
    CommandEntry{"compute_probe", A},
    CommandEntry{"jupyter_status", S},
    CommandEntry{"kernel_execute", A},
    CommandEntry{"kernel_reset", A},
    CommandEntry{"list_ssh_hosts", S},
    CommandEntry{"modal_status", A},
    CommandEntry{"python_interpreter", A},
    CommandEntry{"remove_compute_machine", S},
    CommandEntry{"science_mcp_python", S},
    CommandEntry{"set_python_path", A},
    CommandEntry{"setup_elabftw", A},
    CommandEntry{"setup_jupyter", A},
    CommandEntry{"setup_science_mcp", A},
    CommandEntry{"ssh_answer", S},
    CommandEntry{"ssh_connect", S},
    CommandEntry{"ssh_disconnect", S},
    CommandEntry{"ssh_sessions", S},
    CommandEntry{"ssh_sharing_supported", S},
    CommandEntry{"start_jupyter", A},
    CommandEntry{"terminal_close", S},
    CommandEntry{"terminal_env_prune", S},
    CommandEntry{"terminal_event_names", S},
    CommandEntry{"terminal_open", A},
    CommandEntry{"terminal_probe", A},
    CommandEntry{"terminal_resize", S},
    CommandEntry{"terminal_write", S},
    // User agents, skills and agent builder
    CommandEntry{"adopt_workspace_skills", A},
    CommandEntry{"builder_proposal", A},
    CommandEntry{"delete_user_agent", A},
    CommandEntry{"get_user_agent", A},
    CommandEntry{"install_builder_proposal", A},
    CommandEntry{"install_skill_markdown", A},
    CommandEntry{"list_agent_mascots", A},
    CommandEntry{"probe_endpoint_models", A},
    CommandEntry{"read_skill_markdown", A},
    CommandEntry{"save_skill_markdown", A},
    CommandEntry{"save_user_agent", A},
    CommandEntry{"workspace_skill_names", A},
    CommandEntry{"zen_models", A},
    // Cloud account and operation gate
    CommandEntry{"quamor_device_poll", A},
    CommandEntry{"quamor_device_start", A},
    CommandEntry{"quamor_refresh_account", A},
    CommandEntry{"quamor_set_cloud_enabled", A},
    CommandEntry{"quamor_sign_out", A},
    CommandEntry{"quamor_status", A},
    // Lab services
    CommandEntry{"quamor_connectors", A},
    CommandEntry{"quamor_vevevo", A},
    CommandEntry{"quamor_knowledge_route", A},
    CommandEntry{"quamor_lab_projects", A},
    CommandEntry{"quamor_lab_usage", A},
    CommandEntry{"quamor_set_active_project", A},
    CommandEntry{"quamor_set_lab_project", A},
    CommandEntry{"quamor_sweep_cancel", A},
    CommandEntry{"quamor_sweep_compute", A},
    CommandEntry{"quamor_sweep_prepare", A},
    CommandEntry{"quamor_sweep_start", A},
    CommandEntry{"quamor_sweep_status", A},
    CommandEntry{"quamor_voice_session", A},
    CommandEntry{"quamor_voice_status", A},
    // Biome cloud link and sync
    CommandEntry{"biome_cloud_consent", A},
    CommandEntry{"biome_cloud_status", A},
    CommandEntry{"biome_removals", A},
    CommandEntry{"biome_request", A},
    CommandEntry{"delete_biome", A},
    CommandEntry{"finish_biome_removal", A},
    CommandEntry{"grant_biome_cloud_consent", A},
    CommandEntry{"remove_biome_copy", A},
    CommandEntry{"sync_biomes", A},
    // Biome sources and brain reading
    CommandEntry{"biome_sources", A},
    CommandEntry{"browse_source", A},
    CommandEntry{"change_biome_source", A},
    CommandEntry{"forget_elabftw", A},
    // Cloud import
    CommandEntry{"quamor_import_folders", A},
    CommandEntry{"quamor_import_jobs", A},
    CommandEntry{"quamor_import_pick_files", A},
    CommandEntry{"quamor_import_retry", A},
    CommandEntry{"quamor_import_scan", A},
    CommandEntry{"quamor_import_start", S},
    CommandEntry{"quamor_local_pages", A},
    CommandEntry{"quamor_web_download", S},
    // Document connectors and connector tool servers
    CommandEntry{"google_connect", S},
    CommandEntry{"google_disconnect", S},
    CommandEntry{"google_status", S},
    // Agent accounts and usage accounting
    CommandEntry{"agent_account_catalog_cwd", S},
    CommandEntry{"agent_account_disconnect", A},
    CommandEntry{"agent_account_login", A},
    CommandEntry{"agent_account_login_cancel", A},
    CommandEntry{"agent_accounts", A},
    CommandEntry{"agent_adapter_install", A},
    CommandEntry{"agent_usage", A},
    CommandEntry{"detect_commands", A},
    CommandEntry{"plan_usage", A},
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
      if (std::none_of(kInterface.begin(), kInterface.end(), [&](const CommandEntry& listed) {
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
  auto table = kInterface;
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

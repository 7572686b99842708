#include "apps/desktop/commands/table.hpp"

#include <algorithm>
#include <array>

#include "apps/desktop/commands/handlers.hpp"

namespace vexa_workbench::commands {

namespace {

constexpr CommandKind S = CommandKind::Sync;
constexpr CommandKind A = CommandKind::Async;

// Every command of the interface, grouped by the subsystem that implements it. A null
// handler marks a command whose subsystem is not part of this build yet; it answers
// with a sentence saying so.
constexpr std::array kCommands = {
    // Application shell
    CommandEntry{"awake_active", S, nullptr},
    CommandEntry{"awake_hold", A, nullptr},
    CommandEntry{"background_get", S, nullptr},
    CommandEntry{"background_set", S, nullptr},
    CommandEntry{"cli_shim_status", S, nullptr},
    CommandEntry{"install_cli_shim", S, nullptr},
    CommandEntry{"computer_use_status", A, nullptr},
    CommandEntry{"open_computer_use_permissions", S, nullptr},
    CommandEntry{"detect_tools", A, nullptr},
    CommandEntry{"download_connector_logo", A, nullptr},
    CommandEntry{"install_example", A, &install_example},
    // Asynchronous: it runs ps and lsof, which can take seconds and would freeze the
    // window if it ran on the main thread.
    CommandEntry{"listening_ports", A, nullptr},
    CommandEntry{"system_resources", A, nullptr},
    CommandEntry{"probe_large_file", A, nullptr},
    CommandEntry{"quamor_update_check", A, nullptr},
    CommandEntry{"quamor_update_install", A, nullptr},
    // Agent runtime and environment
    CommandEntry{"log_debug", S, &log_debug},
    CommandEntry{"mark_session", S, &mark_session},
    CommandEntry{"new_dated_workspace", A, &new_dated_workspace},
    CommandEntry{"open_workspace_base", A, &open_workspace_base},
    CommandEntry{"pick_folder", A, &pick_folder},
    CommandEntry{"set_workspace", A, &set_workspace},
    CommandEntry{"set_workspace_base", S, &set_workspace_base},
    CommandEntry{"workspace_base", S, &workspace_base},
    CommandEntry{"workspace_path", S, &workspace_path},
    CommandEntry{"write_export_file", S, &write_export_file},
    CommandEntry{"write_handoff", S, &write_handoff},
    CommandEntry{"take_config_quarantine_notice", S, &take_config_quarantine_notice},
    CommandEntry{"restart_runtime", A, &restart_runtime},
    CommandEntry{"runtime_failure", S, &runtime_failure},
    CommandEntry{"runtime_password", S, &runtime_password},
    CommandEntry{"runtime_started_at", S, &runtime_started_at},
    CommandEntry{"start_runtime", A, &start_runtime},
    CommandEntry{"stop_runtime", S, &stop_runtime},
    CommandEntry{"get_mirror_setting", S, &get_mirror_setting},
    CommandEntry{"get_proxy_setting", A, &get_proxy_setting},
    CommandEntry{"set_mirror_setting", A, &set_mirror_setting},
    CommandEntry{"set_proxy_setting", A, &set_proxy_setting},
    CommandEntry{"append_memory", S, &append_memory},
    CommandEntry{"read_memory", S, &read_memory},
    CommandEntry{"write_memory", S, &write_memory},
    // Library store
    CommandEntry{"export_library", A, &export_library},
    CommandEntry{"export_library_item", A, &export_library_item},
    CommandEntry{"initialize_library", A, &initialize_library},
    CommandEntry{"library_item_is_managed", A, &library_item_is_managed},
    CommandEntry{"library_runtime_request", A, &library_runtime_request},
    CommandEntry{"library_set_sync_directory", A, &library_set_sync_directory},
    CommandEntry{"library_status", A, &library_status},
    // Workspace file layer
    CommandEntry{"absolute_path", S, &absolute_path},
    CommandEntry{"add_binary_to_workspace", A, &add_binary_to_workspace},
    CommandEntry{"add_files_to_workspace", A, &add_files_to_workspace},
    CommandEntry{"add_paths_to_workspace", A, &add_paths_to_workspace},
    CommandEntry{"add_text_to_workspace", A, &add_text_to_workspace},
    CommandEntry{"discard_workspace_file", S, &discard_workspace_file},
    CommandEntry{"list_dir", A, &list_dir},
    CommandEntry{"list_notebooks", A, &list_notebooks},
    CommandEntry{"locate_local_path", A, &locate_local_path},
    CommandEntry{"open_path", A, &open_path},
    CommandEntry{"open_url", S, &open_url},
    CommandEntry{"read_artifact", A, &read_artifact},
    CommandEntry{"read_detached_artifact", A, &read_detached_artifact},
    CommandEntry{"resolve_artifact", A, &resolve_artifact},
    CommandEntry{"reveal_path", A, &reveal_path},
    CommandEntry{"save_png_file", A, &save_png_file},
    CommandEntry{"save_text_file", A, &save_text_file},
    CommandEntry{"write_workspace_bytes", A, &write_workspace_bytes},
    CommandEntry{"write_workspace_file", A, &write_workspace_file},
    // Engine configuration
    CommandEntry{"configure_opencode", A, &configure_opencode},
    CommandEntry{"get_agent_models", S, &get_agent_models},
    CommandEntry{"get_agent_variants", S, &get_agent_variants},
    CommandEntry{"get_approval_mode", S, &get_approval_mode},
    CommandEntry{"get_memory_enabled", S, &get_memory_enabled},
    CommandEntry{"import_opencode_login", A, &import_opencode_login},
    CommandEntry{"patch_opencode_config", A, &patch_opencode_config},
    CommandEntry{"read_opencode_config", A, &read_opencode_config},
    CommandEntry{"remove_config_entry", A, &remove_config_entry},
    CommandEntry{"set_agent_model", A, &set_agent_model},
    CommandEntry{"set_agent_variant", A, &set_agent_variant},
    CommandEntry{"set_approval_mode", A, &set_approval_mode},
    CommandEntry{"set_memory_enabled", A, &set_memory_enabled},
    // Agent protocol host
    CommandEntry{"acp_forget_turn", A, &acp_forget_turn},
    CommandEntry{"acp_running", S, &acp_running},
    CommandEntry{"acp_send", A, &acp_send},
    CommandEntry{"acp_start", A, &acp_start},
    CommandEntry{"acp_stop", A, &acp_stop},
    CommandEntry{"acp_turns", A, &acp_turns},
    // Agent tool servers
    CommandEntry{"agent_browser_bin", S, nullptr},
    CommandEntry{"agent_browser_profiles", A, nullptr},
    CommandEntry{"browser_mcp_bin", S, nullptr},
    CommandEntry{"close_agent_browser", A, nullptr},
    CommandEntry{"detect_chrome", S, nullptr},
    CommandEntry{"detect_user_browser", S, nullptr},
    CommandEntry{"prepare_acp_tools", A, nullptr},
    CommandEntry{"revoke_acp_tools", S, nullptr},
    CommandEntry{"setup_browser_chrome", A, nullptr},
    // Instruction queue
    CommandEntry{"instruction_queue", A, &instruction_queue},
    // Projects
    CommandEntry{"clear_project_moves", A, nullptr},
    CommandEntry{"copy_protocol", A, nullptr},
    CommandEntry{"create_project", A, nullptr},
    CommandEntry{"create_project_folder", A, nullptr},
    CommandEntry{"import_project", A, nullptr},
    CommandEntry{"import_project_paths", A, nullptr},
    CommandEntry{"list_projects", A, nullptr},
    CommandEntry{"move_project_entry", A, nullptr},
    CommandEntry{"open_project_folder", A, nullptr},
    CommandEntry{"quamor_web_download_cancel", S, nullptr},
    CommandEntry{"rename_project", A, nullptr},
    CommandEntry{"set_project_icon", A, nullptr},
    CommandEntry{"set_project_pinned", A, nullptr},
    CommandEntry{"trash_project_entry", A, nullptr},
    // Run records and index
    CommandEntry{"artifact_compare_cmd", A, nullptr},
    CommandEntry{"artifact_env_lockfile_cmd", A, nullptr},
    CommandEntry{"artifact_history_cmd", A, nullptr},
    CommandEntry{"artifact_snapshot_path_cmd", A, nullptr},
    CommandEntry{"artifact_versions_cmd", A, nullptr},
    CommandEntry{"list_runs", A, nullptr},
    CommandEntry{"query_artifacts_cmd", A, nullptr},
    CommandEntry{"query_runs_cmd", A, nullptr},
    CommandEntry{"read_run_log", A, nullptr},
    CommandEntry{"record_run", A, nullptr},
    CommandEntry{"workflow_conversation_runs", A, nullptr},
    CommandEntry{"workflow_delete", A, nullptr},
    CommandEntry{"workflow_dir", A, nullptr},
    CommandEntry{"workflow_from_notebook", A, nullptr},
    CommandEntry{"workflow_pick_input", A, nullptr},
    CommandEntry{"workflow_read", A, nullptr},
    CommandEntry{"workflow_run", A, nullptr},
    CommandEntry{"workflow_runs", A, nullptr},
    CommandEntry{"workflow_save", A, nullptr},
    CommandEntry{"workflow_save_run", A, nullptr},
    CommandEntry{"workflows_list", A, nullptr},
    // Provenance and workspace snapshots
    CommandEntry{"commit_workspace_snapshot", A, nullptr},
    CommandEntry{"list_provenance", A, nullptr},
    CommandEntry{"read_env_lockfile", S, nullptr},
    CommandEntry{"record_provenance", A, nullptr},
    // Conversation history
    CommandEntry{"agent_transcript", A, nullptr},
    CommandEntry{"cloud_history_forget", A, nullptr},
    CommandEntry{"cloud_history_list", A, nullptr},
    CommandEntry{"cloud_history_pull", A, nullptr},
    CommandEntry{"cloud_history_push", A, nullptr},
    CommandEntry{"sync_check_dir", A, nullptr},
    CommandEntry{"sync_export_session", A, nullptr},
    CommandEntry{"sync_import_session", A, nullptr},
    CommandEntry{"sync_list_mirror", A, nullptr},
    // Local gateway and preview server
    CommandEntry{"acp_server_script", S, nullptr},
    CommandEntry{"gateway_status", S, nullptr},
    CommandEntry{"preview_detached_url", S, nullptr},
    CommandEntry{"preview_url", S, nullptr},
    CommandEntry{"regenerate_gateway_token", A, nullptr},
    CommandEntry{"set_gateway_config", A, nullptr},
    // Compute
    CommandEntry{"add_compute_machine", S, nullptr},
    CommandEntry{"compute_cancel", A, nullptr},
    CommandEntry{"compute_jobs", A, nullptr},
    CommandEntry{"compute_machines", S, nullptr},
    CommandEntry{"compute_probe", A, nullptr},
    CommandEntry{"jupyter_status", S, nullptr},
    CommandEntry{"kernel_execute", A, nullptr},
    CommandEntry{"kernel_reset", A, nullptr},
    CommandEntry{"list_ssh_hosts", S, nullptr},
    CommandEntry{"modal_status", A, nullptr},
    CommandEntry{"python_interpreter", A, nullptr},
    CommandEntry{"remove_compute_machine", S, nullptr},
    CommandEntry{"science_mcp_python", S, nullptr},
    CommandEntry{"set_python_path", A, nullptr},
    CommandEntry{"setup_elabftw", A, nullptr},
    CommandEntry{"setup_jupyter", A, nullptr},
    CommandEntry{"setup_science_mcp", A, nullptr},
    CommandEntry{"ssh_answer", S, nullptr},
    CommandEntry{"ssh_connect", S, nullptr},
    CommandEntry{"ssh_disconnect", S, nullptr},
    CommandEntry{"ssh_sessions", S, nullptr},
    CommandEntry{"ssh_sharing_supported", S, nullptr},
    CommandEntry{"start_jupyter", A, nullptr},
    CommandEntry{"terminal_close", S, nullptr},
    CommandEntry{"terminal_env_prune", S, nullptr},
    CommandEntry{"terminal_event_names", S, nullptr},
    CommandEntry{"terminal_open", A, nullptr},
    CommandEntry{"terminal_probe", A, nullptr},
    CommandEntry{"terminal_resize", S, nullptr},
    CommandEntry{"terminal_write", S, nullptr},
    // User agents, skills and agent builder
    CommandEntry{"adopt_workspace_skills", A, nullptr},
    CommandEntry{"builder_proposal", A, nullptr},
    CommandEntry{"delete_user_agent", A, nullptr},
    CommandEntry{"get_user_agent", A, nullptr},
    CommandEntry{"install_builder_proposal", A, nullptr},
    CommandEntry{"install_skill_markdown", A, nullptr},
    CommandEntry{"list_agent_mascots", A, nullptr},
    CommandEntry{"probe_endpoint_models", A, nullptr},
    CommandEntry{"read_skill_markdown", A, nullptr},
    CommandEntry{"save_skill_markdown", A, nullptr},
    CommandEntry{"save_user_agent", A, nullptr},
    CommandEntry{"workspace_skill_names", A, nullptr},
    CommandEntry{"zen_models", A, nullptr},
    // Cloud account and operation gate
    CommandEntry{"quamor_device_poll", A, nullptr},
    CommandEntry{"quamor_device_start", A, nullptr},
    CommandEntry{"quamor_refresh_account", A, nullptr},
    CommandEntry{"quamor_set_cloud_enabled", A, nullptr},
    CommandEntry{"quamor_sign_out", A, nullptr},
    CommandEntry{"quamor_status", A, nullptr},
    // Lab services
    CommandEntry{"quamor_connectors", A, nullptr},
    CommandEntry{"quamor_vevevo", A, nullptr},
    CommandEntry{"quamor_knowledge_route", A, nullptr},
    CommandEntry{"quamor_lab_projects", A, nullptr},
    CommandEntry{"quamor_lab_usage", A, nullptr},
    CommandEntry{"quamor_set_active_project", A, nullptr},
    CommandEntry{"quamor_set_lab_project", A, nullptr},
    CommandEntry{"quamor_sweep_cancel", A, nullptr},
    CommandEntry{"quamor_sweep_compute", A, nullptr},
    CommandEntry{"quamor_sweep_prepare", A, nullptr},
    CommandEntry{"quamor_sweep_start", A, nullptr},
    CommandEntry{"quamor_sweep_status", A, nullptr},
    CommandEntry{"quamor_voice_session", A, nullptr},
    CommandEntry{"quamor_voice_status", A, nullptr},
    // Biome cloud link and sync
    CommandEntry{"biome_cloud_consent", A, nullptr},
    CommandEntry{"biome_cloud_status", A, nullptr},
    CommandEntry{"biome_removals", A, nullptr},
    CommandEntry{"biome_request", A, nullptr},
    CommandEntry{"delete_biome", A, nullptr},
    CommandEntry{"finish_biome_removal", A, nullptr},
    CommandEntry{"grant_biome_cloud_consent", A, nullptr},
    CommandEntry{"remove_biome_copy", A, nullptr},
    CommandEntry{"sync_biomes", A, nullptr},
    // Biome sources and brain reading
    CommandEntry{"biome_sources", A, nullptr},
    CommandEntry{"browse_source", A, nullptr},
    CommandEntry{"change_biome_source", A, nullptr},
    CommandEntry{"forget_elabftw", A, nullptr},
    // Cloud import
    CommandEntry{"quamor_import_folders", A, nullptr},
    CommandEntry{"quamor_import_jobs", A, nullptr},
    CommandEntry{"quamor_import_pick_files", A, nullptr},
    CommandEntry{"quamor_import_retry", A, nullptr},
    CommandEntry{"quamor_import_scan", A, nullptr},
    CommandEntry{"quamor_import_start", S, nullptr},
    CommandEntry{"quamor_local_pages", A, nullptr},
    CommandEntry{"quamor_web_download", S, nullptr},
    // Document connectors and connector tool servers
    CommandEntry{"google_connect", S, nullptr},
    CommandEntry{"google_disconnect", S, nullptr},
    CommandEntry{"google_status", S, nullptr},
    // Agent accounts and usage accounting
    CommandEntry{"agent_account_catalog_cwd", S, nullptr},
    CommandEntry{"agent_account_disconnect", A, nullptr},
    CommandEntry{"agent_account_login", A, nullptr},
    CommandEntry{"agent_account_login_cancel", A, nullptr},
    CommandEntry{"agent_accounts", A, nullptr},
    CommandEntry{"agent_adapter_install", A, nullptr},
    CommandEntry{"agent_usage", A, nullptr},
    CommandEntry{"detect_commands", A, nullptr},
    CommandEntry{"plan_usage", A, nullptr},
};

static_assert(kCommands.size() == 246, "the interface knows 246 commands");

// Sorted once for the binary search of the dispatcher.
const std::array<CommandEntry, kCommands.size()>& sorted_commands() {
  static const auto sorted = [] {
    auto copy = kCommands;
    std::sort(copy.begin(), copy.end(),
              [](const CommandEntry& a, const CommandEntry& b) { return a.name < b.name; });
    return copy;
  }();
  return sorted;
}

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

const CommandEntry* find_command(std::string_view name) {
  const auto& sorted = sorted_commands();
  auto it = std::lower_bound(sorted.begin(), sorted.end(), name,
                             [](const CommandEntry& e, std::string_view n) { return e.name < n; });
  if (it == sorted.end() || it->name != name) return nullptr;
  return &*it;
}

}  // namespace vexa_workbench::commands

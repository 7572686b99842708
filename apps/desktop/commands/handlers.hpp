#pragma once
// Declarations of the command implementations, one section per command-layer module.
#include "apps/desktop/commands/command.hpp"

namespace vexa_workbench::commands {

// runtime.cpp
Result<Json> log_debug(CommandContext& ctx);
Result<Json> workspace_base(CommandContext& ctx);
Result<Json> workspace_path(CommandContext& ctx);
Result<Json> set_workspace_base(CommandContext& ctx);
Result<Json> set_workspace(CommandContext& ctx);
Result<Json> new_dated_workspace(CommandContext& ctx);
Result<Json> open_workspace_base(CommandContext& ctx);
Result<Json> pick_folder(CommandContext& ctx);
Result<Json> get_proxy_setting(CommandContext& ctx);
Result<Json> set_proxy_setting(CommandContext& ctx);
Result<Json> get_mirror_setting(CommandContext& ctx);
Result<Json> set_mirror_setting(CommandContext& ctx);
Result<Json> read_memory(CommandContext& ctx);
Result<Json> write_memory(CommandContext& ctx);
Result<Json> append_memory(CommandContext& ctx);
Result<Json> mark_session(CommandContext& ctx);
Result<Json> write_handoff(CommandContext& ctx);
Result<Json> write_export_file(CommandContext& ctx);

// examples.cpp
Result<Json> install_example(CommandContext& ctx);

// engine_config.cpp
Result<Json> configure_opencode(CommandContext& ctx);
Result<Json> get_agent_models(CommandContext& ctx);
Result<Json> get_agent_variants(CommandContext& ctx);
Result<Json> get_approval_mode(CommandContext& ctx);
Result<Json> get_memory_enabled(CommandContext& ctx);
Result<Json> import_opencode_login(CommandContext& ctx);
Result<Json> patch_opencode_config(CommandContext& ctx);
Result<Json> read_opencode_config(CommandContext& ctx);
Result<Json> remove_config_entry(CommandContext& ctx);
Result<Json> set_agent_model(CommandContext& ctx);
Result<Json> set_agent_variant(CommandContext& ctx);
Result<Json> set_approval_mode(CommandContext& ctx);
Result<Json> set_memory_enabled(CommandContext& ctx);

// acp.cpp
Result<Json> acp_start(CommandContext& ctx);
Result<Json> acp_send(CommandContext& ctx);
Result<Json> acp_stop(CommandContext& ctx);
Result<Json> acp_turns(CommandContext& ctx);
Result<Json> acp_forget_turn(CommandContext& ctx);
Result<Json> acp_running(CommandContext& ctx);

// runtime_lifecycle.cpp
Result<Json> start_runtime(CommandContext& ctx);
Result<Json> restart_runtime(CommandContext& ctx);
Result<Json> stop_runtime(CommandContext& ctx);
Result<Json> runtime_password(CommandContext& ctx);
Result<Json> runtime_started_at(CommandContext& ctx);
Result<Json> runtime_failure(CommandContext& ctx);
Result<Json> take_config_quarantine_notice(CommandContext& ctx);

// instruction_queue.cpp
Result<Json> instruction_queue(CommandContext& ctx);

// workspace_files.cpp
Result<Json> write_workspace_file(CommandContext& ctx);
Result<Json> write_workspace_bytes(CommandContext& ctx);
Result<Json> add_text_to_workspace(CommandContext& ctx);
Result<Json> add_binary_to_workspace(CommandContext& ctx);
Result<Json> add_paths_to_workspace(CommandContext& ctx);
Result<Json> add_files_to_workspace(CommandContext& ctx);
Result<Json> discard_workspace_file(CommandContext& ctx);
Result<Json> list_dir(CommandContext& ctx);
Result<Json> list_notebooks(CommandContext& ctx);
Result<Json> absolute_path(CommandContext& ctx);
Result<Json> save_png_file(CommandContext& ctx);
Result<Json> save_text_file(CommandContext& ctx);
Result<Json> locate_local_path(CommandContext& ctx);
Result<Json> resolve_artifact(CommandContext& ctx);
Result<Json> reveal_path(CommandContext& ctx);
Result<Json> open_path(CommandContext& ctx);
Result<Json> read_detached_artifact(CommandContext& ctx);
Result<Json> read_artifact(CommandContext& ctx);
Result<Json> open_url(CommandContext& ctx);

// library.cpp
Result<Json> library_item_is_managed(CommandContext& ctx);
Result<Json> export_library(CommandContext& ctx);
Result<Json> export_library_item(CommandContext& ctx);
Result<Json> library_status(CommandContext& ctx);
Result<Json> initialize_library(CommandContext& ctx);
Result<Json> library_set_sync_directory(CommandContext& ctx);
Result<Json> library_runtime_request(CommandContext& ctx);

}  // namespace vexa_workbench::commands

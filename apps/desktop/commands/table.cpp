/*
 * Joins two descriptions of the interface at compile time: the list of commands with kind and
 * contract, and the handlers that the command modules give. Four searches compare them and stop
 * the build on a disagreement, which is what lets the merge match by name alone. The merged table
 * is kept twice, in list order for command_table and sorted by name for find_command. Both are
 * constants, so they need no registration step and no lock. A command that no module gives stays
 * in both with a null handler, which callers have to tell apart from an unknown name.
 */
#include "apps/desktop/commands/table.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "apps/desktop/commands/module_list.hpp"

namespace vexa_workbench::commands {

namespace {

// The letter in a row is compared with the kind in the module's own entry, so changing one means
// changing the other. For example biome_sources is A below and CommandKind::Async in
// kSourcesCommands; with S in its row the build would stop with Fault::NotListedWithThisKind and
// that name.
constexpr CommandKind S = CommandKind::Sync;
// A command that may wait on a child process, the network or an unlock prompt belongs here and not
// under S, because a wait on the main thread freezes the window. The rows of listening_ports,
// quamor_import_start and google_disconnect give such a reason beside them; keep it there when a
// row is moved.
constexpr CommandKind A = CommandKind::Async;
// Among the rows below only kernel_execute has this kind. It takes part in the match like the
// other two, so a module that gives the command has to say CommandKind::Blocking and not Async.
constexpr CommandKind B = CommandKind::Blocking;

// One command of the interface: its name, its kind and its contract (contract.hpp): the
// argument keys its handler reads, with their types, and the shape of its answer. A
// command no module gives yet admits any arguments and answers `any`, since no reader
// holds it to keys and no handler gives its answer; every other one declares the shape its
// handler answers (`json` where that is free-form), and the test of the contracts checks it
// against the handler.
struct Listed {
  // Views a string literal, which lives as long as the program, so the tables can copy the view
  // without owning text. The name is the key of every join and of the lookup, compared byte by
  // byte and therefore case-sensitive. It must not be empty, because the searches below use the
  // empty name to say that no command is at fault.
  std::string_view name;
  // Written by hand both here and in the module's entry. The merged tables take this value, and
  // the check for NotListedWithThisKind is what guarantees that the module agrees with it.
  CommandKind kind;
  // The arguments stand before "->" and the answer after it. A "?" after a key marks one that may
  // be absent, "|null" a value that may be null, "[...]" a list, "{*:string}" an object with free
  // keys, and "..." further keys left unnamed. So browse_source has "source?", "folder?" and
  // "page?", which its handler reads with the optional readers, while the three keys of
  // change_biome_source are required and its bracketed answer is the array that source_list
  // builds.
  std::string_view contract;
};

// The status of the cloud account that three cloud commands answer.
#define QUAMOR_STATUS_SHAPE                                                \
  "{managed:bool, cloudEnabled:bool, signedIn:bool, labName:string|null, " \
  "historyOwner:string|null, role:string|null, cloudHistoryEnabled:bool}"

// A source linked to a biome: its kind, the kind's identity key, and its name.
#define SOURCE_SHAPE "{kind:string, name:string, ...}"

// The usage records of the agent accounts' usage commands.
#define TOKEN_TOTALS_SHAPE                                                              \
  "{inputTokens:uint, outputTokens:uint, cacheReadTokens:uint, cacheWriteTokens:uint, " \
  "costUsd:number, pricedTurns:uint, unpricedTurns:uint}"
// A macro and not a string_view constant, because the rows splice it between neighbouring
// literals, which the compiler joins into one contract; a string_view cannot be joined that way.
// It describes a single window, so a row that answers several puts the brackets around it, as
// plan_usage does for both claude and codex. A change here alters the contracts of agent_usage and
// plan_usage together, and the handlers of both have to follow.
#define RATE_WINDOW_SHAPE                                                    \
  "{usedPercent:number, windowMinutes:uint, resetsAt:int|null, asOfMs:int, " \
  "planType:string|null}"

// Every command of the interface with its kind, grouped by the subsystem that implements
// it. The handlers are not written here: each command module gives its own (see
// module_list.hpp), and a command no module gives keeps a null handler, which marks a
// subsystem that is not part of this build yet; it answers with a sentence saying so.
constexpr std::array kInterface = {
    // Application shell
    Listed{"awake_active", S, "{} -> bool"},
    Listed{"awake_hold", A, "{on:bool} -> bool"},
    Listed{"background_get", S, "{} -> bool"},
    Listed{"background_set", S, "{enabled:bool} -> bool"},
    Listed{"cli_shim_status", S,
           "{} -> {binary:string|null, shim:string, installed:bool, occupied:bool, route:string, "
           "profile:string|null, pathHint:string|null}"},
    Listed{"install_cli_shim", S,
           "{} -> {binary:string|null, shim:string, installed:bool, occupied:bool, route:string, "
           "profile:string|null, pathHint:string|null}"},
    Listed{"computer_use_status", A,
           "{} -> {available:bool, platform:string, helperAppPath:string|null, "
           "accessibility:string, screenshots:string, reason?:string, ...}"},
    Listed{"open_computer_use_permissions", S, "{permission?:string} -> null"},
    Listed{"detect_tools", A,
           "{} -> [{name:string, found:bool, version:string|null, managed:bool}]"},
    Listed{"download_connector_logo", A, "{url:string} -> {contentType:string, bytes:[uint]}"},
    Listed{"install_example", A, "{name:string, directory:string} -> string"},
    // Asynchronous: it runs ps and lsof, which can take seconds and would freeze the
    // window if it ran on the main thread.
    Listed{"listening_ports", A, "{} -> [{port:uint, pid:uint, command:string, public:bool}]"},
    Listed{"system_resources", A,
           "{} -> {memoryBytes:uint, processCount:uint, cpuPercent:number, groups:[{kind:string, "
           "id:string, label:string, memoryBytes:uint, cpuPercent:number, processCount:uint}]}"},
    Listed{"probe_large_file", A, "{path:string, root?:string} -> string"},
    Listed{"quamor_update_check", A, "{} -> {rid:uint, version:string, body:string|null}|null"},
    Listed{"quamor_update_install", A, "{rid:uint, onEvent:channel} -> null"},
    // Agent runtime and environment
    Listed{"log_debug", S, "{message:string} -> null"},
    Listed{"mark_session", S, "{sessionId:string} -> null"},
    Listed{"new_dated_workspace", A, "{name:string, activate?:bool} -> string"},
    Listed{"open_workspace_base", A, "{} -> null"},
    Listed{"pick_folder", A, "{} -> string|null"},
    Listed{"set_workspace", A, "{path:string} -> string"},
    Listed{"set_workspace_base", S, "{path:string} -> string"},
    Listed{"workspace_base", S, "{} -> string"},
    Listed{"workspace_path", S, "{} -> string"},
    Listed{"write_export_file", S, "{directory:string, name:string, contents:string} -> string"},
    Listed{"write_handoff", S, "{directory:string, name:string, contents:string} -> string"},
    Listed{"await_runtime_serving", A, "{waitMs:uint} -> bool"},
    Listed{"take_config_quarantine_notice", S, "{} -> string|null"},
    Listed{"restart_runtime", A, "{} -> string"},
    Listed{"runtime_failure", S, "{} -> {exits:uint, message:string}|null"},
    Listed{"runtime_password", S, "{} -> string"},
    Listed{"runtime_started_at", S, "{} -> uint"},
    Listed{"start_runtime", A, "{} -> string"},
    Listed{"stop_runtime", S, "{} -> null"},
    Listed{"get_mirror_setting", S, "{} -> {pypi:string, python:string}"},
    Listed{"get_proxy_setting", A,
           "{} -> {mode:string, url:string, effective:string|null, restartNeeded:bool}"},
    Listed{"set_mirror_setting", A, "{pypi:string, python:string} -> null"},
    Listed{"set_proxy_setting", A, "{mode:string, url:string} -> string"},
    Listed{"append_memory", S, "{scope:string, directory?:string, text:string} -> null"},
    Listed{"read_memory", S, "{scope:string, directory?:string} -> string"},
    Listed{"write_memory", S, "{scope:string, directory?:string, text:string} -> null"},
    // Library store
    Listed{
        "export_library", A,
        "{preferences:{firstName?:string, locale?:string, theme?:string, contentFontSize?:number}} "
        "-> {directory:string, files:uint, conversations:uint, warnings:[string]}|null"},
    Listed{"export_library_item", A,
           "{path:string, root?:string, directory?:string} -> string|null"},
    Listed{"initialize_library", A,
           "{syncDirectory?:string} -> {root:string, mappings:[{from:string, to:string}], "
           "migration:string, warnings:[string]}"},
    Listed{"library_item_is_managed", A, "{path:string, root?:string, directory?:string} -> bool"},
    Listed{"library_runtime_request", A,
           "{method:string, url:string, headers:object, body:string} -> {status:uint, "
           "headers:{*:string}, body:string}"},
    Listed{"library_set_sync_directory", A, "{directory?:string} -> null"},
    Listed{"library_status", A,
           "{} -> {root:string, mappings:[{from:string, to:string}], migration:string, "
           "warnings:[string]}"},
    // Workspace file layer
    Listed{"absolute_path", S, "{path:string, root?:string} -> string"},
    Listed{"add_binary_to_workspace", A,
           "{filename:string, base64:string, directory:string} -> string"},
    Listed{"add_files_to_workspace", A, "{directory:string} -> [{name:string, copied:bool}]"},
    Listed{"add_paths_to_workspace", A,
           "{paths:[string], directory:string} -> [{name:string, copied:bool}]"},
    Listed{"add_text_to_workspace", A,
           "{filename:string, content:string, directory?:string} -> string"},
    Listed{"discard_workspace_file", S, "{name:string, directory:string} -> null"},
    Listed{"list_dir", A,
           "{rel:string, root?:string, dir?:string} -> [{path:string, name:string, isDir:bool, "
           "size:uint, modified:uint}]"},
    Listed{"list_notebooks", A, "{root?:string} -> [{path:string, modified:uint}]"},
    Listed{"locate_local_path", A, "{path:string, cwd?:string} -> {rel:string, is_dir:bool}|null"},
    Listed{"open_path", A, "{path:string, root?:string} -> null"},
    Listed{"open_url", S, "{url:string} -> null"},
    Listed{"read_artifact", A,
           "{path:string, root?:string} -> {path:string, mime:string, encoding:string, "
           "data:string, size:uint}"},
    Listed{"read_detached_artifact", A,
           "{directory:string, path:string} -> {path:string, mime:string, encoding:string, "
           "data:string, size:uint}"},
    Listed{"resolve_artifact", A, "{path:string} -> string|null"},
    Listed{"reveal_path", A, "{path:string, root?:string} -> null"},
    Listed{"save_png_file", A, "bytes -> string|null"},
    Listed{"save_text_file", A, "{filename:string, content:string} -> string|null"},
    Listed{"write_workspace_bytes", A, "{path:string, base64:string, root?:string} -> string"},
    Listed{"write_workspace_file", A, "{path:string, content:string, root?:string} -> null"},
    // Engine configuration
    Listed{"configure_opencode", A,
           "{provider:string, apiKey:string, model:string, baseUrl?:string} -> string"},
    Listed{"get_agent_models", S, "{} -> {*:string}"},
    Listed{"get_agent_variants", S, "{} -> {*:string}"},
    Listed{"get_approval_mode", S, "{} -> string"},
    Listed{"get_memory_enabled", S, "{} -> bool"},
    Listed{"import_opencode_login", A, "{} -> bool"},
    Listed{"patch_opencode_config", A, "{patch:object} -> null"},
    Listed{"read_opencode_config", A, "{} -> json"},
    Listed{"remove_config_entry", A, "{section:string, key:string} -> null"},
    Listed{"set_agent_model", A, "{agent:string, model:string} -> null"},
    Listed{"set_agent_variant", A, "{agent:string, variant:string} -> null"},
    Listed{"set_approval_mode", A, "{mode:string} -> string"},
    Listed{"set_memory_enabled", A, "{enabled:bool} -> null"},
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
    Listed{"acp_turns", A,
           "{} -> [{agentId:string, sessionId:string, generation:string, state:string}]"},
    // Agent tool servers
    Listed{"agent_browser_bin", S, "{} -> string"},
    Listed{"agent_browser_profiles", A, "{} -> [{directory:string, name:string}]"},
    Listed{"browser_mcp_bin", S, "{} -> string"},
    Listed{"close_agent_browser", A, "{} -> null"},
    Listed{"detect_chrome", S, "{} -> {path:string, kind:string}|null"},
    Listed{"detect_user_browser", S, "{} -> {appPath:string, command:string|null}|null"},
    Listed{"prepare_acp_tools", A,
           "{key:string, directory:string, skills:[{name:string, location:string}], allowLab:bool, "
           "projectId?:string, delegation?:{sessionId?:string, accountId:string, "
           "roles:[{name:string, readOnly:bool, access:{denied?:[string], skills?:[string], "
           "labProjectId?:string}}], taskId?:string}, policy?:{denied:[string], fileTools:bool}} "
           "-> {name:string, command:string, args:[string], env:[{name:string, value:string}]}"},
    Listed{"revoke_acp_tools", S, "{key:string} -> null"},
    Listed{"setup_browser_chrome", A, "{} -> null"},
    // Instruction queue
    Listed{"instruction_queue", A,
           "{request:{type:string, ...}} -> {items:[{id:string, sessionId:string, "
           "agentId:string|null, directory:string, text:string, attachments:[string], "
           "state:string, attempt:string|null, error:string|null, reportMessageIds?:[string]}], "
           "claimed:{id:string, sessionId:string, agentId:string|null, directory:string, "
           "text:string, attachments:[string], state:string, attempt:string|null, "
           "error:string|null, reportMessageIds?:[string]}|null, tasks?:[object], task?:object, "
           "reports?:[{id:string, messageIds:[string]}]}"},
    // Projects
    Listed{"clear_project_moves", A, "{id:string, done:[string]} -> null"},
    Listed{"copy_protocol", A,
           "{from:string, folder:string, to:string} -> {kind:string, folder:string}|{kind:string, "
           "version:string}"},
    Listed{"create_project", A,
           "{name:string} -> {id:string, name:string, description?:string, createdAt:uint, "
           "path:string, imported:bool, importedFrom?:string, importMode?:string, pinned:bool, "
           "webWorkspaceId?:string, icon?:string, movedFrom?:[string], unreadable?:string}"},
    Listed{"create_project_folder", A, "{projectId:string, dir:string, name:string} -> string"},
    Listed{"import_project", A,
           "{path:string, mode?:string} -> {id:string, name:string, description?:string, "
           "createdAt:uint, path:string, imported:bool, importedFrom?:string, importMode?:string, "
           "pinned:bool, webWorkspaceId?:string, icon?:string, movedFrom?:[string], "
           "unreadable?:string}"},
    Listed{"import_project_paths", A,
           "{projectId:string, dir:string, paths?:[string], folder?:bool} -> null"},
    Listed{"list_projects", A,
           "{} -> [{id:string, name:string, description?:string, createdAt:uint, path:string, "
           "imported:bool, importedFrom?:string, importMode?:string, pinned:bool, "
           "webWorkspaceId?:string, icon?:string, movedFrom?:[string], unreadable?:string}]"},
    Listed{"move_project_entry", A, "{projectId:string, path:string, to:string} -> null"},
    Listed{"open_project_folder", A, "{id:string} -> null"},
    Listed{"quamor_web_download_cancel", S, "{workspaceId:string} -> null"},
    Listed{"rename_project", A, "{id:string, name:string} -> {from:string, to:string}"},
    Listed{"set_project_icon", A, "{id:string, icon:string} -> null"},
    Listed{"set_project_pinned", A, "{id:string, pinned:bool} -> null"},
    Listed{"trash_project_entry", A, "{projectId:string, path:string} -> null"},
    // Run records and index
    Listed{"artifact_compare_cmd", A, "{workspace:string, path:string, version:uint} -> bool"},
    Listed{"artifact_env_lockfile_cmd", A, "{workspace:string, hash:string} -> string"},
    Listed{"artifact_history_cmd", A,
           "{workspace:string, path:string} -> [{path:string, version:uint, ts:uint, tool:string, "
           "sessionId?:string, model?:string, content?:string, diff?:string, log?:string, "
           "env?:object, runId?:string, snapshot?:{path:string, size:uint, hash:string}}]"},
    Listed{"artifact_snapshot_path_cmd", A,
           "{workspace:string, path:string, version:uint} -> string"},
    Listed{"artifact_versions_cmd", A,
           "{workspace:string, path:string} -> [{version:uint, ts:uint, tool:string, "
           "sessionId:string|null, model:string|null, runId:string|null, snapshot:{path:string, "
           "size:uint, hash:string}|null}]"},
    Listed{"list_runs", A,
           "{} -> [{runId:string, ts:uint, sessionId?:string, model?:string, command:string, "
           "surface?:string, host?:string, jobId?:string, remoteHardware?:string, status:string, "
           "wallMs?:uint, code:[{path:string, hash?:string, size:uint}], inputs?:[{path:string, "
           "hash?:string, size:uint}], outputs:[{path:string, hash?:string, size:uint}], "
           "logHash?:string, env?:object}]"},
    Listed{"query_artifacts_cmd", A,
           "{query:object} -> {rows:[{workspace:string, path:string, baseRel:string|null, "
           "version:uint, ts:uint, tool:string, sessionId:string|null, model:string|null, "
           "runId:string|null}], total:uint}"},
    Listed{
        "query_runs_cmd", A,
        "{query:object} -> {rows:[{runId:string, ts:uint, sessionId?:string, model?:string, "
        "command:string, surface?:string, host?:string, jobId?:string, remoteHardware?:string, "
        "status:string, wallMs?:uint, code:[{path:string, hash?:string, size:uint}], "
        "inputs?:[{path:string, hash?:string, size:uint}], outputs:[{path:string, hash?:string, "
        "size:uint}], logHash?:string, env?:object}], total:uint, facets:{status:[{value:string, "
        "count:uint}], surface:[{value:string, count:uint}]}, next?:{ts:int, rowid:int}}"},
    Listed{"read_run_log", A, "{hash:string} -> string"},
    Listed{
        "record_run", A,
        "{command:string, log?:string, status:string, surface?:string, sessionId?:string, "
        "model?:string, directory?:string, startedAt?:uint, endedAt?:uint} -> {runId:string, "
        "ts:uint, sessionId?:string, model?:string, command:string, surface?:string, host?:string, "
        "jobId?:string, remoteHardware?:string, status:string, wallMs?:uint, code:[{path:string, "
        "hash?:string, size:uint}], inputs?:[{path:string, hash?:string, size:uint}], "
        "outputs:[{path:string, hash?:string, size:uint}], logHash?:string, env?:object}"},
    Listed{"workflow_conversation_runs", A, "{sessionId:string} -> [string]"},
    Listed{"workflow_delete", A, "{id:string} -> null"},
    Listed{"workflow_dir", A, "{id:string} -> string"},
    Listed{"workflow_from_notebook", A, "{path:string} -> string"},
    Listed{"workflow_pick_input", A, "{id:string, runId:string} -> string|null"},
    Listed{"workflow_read", A, "{id:string} -> string"},
    Listed{"workflow_run", A, "{id:string, runId:string} -> string|null"},
    Listed{"workflow_runs", A, "{id:string, limit:uint} -> [string]"},
    Listed{"workflow_save", A, "{id:string, json:string} -> string"},
    Listed{"workflow_save_run", A, "{id:string, runId:string, json:string} -> null"},
    Listed{"workflows_list", A, "{} -> [string]"},
    // Provenance and workspace snapshots
    Listed{"commit_workspace_snapshot", A, "{message:string} -> bool"},
    Listed{"list_provenance", A,
           "{path:string} -> [{path:string, version:uint, ts:uint, tool:string, sessionId?:string, "
           "model?:string, content?:string, diff?:string, log?:string, env?:object, runId?:string, "
           "snapshot?:{path:string, size:uint, hash:string}}]"},
    Listed{"read_env_lockfile", S, "{hash:string} -> string"},
    Listed{"record_provenance", A,
           "{path:string, tool:string, sessionId?:string, model?:string, directory?:string, "
           "content?:string, diff?:string, log?:string} -> {path:string, version:uint, ts:uint, "
           "tool:string, sessionId?:string, model?:string, content?:string, diff?:string, "
           "log?:string, env?:object, runId?:string, snapshot?:{path:string, size:uint, "
           "hash:string}}"},
    // Conversation history
    Listed{"agent_transcript", A, "{request:{action:string, ...}} -> json"},
    Listed{"cloud_history_forget", A, "{sessionId:string} -> bool"},
    Listed{"cloud_history_list", A,
           "{} -> [{session_id:string, title:string|null, hash:string, updated_at:string}]"},
    Listed{"cloud_history_pull", A, "{sessionId:string} -> string"},
    Listed{"cloud_history_push", A,
           "{sessionId:string, previousHash?:string} -> {hash:string, written:bool, "
           "updated_at:string|null, storage_full:[string], merged:bool}"},
    Listed{"sync_check_dir", A, "{dir:string} -> null"},
    Listed{"sync_export_session", A,
           "{sessionId:string, dir:string, previousHash?:string} -> {path:string, hash:string, "
           "written:bool}"},
    Listed{"sync_import_session", A, "{dir:string, sessionId:string} -> null"},
    Listed{"sync_list_mirror", A,
           "{dir:string} -> [{session_id:string, path:string, modified:uint, size:uint}]"},
    // Local gateway and preview server
    Listed{"acp_server_script", S, "{} -> string|null"},
    Listed{"gateway_status", S,
           "{} -> {enabled:bool, lan:bool, mode:string, running:bool, port:uint|null, "
           "configuredPort:uint|null, loopbackUrl:string|null, lanUrl:string|null, token:string}"},
    Listed{"preview_detached_url", S, "{directory:string, path:string} -> string"},
    Listed{"preview_url", S, "{root?:string, path:string} -> string"},
    Listed{"regenerate_gateway_token", A,
           "{} -> {enabled:bool, lan:bool, mode:string, running:bool, port:uint|null, "
           "configuredPort:uint|null, loopbackUrl:string|null, lanUrl:string|null, token:string}"},
    Listed{"set_gateway_config", A,
           "{enabled:bool, lan:bool, mode:string, port?:int} -> {enabled:bool, lan:bool, "
           "mode:string, running:bool, port:uint|null, configuredPort:uint|null, "
           "loopbackUrl:string|null, lanUrl:string|null, token:string}"},
    // Compute
    Listed{"add_compute_machine", S, "{host:string, label?:string} -> null"},
    Listed{"compute_cancel", A, "{host:string, jobId:string} -> null"},
    Listed{
        "compute_jobs", A,
        "{host:string} -> [{id:string, state:string, time:string, partition:string, name:string}]"},
    Listed{"compute_machines", S,
           "{} -> [{host:string, label:string|null, caps:{cores:uint|null, "
           "mem_total_bytes:uint|null, gpus:[string], slurm:string|null}|null}]"},
    Listed{"compute_probe", A,
           "{host:string} -> {reachable:bool, message:string|null, needs_sign_in:bool, "
           "os:string|null, cores:uint|null, load1:number|null, mem_total_bytes:uint|null, "
           "mem_avail_bytes:uint|null, disk_total_bytes:uint|null, disk_free_bytes:uint|null, "
           "gpus:[{name:string, mem_total_mib:uint, mem_used_mib:uint, util_pct:uint}], "
           "slurm:string|null}"},
    Listed{"jupyter_status", S,
           "{} -> {installed:bool, running:bool, url:string|null, token:string|null, "
           "mcp_command:string|null}"},
    Listed{"kernel_execute", B,
           "{code:string, language?:string, notebook?:string, root?:string, "
           "workflowRun?:{token:string, workflowId:string, runId:string, inputFile?:string}} -> "
           "{ok:bool, stdout:string, result:string|null, error:string|null}"},
    Listed{"kernel_reset", A,
           "{language?:string, notebook?:string, root?:string, workflowRun?:string} -> null"},
    Listed{"list_ssh_hosts", S, "{} -> [string]"},
    Listed{"modal_status", A,
           "{} -> {installed:bool, version:string|null, authenticated:bool, hint:string|null}"},
    Listed{"python_interpreter", A,
           "{} -> {configured:string|null, resolved:string|null, source:string|null, "
           "error:string|null}"},
    Listed{"remove_compute_machine", S, "{host:string} -> null"},
    Listed{"science_mcp_python", S, "{} -> string|null"},
    Listed{"set_python_path", A, "{path?:string} -> null"},
    Listed{"setup_elabftw", A, "{instanceUrl:string, apiKey:string} -> [string]"},
    Listed{"setup_jupyter", A, "{} -> null"},
    Listed{"setup_science_mcp", A, "{package:string} -> string"},
    Listed{"ssh_answer", S, "{host:string, secret:string} -> null"},
    Listed{"ssh_connect", S, "{host:string} -> null"},
    Listed{"ssh_disconnect", S, "{host:string} -> null"},
    Listed{"ssh_sessions", S,
           "{} -> [{host:string, status:string, prompt:string|null, notice:string|null, "
           "error:string|null}]"},
    Listed{"ssh_sharing_supported", S, "{} -> bool"},
    Listed{"start_jupyter", A,
           "{} -> {installed:bool, running:bool, url:string|null, token:string|null, "
           "mcp_command:string|null}"},
    Listed{"terminal_close", S, "{id:string} -> null"},
    Listed{"terminal_env_prune", S, "{open:[string]} -> null"},
    Listed{"terminal_event_names", S, "{id:string} -> [string]"},
    Listed{"terminal_open", A, "{id:string, cwd?:string, cols:uint, rows:uint} -> null"},
    Listed{"terminal_probe", A,
           "{} -> {*:{cwd:string|null, agent:{kind:string, sessionId:string}|null}}"},
    Listed{"terminal_resize", S, "{id:string, cols:uint, rows:uint} -> null"},
    Listed{"terminal_write", S, "{id:string, data:string} -> null"},
    // User agents, skills and agent builder
    Listed{"adopt_workspace_skills", A, "{known:[string]} -> [string]"},
    Listed{"builder_proposal", A,
           "{dir:string} -> {agents:[{name:string, description:string, skills:[string], "
           "status:string, problem:string|null}], skills:[{name:string, description:string, "
           "status:string, problem:string|null}], fingerprint:string}"},
    Listed{"delete_user_agent", A, "{name:string} -> null"},
    Listed{"get_user_agent", A,
           "{name:string} -> {name:string, description:string, skills:[string], "
           "instructions:string, modifiable:bool, mascot:{color:string, accessory:string}|null}"},
    Listed{"install_builder_proposal", A,
           "{dir:string, fingerprint:string} -> {agents:[string], skills:[string]}"},
    Listed{"install_skill_markdown", A, "{text:string} -> string"},
    Listed{"list_agent_mascots", A, "{} -> {*:{color:string, accessory:string}}"},
    Listed{"probe_endpoint_models", A,
           "{baseUrl:string, apiKey?:string, kind:string} -> [{id:string, context:uint|null}]"},
    Listed{"read_skill_markdown", A, "{location:string} -> {content:string, editable:bool}"},
    Listed{"save_skill_markdown", A, "{location:string, content:string} -> null"},
    Listed{"save_user_agent", A, "{agent:object, previous?:string} -> null"},
    Listed{"workspace_skill_names", A, "{} -> [string]"},
    Listed{"zen_models", A, "{} -> [string]"},
    // Cloud account and operation gate
    Listed{"quamor_device_poll", A, "{deviceCode:string} -> string"},
    Listed{"quamor_device_start", A,
           "{} -> {device_code:string, user_code:string, verification_uri:string, "
           "verification_uri_complete:string, expires_in:uint, interval:uint}"},
    Listed{"quamor_refresh_account", A, "{} -> " QUAMOR_STATUS_SHAPE},
    Listed{"quamor_set_cloud_enabled", A, "{enabled:bool} -> " QUAMOR_STATUS_SHAPE},
    Listed{"quamor_sign_out", A, "{} -> null"},
    Listed{"quamor_status", A, "{} -> " QUAMOR_STATUS_SHAPE},
    // Lab services
    Listed{"quamor_connectors", A, "{body:any} -> json"},
    Listed{"quamor_vevevo", A,
           "{projectId?:string} -> {projectId:string|null, projects:[{id:string, name:string, "
           "color:string, count:uint}], points:[{id:string, title:string, projectId:string, "
           "layer:uint, x:number, y:number, z:number, lx:number, ly:number, lz:number, "
           "isEln?:bool}], links:{docToArticle:[[string]], articleToOverview:[[string]], "
           "articleToArticle:[[string]]}}"},
    Listed{"quamor_knowledge_route", A, "{question:string, model?:string} -> {mode:string}"},
    Listed{"quamor_lab_projects", A,
           "{} -> {projects:[{desktopBiome:bool, id:string, name:string}], "
           "activeProjectId:string|null}"},
    Listed{"quamor_lab_usage", A, "{} -> {capped:bool, usedPercent?:uint, resetsAt?:string}"},
    Listed{"quamor_set_active_project", A, "{projectId:string} -> null"},
    Listed{"quamor_set_lab_project", A, "{sessionId:string, projectId?:string} -> null"},
    Listed{"quamor_sweep_cancel", A, "{sweepId:string} -> {sweepId:string}"},
    Listed{"quamor_sweep_compute", A, "{sweepId:string, keep:[string]} -> {sweepId:string}"},
    Listed{"quamor_sweep_prepare", A,
           "{question:string, projectId?:string, model?:string} -> {sweepId:string, "
           "criterion:string, computation:json, pages:[{id:string, title:string, "
           "pageCount?:uint}], poolCapped:bool, reused:bool, started:bool}"},
    Listed{"quamor_sweep_start", A,
           "{sweepId:string, criterion?:string, pageIds:[string]} -> {sweepId:string}"},
    Listed{"quamor_sweep_status", A,
           "{sweepId:string} -> {status:string, read:uint, readPageIds:[string], total:uint, "
           "relevant?:uint, poolCapped:bool, reading?:{title:string, part:uint, of:uint}, "
           "values?:json, selected?:[string], answer?:string, error?:string}"},
    Listed{"quamor_voice_session", A,
           "{} -> {url:string, token:string, room:string, generation:string}"},
    Listed{"quamor_voice_status", A, "{room?:string} -> {available:bool, generation:string|null}"},
    // Biome cloud link and sync
    Listed{"biome_cloud_consent", A,
           "{} -> {needed:bool, biomes:[{id:string, name:string, bytes:uint}]}"},
    Listed{"biome_cloud_status", A, "{id:string} -> {linked:bool, reason:string|null}"},
    Listed{"biome_removals", A,
           "{} -> [{id:string, name:string, path:string, movedFrom?:[string], at:uint, "
           "deleted:bool}]"},
    Listed{"biome_request", A, "{id:string, request:{action:string, ...}} -> json"},
    Listed{"delete_biome", A, "{id:string} -> null"},
    Listed{"finish_biome_removal", A, "{id:string} -> bool"},
    Listed{"grant_biome_cloud_consent", A, "{} -> null"},
    Listed{"remove_biome_copy", A, "{id:string} -> null"},
    Listed{"sync_biomes", A,
           "{} -> {changed:uint, writable:[string], removed:[string], deleted:[string], "
           "errors:[string]}"},
    // Biome sources and brain reading
    Listed{"biome_sources", A, "{projectId:string} -> [" SOURCE_SHAPE "]"},
    Listed{"browse_source", A,
           "{source?:" SOURCE_SHAPE
           ", folder?:string, page?:string} -> {entries:[{id:string, name:string, "
           "folder:bool, size:uint|null, link:string|null, readable:bool, labels?:{team:string|"
           "null, owner:string|null, category:string|null, tags:[string]}}], next:string|null}"},
    Listed{"change_biome_source", A,
           "{projectId:string, source:" SOURCE_SHAPE ", add:bool} -> [" SOURCE_SHAPE "]"},
    Listed{"forget_elabftw", A, "{credentialId:string} -> null"},
    // Cloud import
    Listed{"quamor_import_folders", A,
           "{paths:[string], projectId:string, accountKey:string} -> {*:string}"},
    Listed{"quamor_import_jobs", A,
           "{projectId:string} -> [{id:string, fileName:string, status:string, "
           "error:string|null, errorRef:string|null, uploaded:bool, retryable:bool}]"},
    Listed{"quamor_import_pick_files", A, "{filterName:string} -> [string]"},
    Listed{"quamor_import_retry", A, "{jobId:string} -> null"},
    Listed{"quamor_import_scan", A,
           "{paths:[string]} -> {entries:[{path:string, name:string, dir:string, size:uint, "
           "rejected?:string, maxMb:uint}], accountKey:string}"},
    // Asynchronous: the gate and the credential store it asks may wait for an unlock prompt.
    Listed{"quamor_import_start", A,
           "{id:string, path:string, folderId?:string, projectId:string, accountKey:string} -> "
           "null"},
    Listed{"quamor_local_pages", A, "{pageIds:[string]} -> {*:{projectId:string, path:string}}"},
    Listed{"quamor_web_download", S, "{workspaceId:string} -> null"},
    // Document connectors and connector tool servers
    Listed{"google_connect", A, "{} -> {configured:bool, email:string|null}"},
    // Asynchronous: the credential store and the revocation must not hold the main thread.
    Listed{"google_disconnect", A, "{} -> null"},
    Listed{"google_status", S, "{} -> {configured:bool, email:string|null}"},
    // Agent accounts and usage accounting
    Listed{"agent_account_catalog_cwd", S, "{agentId:string} -> string"},
    Listed{"agent_account_disconnect", A, "{kind:string, id:string} -> null"},
    Listed{"agent_account_login", A, "{kind:string, accountId?:string} -> string"},
    Listed{"agent_account_login_cancel", A, "{loginId:string} -> null"},
    Listed{"agent_accounts", A,
           "{kind:string} -> {installed:bool, nodeAvailable:bool, adapterReady:bool, "
           "accounts:[{id:string, kind:string, email:string, orgId:string|null, "
           "plan:string|null, addedAtMs:int, connected:bool}]}"},
    Listed{"agent_adapter_install", A, "{kind:string} -> null"},
    Listed{
        "agent_usage", A,
        "{todayStartMs:int, weekStartMs:int} -> {agents:[{agent:string, today:" TOKEN_TOTALS_SHAPE
        ", week:" TOKEN_TOTALS_SHAPE "}], sessions:[{sessionId:string, week:" TOKEN_TOTALS_SHAPE
        "}], codexRateLimits:[" RATE_WINDOW_SHAPE "], scannedFiles:uint, skippedFiles:uint, "
        "scanMs:uint}"},
    Listed{"detect_commands", A, "{commands:[string]} -> [string]"},
    Listed{"plan_usage", A,
           "{} -> {claude:[" RATE_WINDOW_SHAPE "], codex:[" RATE_WINDOW_SHAPE
           "], claudeError:string|null, codexError:string|null}"},
};

// The array takes its size from its rows, so a row lost by accident would shrink it silently. If a
// module gives the lost command, NotListedWithThisKind catches it; if no module does, this count
// is the only check here that notices. Adding or removing a row means changing the number in the
// condition and the one in the message together.
static_assert(kInterface.size() == 247, "the interface knows 247 commands");

// The checks that the modules' entries agree with the interface's list. A failing check
// names its fault and the command at fault in the compiler's message, as the arguments of
// TableCheck (for example `TableCheck<Fault::GivenTwice, CommandName{"list_dir"}>`).
enum class Fault { ListedTwice, NotListedWithThisKind, GivenWithoutHandler, GivenTwice };

// Carries a command's name as a template argument, so that the compiler prints it when a check
// fails. A template argument of class type needs public members that are compared by value; the
// characters are therefore copied into the object instead of being pointed to.
struct CommandName {
  // Zero-filled from the start, which ends the text after the copied characters and makes two
  // objects with the same name the same template argument. The size bounds only what a message can
  // show, not how long a command's name may be.
  char text[40]{};
  // Not explicit, so a literal converts where a CommandName is expected, and consteval, so the
  // type cannot be built from a name known only at run time.
  consteval CommandName(std::string_view name) {
    // The second condition stops after 39 characters and leaves the last byte zero, so the text is
    // terminated for any length. A name of 45 characters would appear cut to its first 39, but the
    // searches compare the full string_views, so a cut changes the message and not the verdict. An
    // empty name copies nothing and leaves text[0] at zero, which TableCheck reads as a pass.
    for (std::size_t i = 0; i < name.size() && i + 1 < sizeof text; ++i) text[i] = name[i];
  }
};

// The fault F is not tested in the body; it is a parameter so that it appears in the compiler's
// message beside the name. A plain static_assert on the result of a search could say that
// something is wrong, but its fixed message could not say which command.
template <Fault F, CommandName Name>
struct TableCheck {
  // Depends on Name, so it is evaluated only when the template is instantiated with a concrete
  // name. The first character is enough: it is zero exactly when the search answered the empty
  // name. With CommandName{"list_dir"} it is 'l', and the instantiation fails.
  static_assert(Name.text[0] == '\0',
                "the command tables disagree: the fault and the command are the arguments of "
                "this TableCheck");
  // Gives the assertions below something to ask for. Naming the member instantiates the class, and
  // that is what fires the assertion inside; the value itself is true in every instance, so the
  // verdict never comes from it.
  static constexpr bool passed = true;
};

// Each search answers the first command at fault, or an empty name.
consteval std::string_view first_listed_twice() {
  // Compares each row with the rows after it, so a pair is seen once and a row is never compared
  // with itself. For 247 rows that is 247 * 246 / 2 = 30381 comparisons, all at compile time. The
  // kind is left out on purpose of the comparison: one name with two kinds is still a duplicate,
  // and the lookup could return only one of them.
  for (std::size_t i = 0; i < kInterface.size(); ++i)
    for (std::size_t j = i + 1; j < kInterface.size(); ++j)
      if (kInterface[i].name == kInterface[j].name) return kInterface[i].name;
  // The empty view stands for "no fault" in all four searches. It becomes a CommandName whose text
  // starts with zero, and TableCheck accepts it.
  return {};
}

// Goes from the modules to the list and not the other way round. A listed command that no module
// gives is allowed and keeps a null handler, but a given command without a row would be dropped by
// with_handlers without a word, since the merge walks the rows.
consteval std::string_view first_not_listed_with_its_kind() {
  for (const auto& module : kCommandModules)
    for (const auto& given : module.commands)
      if (std::none_of(kInterface.begin(), kInterface.end(), [&](const Listed& listed) {
            // Both conditions have to hold in the same row. A misspelt name and a right name with
            // the wrong kind therefore end in the same fault, so on that error compare the
            // spelling first and then the kind. The contract is not compared here; entries such as
            // those of kSourcesCommands do not even give one.
            return listed.name == given.name && listed.kind == given.kind;
          }))
        return given.name;
  // Reached when each entry of each module found its row, and also when there are no entries to
  // look at: an empty module is not a fault.
  return {};
}

// In the merged table a null handler means that no module gives the command. A module entry with a
// null handler would look just the same there, and the command would answer as a missing subsystem
// although a module claims it. This search keeps the two cases apart by forbidding the second.
consteval std::string_view first_given_without_handler() {
  for (const auto& module : kCommandModules)
    for (const auto& given : module.commands)
      if (given.handler == nullptr) return given.name;
  return {};
}

// The merge assigns a handler for every entry that matches by name, so with two entries the later
// module in kCommandModules would win and the order of the modules would decide what runs.
// Refusing duplicates makes that order irrelevant to the result.
consteval std::string_view first_given_twice() {
  for (const auto& module : kCommandModules)
    for (const auto& given : module.commands) {
      // Restarted for each entry, since it counts how often this one name is given across all
      // modules.
      std::size_t times = 0;
      // The scan includes the module the entry comes from, and so the entry itself. That way a
      // name repeated inside one module is found as well as one shared by two modules.
      for (const auto& other_module : kCommandModules)
        times += std::count_if(other_module.commands.begin(), other_module.commands.end(),
                               [&](const CommandEntry& other) { return other.name == given.name; });
      // The entry has counted itself, so 1 is the normal result and not 0. If two modules both
      // gave list_dir, the count would be 2 at the first of them, and list_dir would be the
      // answer.
      if (times > 1) return given.name;
    }
  return {};
}

// The four assertions stand apart, so one build can report several faults at once, each with the
// first command found. After a correction the same fault may come back with the next name. This
// one also protects the lookup, which expects each name once in the sorted table.
static_assert(TableCheck<Fault::ListedTwice, CommandName(first_listed_twice())>::passed);
// Fires when a module gains a command before its row is added to kInterface, or when the kind is
// changed on one side only. The name in the message is the one the module gives, which need not
// appear in the list at all.
static_assert(TableCheck<Fault::NotListedWithThisKind,
                         CommandName(first_not_listed_with_its_kind())>::passed);
// Concerns the modules' entries only. A row of kInterface has no handler field, so a command
// waiting for its subsystem does not trip it.
static_assert(
    TableCheck<Fault::GivenWithoutHandler, CommandName(first_given_without_handler())>::passed);
// Also what to expect when a command moves to another module and its old entry stays behind; the
// message names the command but not the modules, so search for the name in both.
static_assert(TableCheck<Fault::GivenTwice, CommandName(first_given_twice())>::passed);

// The interface's list with the handler of each command a module gives.
consteval std::array<CommandEntry, kInterface.size()> with_handlers() {
  // Sized by kInterface and not by the modules, so each listed command has its place whether or
  // not a handler exists. The braces give every entry a defined value, which constant evaluation
  // needs before the entries are read or overwritten.
  std::array<CommandEntry, kInterface.size()> table{};
  // Fills in name, kind and contract row by row, which keeps the order and the grouping of the
  // interface. The handler starts as null and stays so unless a module gives one below, so a
  // missing subsystem needs no marking of its own.
  for (std::size_t i = 0; i < kInterface.size(); ++i)
    table[i] =
        CommandEntry{kInterface[i].name, kInterface[i].kind, nullptr, kInterface[i].contract};
  // Takes only the handler from the module. The kind needs no second look, because the assertions
  // above already proved it equal, and the contract comes from the row. Comparing names alone is
  // sound for the same reason: a name stands once in the list and at most once in the modules. For
  // biome_sources the entry ends with the row's A and contract and the module's &biome_sources.
  for (auto& entry : table)
    for (const auto& module : kCommandModules)
      for (const auto& given : module.commands)
        if (given.name == entry.name) entry.handler = given.handler;
  return table;
}

// Evaluated once by the compiler and stored as constant data, so it is complete before any code
// runs, including static initialisers of other units. It keeps the order of kInterface; the sorted
// copy below is a separate array.
constexpr auto kCommands = with_handlers();

// Sorted at compile time for the binary search of the dispatcher.
consteval std::array<CommandEntry, kCommands.size()> sorted_by_name() {
  // Works on a copy, so that command_table keeps the grouped order of the list.
  auto sorted = kCommands;
  // Orders by the bytes of the name, where "_" comes before the lower-case letters: list_dir
  // stands before listening_ports. std::sort does not keep equal elements in order, which does not
  // matter here because no name occurs twice. The comparison has to stay the same as the one in
  // find_command, or the binary search would miss names that are present.
  std::sort(sorted.begin(), sorted.end(),
            [](const CommandEntry& a, const CommandEntry& b) { return a.name < b.name; });
  return sorted;
}

// Holds full entries and not indexes into kCommands, so a lookup is finished once the name is
// found. The price is that each command exists at two addresses, one in each table.
constexpr auto kSorted = sorted_by_name();

}  // namespace

// The view covers static data and stays valid for the whole run. It contains the commands without
// a handler too, so a caller that wants to run an entry has to test the handler first.
std::span<const CommandEntry> command_table() { return kCommands; }

// Answers null only for a name the interface does not list. A listed command whose subsystem is
// absent gives an entry with a null handler, and the caller has to treat that as a second case.
// The pointer stays valid for the whole run, but it points into kSorted: comparing it with
// addresses from command_table never matches, so compare names instead.
const CommandEntry* find_command(std::string_view name) {
  // Finds the first entry whose name is not less than the one asked for, which may be a different
  // name. With 247 entries about eight comparisons are enough. The comparison takes an entry on
  // the left and a plain name on the right, so no CommandEntry has to be built for the search.
  auto it = std::lower_bound(kSorted.begin(), kSorted.end(), name,
                             [](const CommandEntry& e, std::string_view n) { return e.name < n; });
  // The end has to be tested before the name is read, because a name after the last entry, such as
  // "zzz", gives no element at all. The second test turns the nearest entry into an exact match:
  // "list" stops at list_agent_mascots and is refused, and the empty name stops at the first entry
  // and is refused as well.
  if (it == kSorted.end() || it->name != name) return nullptr;
  return &*it;
}

}  // namespace vexa_workbench::commands

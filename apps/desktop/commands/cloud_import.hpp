#pragma once
// The cloud import commands: the scan of a drop and the import picker, the start of one
// file's import (its progress arrives as "quamor-import:{id}" events), the remote folders,
// jobs and retries of a lab project, and the copy of a web workspace into a new local
// project ("quamor-web-download" events) with its cancel.
#include <array>

#include "apps/desktop/commands/command.hpp"
#include "apps/desktop/commands/module.hpp"

namespace vexa_workbench::commands {

Result<Json> quamor_import_scan(CommandContext& ctx);
Result<Json> quamor_import_pick_files(CommandContext& ctx);
Result<Json> quamor_import_start(CommandContext& ctx);
Result<Json> quamor_import_folders(CommandContext& ctx);
Result<Json> quamor_import_jobs(CommandContext& ctx);
Result<Json> quamor_import_retry(CommandContext& ctx);
Result<Json> quamor_local_pages(CommandContext& ctx);
Result<Json> quamor_web_download(CommandContext& ctx);
Result<Json> quamor_web_download_cancel(CommandContext& ctx);

inline constexpr std::array kCloudImportCommands = {
    CommandEntry{"quamor_import_scan", CommandKind::Async, &quamor_import_scan},
    CommandEntry{"quamor_import_pick_files", CommandKind::Async, &quamor_import_pick_files},
    // Asynchronous although it answers at once: the gate and the credential store it asks
    // first may wait for an unlock prompt, which must not hold the main thread.
    CommandEntry{"quamor_import_start", CommandKind::Async, &quamor_import_start},
    CommandEntry{"quamor_import_folders", CommandKind::Async, &quamor_import_folders},
    CommandEntry{"quamor_import_jobs", CommandKind::Async, &quamor_import_jobs},
    CommandEntry{"quamor_import_retry", CommandKind::Async, &quamor_import_retry},
    CommandEntry{"quamor_local_pages", CommandKind::Async, &quamor_local_pages},
    // These two touch neither the gate nor a store on the main thread: the download's
    // worker does, and the cancel only sets a flag.
    CommandEntry{"quamor_web_download", CommandKind::Sync, &quamor_web_download},
    CommandEntry{"quamor_web_download_cancel", CommandKind::Sync, &quamor_web_download_cancel},
};
inline constexpr CommandModule kCloudImportModule{kCloudImportCommands};

}  // namespace vexa_workbench::commands

#pragma once
// A verified copy of the agent engine's conversation database, taken before an engine
// start while the database is still in the older format that the newer engine converts
// in place (and the older engine then cannot fully read).
//
// The copy, the engine's settings files and a restore note go to
// {runtime}/backup/opencode-1, built first in {runtime}/backup/opencode-1.partial and
// moved into place with one rename. A new backup is written over the last one's copy,
// which is moved out of place first, so only the blocks that changed are written.
// Nothing outside {runtime}/backup is written.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace tep_core::engine {

// How long the copy waits, in total, for a database that another connection holds busy
// or locked before it gives up with "copying {db}: {SQLite's message}".
inline constexpr std::chrono::milliseconds kHistoryBackupBusyLimit{30000};

// What the backup asks of its caller: `after_step` is called after each durable step
// ("history_backup.reopened", "history_backup.copied", "history_backup.synced",
// "history_backup.renamed") and does
// nothing by default; the kill tests' driver ends the process at one of them.
struct BackupLinks {
  std::function<void(std::string_view step)> after_step = [](std::string_view) {};
};

// Backs up the engine database of `runtime_root` when it is in the older format (it has
// a table `session` and none named `session_v2`) and the database or its write-ahead log
// changed since the last copy. Answers the backup folder when a copy was written,
// nothing when nothing needed doing, or an error sentence.
[[nodiscard]] Result<std::optional<std::filesystem::path>> back_up_opencode_1(
    const std::filesystem::path& runtime_root,
    std::chrono::milliseconds busy_limit = kHistoryBackupBusyLimit, const BackupLinks& links = {});

// The text of RESTORE.txt for a backup of `runtime_root`.
std::string restore_note(const std::filesystem::path& runtime_root);

// `base` joined with each "/"-separated part of `relative`, one component at a time.
std::filesystem::path under(const std::filesystem::path& base, std::string_view relative);

}  // namespace tep_core::engine

#pragma once
// Readying the internal library at start-up, and the remembered sync folder.
//
// `prepare` brings any installation into the internal form `{data}/library`, once:
// - nothing older found: it creates `{data}/library/{projects,sessions}`, points the base
//   workspace at it and records a complete journal;
// - an older library found: it plans the move, checks that nothing else uses the library,
//   snapshots the engine database, saves the journal and runs the copy-and-rebind step,
//   then retires the originals into the attempt's recovery folder;
// - an earlier attempt stopped half-way: it rolls the attempt back (or finishes its
//   clean-up), sets its leftovers aside in that attempt's recovery folder and plans again.
// Nothing the user had is deleted: leftovers are renamed into recovery folders.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/library/migration_journal.hpp"
#include "core/library/migration_sources.hpp"

namespace tep_core::library {

// The notice added to the warnings of every planned migration.
inline constexpr const char* kMigrationNotice =
    "Quamor now stores projects internally. Documents-folder cloud sync no longer includes "
    "this library; export a copy to back it up.";

// Records the older synced library folder (or none) in
// `{data}/runtime/library-sync-directory.json`, under a write admission.
[[nodiscard]] Status set_sync_directory(const env::Env& env,
                                        const std::optional<std::filesystem::path>& folder);

// Brings the library into its internal form, or confirms it is there; see above.
// Blocks for the whole migration: call it on the blocking pool.
[[nodiscard]] Result<LibraryStatus> prepare(const env::Env& env);

// Whether something accepts a TCP connection on 127.0.0.1:`port` within 200 ms.
bool port_is_answering(std::uint16_t port);

}  // namespace tep_core::library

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
#include "core/library/migration_journal.hpp"
#include "core/library/migration_sources.hpp"
#include "core/env/env.hpp"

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

// The calls `prepare` and the start-up make into subsystems built elsewhere. Every member
// has a default; an empty member given to `install_init_hooks` keeps what it had.
struct InitHooks {
  // The engine's conversations ordered by id. Default: `sessions` of the engine database.
  std::function<Result<Conversations>(const std::filesystem::path& data_root)> sessions;
  // Whether another local server answers on the gateway port of the saved settings.
  // Default: false (the gateway settings are not part of this build).
  std::function<bool(const env::Env&)> gateway_port_answering;
  // Follow-ups of a successful start-up; failures are never reported. Defaults: nothing.
  std::function<void(const env::Env&, const std::filesystem::path&)> watch_workspace;
  std::function<void(const env::Env&)> resume_brain_reading;
  std::function<void(const env::Env&)> gateway_autostart;
};

void install_init_hooks(InitHooks hooks);
void reset_init_hooks();
InitHooks init_hooks();

// Whether something accepts a TCP connection on 127.0.0.1:`port` within 200 ms.
bool port_is_answering(std::uint16_t port);

}  // namespace tep_core::library

#pragma once
// Readying the internal library at start-up, and the remembered sync folder.
//
// This build knows the road of a fresh machine and of an already migrated library: when
// nothing older has to move, `prepare` creates `{data}/library/{projects,sessions}`, points
// the base workspace at it and records a complete journal. When an older library is found
// (or an earlier attempt left a journal behind) it changes nothing and answers that moving
// is not available in this build yet.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/library/migration_journal.hpp"
#include "core/runtime/env.hpp"

namespace tep_core::library {

// The answer while moving an older library is not part of this build. The interface
// recognises this form and goes on with its start-up, leaving everything where it is.
inline constexpr const char* kMoveNotAvailable =
    "The command initialize_library is not available in this build of Quamor yet.";

// Records the older synced library folder (or none) in
// `{data}/runtime/library-sync-directory.json`, under a write admission.
[[nodiscard]] Status set_sync_directory(const env::Env& env,
                                        const std::optional<std::filesystem::path>& folder);

// Brings the library into its internal form, or confirms it is there; see above.
// Blocks: call it on the blocking pool.
[[nodiscard]] Result<LibraryStatus> prepare(const env::Env& env);

// The calls `prepare` and the start-up make into subsystems built elsewhere. Every member
// has a safe default; an empty member given to `install_init_hooks` keeps what it had.
struct InitHooks {
  // The engine's conversations (id, working folder) ordered by id. Default: read from the
  // engine database when it exists, none otherwise.
  std::function<Result<std::vector<std::pair<std::string, std::string>>>(
      const std::filesystem::path&)>
      sessions;
  // Whether another local server answers on the gateway port of the saved settings.
  // Default: false (no gateway settings exist in this build).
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

#pragma once
// The shared environment: the one handle the core library passes around.
//
// An Env is a reference-counted pointer to one record; copying an Env copies the pointer.
// The record tells where the application keeps its data and resources and which version
// runs, and owns the few pieces of process-wide state more than one subsystem needs: the
// engine's runtime state, the library admission coordinator, the run and provenance
// locks, the live voice sessions, the full-access flag and the named slots in which
// subsystems above this layer keep their per-environment objects (the open instruction
// queue, for one). After construction it changes only through its own locks and
// once-cells, so an Env may be used from any thread.
//
// The record names no subsystem above it: a slot holds a type-erased value, and only the
// subsystem that fills it knows its type. That keeps this header at the bottom of the
// layers, however many subsystems add state to it.
//
// Lock order: a run takes run_lock() before provenance_lock(), never the reverse.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>

#include "core/base/result.hpp"
#include "core/env/runtime_state.hpp"
#include "core/env/voice_sessions.hpp"

namespace tep_core::env {

struct Inner;
class LibraryCoordinator;

// One subsystem's per-environment object, kept for the life of the Env. The subsystem
// that owns the slot decides what `value` holds and guards it, and `poisoned`, with
// `mutex`; nothing else looks inside.
struct Slot {
  std::mutex mutex;
  std::shared_ptr<void> value;
  // Set by the owner when a call left while holding the mutex by an exception, so later
  // calls can refuse instead of trusting a half-changed object.
  bool poisoned = false;
};

class Env {
 public:
  // Builds the environment. Touches no file and opens nothing.
  static Env create(std::filesystem::path data_dir, std::filesystem::path resource_dir,
                    std::optional<std::filesystem::path> documents_dir, std::string version);

  // Sets the full-access flag (every engine start then forces the approval mode "full").
  // Called once, right after create and before the handle is shared.
  Env with_full_access() &&;

  const std::filesystem::path& data_dir() const;
  const std::filesystem::path& resource_dir() const;
  const std::optional<std::filesystem::path>& documents_dir() const;
  const std::string& version() const;
  env::RuntimeState& runtime() const;
  bool full_access() const;
  // Serialises run recording; taken before provenance_lock().
  std::mutex& run_lock() const;
  // Serialises provenance writing.
  std::mutex& provenance_lock() const;
  // The registry of live voice leases, created empty with the environment and shared by
  // every copy of it.
  env::VoiceSessions& voice_sessions() const;

  // The library coordinator of the data directory, opened on first use and kept for the
  // life of the process. A failed open is not remembered: the next call tries again.
  // Concurrent first calls all receive the same coordinator.
  [[nodiscard]] Result<env::LibraryCoordinator*> library() const;

  // The slot named `name`, created empty on first use; the same slot for every copy of
  // this Env and for the life of the record.
  Slot& slot(std::string_view name) const;

  // The links of the subsystem whose links type is `L`: what set_links handed in, else a
  // default-built `L`. Every links type gives each member a safe default, so a subsystem
  // works (without the later subsystems it calls) before assembly has wired anything.
  template <class L>
  std::shared_ptr<const L> links() const {
    if (auto found = find_links(typeid(L))) return std::static_pointer_cast<const L>(found);
    static const std::shared_ptr<const L> defaults = std::make_shared<const L>();
    return defaults;
  }

  // Hands a subsystem its links: called by the assembly, and by tests on their own Env.
  // Calls that start afterwards see the new links; a call already running keeps the
  // links it took.
  template <class L>
  void set_links(L links) const {
    store_links(typeid(L), std::make_shared<const L>(std::move(links)));
  }

  // The resource folder's entry `name` when it exists (following links), else nothing.
  std::optional<std::filesystem::path> resource(std::string_view name) const;

 private:
  explicit Env(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<const void> find_links(std::type_index type) const;
  void store_links(std::type_index type, std::shared_ptr<const void> links) const;
  std::shared_ptr<Inner> inner_;
};

// The user's home folder: HOME, else USERPROFILE, used unchanged when it is an absolute
// path (an empty or relative value counts as unset); fails with "could not resolve the
// home directory" when neither is usable.
[[nodiscard]] Result<std::filesystem::path> home();

}  // namespace tep_core::env

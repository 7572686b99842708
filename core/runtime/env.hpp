#pragma once
// The shared environment: the one handle the core library passes around.
//
// An Env is a reference-counted pointer to one record; copying an Env copies the pointer.
// The record tells where the application keeps its data and resources and which version
// runs, and owns the few pieces of process-wide state more than one subsystem needs: the
// engine's runtime state, the library admission coordinator, the open instruction queue,
// the run and provenance locks, the live voice sessions and the full-access flag. After
// construction it changes only through its own locks and once-cells, so an Env may be
// used from any thread.
//
// Lock order: a run takes run_lock() before provenance_lock(), never the reverse. A queue
// call takes a library write admission before the queue mutex.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/instruction_queue/request.hpp"
#include "core/runtime/runtime_state.hpp"

namespace tep_core::library {
class LibraryCoordinator;
}
namespace tep_core::lab {
class VoiceSessions;
}

namespace tep_core::env {

struct Inner;
using QueueRequest = ::tep_core::instruction_queue::QueueRequest;
using QueueSnapshot = ::tep_core::instruction_queue::QueueSnapshot;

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
  runtime::RuntimeState& runtime() const;
  bool full_access() const;
  // Serialises run recording; taken before provenance_lock().
  std::mutex& run_lock() const;
  // Serialises provenance writing.
  std::mutex& provenance_lock() const;
  // The registry of live voice leases; empty until the voice module provides it.
  std::shared_ptr<lab::VoiceSessions> voice_sessions() const;

  // The library coordinator of the data directory, opened on first use and kept for the
  // life of the process. A failed open is not remembered: the next call tries again.
  // Concurrent first calls all receive the same coordinator.
  [[nodiscard]] Result<library::LibraryCoordinator*> library() const;

  // The only way into the instruction queue: runs one request under a library write
  // admission and the queue mutex (in that order), opening the queue on first use (a
  // failed open is not kept: the next request tries again). `web` chooses the gateway's
  // form, which keeps items of personal accounts out of sight and out of reach.
  [[nodiscard]] Result<QueueSnapshot> instruction_queue(QueueRequest request, bool web) const;
  // The same for a request in its JSON form: it is read strictly first (the reader's
  // sentence is the error) and the snapshot is answered in its JSON form.
  [[nodiscard]] Result<Json> instruction_queue(const Json& request, bool web) const;

  // Points every queue record that names `old_dir` at `new_dir`, in one transaction.
  // Takes only the queue mutex.
  [[nodiscard]] Status relocate_queue(const std::string& old_dir, const std::string& new_dir) const;

  // The resource folder's entry `name` when it exists (following links), else nothing.
  std::optional<std::filesystem::path> resource(std::string_view name) const;

 private:
  explicit Env(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<Inner> inner_;
};

// The user's home folder: HOME, else USERPROFILE, used unchanged when it is an absolute
// path (an empty or relative value counts as unset); fails with "could not resolve the
// home directory" when neither is usable.
[[nodiscard]] Result<std::filesystem::path> home();

}  // namespace tep_core::env

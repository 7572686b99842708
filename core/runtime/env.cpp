#include "core/runtime/env.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>

#include "core/instruction_queue/queue.hpp"
#include "core/library/coordinator.hpp"

namespace tep_core::env {

namespace {
constexpr const char* kQueueLockFailed = "Instruction queue lock failed";
}  // namespace

struct Inner {
  std::filesystem::path data_dir;
  std::filesystem::path resource_dir;
  std::optional<std::filesystem::path> documents_dir;
  std::string version;
  runtime::RuntimeState runtime;

  // The coordinator once-cell: `library` is published with release order once filled and
  // never changes again; `library_mutex` only serialises the opening.
  std::mutex library_mutex;
  std::unique_ptr<library::LibraryCoordinator> library_owner;
  std::atomic<library::LibraryCoordinator*> library{nullptr};

  // The instruction-queue slot. The queue module supplies the deleter with the queue it
  // opens, so this record needs no complete type. `queue_poisoned` is set when a queue
  // call left by an exception while holding the mutex; every later call is refused.
  std::mutex queue_mutex;
  std::unique_ptr<instruction_queue::InstructionQueue,
                  void (*)(instruction_queue::InstructionQueue*)>
      queue{nullptr, nullptr};
  bool queue_poisoned = false;

  std::mutex provenance_lock;
  std::mutex run_lock;
  std::shared_ptr<lab::VoiceSessions> voice_sessions;
  bool full_access = false;
};

namespace {

// Opens the queue into its slot when it is empty. Called with the queue mutex held; a
// failure leaves the slot empty so the next call tries again.
Status ensure_queue_open(Inner& inner) {
  if (inner.queue) return {};
  auto opened = TRY(instruction_queue::InstructionQueue::open(inner.data_dir));
  inner.queue = {opened.release(), [](instruction_queue::InstructionQueue* q) { delete q; }};
  return {};
}

}  // namespace

Env Env::create(std::filesystem::path data_dir, std::filesystem::path resource_dir,
                std::optional<std::filesystem::path> documents_dir, std::string version) {
  auto inner = std::make_shared<Inner>();
  inner->data_dir = std::move(data_dir);
  inner->resource_dir = std::move(resource_dir);
  inner->documents_dir = std::move(documents_dir);
  inner->version = std::move(version);
  return Env(std::move(inner));
}

Env Env::with_full_access() && {
  inner_->full_access = true;
  return std::move(*this);
}

const std::filesystem::path& Env::data_dir() const { return inner_->data_dir; }
const std::filesystem::path& Env::resource_dir() const { return inner_->resource_dir; }
const std::optional<std::filesystem::path>& Env::documents_dir() const {
  return inner_->documents_dir;
}
const std::string& Env::version() const { return inner_->version; }
runtime::RuntimeState& Env::runtime() const { return inner_->runtime; }
bool Env::full_access() const { return inner_->full_access; }
std::mutex& Env::run_lock() const { return inner_->run_lock; }
std::mutex& Env::provenance_lock() const { return inner_->provenance_lock; }
std::shared_ptr<lab::VoiceSessions> Env::voice_sessions() const { return inner_->voice_sessions; }

Result<library::LibraryCoordinator*> Env::library() const {
  if (auto* ready = inner_->library.load(std::memory_order_acquire)) return ready;
  // Only one thread opens at a time, so concurrent first calls share one coordinator and
  // no second set of lock files is ever opened.
  std::lock_guard lock(inner_->library_mutex);
  if (auto* ready = inner_->library.load(std::memory_order_relaxed)) return ready;
  auto opened = TRY(library::LibraryCoordinator::open(inner_->data_dir));
  inner_->library_owner = std::move(opened);
  inner_->library.store(inner_->library_owner.get(), std::memory_order_release);
  return inner_->library_owner.get();
}

Result<QueueSnapshot> Env::instruction_queue(QueueRequest request, bool web) const {
  library::LibraryCoordinator* coordinator = TRY(library());
  library::WriteAdmission admission = TRY(coordinator->try_write());
  std::lock_guard lock(inner_->queue_mutex);
  if (inner_->queue_poisoned) return fail(kQueueLockFailed);
  try {
    TRY_STATUS(ensure_queue_open(*inner_));
    if (web) return inner_->queue->execute_web(std::move(request));
    return inner_->queue->execute(std::move(request));
  } catch (...) {
    inner_->queue_poisoned = true;
    return fail(kQueueLockFailed);
  }
}

Result<Json> Env::instruction_queue(const Json& request, bool web) const {
  QueueRequest typed = TRY(::tep_core::instruction_queue::read_request(request));
  return ::tep_core::instruction_queue::snapshot_json(
      TRY(instruction_queue(std::move(typed), web)));
}

Status Env::relocate_queue(const std::string& old_dir, const std::string& new_dir) const {
  std::lock_guard lock(inner_->queue_mutex);
  if (inner_->queue_poisoned) return fail(kQueueLockFailed);
  try {
    TRY_STATUS(ensure_queue_open(*inner_));
    return inner_->queue->relocate(old_dir, new_dir);
  } catch (...) {
    inner_->queue_poisoned = true;
    return fail(kQueueLockFailed);
  }
}

std::optional<std::filesystem::path> Env::resource(std::string_view name) const {
  std::filesystem::path entry = inner_->resource_dir / name;
  struct stat info {};
  if (::stat(entry.c_str(), &info) != 0) return std::nullopt;
  return entry;
}

Result<std::filesystem::path> home() {
  // An empty or relative value is passed over: joined with a file name it would name a
  // file relative to whatever folder the application happens to run in.
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const char* value = std::getenv(name);
    if (value && value[0] == '/') return std::filesystem::path(value);
  }
  return fail("could not resolve the home directory");
}

}  // namespace tep_core::env

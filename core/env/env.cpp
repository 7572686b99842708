#include "core/env/env.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>

#include <map>

#include "core/env/coordinator.hpp"

namespace tep_core::env {

struct Inner {
  std::filesystem::path data_dir;
  std::filesystem::path resource_dir;
  std::optional<std::filesystem::path> documents_dir;
  std::string version;
  env::RuntimeState runtime;

  // The coordinator once-cell: `library` is published with release order once filled and
  // never changes again; `library_mutex` only serialises the opening.
  std::mutex library_mutex;
  std::unique_ptr<env::LibraryCoordinator> library_owner;
  std::atomic<env::LibraryCoordinator*> library{nullptr};

  // The named slots. A slot is never removed, so a reference handed out stays valid for
  // the life of the record; `slots_mutex` guards only the map itself.
  std::mutex slots_mutex;
  std::map<std::string, std::unique_ptr<Slot>, std::less<>> slots;

  // The links each subsystem was handed, by the type of its links struct. The mutex is a
  // leaf: held only to copy or replace a pointer, never while a link runs.
  std::mutex links_mutex;
  std::map<std::type_index, std::shared_ptr<const void>> links;

  std::mutex provenance_lock;
  std::mutex run_lock;
  env::VoiceSessions voice_sessions;
  bool full_access = false;
};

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
env::RuntimeState& Env::runtime() const { return inner_->runtime; }
bool Env::full_access() const { return inner_->full_access; }
std::mutex& Env::run_lock() const { return inner_->run_lock; }
std::mutex& Env::provenance_lock() const { return inner_->provenance_lock; }
env::VoiceSessions& Env::voice_sessions() const { return inner_->voice_sessions; }

Result<env::LibraryCoordinator*> Env::library() const {
  if (auto* ready = inner_->library.load(std::memory_order_acquire)) return ready;
  // Only one thread opens at a time, so concurrent first calls share one coordinator and
  // no second set of lock files is ever opened.
  std::lock_guard lock(inner_->library_mutex);
  if (auto* ready = inner_->library.load(std::memory_order_relaxed)) return ready;
  auto opened = TRY(env::LibraryCoordinator::open(inner_->data_dir));
  inner_->library_owner = std::move(opened);
  inner_->library.store(inner_->library_owner.get(), std::memory_order_release);
  return inner_->library_owner.get();
}

Slot& Env::slot(std::string_view name) const {
  std::lock_guard lock(inner_->slots_mutex);
  auto found = inner_->slots.find(name);
  if (found == inner_->slots.end()) {
    found = inner_->slots.emplace(std::string(name), std::make_unique<Slot>()).first;
  }
  return *found->second;
}

std::shared_ptr<const void> Env::find_links(std::type_index type) const {
  std::lock_guard lock(inner_->links_mutex);
  auto found = inner_->links.find(type);
  if (found == inner_->links.end()) return nullptr;
  return found->second;
}

void Env::store_links(std::type_index type, std::shared_ptr<const void> links) const {
  std::lock_guard lock(inner_->links_mutex);
  inner_->links[type] = std::move(links);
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

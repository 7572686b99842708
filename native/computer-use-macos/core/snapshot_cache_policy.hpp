#pragma once
// The small in-memory cache of recent snapshots that action methods check element numbers
// against: its policy (at most 32 entries, none older than 120 s when it is pruned), the
// request's namespace, and the keys a snapshot is stored and looked up under.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native/computer-use-macos/core/applications.hpp"
#include "native/computer-use-macos/core/protocol.hpp"

namespace tep_computer_use {

namespace snapshot_cache {

inline constexpr std::size_t kMaxEntries = 32;
inline constexpr std::int64_t kMaxAgeMs = 120'000;

bool is_expired(std::int64_t created_ms, std::int64_t now_ms);
bool should_prune(std::size_t entry_count, std::int64_t created_ms, std::int64_t now_ms);

// "session:<session>", else "worktree:<worktree>", else "default"; the value keeps its case.
std::string snapshot_namespace(const Json& params);
std::string namespaced_key(const std::string& ns, const std::string& bare);
std::string window_index_key(const std::string& alias, std::int64_t index);
// The request's app text, the application's name, bundle id and "pid:N", lower-cased, empty
// ones left out, equal ones kept.
std::vector<std::string> aliases(const std::string& query, const AppDescriptor& app);
// Every key a snapshot is stored under, in storing order.
std::vector<std::string> remember_keys(const std::string& ns,
                                       const std::vector<std::string>& aliases,
                                       std::uint32_t window_number,
                                       std::optional<std::int64_t> window_index);
// The keys a cached snapshot is looked up under, first hit wins. `query` is lower-cased.
std::vector<std::string> lookup_keys(const std::string& ns, const std::string& query,
                                     std::optional<std::uint32_t> window_id,
                                     std::optional<std::int64_t> window_index);

}  // namespace snapshot_cache

// The cache itself, over any snapshot type; the provider's lock guards it.
template <class Snapshot>
class SnapshotCache {
 public:
  // One snapshot is kept under all its keys: a render of a large window holds a thousand
  // element records, too many to copy for every alias.
  void remember(const std::string& id, const std::vector<std::string>& keys, Snapshot snapshot,
                std::int64_t now_ms) {
    auto shared = std::make_shared<const Snapshot>(std::move(snapshot));
    for (const auto& key : keys) stored_[key] = Stored{id, shared};
    entries_.push_back(Entry{id, keys, now_ms});
    prune(now_ms);
  }
  void prune(std::int64_t now_ms) {
    while (!entries_.empty() &&
           snapshot_cache::should_prune(entries_.size(), entries_.front().created_ms, now_ms)) {
      const Entry oldest = std::move(entries_.front());
      entries_.erase(entries_.begin());
      for (const auto& key : oldest.keys) {
        // A key a later snapshot took over stays.
        auto found = stored_.find(key);
        if (found != stored_.end() && found->second.id == oldest.id) stored_.erase(found);
      }
    }
  }
  // Shared, so the snapshot outlives a later prune for as long as the caller needs it.
  std::shared_ptr<const Snapshot> find(const std::vector<std::string>& keys) const {
    for (const auto& key : keys)
      if (auto found = stored_.find(key); found != stored_.end()) return found->second.snapshot;
    return nullptr;
  }
  std::size_t entry_count() const { return entries_.size(); }
  std::size_t key_count() const { return stored_.size(); }

 private:
  struct Stored {
    std::string id;
    std::shared_ptr<const Snapshot> snapshot;
  };
  struct Entry {
    std::string id;
    std::vector<std::string> keys;
    std::int64_t created_ms;
  };
  std::map<std::string, Stored> stored_;
  std::vector<Entry> entries_;
};

}  // namespace tep_computer_use

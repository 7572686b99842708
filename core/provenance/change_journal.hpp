#pragma once
// What the workspace watcher saw change since the last snapshot, so a snapshot can stage
// just those paths instead of walking the whole tree.
//
// The journal of a folder can be trusted only while one watcher has covered the folder
// without a gap since the last snapshot that staged the whole tree: the watcher starts
// (changes made before it are unknown), the watcher stops or is replaced, the kernel's
// queue overflows, a directory cannot be watched, or too many paths pile up — each ends
// that trust until the next full snapshot. Every file size the last snapshot staged is
// remembered with it, so the size guards need no walk either.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tep_core::platform {
class FileWatcher;
struct WatchEvent;
}  // namespace tep_core::platform

namespace tep_core::git_snapshot {

// More changed paths than this since the last snapshot are not kept: a full snapshot is
// then about as quick, and the journal's memory stays bounded during a burst.
inline constexpr std::size_t kMaxJournalPaths = 2'000;

// Relative path → size in bytes of each file the last snapshot staged before the folder
// guard (0 for what is not a regular file).
using StagedSizes = std::map<std::string, std::uint64_t>;

class ChangeJournal {
 public:
  struct Batch {
    std::uint64_t epoch = 0;
    // True when the paths below are every change since the last snapshot.
    bool complete = false;
    std::vector<std::string> changed;  // relative paths, each once
    StagedSizes staged;                // only when complete
    std::string stamp;                 // only when complete
    // True when, besides, the last snapshot's tree was committed (or equal to its
    // parent's): every object the private index names is reachable from a snapshot ref.
    bool committed = false;
    // The tree the last snapshot wrote (only when complete), and whether the private index
    // still holds an older one: a snapshot that built its tree from its parent's trees
    // leaves the index as it was.
    std::string tree;
    bool index_behind = false;
  };

  // A watcher now covers `root`; what happened before it is unknown.
  void attach(const std::filesystem::path& root, std::weak_ptr<platform::FileWatcher> watcher);
  // The watcher of `root` stopped.
  void detach(const std::filesystem::path& root);
  // One event of the watcher of `root`.
  void note(const std::filesystem::path& root, const platform::WatchEvent& event);

  // Everything noted for `root` since the last take, after the watcher has handled what the
  // kernel queued so far (a file written just before the call is in it). Nothing when no
  // watcher covers `root`.
  std::optional<Batch> take(const std::filesystem::path& root);
  // A snapshot of `root` staged everything up to its take of `epoch`; `staged` and `stamp`
  // describe the result. Ignored when the journal lost track since that take.
  // `tree` is the tree it wrote; `index_behind` says the private index does not hold it.
  void settle(const std::filesystem::path& root, std::uint64_t epoch, StagedSizes staged,
              std::string stamp, std::string tree, bool index_behind);

  // The snapshot of `root` that settled `epoch` committed its tree.
  void mark_committed(const std::filesystem::path& root, std::uint64_t epoch);

  // Snapshots that took the quick way (for tests and benchmarks).
  std::uint64_t quick_snapshots() const;
  // Those of them that built their tree from the parent's trees, without the index.
  std::uint64_t tree_snapshots() const;
  void count_quick_snapshot(bool from_trees);

 private:
  struct Entry {
    std::filesystem::path root;
    std::weak_ptr<platform::FileWatcher> watcher;
    std::uint64_t epoch = 0;
    bool trusted = false;
    std::vector<std::string> changed;
    std::unordered_set<std::string> seen;
    StagedSizes staged;
    std::string stamp;
    bool committed = false;
    std::string tree;
    bool index_behind = false;
  };
  void lose_track(Entry& entry);
  mutable std::mutex mutex_;
  std::uint64_t next_epoch_ = 1;
  std::uint64_t quick_ = 0;
  std::uint64_t from_trees_ = 0;
  std::unordered_map<std::string, Entry> entries_;
};

// The process-wide journal fed by the workspace watcher.
ChangeJournal& change_journal();

}  // namespace tep_core::git_snapshot

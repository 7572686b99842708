/*
 * Keeps, per folder and under one mutex, the paths reported changed between snapshots. Events fill
 * an entry through note; a snapshot empties it with take, then hands its result back through
 * settle and, once committed, mark_committed. The epoch ties these calls together: losing track
 * gives the entry a new number, so a settle carrying the old one is ignored. An entry starts
 * untrusted and gains trust through settle alone.
 */
#include "core/provenance/change_journal.hpp"

#include "core/platform/file_watcher.hpp"
#include "core/provenance/snapshot_worker.hpp"

namespace tep_core::git_snapshot {

namespace fs = std::filesystem;

namespace {

// How long a snapshot waits for the watcher to catch up with the kernel's queue before it
// stops trusting the journal.
constexpr std::chrono::milliseconds kSyncLimit{2'000};

}  // namespace

// Callers hold mutex_. If take returned epoch 4 and an overflow then moves the entry to 5, settle
// with 4 no longer matches. The counter is shared by all entries, so a folder detached and
// attached again does not get its old number back.
void ChangeJournal::lose_track(Entry& entry) {
  entry.trusted = false;
  entry.epoch = next_epoch_++;
  entry.changed.clear();
  entry.seen.clear();
  entry.staged.clear();
  entry.stamp.clear();
  entry.committed = false;
  entry.tree.clear();
  entry.index_behind = false;
}

void ChangeJournal::attach(const fs::path& root, std::weak_ptr<platform::FileWatcher> watcher) {
  std::lock_guard lock(mutex_);
  Entry& entry = entries_[folder_key(root)];
  entry.root = root;
  entry.watcher = std::move(watcher);
  lose_track(entry);
}

void ChangeJournal::detach(const fs::path& root) {
  std::lock_guard lock(mutex_);
  entries_.erase(folder_key(root));
}

void ChangeJournal::note(const fs::path& root, const platform::WatchEvent& event) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(folder_key(root));
  if (it == entries_.end()) return;
  Entry& entry = it->second;
  if (event.kind == platform::WatchEvent::Kind::Overflow) {
    lose_track(entry);
    return;
  }
  // With base "/w", the key "/w/a/b" gives "a/b", while "/w" itself and the sibling "/wx/a" lose
  // track; the test for the slash is what tells the sibling apart.
  const std::string base = folder_key(root);
  for (const auto& path : event.paths) {
    const std::string full = folder_key(path);
    // The root itself (moved, removed, its attributes changed) or anything outside it says
    // nothing about single paths.
    if (full.size() <= base.size() + 1 || full.compare(0, base.size(), base) != 0 ||
        full[base.size()] != '/') {
      lose_track(entry);
      return;
    }
    std::string relative = full.substr(base.size() + 1);
    if (entry.seen.insert(relative).second) entry.changed.push_back(std::move(relative));
    // The 2,001st distinct path drops the whole list; repeats don't count, since seen filters them
    // out.
    if (entry.changed.size() > kMaxJournalPaths) {
      lose_track(entry);
      return;
    }
  }
}

std::optional<ChangeJournal::Batch> ChangeJournal::take(const fs::path& root) {
  std::shared_ptr<platform::FileWatcher> watcher;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(folder_key(root));
    if (it == entries_.end()) return std::nullopt;
    watcher = it->second.watcher.lock();
  }
  // Waits without the mutex: note needs it to record the very events being waited for. A watcher
  // that is gone counts as not caught up.
  const bool caught_up = watcher && watcher->sync(kSyncLimit);
  std::lock_guard lock(mutex_);
  // Looked up again because detach may have erased the entry during the wait.
  auto it = entries_.find(folder_key(root));
  if (it == entries_.end()) return std::nullopt;
  Entry& entry = it->second;
  // Done before the epoch is read, so the batch carries the new number and its full snapshot can
  // still settle.
  if (!caught_up) lose_track(entry);
  Batch batch;
  batch.epoch = entry.epoch;
  batch.complete = entry.trusted;
  batch.changed = std::move(entry.changed);
  if (batch.complete) {
    batch.staged = std::move(entry.staged);
    batch.stamp = std::move(entry.stamp);
    batch.committed = entry.committed;
    batch.tree = entry.tree;
    batch.index_behind = entry.index_behind;
  }
  entry.committed = false;
  entry.changed.clear();
  entry.seen.clear();
  entry.staged.clear();
  // Until the snapshot settles, nothing may build on the sizes it took away.
  entry.trusted = false;
  return batch;
}

// Leaves changed and seen alone: paths noted since the take belong to the next batch.
void ChangeJournal::settle(const fs::path& root, std::uint64_t epoch, StagedSizes staged,
                           std::string stamp, std::string tree, bool index_behind) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(folder_key(root));
  if (it == entries_.end() || it->second.epoch != epoch) return;
  it->second.trusted = true;
  it->second.staged = std::move(staged);
  it->second.stamp = std::move(stamp);
  it->second.tree = std::move(tree);
  it->second.index_behind = index_behind;
}

void ChangeJournal::mark_committed(const fs::path& root, std::uint64_t epoch) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(folder_key(root));
  // A later take clears trusted but keeps the epoch, so both are tested.
  if (it == entries_.end() || it->second.epoch != epoch || !it->second.trusted) return;
  it->second.committed = true;
}

std::uint64_t ChangeJournal::quick_snapshots() const {
  std::lock_guard lock(mutex_);
  return quick_;
}

std::uint64_t ChangeJournal::tree_snapshots() const {
  std::lock_guard lock(mutex_);
  return from_trees_;
}

void ChangeJournal::count_quick_snapshot(bool from_trees) {
  std::lock_guard lock(mutex_);
  ++quick_;
  if (from_trees) ++from_trees_;
}

ChangeJournal& change_journal() {
  // Never destroyed: the watcher's thread may still note events while the process exits.
  static ChangeJournal* journal = new ChangeJournal;
  return *journal;
}

}  // namespace tep_core::git_snapshot

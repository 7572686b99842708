#pragma once
// When snapshots are committed: every writer's `request_snapshot` and every file event of
// the active workspace go through one unbounded channel to the "git-snapshot" thread,
// which commits a folder once it has been quiet for 3 s, and at the latest 30 s after its
// first pending request. `commit_best_effort` commits at once on the caller's thread;
// `pause_snapshots` lends out the git mutex so library export keeps every commit out.
//
// Requests for a folder already waiting in the channel are folded at the sender, so a
// burst of events while a pause holds the worker costs one entry per folder, not one per
// event. The debounce timing is unchanged by that: a request is stamped when the worker
// takes it, and a folded request would have been taken right after the one it joined.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/result.hpp"
#include "core/env/env.hpp"

namespace tep_core::platform {
class FileWatcher;
}

namespace tep_core::git_snapshot {

inline constexpr std::string_view kWorkerMessage = "Snapshot workspace changes";

// The debounce timing.
struct Timing {
  std::chrono::milliseconds quiet{3'000};
  std::chrono::milliseconds longest{30'000};
  std::chrono::milliseconds idle{3'600'000};
};

// A folder path as the pending map compares it: component by component, so a trailing or
// doubled separator names the same folder. Links and ".." are not resolved.
std::string folder_key(const std::filesystem::path& folder);

// The worker's pending map, without threads or clocks of its own (the worker owns one;
// tests drive it with made-up instants).
class Debouncer {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  explicit Debouncer(Timing timing = {}) : timing_(timing) {}
  void on_request(const std::filesystem::path& folder, TimePoint now);
  // How long to wait for the next request before a folder becomes due.
  std::chrono::steady_clock::duration wait(TimePoint now) const;
  // The due folders, removed from the map.
  std::vector<std::filesystem::path> take_due(TimePoint now);
  bool empty() const { return pending_.empty(); }

 private:
  struct Pending {
    std::filesystem::path folder;
    TimePoint first;
    TimePoint last;
  };
  Timing timing_;
  std::unordered_map<std::string, Pending> pending_;
};

using CommitFn = std::function<Result<bool>(const std::filesystem::path&, std::string_view)>;

// The channel and the thread that drains it.
class SnapshotWorker {
 public:
  explicit SnapshotWorker(CommitFn commit, Timing timing = {});
  // Ends the thread after the commit running now, if any; pending folders are dropped.
  ~SnapshotWorker();
  SnapshotWorker(const SnapshotWorker&) = delete;
  SnapshotWorker& operator=(const SnapshotWorker&) = delete;

  // Never blocks and never fails; lost when the thread could not be started.
  void request(const std::filesystem::path& folder);
  // How many requests wait in the channel (folded ones count once).
  std::size_t queued() const;

 private:
  void loop();
  CommitFn commit_;
  Timing timing_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::filesystem::path> queue_;
  std::unordered_set<std::string> queued_keys_;
  bool closing_ = false;
  bool running_ = false;
  std::thread thread_;
};

// The process-wide worker (started by the first request) committing with `commit`.
void request_snapshot(const std::filesystem::path& folder);

// `commit` now, on the caller's thread; a failure is one "workspace git snapshot skipped: "
// line on standard error and nothing else.
void commit_best_effort(const std::filesystem::path& folder, std::string_view message);

// Waits until no commit runs and holds the git mutex until the guard goes.
[[nodiscard]] Result<std::unique_lock<std::mutex>> pause_snapshots();

// `commit` of the active workspace with the user's message.
[[nodiscard]] Result<bool> commit_workspace_snapshot(const env::Env& env, std::string_view message);

// The one watched folder: a change anywhere below it, outside `.git` folders, requests a
// snapshot of the folder itself, and goes into the change journal so that snapshot can
// stage just the changed paths.
class WorkspaceWatcher {
 public:
  using Request = std::function<void(const std::filesystem::path&)>;
  explicit WorkspaceWatcher(Request request);
  ~WorkspaceWatcher();
  WorkspaceWatcher(const WorkspaceWatcher&) = delete;
  WorkspaceWatcher& operator=(const WorkspaceWatcher&) = delete;

  // Makes `folder` the watched folder: the same folder keeps the running watcher; the home
  // folder or an ancestor of it stops watching; a folder that cannot be watched leaves the
  // old watcher running and writes "workspace watcher: could not watch {folder}: {error}".
  void watch(const std::filesystem::path& folder);
  std::optional<std::filesystem::path> watched() const;
  // Directories watched by the running watcher (0 without one).
  std::size_t watch_count() const;

 private:
  Request request_;
  mutable std::mutex mutex_;
  std::shared_ptr<platform::FileWatcher> watcher_;
  std::optional<std::filesystem::path> folder_;
};

// The process-wide watcher, feeding request_snapshot.
void watch_workspace(const std::filesystem::path& folder);

}  // namespace tep_core::git_snapshot

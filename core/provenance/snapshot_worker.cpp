/*
 * Collects snapshot requests and commits each folder on a background thread once its changes
 * settle. The watcher's file events and direct callers meet in request_snapshot, which queues the
 * folder; the worker's loop moves it into a Debouncer and commits what has become due. Queue,
 * queued keys and closing flag are shared between threads and guarded by the worker's mutex, while
 * the Debouncer belongs to the loop alone and needs no lock. The watcher has its own mutex for the
 * folder and its running watch. Direct commits and pauses bypass the queue.
 */
#include "core/provenance/snapshot_worker.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>

#include "core/env/layout.hpp"
#include "core/platform/file_watcher.hpp"
#include "core/provenance/change_journal.hpp"
#include "core/provenance/git_snapshot.hpp"

namespace tep_core::git_snapshot {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string folder_key(const fs::path& folder) {
  fs::path out;
  for (const auto& part : folder) {
    if (part.empty()) continue;
    out /= part;
  }
  return out.string();
}

void Debouncer::on_request(const fs::path& folder, TimePoint now) {
  auto [it, inserted] = pending_.try_emplace(folder_key(folder), Pending{folder, now, now});
  // Only `last` moves, which restarts the quiet period; `first` stays, so steady requests cannot
  // put a commit off without end. The folder also keeps the spelling of its first request.
  if (!inserted) it->second.last = now;
}

Clock::duration Debouncer::wait(TimePoint now) const {
  if (pending_.empty()) return timing_.idle;
  Clock::duration shortest = Clock::duration::max();
  for (const auto& [key, entry] : pending_) {
    auto quiet = timing_.quiet - (now - entry.last);
    auto longest = timing_.longest - (now - entry.first);
    // With the default timing, a folder first requested at 0 s and last at 29 s has 3 s of quiet
    // left but 1 s to the limit, so at 29 s the wait is 1 s. An overdue folder gives a negative
    // value, raised to zero.
    auto wait = std::max(Clock::duration::zero(), std::min<Clock::duration>(quiet, longest));
    shortest = std::min(shortest, wait);
  }
  return shortest;
}

std::vector<fs::path> Debouncer::take_due(TimePoint now) {
  std::vector<fs::path> due;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (now - it->second.last >= timing_.quiet || now - it->second.first >= timing_.longest) {
      due.push_back(it->second.folder);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  return due;
}

SnapshotWorker::SnapshotWorker(CommitFn commit, Timing timing)
    : commit_(std::move(commit)), timing_(timing) {
  try {
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "git-snapshot");
      loop();
    });
    running_ = true;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "workspace snapshot: could not start snapshot thread: %s\n", error.what());
  }
}

SnapshotWorker::~SnapshotWorker() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so the worker cannot miss it between testing its wait condition and
    // going to sleep.
    closing_ = true;
  }
  ready_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SnapshotWorker::request(const fs::path& folder) {
  {
    std::lock_guard lock(mutex_);
    if (!running_ || closing_) return;
    // The key leaves the set when the loop takes the folder, so a request that arrives during that
    // folder's commit is queued again.
    if (!queued_keys_.insert(folder_key(folder)).second) return;
    queue_.push_back(folder);
  }
  ready_.notify_one();
}

std::size_t SnapshotWorker::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void SnapshotWorker::loop() {
  Debouncer pending(timing_);
  while (true) {
    std::optional<fs::path> request;
    {
      std::unique_lock lock(mutex_);
      auto deadline = Clock::now() + pending.wait(Clock::now());
      // Wakes for a request, for closing, or when the next pending folder falls due; in the last
      // case no request is taken and only the due check runs.
      ready_.wait_until(lock, deadline, [&] { return closing_ || !queue_.empty(); });
      if (closing_) return;
      if (!queue_.empty()) {
        request = std::move(queue_.front());
        queue_.pop_front();
        queued_keys_.erase(folder_key(*request));
      }
    }
    if (request) pending.on_request(*request, Clock::now());
    for (const auto& folder : pending.take_due(Clock::now())) {
      // Runs without the worker's mutex, so request() can still queue while a commit is slow. The
      // folder has already left the pending map: after a failure it is tried again only on a new
      // request.
      auto done = commit_(folder, kWorkerMessage);
      if (!done) {
        std::fprintf(stderr, "workspace git snapshot skipped: %s\n",
                     done.error().message().c_str());
      }
    }
  }
}

namespace {

SnapshotWorker& process_worker() {
  // Never destroyed: the worker runs for the life of the process.
  static SnapshotWorker* worker = new SnapshotWorker(&commit);
  return *worker;
}

}  // namespace

void request_snapshot(const fs::path& folder) { process_worker().request(folder); }

void commit_best_effort(const fs::path& folder, std::string_view message) {
  auto done = commit(folder, message);
  if (!done) {
    std::fprintf(stderr, "workspace git snapshot skipped: %s\n", done.error().message().c_str());
  }
}

Result<std::unique_lock<std::mutex>> pause_snapshots() {
  // Blocks until the mutex is free. It is not recursive, so the thread holding the guard must not
  // lock it again.
  return std::unique_lock<std::mutex>(git_lock());
}

Result<bool> commit_workspace_snapshot(const env::Env& env, std::string_view message) {
  fs::path folder = TRY(env::workspace_dir(env));
  return commit(folder, message);
}

WorkspaceWatcher::WorkspaceWatcher(Request request) : request_(std::move(request)) {}

WorkspaceWatcher::~WorkspaceWatcher() {
  std::lock_guard lock(mutex_);
  if (watcher_) watcher_->stop();
  if (folder_) change_journal().detach(*folder_);
}

void WorkspaceWatcher::watch(const fs::path& folder) {
  std::lock_guard lock(mutex_);
  if (watcher_ && folder_ && folder_key(*folder_) == folder_key(folder)) return;
  if (covers_home(folder)) {
    if (watcher_) watcher_->stop();
    if (folder_) change_journal().detach(*folder_);
    watcher_.reset();
    folder_.reset();
    return;
  }
  Request request = request_;
  fs::path root = folder;
  // The callback captures copies of the request function and the root, not `this`, so it touches
  // no member and needs no lock on mutex_.
  auto created = platform::FileWatcher::create([request, root](const platform::WatchEvent& event) {
    // git's own writes during a snapshot must not ask for the next one.
    for (const auto& path : event.paths) {
      for (const auto& part : path) {
        // One such path drops the whole event. The part must match exactly, so a change to
        // .gitignore still counts.
        if (part == ".git") return;
      }
    }
    // Noted before the request, so the change is in the journal by the time the snapshot it asks
    // for can run.
    change_journal().note(root, event);
    request(root);
  });
  if (!created) {
    std::fprintf(stderr, "workspace watcher: could not create: %s\n",
                 created.error().message().c_str());
    return;
  }
  if (auto watched = (*created)->watch_recursive(folder); !watched) {
    std::fprintf(stderr, "workspace watcher: could not watch %s: %s\n", folder.c_str(),
                 watched.error().message().c_str());
    return;
  }
  // The old watcher is stopped only now that the new one runs, so both early returns above leave
  // it untouched.
  if (watcher_) watcher_->stop();
  if (folder_) change_journal().detach(*folder_);
  watcher_ = std::move(*created);
  folder_ = folder;
  // Only from here on is every change seen; the first snapshot still stages everything.
  change_journal().attach(folder, watcher_);
}

std::optional<fs::path> WorkspaceWatcher::watched() const {
  std::lock_guard lock(mutex_);
  return folder_;
}

std::size_t WorkspaceWatcher::watch_count() const {
  std::lock_guard lock(mutex_);
  return watcher_ ? watcher_->watch_count() : 0;
}

void watch_workspace(const fs::path& folder) {
  static WorkspaceWatcher* watcher = new WorkspaceWatcher(&request_snapshot);
  watcher->watch(folder);
}

}  // namespace tep_core::git_snapshot

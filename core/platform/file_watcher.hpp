#pragma once
// A recursive watch of one folder tree, the Linux stand-in for the desktop platform's
// file-system event stream, built on inotify.
//
// One inotify descriptor and one reader thread per watcher; the thread polls the
// descriptor together with an eventfd, so stop() ends it at once. Every directory of the
// tree is watched except those named ".git" (git's own writes are never of interest) and
// nothing below them; a directory created or moved into the tree is watched at once,
// with everything already inside it. Only changes are subscribed: reads, opens and
// closes without writing never wake the reader. When the kernel's queue overflows the
// handler gets one Overflow event and the tree is walked again for directories that lost
// their watch. Running out of watches while the tree is first walked fails
// watch_recursive; later it writes one line to standard error, the handler gets an
// Overflow event too (changes below that directory go unseen), and the watcher goes on
// with the directories it has.
//
// The handler runs on the reader thread; it must not call stop() of its own watcher.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/result.hpp"

namespace tep_core::platform {

struct WatchEvent {
  enum class Kind { Create, Modify, Remove, Rename, Overflow };
  Kind kind = Kind::Modify;
  // The paths the event names (for an overflow, the watched root).
  std::vector<std::filesystem::path> paths;
};

using WatchHandler = std::function<void(const WatchEvent&)>;

class FileWatcher {
 public:
  // Fails with the system's sentence when inotify or the reader thread is unavailable.
  [[nodiscard]] static Result<std::unique_ptr<FileWatcher>> create(WatchHandler handler);
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Watches `root` and every directory below it. Fails with the system's error text
  // (a missing folder, no watches left); nothing stays watched then.
  [[nodiscard]] Status watch_recursive(const std::filesystem::path& root);
  // Ends the reader thread; no handler call starts afterwards. Idempotent.
  void stop();
  // Waits until every event the kernel queued before the call has been through the
  // handler. False when the watcher has stopped, when called from the handler, or when
  // the reader did not get there within `limit`.
  bool sync(std::chrono::milliseconds limit);
  // How many directories are watched now.
  std::size_t watch_count() const;

 private:
  struct Impl;
  explicit FileWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tep_core::platform

/*
 * Turns raw inotify records into WatchEvents on a background thread. watch_recursive walks the
 * tree on the caller's thread and records the path behind each watch descriptor; the reader waits
 * in run, reads batches in drain, and handle maps a record back to a path and calls the handler.
 * Both threads share the maps, roots and sync counters under one mutex, which is released before
 * the handler runs. Two eventfds interrupt the reader's poll, one to end it and one to make it
 * empty the queue for sync. The reader starts before any watch exists, so events can arrive while
 * watch_recursive is still walking.
 */
#include "core/platform/file_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/base/files.hpp"
#include "core/base/os_error.hpp"

namespace tep_core::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

}  // namespace

struct FileWatcher::Impl {
  // Called only on the reader thread and without the mutex. Nothing in run catches exceptions, so
  // one that escapes the handler terminates the process.
  WatchHandler handler;
  UniqueFd inotify;
  UniqueFd wake;
  UniqueFd flush;  // sync() asks the reader to drain the queue through it
  std::thread reader;
  mutable std::mutex mutex;  // guards the maps below
  // Watch descriptor to directory path. An event carries only the descriptor and a name relative
  // to it, so this map is what makes a full path possible.
  std::unordered_map<int, fs::path> folders;
  std::unordered_map<std::string, int> watches;
  std::vector<fs::path> roots;
  bool degraded_reported = false;
  bool gap_pending = false;  // a directory lost its watch since the handler last heard
  std::condition_variable synced;
  std::uint64_t sync_asked = 0;
  std::uint64_t sync_done = 0;
  std::atomic<bool> stopping{false};

  // Adds a watch on `folder` and every directory below it. With `strict`, the first
  // failure is returned; otherwise failures are reported once and skipped.
  Status add_tree(const fs::path& folder, bool strict) {
    std::vector<fs::path> pending{folder};
    while (!pending.empty()) {
      fs::path next = std::move(pending.back());
      pending.pop_back();
      // The watch is added before the directory is listed: a subdirectory created in between shows
      // up in the listing, as an event, or both. Meeting it twice does no harm, since inotify
      // returns the same descriptor for a directory it already watches.
      int wd = ::inotify_add_watch(inotify.get(), next.c_str(), kMask);
      if (wd < 0) {
        int error = errno;
        if (strict) return fail(std::strerror(error));
        // ENOENT and ENOTDIR mean the directory vanished or was replaced after it was listed, so
        // there is nothing left to miss and no gap to report.
        if (error != ENOENT && error != ENOTDIR) report_degraded(next, error);
        continue;
      }
      {
        std::lock_guard lock(mutex);
        // A known descriptor under another path means the directory was moved. Its old path is
        // dropped so that both maps agree on the new one.
        if (auto old = folders.find(wd); old != folders.end()) watches.erase(old->second.string());
        folders[wd] = next;
        watches[next.string()] = wd;
      }
      std::error_code code;
      fs::directory_iterator it(next, code);
      for (; !code && it != fs::directory_iterator(); it.increment(code)) {
        struct stat info {};
        // lstat does not follow symbolic links, so a link to a directory is not entered and a link
        // cycle cannot keep the walk going.
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        if (it->path().filename() == ".git") continue;
        pending.push_back(it->path());
      }
    }
    return {};
  }

  void report_degraded(const fs::path& folder, int error) {
    std::lock_guard lock(mutex);
    gap_pending = true;
    if (degraded_reported) return;
    degraded_reported = true;
    std::fprintf(stderr,
                 "workspace watcher: could not watch %s: %s; changes below it are not seen\n",
                 folder.c_str(), std::strerror(error));
  }

  std::optional<fs::path> folder_of(int wd) const {
    std::lock_guard lock(mutex);
    auto it = folders.find(wd);
    if (it == folders.end()) return std::nullopt;
    return it->second;
  }

  void forget(int wd) {
    std::lock_guard lock(mutex);
    auto it = folders.find(wd);
    if (it == folders.end()) return;
    // The path may already belong to a newer watch. If /r/a had descriptor 3, was deleted and
    // recreated as descriptor 7, the late IN_IGNORED for 3 must leave the entry /r/a -> 7 in
    // place.
    if (auto w = watches.find(it->second.string()); w != watches.end() && w->second == wd) {
      watches.erase(w);
    }
    folders.erase(it);
  }

  // A directory that could not be watched hides its changes from then on: the handler
  // hears of it as of an overflow, so nobody relies on having seen every change.
  void report_gap() {
    std::vector<fs::path> all;
    {
      // The flag is cleared and the roots are copied under the lock, then the lock is dropped: the
      // handler may call watch_count, which takes the same non-recursive mutex. Several failures
      // in one walk collapse into one Overflow per root.
      std::lock_guard lock(mutex);
      if (!gap_pending) return;
      gap_pending = false;
      all = roots;
    }
    for (const auto& root : all) handler(WatchEvent{WatchEvent::Kind::Overflow, {root}});
  }

  void handle(const inotify_event& event) {
    // Must come before the folder lookup, because an overflow record has descriptor -1 and would
    // be dropped there as unknown.
    if (event.mask & IN_Q_OVERFLOW) {
      std::vector<fs::path> all;
      {
        std::lock_guard lock(mutex);
        all = roots;
      }
      for (const auto& root : all) {
        handler(WatchEvent{WatchEvent::Kind::Overflow, {root}});
        (void)add_tree(root, false);
      }
      report_gap();
      return;
    }
    if (event.mask & IN_IGNORED) {
      forget(event.wd);
      return;
    }
    auto folder = folder_of(event.wd);
    if (!folder) return;
    // A record without a name concerns the watched directory itself. Deleting the watched /r/src
    // therefore gives two Remove events for that path: IN_DELETE_SELF from its own watch and
    // IN_DELETE with the name "src" from the watch on /r.
    fs::path path = event.len > 0 ? *folder / event.name : *folder;
    // The walk only adds watches. Files already inside the new directory get no Create of their
    // own, so the handler has to look into a directory it is told about.
    if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO)) &&
        path.filename() != ".git") {
      (void)add_tree(path, false);
      report_gap();
    }
    WatchEvent out;
    if (event.mask & IN_CREATE) {
      out.kind = WatchEvent::Kind::Create;
    } else if (event.mask & (IN_DELETE | IN_DELETE_SELF)) {
      out.kind = WatchEvent::Kind::Remove;
    } else if (event.mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) {
      out.kind = WatchEvent::Kind::Rename;
    } else {
      out.kind = WatchEvent::Kind::Modify;
    }
    out.paths.push_back(std::move(path));
    handler(out);
  }

  // Reads and handles what the descriptor holds now; false when the reader must end.
  bool drain(char* buffer, std::size_t size, bool until_empty) {
    do {
      ssize_t n = ::read(inotify.get(), buffer, size);
      if (n <= 0) {
        // In a do-while, continue jumps to the condition: with until_empty the read is retried,
        // otherwise the loop ends, true is returned and run polls again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        return false;
      }
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (stopping.load()) return false;
        handle(*event);
        // Records vary in length: a 16-byte header plus len bytes of padded name, so one with len
        // 16 moves the offset by 32.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    } while (until_empty);
    return true;
  }

  void run() {
    alignas(inotify_event) char buffer[64 * 1024];
    while (!stopping.load()) {
      pollfd fds[3] = {
          {inotify.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}, {flush.get(), POLLIN, 0}};
      int ready = ::poll(fds, 3, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Checked first, so a stop wins over events and syncs that are still waiting.
      if (fds[1].revents != 0 || stopping.load()) return;
      if (fds[2].revents != 0) {
        // Every event queued before sync() wrote to the eventfd is in the descriptor now,
        // so draining it to the end answers every sync asked so far.
        std::uint64_t count = 0;
        (void)!::read(flush.get(), &count, sizeof count);
        std::uint64_t target = 0;
        {
          // Read after the eventfd was cleared, so a sync asked later writes again and causes
          // another round. If syncs 4 and 5 are both waiting, one drain sets sync_done to 5 and
          // releases both.
          std::lock_guard lock(mutex);
          target = sync_asked;
        }
        if (!drain(buffer, sizeof buffer, true)) return;
        {
          std::lock_guard lock(mutex);
          sync_done = std::max(sync_done, target);
        }
        synced.notify_all();
        continue;
      }
      if (!drain(buffer, sizeof buffer, false)) return;
    }
  }
};

FileWatcher::FileWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<FileWatcher>> FileWatcher::create(WatchHandler handler) {
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  impl->inotify = UniqueFd(fd);
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return fail(std::strerror(errno));
  impl->wake = UniqueFd(wake);
  int flush = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (flush < 0) return fail(std::strerror(errno));
  impl->flush = UniqueFd(flush);
  try {
    // The thread keeps a plain pointer to Impl. Moving the unique_ptr into the FileWatcher below
    // leaves the object at the same address, so the pointer stays valid.
    Impl* raw = impl.get();
    impl->reader = std::thread([raw] { raw->run(); });
  } catch (const std::exception& error) {
    return fail(error.what());
  }
  return std::unique_ptr<FileWatcher>(new FileWatcher(std::move(impl)));
}

FileWatcher::~FileWatcher() { stop(); }

Status FileWatcher::watch_recursive(const fs::path& root) {
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0) return fail(std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) return fail(std::strerror(ENOTDIR));
  if (auto added = impl_->add_tree(root, true); !added) {
    // Nothing half-watched stays behind.
    std::lock_guard lock(impl_->mutex);
    for (const auto& [wd, folder] : impl_->folders) ::inotify_rm_watch(impl_->inotify.get(), wd);
    impl_->folders.clear();
    impl_->watches.clear();
    return added;
  }
  std::lock_guard lock(impl_->mutex);
  // Recorded only once the whole tree is watched; overflow handling reports and walks again just
  // the roots in this list.
  impl_->roots.push_back(root);
  return {};
}

void FileWatcher::stop() {
  if (!impl_ || impl_->stopping.exchange(true)) return;
  std::uint64_t one = 1;
  (void)!::write(impl_->wake.get(), &one, sizeof one);
  if (impl_->reader.joinable()) {
    if (impl_->reader.get_id() == std::this_thread::get_id()) {
      impl_->reader.detach();
    } else {
      impl_->reader.join();
    }
  }
  { std::lock_guard lock(impl_->mutex); }
  // The mutex is taken and released just before this because stopping is set without it. A sync
  // that had tested its condition but was not yet asleep would otherwise miss the notification and
  // wait out its limit.
  impl_->synced.notify_all();
}

bool FileWatcher::sync(std::chrono::milliseconds limit) {
  if (impl_->stopping.load() || impl_->reader.get_id() == std::this_thread::get_id()) return false;
  std::unique_lock lock(impl_->mutex);
  // The ticket is raised and the eventfd written under one lock, so the reader cannot see the
  // wake-up without also seeing this ticket. The wait then releases the lock, which the reader
  // needs to make progress.
  const std::uint64_t target = ++impl_->sync_asked;
  std::uint64_t one = 1;
  if (::write(impl_->flush.get(), &one, sizeof one) != sizeof one) return false;
  return impl_->synced.wait_for(lock, limit, [&] {
    return impl_->sync_done >= target || impl_->stopping.load();
  }) && impl_->sync_done >= target;
}

std::size_t FileWatcher::watch_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->folders.size();
}

}  // namespace tep_core::platform

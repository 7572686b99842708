/*
 * Probes both grants in parallel, writes them as fixed text, and coordinates repeated checks. A
 * refresh goes from the caller to the worker executor, which runs the probe, and then to the
 * callback executor, which delivers the snapshot to the handler.
 */
#include "native/computer-use-macos/core/permission_status_snapshot.hpp"

#include <thread>

namespace tep_computer_use {

std::optional<PermissionKind> permission_kind_of_word(std::string_view word) {
  if (word == "accessibility") return PermissionKind::Accessibility;
  if (word == "screenshots" || word == "screen" || word == "screen-recording")
    return PermissionKind::Screenshots;
  return std::nullopt;
}

PermissionStatusSnapshot capture_permission_status(const std::function<bool()>& accessibility,
                                                   const std::function<bool()>& screenshots) {
  PermissionStatusSnapshot snapshot;
  std::mutex lock;
  // Each probe writes its own flag under the lock; joining both is the wait for the group.
  std::thread first([&] {
    // The probe runs before the lock is taken; holding it during the call would make the two
    // probes wait for each other.
    const bool granted = accessibility();
    std::lock_guard guard(lock);
    snapshot.accessibility_granted = granted;
  });
  std::thread second([&] {
    const bool granted = screenshots();
    std::lock_guard guard(lock);
    snapshot.screenshots_granted = granted;
  });
  first.join();
  second.join();
  std::lock_guard guard(lock);
  return snapshot;
}

std::string permission_status_text(const PermissionStatusSnapshot& snapshot) {
  auto word = [](bool granted) { return granted ? "granted" : "not-granted"; };
  return std::string("{\"accessibility\":\"") + word(snapshot.accessibility_granted) +
         "\",\"screenshots\":\"" + word(snapshot.screenshots_granted) + "\"}";
}

PermissionStatusRefreshCoordinator::PermissionStatusRefreshCoordinator(
    Executor worker, Executor callback, std::function<PermissionStatusSnapshot()> probe,
    std::function<void(PermissionStatusSnapshot)> handler)
    : worker_(std::move(worker)),
      callback_(std::move(callback)),
      probe_(std::move(probe)),
      handler_(std::move(handler)) {}

void PermissionStatusRefreshCoordinator::refresh() {
  {
    std::lock_guard guard(lock_);
    // The flag stays set from here until the callback task runs, so it covers the time spent in
    // both queues as well as the probe.
    if (in_flight_) return;
    in_flight_ = true;
  }
  // The queued tasks keep the coordinator alive through this pointer, so it must already be owned
  // by a shared_ptr; otherwise shared_from_this throws.
  auto self = shared_from_this();
  worker_([self] {
    auto snapshot = self->probe_();
    self->callback_([self, snapshot] {
      {
        std::lock_guard guard(self->lock_);
        // Cleared before the handler runs, and the lock is released too, so the handler may call
        // refresh() and start a new check.
        self->in_flight_ = false;
      }
      self->handler_(snapshot);
    });
  });
}

}  // namespace tep_computer_use

#pragma once
// Both grants checked at once, the status text the desktop reads, and the coordinator that
// keeps at most one re-check in flight.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tep_computer_use {

enum class PermissionKind { Accessibility, Screenshots };

// The kind a `--permission` word names: none means both (the full onboarding).
std::optional<PermissionKind> permission_kind_of_word(std::string_view word);

struct PermissionStatusSnapshot {
  bool accessibility_granted = false;
  bool screenshots_granted = false;
  bool operator==(const PermissionStatusSnapshot&) const = default;
};

// Runs both blocking probes at the same time, each on its own thread, and answers when both
// have answered.
PermissionStatusSnapshot capture_permission_status(const std::function<bool()>& accessibility,
                                                   const std::function<bool()>& screenshots);

// {"accessibility":"granted","screenshots":"not-granted"}: fixed key order, no white space,
// no newline. The desktop's reader depends on exactly this text.
std::string permission_status_text(const PermissionStatusSnapshot& snapshot);

// Hands work to a queue; the coordinator never blocks on the probe.
using Executor = std::function<void(std::function<void()>)>;

class PermissionStatusRefreshCoordinator
    : public std::enable_shared_from_this<PermissionStatusRefreshCoordinator> {
 public:
  PermissionStatusRefreshCoordinator(Executor worker, Executor callback,
                                     std::function<PermissionStatusSnapshot()> probe,
                                     std::function<void(PermissionStatusSnapshot)> handler);
  // Starts a check unless one is in flight; a request while one is in flight is dropped.
  void refresh();

 private:
  Executor worker_;
  Executor callback_;
  std::function<PermissionStatusSnapshot()> probe_;
  std::function<void(PermissionStatusSnapshot)> handler_;
  std::mutex lock_;
  bool in_flight_ = false;
};

}  // namespace tep_computer_use

#pragma once
// The permission window's state model, free of any toolkit: what the window says for a grant
// status (checking, ready, enable, with one row per missing grant), and what a status
// re-check leads to (end the helper, rebuild the content, or nothing). Linux has no
// per-application grant list, so there is no drag assistant to open or close here: the
// Accessibility row's "Allow" switches the desktop's assistive technologies on and checks
// again.
#include <optional>
#include <string>
#include <vector>

#include "native/computer-use-macos/core/permission_status_snapshot.hpp"

namespace tep_computer_use::permission_window {

enum class State { Checking, Ready, Enable };

struct Row {
  PermissionKind kind = PermissionKind::Accessibility;
  std::string name;    // "Accessibility"
  std::string detail;  // "Read and control app interfaces"
  std::string button;  // "Allow"
  bool operator==(const Row&) const = default;
};

struct Content {
  State state = State::Checking;
  std::string window_title;
  std::string title;
  std::string subtitle;
  // Enable: the missing grants in the order accessibility, screenshots.
  std::vector<Row> rows;
  // Ready: the "Done" button that closes the window.
  std::optional<std::string> done_button;
};

// The window's content for the last status seen (none before the first check answers).
Content content_for(const std::optional<PermissionStatusSnapshot>& status);

bool granted(const PermissionStatusSnapshot& status, PermissionKind kind);

// What a re-check's answer does. With a kind from the command line the helper ends as soon as
// that grant is seen; without one the window is rebuilt when the status changed and stays
// until it is closed.
struct RefreshOutcome {
  bool terminate = false;
  bool rebuild = false;
  bool operator==(const RefreshOutcome&) const = default;
};
RefreshOutcome on_refresh(std::optional<PermissionKind> initial,
                          const std::optional<PermissionStatusSnapshot>& shown,
                          const PermissionStatusSnapshot& seen);

// Whether the application should end when its last window closes: only the full onboarding.
bool terminate_after_last_window_closed(std::optional<PermissionKind> initial);

}  // namespace tep_computer_use::permission_window

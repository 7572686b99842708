/*
 * Turns a permission snapshot into the window's texts and rows, and decides what a later snapshot
 * changes. An absent status means no answer has arrived yet and gives the checking page; otherwise
 * the page depends on whether both grants are present.
 */
#include "native/computer-use-macos/core/permission_window.hpp"

namespace tep_computer_use::permission_window {

bool granted(const PermissionStatusSnapshot& status, PermissionKind kind) {
  return kind == PermissionKind::Accessibility ? status.accessibility_granted
                                               : status.screenshots_granted;
}

Content content_for(const std::optional<PermissionStatusSnapshot>& status) {
  Content content;
  content.window_title = "Enable Quamor Computer Use";
  if (!status) {
    content.state = State::Checking;
    content.title = "Checking Computer Use";
    content.subtitle = "Checking Accessibility and Screenshots.";
    return content;
  }
  if (status->accessibility_granted && status->screenshots_granted) {
    content.state = State::Ready;
    content.title = "Computer Use is Ready";
    content.subtitle = "Quamor can use local apps when you ask.";
    content.done_button = "Done";
    return content;
  }
  content.state = State::Enable;
  content.title = "Enable Quamor Computer Use";
  content.subtitle = "Grant permissions so Quamor can use apps when you ask.";
  // Only missing grants get a row, Accessibility first. At least one row results, because the case
  // with both granted has already returned.
  if (!status->accessibility_granted)
    content.rows.push_back(Row{PermissionKind::Accessibility, "Accessibility",
                               "Read and control app interfaces", "Allow"});
  if (!status->screenshots_granted)
    content.rows.push_back(Row{PermissionKind::Screenshots, "Screenshots",
                               "Capture windows for visual state", "Allow"});
  return content;
}

RefreshOutcome on_refresh(std::optional<PermissionKind> initial,
                          const std::optional<PermissionStatusSnapshot>& shown,
                          const PermissionStatusSnapshot& seen) {
  // When the window was opened for one permission, that grant alone decides: with Accessibility
  // asked for and granted, the first field is true even if Screenshots is still missing, and no
  // rebuild is requested.
  if (initial && granted(seen, *initial)) return RefreshOutcome{true, false};
  // An unchanged status does not rebuild the window.
  return RefreshOutcome{false, !shown || !(*shown == seen)};
}

// True only when no single permission was asked for, which is the full onboarding.
bool terminate_after_last_window_closed(std::optional<PermissionKind> initial) {
  return !initial.has_value();
}

}  // namespace tep_computer_use::permission_window

#pragma once
// The permission window drawn with GTK3: the onboarding window of `--permissions` and the
// window of `--permission <kind>`, driven by the core's state model.
#include <functional>
#include <optional>

#include "native/computer-use-macos/core/permission_status_snapshot.hpp"

namespace tep_computer_use {

// Shows the window and runs the GTK main loop until the window's rules end it; answers the
// exit status. `probe` checks both grants (it blocks for up to about two seconds and runs
// off the main thread). Without a display it answers nothing, and the caller reports the
// grants instead.
std::optional<int> run_permission_window(std::optional<PermissionKind> kind,
                                         std::function<PermissionStatusSnapshot()> probe);

}  // namespace tep_computer_use

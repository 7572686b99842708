/*
 * Decides whether the focused window is the one that keyboard input is meant for, first by window
 * number and then by how far the frames overlap, and words the refusal when it is not.
 */
#include "native/computer-use-macos/core/keyboard_input_safety.hpp"

#include <algorithm>

namespace tep_computer_use::keyboard_input_safety {

double area(const WindowRect& r) { return std::max(0.0, r.width) * std::max(0.0, r.height); }

// A negative side collapses to zero at the rectangle's x or y, so such a rectangle intersects
// nothing.
double intersection_area(const WindowRect& a, const WindowRect& b) {
  const double left = std::max(a.x, b.x);
  const double right = std::min(a.x + std::max(0.0, a.width), b.x + std::max(0.0, b.width));
  const double top = std::max(a.y, b.y);
  const double bottom = std::min(a.y + std::max(0.0, a.height), b.y + std::max(0.0, b.height));
  if (right <= left || bottom <= top) return 0;
  return (right - left) * (bottom - top);
}

bool target_window_focused(const std::optional<FocusedWindow>& focused, std::uint32_t window_id,
                           const WindowRect& window_bounds) {
  if (!focused) return false;
  // An equal number settles it without a frame; a different or absent number does not refuse yet
  // but leaves the decision to the frames.
  if (focused->window_number && *focused->window_number == window_id) return true;
  if (!focused->frame) return false;
  const double overlap = intersection_area(*focused->frame, window_bounds);
  // Without this exit an empty frame would pass the test below, since 0 >= 0.75 * 0 holds.
  if (overlap <= 0) return false;
  // Measured against the smaller area, so a 20 x 20 window wholly inside a 100 x 100 one matches:
  // 400 >= 300.
  return overlap >= 0.75 * std::min(area(*focused->frame), area(window_bounds));
}

std::optional<FocusFailure> synthetic_input_focus_failure(bool focused, bool restore_requested) {
  if (focused) return std::nullopt;
  return restore_requested ? FocusFailure::TargetNotFocusedAfterRestore
                           : FocusFailure::TargetNotFocused;
}

// Both failures carry the same code; only the advice in the message differs.
ProviderError focus_error(FocusFailure failure, const std::string& app_name) {
  const std::string start =
      "keyboard input requires the target " + app_name + " window to be focused; ";
  if (failure == FocusFailure::TargetNotFocused)
    return {"window_not_focused",
            start + "retry with --restore-window or use set-value for editable elements"};
  return {"window_not_focused",
          start +
              "--restore-window was requested but the target is still not focused; bring it "
              "forward manually or check Accessibility permissions"};
}

}  // namespace tep_computer_use::keyboard_input_safety

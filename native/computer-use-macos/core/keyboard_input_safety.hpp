#pragma once
// Synthetic keyboard input goes to whatever window has the keyboard focus, so it is refused
// unless the target window is the focused one; these are the rules of that decision.
#include <cstdint>
#include <optional>
#include <string>

#include "native/computer-use-macos/core/applications.hpp"
#include "native/computer-use-macos/core/protocol.hpp"

namespace tep_computer_use::keyboard_input_safety {

enum class FocusFailure { TargetNotFocused, TargetNotFocusedAfterRestore };

// What is known of the system's focused window of the target application.
struct FocusedWindow {
  std::optional<std::uint32_t> window_number;
  std::optional<WindowRect> frame;
};

// Whether the focused window is the snapshot's: the same number, else frames overlapping by
// at least three quarters of the smaller window.
bool target_window_focused(const std::optional<FocusedWindow>& focused, std::uint32_t window_id,
                           const WindowRect& window_bounds);
std::optional<FocusFailure> synthetic_input_focus_failure(bool focused, bool restore_requested);
ProviderError focus_error(FocusFailure failure, const std::string& app_name);
// Area of the intersection of two rectangles, negative sides counting as zero.
double intersection_area(const WindowRect& a, const WindowRect& b);
double area(const WindowRect& r);

}  // namespace tep_computer_use::keyboard_input_safety

// When synthetic keyboard input is refused, and with which sentence.
#include <gtest/gtest.h>

#include "native/computer-use-macos/core/keyboard_input_safety.hpp"

namespace tep_computer_use::keyboard_input_safety {
namespace {

// Walks the focus decision through its number match, its overlap limit and its empty inputs, then
// checks which failure and sentence follow.
TEST(KeyboardInputSafety, FocusDecision) {
  // With 100 x 100 windows each point of sideways shift costs 100 of the 10000 area: a shift of 25
  // leaves 7500, exactly the limit and accepted, while 26 leaves 7400 and is refused.
  const WindowRect bounds{0, 0, 100, 100};
  struct Case {
    const char* name;
    std::optional<FocusedWindow> focused;
    bool want;
  } cases[] = {
      {"no focused window", std::nullopt, false},
      {"same number", FocusedWindow{7, std::nullopt}, true},
      {"other number, no frame", FocusedWindow{8, std::nullopt}, false},
      {"three quarters of the smaller", FocusedWindow{std::nullopt, WindowRect{25, 0, 100, 100}},
       true},
      {"less than three quarters", FocusedWindow{std::nullopt, WindowRect{26, 0, 100, 100}}, false},
      {"a small window inside", FocusedWindow{std::nullopt, WindowRect{10, 10, 20, 20}}, true},
      {"apart", FocusedWindow{8, WindowRect{200, 0, 100, 100}}, false},
      {"negative size", FocusedWindow{std::nullopt, WindowRect{0, 0, -100, 100}}, false},
  };
  // The target's number is 7, so the cases numbered 8 can match only through their frames.
  for (const auto& c : cases)
    EXPECT_EQ(target_window_focused(c.focused, 7, bounds), c.want) << c.name;
  // Being focused wins even when a restore was requested.
  EXPECT_EQ(synthetic_input_focus_failure(true, true), std::nullopt);
  EXPECT_EQ(synthetic_input_focus_failure(false, false), FocusFailure::TargetNotFocused);
  EXPECT_EQ(synthetic_input_focus_failure(false, true), FocusFailure::TargetNotFocusedAfterRestore);
  EXPECT_EQ(focus_error(FocusFailure::TargetNotFocused, "Editor").message,
            "keyboard input requires the target Editor window to be focused; retry with "
            "--restore-window or use set-value for editable elements");
}

}  // namespace
}  // namespace tep_computer_use::keyboard_input_safety

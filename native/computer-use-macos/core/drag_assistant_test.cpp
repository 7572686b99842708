#include "native/computer-use-macos/core/drag_assistant.hpp"

#include <gtest/gtest.h>

namespace tep_computer_use::drag_assistant {
namespace {

TEST(DragAssistant, CoverageByTheWindowsInFront) {
  const Frame target{100, 100, 400, 300};
  struct Case {
    const char* name;
    std::vector<Frame> in_front;
    bool covered;
  } cases[] = {
      {"nothing in front", {}, false},
      {"one larger window", {{0, 0, 1000, 1000}}, true},
      {"two halves together", {{100, 100, 200, 300}, {300, 100, 200, 300}}, true},
      {"two halves leaving a one-point strip", {{100, 100, 200, 300}, {301, 100, 199, 300}}, false},
      {"a window touching only the edge", {{500, 100, 100, 300}}, false},
      {"four bands around a hole, then the hole",
       {{100, 100, 400, 100},
        {100, 300, 400, 100},
        {100, 200, 100, 100},
        {400, 200, 100, 100},
        {200, 200, 200, 100}},
       true},
      {"four bands around a hole",
       {{100, 100, 400, 100}, {100, 300, 400, 100}, {100, 200, 100, 100}, {400, 200, 100, 100}},
       false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_window_fully_covered(target, c.in_front), c.covered) << c.name;
}

// The main screen, and a taller one to its right whose top edge lines up with it.
const std::vector<Screen> kSideBySide = {
    {{0, 0, 1440, 900}, {0, 0, 1440, 875}, Frame{0, 0, 1440, 900}},
    {{1440, -180, 1920, 1080}, {1440, -180, 1920, 1055}, Frame{1440, 0, 1920, 1080}},
};

TEST(DragAssistant, ConversionAndPlacementUseTheScreenTheWindowIsOn) {
  // Window-list y runs downwards from the main display's top; the toolkit's upwards from its
  // bottom, so the second screen's height decides the converted origin.
  EXPECT_EQ(toolkit_frame_for_window({2000, 100, 800, 600}, kSideBySide),
            (Frame{2000, 200, 800, 600}));
  EXPECT_EQ(toolkit_frame_for_window({100, 100, 800, 600}, kSideBySide),
            (Frame{100, 200, 800, 600}));
  // No screens, or a screen without a display number: unchanged.
  EXPECT_EQ(toolkit_frame_for_window({5, 6, 7, 8}, {}), (Frame{5, 6, 7, 8}));
  EXPECT_EQ(toolkit_frame_for_window({5, 6, 7, 8}, {{{0, 0, 100, 100}, {0, 0, 100, 100}, {}}}),
            (Frame{5, 6, 7, 8}));

  // Inside the bottom right corner, 18 points from both edges.
  EXPECT_EQ(origin_near_settings_window({2000, 200, 800, 600}, kSideBySide, std::nullopt),
            (Origin{2800 - kPanelWidth - 18, 218}));
  // A window hanging off the second screen's right edge: clamped to that screen.
  EXPECT_EQ(origin_near_settings_window({3100, 200, 800, 600}, kSideBySide, std::nullopt),
            (Origin{3360 - kPanelWidth - 10, 218}));
  // Near the bottom of the first screen: raised 10 points above its visible bottom.
  EXPECT_EQ(origin_near_settings_window({100, -50, 800, 600}, kSideBySide, std::nullopt),
            (Origin{900 - kPanelWidth - 18, 10}));
  // Without screens: the main screen's visible frame, else 900 x 700.
  EXPECT_EQ(origin_near_settings_window({0, 0, 2000, 2000}, {}, std::nullopt),
            (Origin{900 - kPanelWidth - 10, 18}));
}

TEST(DragAssistant, FallbackSitsNearTheBottomCentre) {
  EXPECT_EQ(fallback_origin(Frame{0, 0, 1440, 875}, Frame{0, 0, 10, 10}),
            (Origin{720 - kPanelWidth / 2, 24}));
  EXPECT_EQ(fallback_origin(std::nullopt, Frame{1440, -180, 1920, 1055}),
            (Origin{2400 - kPanelWidth / 2, -156}));
  EXPECT_EQ(fallback_origin(std::nullopt, std::nullopt), (Origin{450 - kPanelWidth / 2, 24}));
  // A frame smaller than the panel: raised first, then lowered, so the maximum wins.
  EXPECT_EQ(fallback_origin(Frame{0, 0, 300, 100}, std::nullopt),
            (Origin{300 - kPanelWidth - 10, 100 - kPanelHeight - 10}));
}

WindowDescription window(Frame bounds, const char* owner, std::int64_t layer = 0,
                         std::optional<double> alpha = 1.0) {
  return {bounds, layer, alpha, owner ? std::optional<std::string>(owner) : std::nullopt};
}

TEST(DragAssistant, FindsTheSettingsWindowBehindTheOthers) {
  const std::vector<Screen> one = {kSideBySide[0]};
  const Frame settings{100, 100, 800, 600};
  // Not listed, or a list without the window.
  EXPECT_EQ(settings_window_state(std::nullopt, one), std::nullopt);
  EXPECT_EQ(settings_window_state(std::vector{window(settings, "Finder")}, one), std::nullopt);

  // A 520-point-wide settings window is not taken but counts as in front of the 521 x 361
  // one behind it, which it covers only in part.
  auto found =
      settings_window_state(std::vector{window({100, 100, 520, 600}, "System Settings"),
                                        window({100, 100, 521, 361}, "System Preferences")},
                            one);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->frame, (Frame{100, 900 - 100 - 361, 521, 361}));
  EXPECT_TRUE(found->unobscured);

  // Two windows that each cover one half hide it; windows that do not count (another layer,
  // transparent, without bounds or empty) never cover it.
  auto halves = settings_window_state(
      std::vector{window({100, 100, 400, 600}, "Editor"), window({500, 100, 400, 600}, nullptr),
                  window(settings, "System Settings")},
      one);
  ASSERT_TRUE(halves);
  EXPECT_FALSE(halves->unobscured);
  auto ignored = settings_window_state(
      std::vector{window({0, 0, 2000, 2000}, "Dock", 20),
                  window({0, 0, 2000, 2000}, "Ghost", 0, 0.0),
                  WindowDescription{std::nullopt, 0, 1.0, "No bounds"},
                  window({0, 0, 2000, 0}, "Empty"), window(settings, "System Settings")},
      one);
  ASSERT_TRUE(ignored);
  EXPECT_TRUE(ignored->unobscured);
  // A settings window on another layer is not the one.
  EXPECT_EQ(settings_window_state(std::vector{window(settings, "System Settings", 3)}, one),
            std::nullopt);
}

TEST(DragAssistant, ShowAttemptsAndTicks) {
  const SettingsWindowState open{{0, 0, 800, 600}, true}, covered{{0, 0, 800, 600}, false};
  const std::optional<std::string> settings_front = "com.apple.SystemSettings";
  EXPECT_EQ(show_attempt(0, false, false, open, std::nullopt), ShowAttempt::NearSettingsWindow);
  EXPECT_EQ(show_attempt(0, true, false, open, std::nullopt), ShowAttempt::Nothing);
  EXPECT_EQ(show_attempt(3, false, true, open, std::nullopt), ShowAttempt::Nothing);
  // Only the last attempt falls back, and only with the settings application in front.
  EXPECT_EQ(show_attempt(6, false, false, std::nullopt, settings_front), ShowAttempt::Nothing);
  EXPECT_EQ(show_attempt(7, false, false, covered, settings_front), ShowAttempt::Fallback);
  EXPECT_EQ(show_attempt(7, false, false, std::nullopt, "com.apple.systempreferences"),
            ShowAttempt::Fallback);
  EXPECT_EQ(show_attempt(7, false, false, std::nullopt, "com.example.editor"),
            ShowAttempt::Nothing);
  EXPECT_EQ(show_attempt(7, false, false, std::nullopt, std::nullopt), ShowAttempt::Nothing);

  // Gone before it was ever found: the panel only hides. Found, covered, found again, then
  // gone: the helper ends.
  bool seen = false;
  EXPECT_EQ(follow_tick(false, true, true, std::nullopt, seen), (Tick{.hide = true}));
  EXPECT_FALSE(seen);
  EXPECT_EQ(
      follow_tick(false, true, false, open, seen),
      (Tick{.refresh_permissions = true, .place = true, .show = true, .bring_to_front = true}));
  EXPECT_TRUE(seen);
  EXPECT_EQ(follow_tick(false, true, true, covered, seen), (Tick{.hide = true}));
  EXPECT_EQ(follow_tick(false, true, true, open, seen),
            (Tick{.refresh_permissions = true, .place = true, .bring_to_front = true}));
  EXPECT_EQ(follow_tick(false, true, true, std::nullopt, seen), (Tick{.terminate = true}));
  // Dismissed: nothing, not even the end. Without a panel: the timer stops.
  EXPECT_EQ(follow_tick(true, true, true, std::nullopt, seen), Tick{});
  EXPECT_EQ(follow_tick(false, false, false, open, seen), (Tick{.stop_timer = true}));
}

}  // namespace
}  // namespace tep_computer_use::drag_assistant

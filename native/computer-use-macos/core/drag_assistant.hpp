#pragma once
// The drag assistant's decisions, free of any toolkit: where its panel goes next to the
// system's settings window (or near the bottom of the screen when that window cannot be
// found), which window in the front-to-back window list is that settings window and whether
// the windows in front cover it, and what each of the eight show attempts and each follow
// tick does. Linux has no per-application grant list to drag the helper into, so no panel
// draws these decisions here; the model keeps the platform's rules in one tested place for
// the platforms that have the list.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tep_computer_use::drag_assistant {

struct Frame {
  double x = 0, y = 0, width = 0, height = 0;
  double max_x() const { return x + width; }
  double max_y() const { return y + height; }
  bool operator==(const Frame&) const = default;
};

struct Origin {
  double x = 0, y = 0;
  bool operator==(const Origin&) const = default;
};

inline constexpr double kPanelWidth = 390;
inline constexpr double kPanelHeight = 92;
inline constexpr double kFollowIntervalSeconds = 0.35;
// The show attempts after the panel is created, in seconds; the last one may fall back.
inline constexpr std::array<double, 8> kShowDelaysSeconds = {0.12, 0.25, 0.40, 0.65,
                                                             0.95, 1.35, 1.80, 2.50};
// Used when neither the opener's screen nor a main screen gives a visible frame.
inline constexpr Frame kDefaultVisibleFrame{0, 0, 900, 700};

// True when the rectangles in front, together, leave no part of `target` with a positive
// area uncovered. Nothing in front covers nothing.
bool is_window_fully_covered(const Frame& target, const std::vector<Frame>& in_front);

// A screen as the toolkit reports it: its frame and visible frame in toolkit coordinates
// (origin at the bottom left of the main display, y upwards), and, when the screen names
// its display, that display's bounds in window-list coordinates (y downwards).
struct Screen {
  Frame frame;
  Frame visible_frame;
  std::optional<Frame> display_bounds;
};

// The screen's bounds in window-list coordinates: its display's, else its frame.
Frame display_bounds(const Screen& screen);

// A window-list rectangle in toolkit coordinates, converted with the screen it overlaps
// most (the earlier screen on a tie); unchanged without screens or a display number.
Frame toolkit_frame_for_window(const Frame& bounds, const std::vector<Screen>& screens);

// One entry of the on-screen window list, front to back, as the platform gives it: each
// field absent when the entry lacks it or holds another type.
struct WindowDescription {
  std::optional<Frame> bounds;
  std::optional<std::int64_t> layer;
  std::optional<double> alpha;
  std::optional<std::string> owner_name;
};

struct SettingsWindowState {
  Frame frame;  // toolkit coordinates
  bool unobscured = false;
  bool operator==(const SettingsWindowState&) const = default;
};

// The settings window: the first normal-layer, visible window of "System Settings" or
// "System Preferences" wider than 520 and taller than 360 points. Every other normal-layer,
// visible window listed before it counts as being in front of it. Absent without a list or
// without a match.
std::optional<SettingsWindowState> settings_window_state(
    const std::optional<std::vector<WindowDescription>>& windows,
    const std::vector<Screen>& screens);

// Near the bottom centre of the reference frame (the opener's visible frame, else the main
// screen's, else the default), clamped 10 points inside it.
Origin fallback_origin(const std::optional<Frame>& fallback_visible_frame,
                       const std::optional<Frame>& main_visible_frame);

// Inside the settings window's bottom right corner, 18 points from both edges, clamped 10
// points inside the visible frame of the screen that overlaps the window most.
Origin origin_near_settings_window(const Frame& settings, const std::vector<Screen>& screens,
                                   const std::optional<Frame>& main_visible_frame);

enum class ShowAttempt { Nothing, NearSettingsWindow, Fallback };

// What show attempt `index` (0 to 7) does. Only the last one falls back, and only while
// the settings application is frontmost.
ShowAttempt show_attempt(std::size_t index, bool dismissed, bool panel_visible,
                         const std::optional<SettingsWindowState>& settings,
                         const std::optional<std::string>& frontmost_bundle_id);

struct Tick {
  bool stop_timer = false;
  bool terminate = false;  // the settings window went away after it had been seen
  bool hide = false;
  bool refresh_permissions = false;
  bool place = false;  // next to the settings window
  bool show = false;   // order the panel in (it was not visible)
  bool bring_to_front = false;
  bool operator==(const Tick&) const = default;
};

// One follow tick. `has_seen_settings_window` is the controller's flag; the tick sets it.
Tick follow_tick(bool dismissed, bool panel_exists, bool panel_visible,
                 const std::optional<SettingsWindowState>& settings,
                 bool& has_seen_settings_window);

}  // namespace tep_computer_use::drag_assistant

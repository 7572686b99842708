/*
 * Decides when a small panel should appear and where it goes beside the system settings window,
 * purely from values handed in. settings_window_state picks the settings window out of a
 * front-to-back list, converts its frame to toolkit coordinates and notes whether any of it is
 * visible. That state drives show_attempt for the first appearance and follow_tick afterwards,
 * while the two origin functions compute positions held inside a visible frame. Nothing is kept
 * between calls except the flag that follow_tick updates for its caller.
 */
#include "native/computer-use-macos/core/drag_assistant.hpp"

#include <algorithm>

namespace tep_computer_use::drag_assistant {

namespace {

std::optional<Frame> intersection(const Frame& a, const Frame& b) {
  const double x = std::max(a.x, b.x), y = std::max(a.y, b.y);
  const double right = std::min(a.max_x(), b.max_x()), top = std::min(a.max_y(), b.max_y());
  // Rectangles that only share an edge do not intersect, so a returned frame has a positive area.
  if (right <= x || top <= y) return std::nullopt;
  return Frame{x, y, right - x, top - y};
}

double overlap_area(const Frame& a, const Frame& b) {
  auto i = intersection(a, b);
  return i ? i->width * i->height : 0;
}

// The index of the screen whose rectangle (as `rect_of` gives it) overlaps `target` with the
// strictly largest area; the first screen when none does better.
template <class RectOf>
std::size_t best_screen(const std::vector<Screen>& screens, const Frame& target, RectOf rect_of) {
  // Reads screens[0] unconditionally, so callers must rule out an empty list first.
  std::size_t best = 0;
  double best_area = overlap_area(rect_of(screens[0]), target);
  for (std::size_t i = 1; i < screens.size(); ++i) {
    const double area = overlap_area(rect_of(screens[i]), target);
    // The strict comparison lets the earlier screen win a tie.
    if (area > best_area) {
      best = i;
      best_area = area;
    }
  }
  return best;
}

// Raised to at least 10 points inside the frame's minimum, then lowered to at most 10 points
// inside its maximum less the panel's size.
double clamp_axis(double wanted, double minimum, double maximum, double size) {
  // The upper limit is applied last and so wins when the panel does not fit: in a frame from 0 to
  // 100 with size 200, a wanted 0 becomes 10 and then -110.
  wanted = std::max(wanted, minimum + 10);
  return std::min(wanted, maximum - size - 10);
}

Origin clamped(Origin wanted, const Frame& within) {
  return {clamp_axis(wanted.x, within.x, within.max_x(), kPanelWidth),
          clamp_axis(wanted.y, within.y, within.max_y(), kPanelHeight)};
}

}  // namespace

// Cuts each front window out of the pieces of the target still uncovered; the target is hidden
// once no piece remains. Several windows can therefore cover it together: two halves side by side
// hide it though neither does alone. With nothing in front the answer is false.
bool is_window_fully_covered(const Frame& target, const std::vector<Frame>& in_front) {
  std::vector<Frame> remaining{target};
  for (const Frame& o : in_front) {
    std::vector<Frame> kept;
    auto keep = [&](Frame piece) {
      if (piece.width > 0 && piece.height > 0) kept.push_back(piece);
    };
    for (const Frame& r : remaining) {
      auto i = intersection(r, o);
      if (!i) {
        kept.push_back(r);
        continue;
      }
      // The bands before and after the overlap in y take the full width, and the side strips only
      // the overlap's height, so pieces never overlap. A 60 × 60 hole in the middle of 100 × 100
      // leaves two 100 × 20 bands and two 20 × 60 strips.
      if (r.y < i->y) keep({r.x, r.y, r.width, i->y - r.y});
      if (r.max_y() > i->max_y()) keep({r.x, i->max_y(), r.width, r.max_y() - i->max_y()});
      if (r.x < i->x) keep({r.x, i->y, i->x - r.x, i->height});
      if (r.max_x() > i->max_x()) keep({i->max_x(), i->y, r.max_x() - i->max_x(), i->height});
    }
    remaining = std::move(kept);
    if (remaining.empty()) return true;
  }
  return false;
}

Frame display_bounds(const Screen& screen) {
  return screen.display_bounds ? *screen.display_bounds : screen.frame;
}

// Flips y within the chosen display, since window bounds count down from the top and toolkit
// frames up from the bottom. With a screen frame from 0 to 900 and display bounds starting at 0, a
// window at y 100 with height 300 lands at 900 - 100 - 300 = 500.
Frame toolkit_frame_for_window(const Frame& bounds, const std::vector<Screen>& screens) {
  if (screens.empty()) return bounds;
  const Screen& chosen = screens[best_screen(screens, bounds, display_bounds)];
  // Without display bounds there is no origin to flip against, so the bounds pass through
  // unchanged.
  if (!chosen.display_bounds) return bounds;
  const Frame& d = *chosen.display_bounds;
  return {bounds.x, chosen.frame.max_y() - (bounds.y - d.y) - bounds.height, bounds.width,
          bounds.height};
}

// Expects the windows front to back: those passed before the match are taken as lying over it, and
// the first match ends the search.
std::optional<SettingsWindowState> settings_window_state(
    const std::optional<std::vector<WindowDescription>>& windows,
    const std::vector<Screen>& screens) {
  if (!windows) return std::nullopt;
  std::vector<Frame> in_front;
  for (const auto& window : *windows) {
    if (!window.bounds) continue;
    // Windows on other layers, fully transparent ones and those without area neither match nor
    // cover anything. A missing alpha counts as visible.
    if (window.layer != 0) continue;
    if (window.alpha && *window.alpha <= 0) continue;
    const Frame& bounds = *window.bounds;
    if (!(bounds.width > 0 && bounds.height > 0)) continue;
    const bool settings_owner = window.owner_name && (*window.owner_name == "System Settings" ||
                                                      *window.owner_name == "System Preferences");
    // Both limits are strict, so a settings window of exactly 520 × 360 does not match and is
    // treated as an ordinary covering window. Coverage is tested with the unconverted bounds,
    // because in_front holds the same coordinates.
    if (settings_owner && bounds.width > 520 && bounds.height > 360)
      return SettingsWindowState{toolkit_frame_for_window(bounds, screens),
                                 !is_window_fully_covered(bounds, in_front)};
    in_front.push_back(bounds);
  }
  return std::nullopt;
}

Origin fallback_origin(const std::optional<Frame>& fallback_visible_frame,
                       const std::optional<Frame>& main_visible_frame) {
  const Frame reference = fallback_visible_frame ? *fallback_visible_frame
                          : main_visible_frame   ? *main_visible_frame
                                                 : kDefaultVisibleFrame;
  // Centred horizontally and 24 above the frame's minimum y, before clamping.
  return clamped({reference.x + reference.width / 2 - kPanelWidth / 2, reference.y + 24},
                 reference);
}

// The settings frame must already be in toolkit coordinates, as settings_window_state returns it,
// because it is compared with screen frames. The full frame picks the screen, but the visible
// frame limits the panel.
Origin origin_near_settings_window(const Frame& settings, const std::vector<Screen>& screens,
                                   const std::optional<Frame>& main_visible_frame) {
  const Frame visible =
      !screens.empty()
          ? screens[best_screen(screens, settings, [](const Screen& s) { return s.frame; })]
                .visible_frame
      : main_visible_frame ? *main_visible_frame
                           : kDefaultVisibleFrame;
  // Puts the panel's right edge 18 points inside the settings window's right edge, then clamps.
  return clamped({settings.max_x() - kPanelWidth - 18, settings.y + 18}, visible);
}

ShowAttempt show_attempt(std::size_t index, bool dismissed, bool panel_visible,
                         const std::optional<SettingsWindowState>& settings,
                         const std::optional<std::string>& frontmost_bundle_id) {
  if (dismissed || panel_visible) return ShowAttempt::Nothing;
  if (settings && settings->unobscured) return ShowAttempt::NearSettingsWindow;
  // Only the last scheduled attempt may fall back, giving the settings window time to appear
  // during the earlier ones. A window that was found but is fully covered gets here too.
  if (index + 1 == kShowDelaysSeconds.size() && frontmost_bundle_id &&
      (*frontmost_bundle_id == "com.apple.systempreferences" ||
       *frontmost_bundle_id == "com.apple.SystemSettings"))
    return ShowAttempt::Fallback;
  return ShowAttempt::Nothing;
}

// One periodic decision, with the checks in order of precedence: a dismissal asks for nothing, a
// missing panel stops the timer, and only then does the settings window matter.
Tick follow_tick(bool dismissed, bool panel_exists, bool panel_visible,
                 const std::optional<SettingsWindowState>& settings,
                 bool& has_seen_settings_window) {
  Tick tick;
  if (dismissed) return tick;
  if (!panel_exists) {
    tick.stop_timer = true;
    return tick;
  }
  if (!settings) {
    // A window seen earlier and now absent means the user is done, so the helper ends. Before the
    // first sighting it may still be opening, so a visible panel is merely hidden.
    if (has_seen_settings_window)
      tick.terminate = true;
    else
      tick.hide = panel_visible;
    return tick;
  }
  // Set even when the window is covered, so closing it later still leads to termination.
  has_seen_settings_window = true;
  if (settings->unobscured) {
    tick.refresh_permissions = true;
    // Placement and raising repeat on every tick with a visible settings window, so the panel
    // follows it when moved; show is requested only while the panel is hidden.
    tick.place = true;
    tick.show = !panel_visible;
    tick.bring_to_front = true;
  } else {
    tick.hide = panel_visible;
  }
  return tick;
}

}  // namespace tep_computer_use::drag_assistant

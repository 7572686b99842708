#pragma once
// The pure rules about applications: the list the helper is willing to work with, how a
// query picks one, the password managers it refuses, and the window candidates of one
// application ranked best first.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "native/computer-use-macos/core/protocol.hpp"

namespace tep_computer_use {

struct AppDescriptor {
  std::string name;
  std::optional<std::string> bundle_id;
  std::int32_t pid = 0;
  bool operator==(const AppDescriptor&) const = default;
};

// An entry of the system's list before the rules of listApps are applied.
struct AppCandidate {
  AppDescriptor app;
  bool regular = true;
  bool terminated = false;
  bool alive = true;
};

// Keeps live, regular, named applications, drops duplicates by bundle identifier (or pid),
// and sorts the frontmost first and the rest by name, case-insensitively and stably.
std::vector<AppDescriptor> list_apps(const std::vector<AppCandidate>& running,
                                     std::optional<std::int32_t> frontmost_pid);

Provided<void> reject_blocked_app(const std::optional<std::string>& bundle_id);

// The application a query means. `by_pid` looks up any running application by pid (also
// ones listApps leaves out); `listed` is listApps' answer.
Provided<AppDescriptor> resolve_app(
    const std::string& query, const std::vector<AppDescriptor>& listed,
    const std::function<std::optional<AppCandidate>(std::int32_t)>& by_pid);

bool is_known_browser(const AppDescriptor& app);
bool needs_manual_accessibility_mode(const AppDescriptor& app);

Json app_entry(const AppDescriptor& app);

// ---- windows --------------------------------------------------------------------------

struct WindowRect {
  double x = 0, y = 0, width = 0, height = 0;
};

struct WindowListEntry {
  std::uint32_t number = 0;
  std::int32_t owner_pid = 0;
  std::int64_t layer = 0;
  WindowRect bounds;
  std::optional<std::string> title{};
  std::optional<double> alpha{};
  bool on_screen = true;
  std::optional<std::int64_t> sharing_state{};
};

struct WindowCandidate {
  std::uint32_t window_id = 0;
  std::int64_t layer = 0;
  WindowRect bounds;
  std::optional<std::string> title{};
  double alpha = 1;
  bool on_screen = true;
  std::optional<std::int64_t> sharing_state{};
  std::int64_t score() const;
};

// The windows of `pid` from a front-to-back list, best first.
std::vector<WindowCandidate> window_candidates(const std::vector<WindowListEntry>& list,
                                               std::int32_t pid);
// The first screen whose frame intersects the rectangle.
std::optional<std::int64_t> screen_index(const std::vector<WindowRect>& screens,
                                         const WindowRect& rect);
// Rounded to the nearest integer, halves away from zero.
std::int64_t round_half_away(double value);

}  // namespace tep_computer_use

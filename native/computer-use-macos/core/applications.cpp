#include "native/computer-use-macos/core/applications.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/base/text.hpp"
#include "native/computer-use-macos/core/constants.hpp"
#include "native/computer-use-macos/core/numeric_argument_parsing.hpp"

namespace tep_computer_use {

namespace {

using tep_core::to_lower_ascii;

bool starts_with(const std::string& text, std::string_view prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Case-insensitive comparison of names. The platform's locale rules are those of plain
// ASCII folding here; names differing only beyond ASCII compare by their bytes.
bool equal_ignoring_case(const std::string& a, const std::string& b) {
  return to_lower_ascii(a) == to_lower_ascii(b);
}

}  // namespace

std::vector<AppDescriptor> list_apps(const std::vector<AppCandidate>& running,
                                     std::optional<std::int32_t> frontmost_pid) {
  std::vector<AppDescriptor> kept;
  std::set<std::string> keys;
  for (const auto& candidate : running) {
    const auto& app = candidate.app;
    if (candidate.terminated || !candidate.regular || app.name.empty() || app.pid <= 0 ||
        !candidate.alive)
      continue;
    const std::string key =
        to_lower_ascii(app.bundle_id ? *app.bundle_id : "pid:" + std::to_string(app.pid));
    if (!keys.insert(key).second) continue;
    kept.push_back(app);
  }
  std::stable_sort(kept.begin(), kept.end(), [&](const AppDescriptor& a, const AppDescriptor& b) {
    const bool a_front = frontmost_pid && a.pid == *frontmost_pid;
    const bool b_front = frontmost_pid && b.pid == *frontmost_pid;
    if (a_front != b_front) return a_front;
    return to_lower_ascii(a.name) < to_lower_ascii(b.name);
  });
  return kept;
}

Provided<void> reject_blocked_app(const std::optional<std::string>& bundle_id) {
  if (bundle_id && is_blocked_bundle_id(*bundle_id))
    return provider_error("app_blocked", "app '" + *bundle_id + "' is blocked for safety");
  return {};
}

Provided<AppDescriptor> resolve_app(
    const std::string& query, const std::vector<AppDescriptor>& listed,
    const std::function<std::optional<AppCandidate>(std::int32_t)>& by_pid) {
  const std::string trimmed = tep_core::trim(query);
  if (trimmed.empty()) return provider_error("invalid_argument", "app query must not be empty");
  auto not_found = [&] {
    return provider_error("app_not_found", "app '" + trimmed + "' not found");
  };
  if (starts_with(trimmed, "pid:")) {
    auto pid = parse_decimal_int32(std::string_view(trimmed).substr(4));
    if (pid && *pid > 0) {
      auto found = by_pid(*pid);
      if (!found || !found->alive || found->terminated || found->app.name.empty())
        return not_found();
      if (auto blocked = reject_blocked_app(found->app.bundle_id); !blocked)
        return tl::unexpected(blocked.error());
      return found->app;
    }
  }
  if (is_blocked_query(trimmed))
    return provider_error("app_blocked", "app '" + trimmed + "' is blocked for safety");
  for (const auto& app : listed) {
    if (equal_ignoring_case(app.name, trimmed) ||
        (app.bundle_id && equal_ignoring_case(*app.bundle_id, trimmed))) {
      if (auto blocked = reject_blocked_app(app.bundle_id); !blocked)
        return tl::unexpected(blocked.error());
      return app;
    }
  }
  return not_found();
}

bool is_known_browser(const AppDescriptor& app) {
  const std::string id = to_lower_ascii(app.bundle_id.value_or(""));
  const std::string name = to_lower_ascii(app.name);
  for (const char* exact : {"com.apple.safari", "org.mozilla.firefox", "company.thebrowser.browser",
                            "app.zen-browser.zen"})
    if (id == exact) return true;
  for (const char* prefix : {"com.google.chrome", "com.microsoft.edgemac", "com.brave.browser",
                             "com.operasoftware.opera", "com.vivaldi.vivaldi"})
    if (starts_with(id, prefix)) return true;
  for (const char* exact : {"safari", "firefox", "arc", "zen"})
    if (name == exact) return true;
  for (const char* part : {"chrome", "chromium", "edge", "brave", "opera", "vivaldi"})
    if (name.find(part) != std::string::npos) return true;
  return false;
}

bool needs_manual_accessibility_mode(const AppDescriptor& app) {
  if (!app.bundle_id) return false;
  const std::string id = to_lower_ascii(*app.bundle_id);
  for (const char* prefix : {"com.google.chrome", "com.microsoft.edgemac", "com.brave.browser",
                             "com.operasoftware.opera", "com.vivaldi.vivaldi", "com.bot.pc.doubao"})
    if (starts_with(id, prefix)) return true;
  for (const char* exact :
       {"com.github.electron", "com.tinyspeck.slackmacgap", "com.spotify.client", "com.hnc.discord",
        "com.microsoft.teams2", "notion.id"})
    if (id == exact) return true;
  return false;
}

Json app_entry(const AppDescriptor& app) {
  Json entry = Json::object();
  entry["name"] = app.name;
  entry["bundleId"] = json_nullable(app.bundle_id);
  entry["pid"] = app.pid;
  entry["isRunning"] = true;
  entry["lastUsedAt"] = nullptr;
  entry["useCount"] = nullptr;
  return entry;
}

std::int64_t WindowCandidate::score() const {
  std::int64_t total = bounded_integer<std::int64_t>(bounds.width * bounds.height).value_or(0);
  if (layer == 0) total += 1'000'000'000;
  if (title && !title->empty()) total += 10'000'000;
  if (on_screen) total += 1'000'000;
  if (alpha >= 0.99) total += 100'000;
  return total;
}

std::vector<WindowCandidate> window_candidates(const std::vector<WindowListEntry>& list,
                                               std::int32_t pid) {
  std::vector<WindowCandidate> out;
  for (const auto& entry : list) {
    if (entry.owner_pid != pid) continue;
    if (entry.bounds.width < 48 || entry.bounds.height < 48) continue;
    if (entry.alpha && *entry.alpha <= 0.01) continue;
    if (entry.sharing_state && *entry.sharing_state == 0) continue;
    out.push_back(WindowCandidate{entry.number, entry.layer, entry.bounds, entry.title,
                                  entry.alpha.value_or(1.0), entry.on_screen, entry.sharing_state});
  }
  std::stable_sort(out.begin(), out.end(), [](const WindowCandidate& a, const WindowCandidate& b) {
    return a.score() > b.score();
  });
  return out;
}

std::optional<std::int64_t> screen_index(const std::vector<WindowRect>& screens,
                                         const WindowRect& rect) {
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const auto& s = screens[i];
    const double left = std::max(s.x, rect.x);
    const double right = std::min(s.x + s.width, rect.x + rect.width);
    const double top = std::max(s.y, rect.y);
    const double bottom = std::min(s.y + s.height, rect.y + rect.height);
    if (right > left && bottom > top) return static_cast<std::int64_t>(i);
  }
  return std::nullopt;
}

std::int64_t round_half_away(double value) {
  return bounded_integer<std::int64_t>(std::round(value)).value_or(0);
}

}  // namespace tep_computer_use

#include "native/computer-use-macos/app/provider.hpp"

#include <array>

namespace tep_computer_use {

namespace {

WindowRect to_rect(const Rect& r) { return WindowRect{r.x, r.y, r.width, r.height}; }

AppCandidate candidate_of(const RunningApplication& app, bool alive) {
  return AppCandidate{AppDescriptor{app.name, app.bundle_id, app.pid}, app.regular, app.terminated,
                      alive};
}

}  // namespace

std::vector<AppDescriptor> Provider::listed_apps() {
  auto& workspace = backend_.workspace();
  std::vector<AppCandidate> running;
  for (const auto& app : workspace.running_applications())
    running.push_back(candidate_of(app, app.pid > 0 && workspace.is_alive(app.pid)));
  return list_apps(running, workspace.frontmost_pid());
}

Provided<AppDescriptor> Provider::resolve(const std::string& query) {
  auto& workspace = backend_.workspace();
  return resolve_app(query, listed_apps(), [&](std::int32_t pid) -> std::optional<AppCandidate> {
    auto app = workspace.application_with_pid(pid);
    if (!app) return std::nullopt;
    return candidate_of(*app, workspace.is_alive(pid));
  });
}

Provided<AppDescriptor> Provider::target_app(const Json& params) {
  auto query = required_string(params, "app");
  if (!query) return tl::unexpected(query.error());
  if (auto id = requested_window_id(params); !id) return tl::unexpected(id.error());
  if (auto index = requested_window_index(params); !index) return tl::unexpected(index.error());
  return resolve(*query);
}

Provided<Json> Provider::list_windows(const Json& params) {
  auto query = required_string(params, "app");
  if (!query) return tl::unexpected(query.error());
  auto app = resolve(*query);
  if (!app) return tl::unexpected(app.error());
  std::vector<WindowListEntry> list;
  for (const auto& w : backend_.workspace().windows())
    list.push_back(WindowListEntry{w.number, w.owner_pid, w.layer, to_rect(w.bounds), w.title,
                                   w.alpha, w.on_screen, std::nullopt});
  std::vector<WindowRect> screens;
  for (const auto& s : backend_.capture().screens()) screens.push_back(to_rect(s.frame));
  Json owner =
      Json{{"name", app->name}, {"bundleId", json_nullable(app->bundle_id)}, {"pid", app->pid}};
  Json windows = Json::array();
  for (const auto& c : window_candidates(list, app->pid)) {
    if (c.layer != 0) continue;
    Json entry = Json::object();
    entry["index"] = windows.size();
    entry["app"] = owner;
    entry["id"] = c.window_id;
    entry["title"] = c.title.value_or("");
    entry["x"] = round_half_away(c.bounds.x);
    entry["y"] = round_half_away(c.bounds.y);
    entry["width"] = round_half_away(c.bounds.width);
    entry["height"] = round_half_away(c.bounds.height);
    entry["isMinimized"] = false;
    entry["isOffscreen"] = !c.on_screen;
    entry["screenIndex"] = json_nullable(screen_index(screens, c.bounds));
    entry["isMain"] = nullptr;
    entry["platform"] = Json{{"layer", c.layer}, {"alpha", c.alpha}};
    windows.push_back(std::move(entry));
  }
  return Json{{"app", app_entry(*app)}, {"windows", std::move(windows)}};
}

Provided<Json> Provider::handle(const std::string& method, const Json& params) {
  if (method == "handshake") return handshake_result(backend_.platform());
  if (method == "listApps") {
    Json apps = Json::array();
    for (const auto& app : listed_apps()) apps.push_back(app_entry(app));
    return Json{{"apps", std::move(apps)}};
  }
  if (method == "listWindows") return list_windows(params);
  static constexpr std::array<std::string_view, 10> kWindowMethods = {
      "getAppState", "click",     "performSecondaryAction",
      "setValue",    "typeText",  "pressKey",
      "hotkey",      "pasteText", "scroll",
      "drag"};
  for (auto name : kWindowMethods) {
    if (method != name) continue;
    auto app = target_app(params);
    if (!app) return tl::unexpected(app.error());
    // The snapshot and action paths are not part of this build yet; an application the
    // backend found cannot be observed or acted on.
    return provider_error("accessibility_error",
                          method + " is not available in this build of the helper");
  }
  return provider_error("invalid_argument", "unknown method '" + method + "'");
}

}  // namespace tep_computer_use

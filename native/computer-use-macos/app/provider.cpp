#include "native/computer-use-macos/app/provider.hpp"

#include <algorithm>
#include <array>

#include "core/base/crypto.hpp"
#include "core/base/text.hpp"
#include "native/computer-use-macos/app/window_capture.hpp"
#include "native/computer-use-macos/app/window_selection.hpp"
#include "native/computer-use-macos/core/trust_settling.hpp"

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

Provided<Snapshot> Provider::observe(const Json& params) {
  auto query = required_string(params, "app");
  if (!query) return tl::unexpected(query.error());
  auto window_id = requested_window_id(params);
  if (!window_id) return tl::unexpected(window_id.error());
  auto window_index = requested_window_index(params);
  if (!window_index) return tl::unexpected(window_index.error());
  auto app = resolve(*query);
  if (!app) return tl::unexpected(app.error());
  const bool restore = optional_bool(params, "restoreWindow") == true;
  if (restore) WindowSelection(backend_).recover_window(*app);
  const bool include_screenshot = optional_bool(params, "noScreenshot") != true;
  auto snapshot = build_snapshot(*app, include_screenshot, *window_id, *window_index, restore);
  if (!snapshot) return snapshot;
  // The cached copy leaves the screenshot out: it is answered once and never looked up.
  auto screenshot = std::move(snapshot->screenshot);
  const auto screenshot_state = snapshot->screenshot_state;
  auto screenshot_engine = std::move(snapshot->screenshot_engine);
  snapshot->screenshot.reset();
  snapshot->screenshot_state = Snapshot::ScreenshotState::Skipped;
  snapshot->screenshot_engine.reset();
  remember(*query, *app, *snapshot, params, *window_index);
  snapshot->screenshot = std::move(screenshot);
  snapshot->screenshot_state = screenshot_state;
  snapshot->screenshot_engine = std::move(screenshot_engine);
  return snapshot;
}

void Provider::remember(const std::string& query, const AppDescriptor& app,
                        const Snapshot& snapshot, const Json& params,
                        std::optional<std::int64_t> window_index) {
  const std::string ns = snapshot_cache::snapshot_namespace(params);
  cache_.remember(snapshot.id,
                  snapshot_cache::remember_keys(ns, snapshot_cache::aliases(query, app),
                                                snapshot.window_id, window_index),
                  snapshot, backend_.clock().now_ms());
}

Provided<Snapshot> Provider::build_snapshot(const AppDescriptor& app, bool include_screenshot,
                                            std::optional<std::uint32_t> window_id,
                                            std::optional<std::int64_t> window_index,
                                            bool restore_window) {
  auto sleep = [&](std::int64_t ms) { backend_.clock().sleep_ms(ms); };
  // B1: a grant just given takes a moment to show.
  if (!settle(kDefaultSettleTimeoutMs, kDefaultSettleIntervalMs, sleep, [&] {
         return backend_.accessibility_trusted();
       }).settled)
    return provider_error("permission_denied",
                          "Accessibility permission is required for Quamor Computer Use. Open "
                          "Settings > Computer Use in Quamor, grant Accessibility to Quamor "
                          "Computer Use, then retry.");
  auto& ax = backend_.accessibility();
  WindowSelection windows(backend_);
  auto app_element = ax.application_element(app.pid);
  Snapshot snapshot;
  // B2: some applications expose their web content only in manual accessibility mode.
  if (needs_manual_accessibility_mode(app) && app_element) {
    const bool was_on = windows.bool_attribute(app_element, "AXManualAccessibility") == true;
    AttributeValue yes;
    yes.kind = AttributeValue::Kind::Boolean;
    yes.boolean = true;
    (void)ax.set_attribute(app_element, "AXManualAccessibility", yes);
    (void)ax.set_attribute(app_element, "AXEnhancedUserInterface", yes);
    snapshot.enabled_manual_accessibility = !was_on;
  }
  const auto candidates = windows.candidates(app.pid);
  auto usable = windows.focused_window(app_element, app, candidates.size(), restore_window);
  if (!usable) return tl::unexpected(usable.error());
  const auto title_hint = windows.string_attribute(*usable, "AXTitle").value_or(app.name);
  bool screen_granted = false;
  if (include_screenshot)
    screen_granted = settle(kScreenCaptureSettleTimeoutMs, kDefaultSettleIntervalMs, sleep, [&] {
                       return backend_.screen_capture_trusted();
                     }).settled;
  auto resolved = WindowSelection::resolve(candidates, title_hint, window_id, window_index);
  if (!resolved)
    return provider_error("window_not_found", "app '" + app.name + "' has no on-screen window");
  auto matched = windows.match(app_element, *resolved, *usable,
                               window_id.has_value() || window_index.has_value());
  if (!matched) return tl::unexpected(matched.error());
  ElementRef focused = windows.element_attribute(app_element, "AXFocusedUIElement");
  const Rect bounds{resolved->bounds.x, resolved->bounds.y, resolved->bounds.width,
                    resolved->bounds.height};
  TreeRenderer renderer(ax, bounds, focused, is_known_browser(app));
  // The window's own answers from the selection just made (its role, its title) are the
  // render's too: asked again, they would cost a round trip each for the same answer.
  const auto& selection_reads = windows.reads();
  for (auto read = selection_reads.rbegin(); read != selection_reads.rend(); ++read)
    if (read->element && read->element->same_as(**matched))
      renderer.reader().seed(read->element, read->attribute, read->answer);
  ax.in_one_pass([&] { renderer.render(*matched, 0, {}); });
  // The render has read the window's title already; its reader answers from the cache.
  snapshot.window_title = renderer.reader()
                              .string_attribute(*matched, "AXTitle")
                              .value_or(resolved->title ? *resolved->title : app.name);
  std::optional<WindowImage> captured;
  if (include_screenshot && screen_granted)
    captured = capture_window_image(backend_.capture(), resolved->window_id);
  std::optional<BoundedPng> png;
  if (captured)
    png = bounded_png_data(
        RgbaImage{captured->image.width, captured->image.height, std::move(captured->image.rgba)},
        encode_png);
  if (png) {
    snapshot.screenshot_state = Snapshot::ScreenshotState::Captured;
    snapshot.screenshot_engine = captured->engine;
    snapshot.screenshot =
        ScreenshotPayload{tep_core::base64_encode(png->bytes), png->width, png->height,
                          static_cast<double>(png->width) / std::max(1.0, bounds.width)};
  } else if (include_screenshot) {
    if (captured) snapshot.screenshot_engine = captured->engine;
    snapshot.screenshot_state = Snapshot::ScreenshotState::Failed;
    snapshot.screenshot_failure =
        screen_granted
            ? "window screenshot capture returned no image; retry with --no-screenshot if "
              "accessibility state is sufficient."
            : "Screen Recording permission is required, and macOS grants it to Quamor itself "
              "rather than to this helper. Enable Quamor under Screen Recording in System "
              "Settings, or ask for no screenshot to inspect accessibility state only.";
  }
  snapshot.id = new_snapshot_id();
  snapshot.app = app;
  snapshot.window_bounds = bounds;
  snapshot.window_id = resolved->window_id;
  snapshot.window_layer = resolved->layer;
  auto one_line = [](std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
  };
  std::string app_word = app.bundle_id.value_or(app.name);
  if (!app.bundle_id) std::replace(app_word.begin(), app_word.end(), ' ', '_');
  std::string text = "App=" + app_word + " (pid " + std::to_string(app.pid) + ")\n";
  text +=
      "Window: \"" + one_line(snapshot.window_title) + "\", App: " + one_line(app.name) + ".\n\n";
  std::size_t length = text.size() + 256;
  for (const auto& line : renderer.lines()) length += line.size() + 1;
  text.reserve(length);
  for (const auto& line : renderer.lines()) {
    text += line;
    text += '\n';
  }
  text += "\n";
  text += renderer.focused_summary()
              ? "The focused UI element is " + *renderer.focused_summary() + "."
              : std::string("No UI element is currently focused.");
  snapshot.tree_text = std::move(text);
  snapshot.focused_element_id = renderer.focused_element_id();
  snapshot.elements = renderer.take_records();
  snapshot.truncated = renderer.truncated();
  snapshot.max_depth_reached = renderer.max_depth_reached();
  return snapshot;
}

Provided<void> validate_requested_elements(const Snapshot* cached, const Snapshot& current,
                                           const Json& params) {
  std::vector<std::int64_t> numbers;
  for (const char* key : {"elementIndex", "fromElementIndex", "toElementIndex"}) {
    auto number = optional_integer(params, key);
    if (!number) return tl::unexpected(number.error());
    if (*number) numbers.push_back(**number);
  }
  if (numbers.empty()) return {};
  if (!cached)
    return provider_error("element_not_found",
                          "element indexes require a fresh get-app-state snapshot for this "
                          "app/window");
  for (const auto i : numbers) {
    auto before = cached->elements.find(i);
    auto now = current.elements.find(i);
    if (before == cached->elements.end() || now == current.elements.end())
      return provider_error("element_not_found",
                            "element " + std::to_string(i) +
                                " is stale; run get-app-state again and use a fresh element index");
    if (before->second->signature != now->second->signature)
      return provider_error("element_not_found",
                            "element " + std::to_string(i) +
                                " changed since the last snapshot; run get-app-state again and "
                                "use a fresh element index");
  }
  return {};
}

Provided<Snapshot> Provider::current_snapshot(const Json& params) {
  cache_.prune(backend_.clock().now_ms());
  std::shared_ptr<const Snapshot> cached;
  if (auto query = optional_string(params, "app"); query && !query->empty()) {
    auto window_id = requested_window_id(params);
    if (!window_id) return tl::unexpected(window_id.error());
    std::optional<std::int64_t> window_index;
    if (!*window_id) {
      auto index = requested_window_index(params);
      if (!index) return tl::unexpected(index.error());
      window_index = *index;
    }
    const auto keys =
        snapshot_cache::lookup_keys(snapshot_cache::snapshot_namespace(params),
                                    tep_core::to_lower_ascii(*query), *window_id, window_index);
    // Held shared: observing below may prune the entry.
    cached = cache_.find(keys);
  }
  Json quiet = params;
  quiet["noScreenshot"] = true;
  auto fresh = observe(quiet);
  if (!fresh) return fresh;
  if (auto valid = validate_requested_elements(cached.get(), *fresh, params); !valid)
    return tl::unexpected(valid.error());
  return fresh;
}

Json Provider::render_snapshot(const Snapshot& snapshot) {
  std::vector<WindowRect> screens;
  for (const auto& s : backend_.capture().screens())
    screens.push_back(WindowRect{s.frame.x, s.frame.y, s.frame.width, s.frame.height});
  const WindowRect bounds{snapshot.window_bounds.x, snapshot.window_bounds.y,
                          snapshot.window_bounds.width, snapshot.window_bounds.height};
  Json window = Json::object();
  window["id"] = snapshot.window_id;
  window["title"] = snapshot.window_title;
  window["x"] = round_half_away(bounds.x);
  window["y"] = round_half_away(bounds.y);
  window["width"] = round_half_away(bounds.width);
  window["height"] = round_half_away(bounds.height);
  window["isMinimized"] = false;
  window["isOffscreen"] = false;
  window["screenIndex"] = json_nullable(screen_index(screens, bounds));
  window["platform"] = Json{{"layer", snapshot.window_layer}};
  Json body = Json::object();
  body["id"] = snapshot.id;
  body["app"] = Json{{"name", snapshot.app.name},
                     {"bundleId", json_nullable(snapshot.app.bundle_id)},
                     {"pid", snapshot.app.pid}};
  body["window"] = std::move(window);
  body["coordinateSpace"] = "window";
  body["treeText"] = snapshot.tree_text;
  body["elementCount"] = snapshot.elements.size();
  body["manualAccessibilityJustEnabled"] = snapshot.enabled_manual_accessibility;
  body["focusedElementId"] = json_nullable(snapshot.focused_element_id);
  body["truncation"] = Json{{"truncated", snapshot.truncated},
                            {"maxNodes", 1200},
                            {"maxDepth", 64},
                            {"maxDepthReached", snapshot.max_depth_reached}};
  const Json metadata = Json{{"engine", snapshot.screenshot_engine.value_or("unknown")},
                             {"windowId", snapshot.window_id}};
  Json status;
  switch (snapshot.screenshot_state) {
    case Snapshot::ScreenshotState::Captured:
      status = Json{{"state", "captured"}, {"metadata", metadata}};
      break;
    case Snapshot::ScreenshotState::Skipped:
      status = Json{{"state", "skipped"}, {"reason", "no_screenshot_flag"}};
      break;
    case Snapshot::ScreenshotState::Failed:
      status = Json{{"state", "failed"},
                    {"code", "screenshot_failed"},
                    {"message", snapshot.screenshot_failure},
                    {"metadata", metadata}};
      break;
  }
  Json screenshot = nullptr;
  if (snapshot.screenshot)
    screenshot = Json{{"data", snapshot.screenshot->data},
                      {"format", "png"},
                      {"width", snapshot.screenshot->width},
                      {"height", snapshot.screenshot->height},
                      {"scale", snapshot.screenshot->scale}};
  Json result = Json::object();
  result["snapshot"] = std::move(body);
  result["screenshot"] = std::move(screenshot);
  result["screenshotStatus"] = std::move(status);
  return result;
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
  if (method == "getAppState") {
    auto snapshot = observe(params);
    if (!snapshot) return tl::unexpected(snapshot.error());
    return render_snapshot(*snapshot);
  }
  for (const char* name : {"click", "performSecondaryAction", "setValue", "typeText", "pressKey",
                           "hotkey", "pasteText", "scroll", "drag"})
    if (method == name) return action(method, params);
  return provider_error("invalid_argument", "unknown method '" + method + "'");
}

}  // namespace tep_computer_use

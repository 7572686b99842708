#include "native/computer-use-macos/app/testing/fake_backend.hpp"

#include <algorithm>

#include "core/base/json.hpp"

namespace tep_computer_use::testing {

namespace {

using tep_core::Json;

// The fixture describes no element trees: every read answers "missing".
class NoTrees final : public Accessibility {
 public:
  ElementRef application_element(std::int32_t) override { return nullptr; }
  AttributeRead read(const ElementRef&, const std::string&) override { return {}; }
  std::optional<std::vector<std::string>> attribute_names(const ElementRef&) override {
    return std::nullopt;
  }
  std::vector<std::string> action_names(const ElementRef&) override { return {}; }
  bool perform_action(const ElementRef&, const std::string&) override { return false; }
  bool is_settable(const ElementRef&, const std::string&) override { return false; }
  bool set_attribute(const ElementRef&, const std::string&, const AttributeValue&) override {
    return false;
  }
  ElementRef element_at(std::int32_t, Point) override { return nullptr; }
  std::optional<std::int32_t> focused_application_pid() override { return std::nullopt; }
};

double number_or(const Json& object, const char* key, double fallback) {
  const Json* value = tep_core::json::member(object, key);
  return value && value->is_number() ? value->get<double>() : fallback;
}

bool bool_or(const Json& object, const char* key, bool fallback) {
  const Json* value = tep_core::json::member(object, key);
  return value && value->is_boolean() ? value->get<bool>() : fallback;
}

}  // namespace

FakeBackend::FakeBackend(const Json& fixture) : accessibility_(std::make_unique<NoTrees>()) {
  for (const auto& a : fixture.value("apps", Json::array())) {
    RunningApplication app;
    app.name = a.value("name", "");
    if (a.contains("bundleId") && a["bundleId"].is_string()) app.bundle_id = a["bundleId"];
    app.pid = a.value("pid", 0);
    app.regular = bool_or(a, "regular", true);
    app.terminated = bool_or(a, "terminated", false);
    if (!bool_or(a, "alive", true)) dead_.push_back(app.pid);
    apps_.push_back(std::move(app));
  }
  if (fixture.contains("frontmost")) frontmost_ = fixture["frontmost"].get<std::int32_t>();
  for (const auto& w : fixture.value("windows", Json::array())) {
    WindowEntry entry;
    entry.number = w.value("number", 0u);
    entry.owner_pid = w.value("pid", 0);
    if (w.contains("title") && w["title"].is_string()) entry.title = w["title"];
    entry.bounds = Rect{number_or(w, "x", 0), number_or(w, "y", 0), number_or(w, "width", 0),
                        number_or(w, "height", 0)};
    entry.layer = static_cast<std::int64_t>(number_or(w, "layer", 0));
    entry.alpha = number_or(w, "alpha", 1);
    entry.on_screen = bool_or(w, "onScreen", true);
    windows_.push_back(std::move(entry));
  }
  for (const auto& s : fixture.value("screens", Json::array()))
    screens_.push_back(Screen{Rect{number_or(s, "x", 0), number_or(s, "y", 0),
                                   number_or(s, "width", 0), number_or(s, "height", 0)},
                              1});
  accessibility_trusted_ = bool_or(fixture, "accessibilityTrusted", false);
  screen_capture_trusted_ = bool_or(fixture, "screenCaptureTrusted", false);
}

bool FakeBackend::accessibility_trusted() {
  ++accessibility_probes_;
  return accessibility_trusted_;
}

bool FakeBackend::screen_capture_trusted() {
  ++screen_capture_probes_;
  return screen_capture_trusted_;
}

std::optional<RunningApplication> FakeBackend::application_with_pid(std::int32_t pid) {
  for (const auto& app : apps_)
    if (app.pid == pid) return app;
  return std::nullopt;
}

bool FakeBackend::activate(std::int32_t pid) {
  std::lock_guard guard(lock_);
  events_.push_back("activate " + std::to_string(pid));
  return true;
}

void FakeBackend::open_bundle(const std::string& bundle_id) {
  std::lock_guard guard(lock_);
  events_.push_back("open " + bundle_id);
}

bool FakeBackend::is_alive(std::int32_t pid) {
  return std::find(dead_.begin(), dead_.end(), pid) == dead_.end();
}

bool FakeBackend::post_key(std::int32_t pid, const KeyEvent& event) {
  std::lock_guard guard(lock_);
  events_.push_back("key " + std::to_string(event.key_code) + (event.down ? " down" : " up") +
                    " flags " + std::to_string(event.flags));
  return true;
}

bool FakeBackend::post_unicode_unit(std::int32_t, std::uint16_t unit, bool down) {
  std::lock_guard guard(lock_);
  events_.push_back("unit " + std::to_string(unit) + (down ? " down" : " up"));
  return true;
}

bool FakeBackend::post_mouse(std::int32_t, const MouseEvent& event) {
  static constexpr const char* kKinds[] = {"move", "down", "up", "drag"};
  std::lock_guard guard(lock_);
  events_.push_back(std::string("mouse ") + kKinds[static_cast<int>(event.kind)] + " " +
                    std::to_string(event.button) + " state " + std::to_string(event.click_state));
  return true;
}

bool FakeBackend::post_scroll(std::int32_t, Point, std::int32_t vertical, std::int32_t horizontal) {
  std::lock_guard guard(lock_);
  events_.push_back("scroll " + std::to_string(vertical) + " " + std::to_string(horizontal));
  return true;
}

std::vector<PasteboardItem> FakeBackend::save() {
  std::lock_guard guard(lock_);
  return pasteboard_;
}

bool FakeBackend::put_text(const std::string& text) {
  std::lock_guard guard(lock_);
  pasteboard_ = {PasteboardItem{{{"text/plain", text}}}};
  return true;
}

void FakeBackend::restore(const std::vector<PasteboardItem>& items) {
  std::lock_guard guard(lock_);
  pasteboard_ = items;
}

std::vector<std::string> FakeBackend::events() {
  std::lock_guard guard(lock_);
  return events_;
}

}  // namespace tep_computer_use::testing

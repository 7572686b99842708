#include "native/computer-use-macos/app/testing/fake_backend.hpp"

#include <algorithm>
#include <map>

#include "core/base/json.hpp"

namespace tep_computer_use::testing {

namespace {

using tep_core::Json;

class FakeElement final : public Element {
 public:
  FakeElement(int id, int buckets) : id(id), buckets(buckets) {}
  std::size_t identity_hash() const override {
    // A few buckets only by default, so the reader's equality check inside a bucket is
    // exercised; a benchmark asks for as many as a real backend's hash gives.
    return static_cast<std::size_t>(id % buckets);
  }
  bool same_as(const Element& other) const override {
    auto* fake = dynamic_cast<const FakeElement*>(&other);
    return fake && fake->id == id;
  }
  int id;
  int buckets;
  std::string role;
  Json attrs = Json::object();
  std::vector<std::string> actions;
  bool settable = false;
  bool rows = false;
  bool names_unreadable = false;
  std::vector<std::shared_ptr<FakeElement>> children;
};

}  // namespace

class FakeAccessibility final : public Accessibility {
 public:
  std::shared_ptr<FakeElement> add(const Json& description) {
    auto element = std::make_shared<FakeElement>(static_cast<int>(all.size()), buckets);
    all.push_back(element);
    if (!description.is_object()) return element;
    element->role = description.value("role", "");
    if (description.contains("attrs")) element->attrs = description["attrs"];
    element->actions = description.value("actions", std::vector<std::string>{});
    element->settable = description.value("settable", false);
    element->rows = description.value("rows", false);
    element->names_unreadable = description.value("namesUnreadable", false);
    for (const auto& child : description.value("children", Json::array()))
      element->children.push_back(add(child));
    return element;
  }
  static const FakeElement& of(const ElementRef& element) {
    return static_cast<const FakeElement&>(*element);
  }

  ElementRef application_element(std::int32_t pid) override {
    auto found = roots.find(pid);
    return found == roots.end() ? nullptr : found->second;
  }
  AttributeRead read(const ElementRef& element, const std::string& attribute) override {
    const auto& e = of(element);
    {
      std::lock_guard guard(lock);
      ++counts[{e.id, attribute}];
    }
    AttributeRead out;
    AttributeValue& v = out.value;
    if (attribute == "AXRole" && !e.role.empty()) {
      v.text = e.role;
    } else if (attribute == "AXChildren" && !e.children.empty()) {
      v.kind = AttributeValue::Kind::Elements;
      v.elements.assign(e.children.begin(), e.children.end());
    } else if (attribute == "AXWindows" && !e.children.empty() && !e.attrs.contains("AXWindows")) {
      v.kind = AttributeValue::Kind::Elements;
      for (const auto& child : e.children)
        if (child->role == "AXWindow") v.elements.push_back(child);
      if (v.elements.empty()) return out;
    } else if (attribute == "AXRows" && e.rows) {
      v.kind = AttributeValue::Kind::Elements;
      v.elements.assign(e.children.begin(), e.children.end());
    } else if (e.attrs.contains(attribute)) {
      const Json& raw = e.attrs[attribute];
      if (attribute == "AXPosition" || attribute == "AXSize") {
        v.kind =
            attribute == "AXPosition" ? AttributeValue::Kind::Point : AttributeValue::Kind::Size;
        v.rect = attribute == "AXPosition" ? Rect{raw[0].get<double>(), raw[1].get<double>(), 0, 0}
                                           : Rect{0, 0, raw[0].get<double>(), raw[1].get<double>()};
      } else if (raw.is_object() && raw.contains("range")) {
        v.kind = AttributeValue::Kind::Range;
        v.rect = Rect{raw["range"][0].get<double>(), 0, raw["range"][1].get<double>(), 0};
      } else if (raw.is_object() && raw.contains("element")) {
        // A reference to another element of the fixture by its number.
        v.kind = AttributeValue::Kind::Element;
        v.element = all.at(raw["element"].get<std::size_t>());
      } else if (raw.is_string()) {
        v.kind = attribute == "AXURL" ? AttributeValue::Kind::Url : AttributeValue::Kind::Text;
        v.text = raw.get<std::string>();
      } else if (raw.is_boolean()) {
        v.kind = AttributeValue::Kind::Boolean;
        v.boolean = raw.get<bool>();
      } else if (raw.is_number()) {
        v.kind = AttributeValue::Kind::Number;
        v.number = raw.get<double>();
      } else {
        return out;
      }
    } else {
      return out;
    }
    out.status = AttributeRead::Status::Found;
    return out;
  }
  std::optional<std::vector<std::string>> attribute_names(const ElementRef& element) override {
    const auto& e = of(element);
    if (e.names_unreadable) return std::nullopt;
    std::vector<std::string> names;
    if (!e.role.empty()) names.push_back("AXRole");
    if (!e.children.empty()) names.push_back("AXWindows");
    if (!e.children.empty()) names.push_back("AXChildren");
    if (e.rows) names.push_back("AXRows");
    for (const auto& [key, value] : e.attrs.items()) names.push_back(key);
    return names;
  }
  std::vector<std::string> action_names(const ElementRef& element) override {
    return of(element).actions;
  }
  // An offered action succeeds and is logged by the backend as "perform <element> <action>".
  bool perform_action(const ElementRef& element, const std::string& action) override {
    const auto& e = of(element);
    if (std::find(e.actions.begin(), e.actions.end(), action) == e.actions.end()) return false;
    if (on_perform) on_perform(e.id, action);
    return true;
  }
  std::function<void(int, const std::string&)> on_perform;
  bool is_settable(const ElementRef& element, const std::string& attribute) override {
    return attribute == "AXValue" && of(element).settable;
  }
  // Texts, numbers and booleans are written into the element's attributes.
  bool set_attribute(const ElementRef& element, const std::string& attribute,
                     const AttributeValue& value) override {
    auto& e = const_cast<FakeElement&>(of(element));
    std::lock_guard guard(lock);
    switch (value.kind) {
      case AttributeValue::Kind::Text:
        e.attrs[attribute] = value.text;
        return true;
      case AttributeValue::Kind::Number:
        e.attrs[attribute] = value.number;
        return true;
      case AttributeValue::Kind::Boolean:
        e.attrs[attribute] = value.boolean;
        return true;
      case AttributeValue::Kind::Range:
        e.attrs[attribute] = Json{{"range", {value.rect.x, value.rect.width}}};
        return true;
      default:
        return false;
    }
  }
  ElementRef element_at(std::int32_t, Point) override { return nullptr; }
  std::optional<std::int32_t> focused_application_pid() override { return focused_pid; }

  std::optional<std::int32_t> focused_pid;
  std::vector<std::shared_ptr<FakeElement>> all;
  std::map<std::int32_t, std::shared_ptr<FakeElement>> roots;
  int buckets = 7;
  mutable std::mutex lock;
  std::map<std::pair<int, std::string>, int> counts;
};

namespace {

double number_or(const Json& object, const char* key, double fallback) {
  const Json* value = tep_core::json::member(object, key);
  return value && value->is_number() ? value->get<double>() : fallback;
}

bool bool_or(const Json& object, const char* key, bool fallback) {
  const Json* value = tep_core::json::member(object, key);
  return value && value->is_boolean() ? value->get<bool>() : fallback;
}

}  // namespace

FakeBackend::FakeBackend(const Json& fixture) {
  auto trees = std::make_unique<FakeAccessibility>();
  trees->buckets = std::max(1, fixture.value("identityBuckets", 7));
  const Json described = fixture.value("trees", Json::object());
  for (const auto& [pid, root] : described.items()) trees->roots[std::stoi(pid)] = trees->add(root);
  if (fixture.contains("focusedPid"))
    trees->focused_pid = fixture["focusedPid"].get<std::int32_t>();
  trees->on_perform = [this](int id, const std::string& action) {
    {
      std::lock_guard guard(lock_);
      events_.push_back("perform " + std::to_string(id) + " " + action);
    }
    if (after_perform) after_perform(id, action);
  };
  fake_accessibility_ = trees.get();
  accessibility_ = std::move(trees);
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
  if (fixture.contains("images")) images_ = fixture["images"];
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

std::optional<CapturedImage> FakeBackend::capture_window(int engine, std::uint32_t window) {
  if (engine == 1 && first_engine_gate) {
    auto gate = first_engine_gate;
    std::unique_lock guard(gate->lock);
    gate->changed.wait(guard, [&] { return gate->open; });
    gate->finished = true;
    gate->changed.notify_all();
    return std::nullopt;
  }
  const std::string key = std::to_string(window);
  if (!images_.contains(key)) return std::nullopt;
  const Json& image = images_[key];
  const auto engines = image.value("engines", std::vector<int>{2});
  if (std::find(engines.begin(), engines.end(), engine) == engines.end()) return std::nullopt;
  CapturedImage out;
  out.width = image.value("width", 1);
  out.height = image.value("height", 1);
  out.rgba.assign(static_cast<std::size_t>(out.width * out.height * 4), 200);
  {
    std::lock_guard guard(lock_);
    events_.push_back("capture " + key + " engine " + std::to_string(engine));
  }
  return out;
}

void FakeBackend::close_window(std::uint32_t number) {
  std::erase_if(windows_, [&](const WindowEntry& w) { return w.number == number; });
}

int FakeBackend::reads(int element, const std::string& attribute) const {
  std::lock_guard guard(fake_accessibility_->lock);
  auto found = fake_accessibility_->counts.find({element, attribute});
  return found == fake_accessibility_->counts.end() ? 0 : found->second;
}

int FakeBackend::max_reads() const {
  std::lock_guard guard(fake_accessibility_->lock);
  int most = 0;
  for (const auto& [key, count] : fake_accessibility_->counts) most = std::max(most, count);
  return most;
}

std::size_t FakeBackend::distinct_reads() const {
  std::lock_guard guard(fake_accessibility_->lock);
  return fake_accessibility_->counts.size();
}

ElementRef FakeBackend::element(int id) const { return fake_accessibility_->all.at(id); }

std::vector<std::string> FakeBackend::events() {
  std::lock_guard guard(lock_);
  return events_;
}

}  // namespace tep_computer_use::testing

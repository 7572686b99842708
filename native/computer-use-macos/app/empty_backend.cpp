// The backend of this build until the X11 one exists: it finds no applications and no
// windows, posts nothing, and reports both grants missing, so every method answers as it
// would on a machine where the helper may see nothing.
#include <chrono>
#include <thread>

#include "native/computer-use-macos/app/backend.hpp"

namespace tep_computer_use {

// Steady time counts from an arbitrary starting point, so a value means something only as a
// difference from another; in return, setting the wall clock cannot move it backwards in the
// middle of a wait. The cast drops the fraction of a millisecond.
std::int64_t SystemClock::now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SystemClock::sleep_ms(std::int64_t ms) {
  // A zero or negative wait returns at once, so a caller may pass the time left until a deadline
  // without clamping it first.
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

namespace {

class EmptyAccessibility final : public Accessibility {
 public:
  ElementRef application_element(std::int32_t) override { return nullptr; }
  // The default AttributeRead carries the status Missing, not NoValue: readers are told that the
  // element lacks the attribute.
  AttributeRead read(const ElementRef&, const std::string&) override { return {}; }
  std::optional<std::vector<std::string>> attribute_names(const ElementRef&) override {
    // Nothing, rather than an empty list, is the interface's answer for names that cannot be read.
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

class EmptyWorkspace final : public Workspace {
 public:
  std::vector<RunningApplication> running_applications() override { return {}; }
  std::optional<std::int32_t> frontmost_pid() override { return std::nullopt; }
  std::optional<RunningApplication> application_with_pid(std::int32_t) override {
    return std::nullopt;
  }
  bool activate(std::int32_t) override { return false; }
  void open_bundle(const std::string&) override {}
  // Answers false for every pid, a running process included, so here it says nothing about whether
  // that process has ended.
  bool is_alive(std::int32_t) override { return false; }
  std::vector<WindowEntry> windows() override { return {}; }
};

class EmptyInput final : public Input {
 public:
  bool post_key(std::int32_t, const KeyEvent&) override { return false; }
  bool post_unicode_unit(std::int32_t, std::uint16_t, bool) override { return false; }
  bool post_mouse(std::int32_t, const MouseEvent&) override { return false; }
  bool post_scroll(std::int32_t, Point, std::int32_t, std::int32_t) override { return false; }
};

class EmptyPasteboard final : public Pasteboard {
 public:
  std::vector<PasteboardItem> save() override { return {}; }
  bool put_text(const std::string&) override { return false; }
  void restore(const std::vector<PasteboardItem>&) override {}
};

class EmptyCapture final : public Capture {
 public:
  std::vector<Screen> screens() override { return {}; }
  // Only 1 selects the first name; every other number, 2 included, gives the second. The names
  // stay available although neither engine captures anything here.
  std::string engine_name(int engine) const override {
    return engine == 1 ? "xcomposite" : "xgetimage";
  }
  std::optional<CapturedImage> capture_window(int, std::uint32_t) override { return std::nullopt; }
};

// Holds its parts by value and hands out references to them, so a reference taken from an accessor
// must not outlive the backend.
class EmptyBackend final : public Backend {
 public:
  Accessibility& accessibility() override { return accessibility_; }
  Workspace& workspace() override { return workspace_; }
  Input& input() override { return input_; }
  Pasteboard& pasteboard() override { return pasteboard_; }
  Capture& capture() override { return capture_; }
  // The one part that does real work: waits that go through this backend, such as those of
  // settled_status in helper.cpp, take real time.
  Clock& clock() override { return clock_; }
  bool accessibility_trusted() override { return false; }
  bool screen_capture_trusted() override { return false; }
  std::string platform() const override { return "linux"; }

 private:
  EmptyAccessibility accessibility_;
  EmptyWorkspace workspace_;
  EmptyInput input_;
  EmptyPasteboard pasteboard_;
  EmptyCapture capture_;
  SystemClock clock_;
};

}  // namespace

// Each call builds a separate backend, owned by the caller.
std::unique_ptr<Backend> make_platform_backend() { return std::make_unique<EmptyBackend>(); }

}  // namespace tep_computer_use

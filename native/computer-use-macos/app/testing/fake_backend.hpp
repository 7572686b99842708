#pragma once
// An in-memory backend for the tests and the fuzzer: applications, windows and screens
// described in JSON, an in-memory pasteboard, a log of every posted event, and a virtual
// clock whose sleeps cost nothing, so the helper's waits and pauses run instantly.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "native/computer-use-macos/app/backend.hpp"

namespace tep_computer_use::testing {

class VirtualClock final : public Clock {
 public:
  std::int64_t now_ms() override { return now_; }
  void sleep_ms(std::int64_t ms) override {
    if (ms > 0) now_ += ms;
    sleeps_.fetch_add(1);
  }
  bool is_virtual() const override { return true; }
  int sleeps() const { return sleeps_; }

 private:
  std::atomic<std::int64_t> now_{1'000'000};
  std::atomic<int> sleeps_{0};
};

// The fixture, in JSON:
//   {"apps": [{"name", "bundleId"?, "pid", "regular"?, "terminated"?, "alive"?}],
//    "frontmost": pid?,
//    "windows": [{"number", "pid", "title"?, "x", "y", "width", "height", "layer"?,
//                 "alpha"?, "onScreen"?}],   front to back
//    "screens": [{"x", "y", "width", "height"}],
//    "trees": {"<pid>": element},  the application element of each process; its AXWindows
//      are its children of role AXWindow
//    "focusedPid": pid?,  the system's focused application
//    "images": {"<window>": {"width", "height", "engines": [1, 2]}}  grey captures
//      element: {"role", "attrs": {"AXTitle": "Save", "AXPosition": [x, y], "AXSize": [w, h],
//                "AXURL": "https://…", "AXFocusedUIElement": {"element": N}, …},
//                "actions": [...], "settable": bool,
//                "rows": bool (the children are also its AXRows), "children": [element...],
//                "namesUnreadable": bool}
//    "accessibilityTrusted"?: bool, "screenCaptureTrusted"?: bool,
//    "identityBuckets"?: the elements' identity hashes spread over this many values (7)}
class FakeAccessibility;

class FakeBackend final : public Backend, Workspace, Input, Pasteboard, Capture {
 public:
  explicit FakeBackend(const tep_core::Json& fixture);

  Accessibility& accessibility() override { return *accessibility_; }
  Workspace& workspace() override { return *this; }
  Input& input() override { return *this; }
  Pasteboard& pasteboard() override { return *this; }
  Capture& capture() override { return *this; }
  Clock& clock() override { return clock_; }
  bool accessibility_trusted() override;
  bool screen_capture_trusted() override;
  std::string platform() const override { return "linux"; }

  // Workspace
  std::vector<RunningApplication> running_applications() override {
    if (on_list_apps) on_list_apps();
    return apps_;
  }
  std::optional<std::int32_t> frontmost_pid() override { return frontmost_; }
  std::optional<RunningApplication> application_with_pid(std::int32_t pid) override;
  bool activate(std::int32_t pid) override;
  void open_bundle(const std::string& bundle_id) override;
  bool is_alive(std::int32_t pid) override;
  std::vector<WindowEntry> windows() override { return windows_; }

  // Input: every event is logged as one line.
  bool post_key(std::int32_t pid, const KeyEvent& event) override;
  bool post_unicode_unit(std::int32_t pid, std::uint16_t unit, bool down) override;
  bool post_mouse(std::int32_t pid, const MouseEvent& event) override;
  bool post_scroll(std::int32_t pid, Point point, std::int32_t vertical,
                   std::int32_t horizontal) override;

  // Pasteboard
  std::vector<PasteboardItem> save() override;
  bool put_text(const std::string& text) override;
  void restore(const std::vector<PasteboardItem>& items) override;

  // Capture
  std::vector<Screen> screens() override { return screens_; }
  std::string engine_name(int engine) const override {
    return engine == 1 ? "xcomposite" : "xgetimage";
  }
  std::optional<CapturedImage> capture_window(int engine, std::uint32_t window) override;

  VirtualClock& virtual_clock() { return clock_; }
  // Runs at the start of every listing of the running applications (a test holds a
  // provider call there).
  std::function<void()> on_list_apps;
  // Runs after an offered action was performed on an element (a test closes a window there).
  std::function<void(int element, const std::string& action)> after_perform;
  // The first capture engine waits for this gate to open (when a test sets one) and then
  // answers nothing, touching nothing of the backend after the wait.
  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    bool finished = false;
  };
  std::shared_ptr<Gate> first_engine_gate;
  // Takes a window off the window list.
  void close_window(std::uint32_t number);
  std::vector<std::string> events();
  // How many times the backend was asked for one attribute of one element (elements are
  // numbered depth first from 0 in the fixture's order), and the largest such count.
  int reads(int element, const std::string& attribute) const;
  int max_reads() const;
  std::size_t distinct_reads() const;
  // The element numbered `id` in the fixture's order.
  ElementRef element(int id) const;
  // How many times each trust probe was asked.
  int accessibility_probes() const { return accessibility_probes_; }
  int screen_capture_probes() const { return screen_capture_probes_; }

 private:
  std::unique_ptr<Accessibility> accessibility_;
  FakeAccessibility* fake_accessibility_ = nullptr;
  std::vector<RunningApplication> apps_;
  std::vector<std::int32_t> dead_;
  std::optional<std::int32_t> frontmost_;
  std::vector<WindowEntry> windows_;
  std::vector<Screen> screens_;
  tep_core::Json images_ = tep_core::Json::object();
  bool accessibility_trusted_ = false;
  bool screen_capture_trusted_ = false;
  std::atomic<int> accessibility_probes_{0};
  std::atomic<int> screen_capture_probes_{0};
  VirtualClock clock_;
  std::mutex lock_;
  std::vector<std::string> events_;
  std::vector<PasteboardItem> pasteboard_;
};

}  // namespace tep_computer_use::testing

#pragma once
// Accessibility over AT-SPI 2 (libatspi): the trees of other processes on the session's
// accessibility bus, read one D-Bus round trip per question. Element identity is the pair
// (bus name, object path). The mapping to the helper's names is the table of
// core/accessibility_names.
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "native/computer-use-macos/app/backend.hpp"

namespace tep_computer_use {

// libatspi is made for one thread that runs GLib's default main loop: its D-Bus messages are
// dispatched there, and a call made from elsewhere while the loop is idle dispatched
// messages inside the call and deadlocked on a nested request. Every libatspi call therefore
// runs on this loop's thread; callers wait for the answer.
// The name of the loop's thread, as /proc shows it.
inline constexpr const char* kGLibLoopThreadName = "cu-atspi-loop";

class GLibLoop {
 public:
  GLibLoop();
  ~GLibLoop();
  template <typename F>
  auto run(F&& work) -> decltype(work()) {
    if (std::this_thread::get_id() == id_) return work();
    using R = decltype(work());
    std::packaged_task<R()> task(std::forward<F>(work));
    auto answer = task.get_future();
    post(new std::function<void()>([&task] { task(); }));
    return answer.get();
  }

 private:
  void post(std::function<void()>* task);
  void* loop_ = nullptr;  // a GMainLoop
  std::thread thread_;
  std::thread::id id_;
};

struct AccessibleApplication {
  std::string name;
  std::int32_t pid = 0;
};

class AtspiAccessibility final : public Accessibility {
 public:
  // `active_pid` answers the owner of the window the X server gives the keyboard to.
  explicit AtspiAccessibility(std::function<std::optional<std::int32_t>()> active_pid);

  // Whether the accessibility bus answers; connects libatspi on the first success. Never
  // touches libatspi before the bus is known to be there (libatspi ends the process when it
  // finds no bus).
  bool bus_answers();
  std::vector<AccessibleApplication> applications();

  ElementRef application_element(std::int32_t pid) override;
  AttributeRead read(const ElementRef& element, const std::string& attribute) override;
  std::optional<std::vector<std::string>> attribute_names(const ElementRef& element) override;
  std::vector<std::string> action_names(const ElementRef& element) override;
  bool perform_action(const ElementRef& element, const std::string& action) override;
  bool is_settable(const ElementRef& element, const std::string& attribute) override;
  bool set_attribute(const ElementRef& element, const std::string& attribute,
                     const AttributeValue& value) override;
  ElementRef element_at(std::int32_t pid, Point point) override;
  std::optional<std::int32_t> focused_application_pid() override;
  // The whole pass runs on the loop's thread, so its calls need no move between threads.
  void in_one_pass(const std::function<void()>& work) override;

 private:
  bool connected();

  std::function<std::optional<std::int32_t>()> active_pid_;
  bool initialised_ = false;
  GLibLoop loop_;
};

}  // namespace tep_computer_use

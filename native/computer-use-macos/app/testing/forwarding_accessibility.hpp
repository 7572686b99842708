/*
 * Holds one wrapped backend by reference and hands each call and its result through unchanged, so
 * a subclass pays attention only to the calls it overrides.
 */
#pragma once
// An accessibility backend that passes every call on to another one: the base of the
// benchmarks' wrappers, which override the calls they count or charge.
#include "native/computer-use-macos/app/backend.hpp"

namespace tep_computer_use::testing {

class ForwardingAccessibility : public Accessibility {
 public:
  // Keeps a reference, not ownership: `inner` has to outlive this object.
  explicit ForwardingAccessibility(Accessibility& inner) : inner_(inner) {}
  ElementRef application_element(std::int32_t pid) override {
    return inner_.application_element(pid);
  }
  AttributeRead read(const ElementRef& e, const std::string& a) override {
    return inner_.read(e, a);
  }
  std::optional<std::vector<std::string>> attribute_names(const ElementRef& e) override {
    return inner_.attribute_names(e);
  }
  std::vector<std::string> action_names(const ElementRef& e) override {
    return inner_.action_names(e);
  }
  bool perform_action(const ElementRef& e, const std::string& a) override {
    return inner_.perform_action(e, a);
  }
  bool is_settable(const ElementRef& e, const std::string& a) override {
    return inner_.is_settable(e, a);
  }
  bool set_attribute(const ElementRef& e, const std::string& a, const AttributeValue& v) override {
    return inner_.set_attribute(e, a, v);
  }
  ElementRef element_at(std::int32_t pid, Point p) override { return inner_.element_at(pid, p); }
  std::optional<std::int32_t> focused_application_pid() override {
    return inner_.focused_application_pid();
  }
  // Only the start of the pass is forwarded. Calls made inside `work` go to whichever object the
  // closure uses, so a wrapper sees them only if the closure calls the wrapper and not the inner
  // backend.
  void in_one_pass(const std::function<void()>& work) override { inner_.in_one_pass(work); }

 private:
  Accessibility& inner_;
};

}  // namespace tep_computer_use::testing

#pragma once
// Joining the two views of an application's windows: the system window list (numbers,
// layers, bounds) and the accessibility tree (window elements that can be read and acted
// on). Nothing here keeps state between calls.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "native/computer-use-macos/app/backend.hpp"
#include "native/computer-use-macos/core/applications.hpp"
#include "native/computer-use-macos/core/protocol.hpp"

namespace tep_computer_use {

class WindowSelection {
 public:
  explicit WindowSelection(Backend& backend) : backend_(backend) {}

  std::vector<WindowCandidate> candidates(std::int32_t pid);
  // The same, from a window list already taken.
  static std::vector<WindowCandidate> candidates_in(const std::vector<WindowEntry>& windows,
                                                    std::int32_t pid);
  // The candidate a request means: by number, by index among layer-0 windows, else the one
  // titled like the hint, else the best.
  static std::optional<WindowCandidate> resolve(const std::vector<WindowCandidate>& candidates,
                                                const std::optional<std::string>& title_hint,
                                                std::optional<std::uint32_t> window_id,
                                                std::optional<std::int64_t> window_index);
  // A usable accessibility window of the application, with the recovery and the settled
  // retry of the rules; the errors name the application.
  Provided<ElementRef> focused_window(const ElementRef& app_element, const AppDescriptor& app,
                                      std::size_t visible_windows, bool allow_recovery);
  // The accessibility window that matches the resolved candidate.
  Provided<ElementRef> match(const ElementRef& app_element, const WindowCandidate& resolved,
                             const ElementRef& usable, bool window_requested);
  void recover_window(const AppDescriptor& app);

  // Direct, uncached reads.
  std::optional<std::string> string_attribute(const ElementRef& element, const std::string& name);
  std::optional<bool> bool_attribute(const ElementRef& element, const std::string& name);
  std::optional<std::vector<ElementRef>> elements(const ElementRef& element,
                                                  const std::string& name);
  ElementRef element_attribute(const ElementRef& element, const std::string& name);
  std::optional<double> number_attribute(const ElementRef& element, const std::string& name);
  std::optional<Rect> absolute_frame(const ElementRef& element);

  // The reads made since the last usable-window lookup began, oldest first: a render that
  // follows at once may take their answers instead of asking again.
  struct LoggedRead {
    ElementRef element;
    std::string attribute;
    AttributeRead answer;
  };
  const std::vector<LoggedRead>& reads() const { return reads_; }

 private:
  AttributeRead logged_read(const ElementRef& element, const std::string& name);
  bool usable(const ElementRef& window);
  ElementRef first_usable(const ElementRef& app_element);
  ElementRef lookup_usable_window(const ElementRef& app_element, const AppDescriptor& app);

  Backend& backend_;
  std::vector<LoggedRead> reads_;
};

}  // namespace tep_computer_use

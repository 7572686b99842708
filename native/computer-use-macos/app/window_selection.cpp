/*
 * Picks one entry from the system window list and finds the accessibility element that stands for
 * the same window. The first half works on plain window entries; the second reads attributes from
 * the live tree. A usable window of the application is looked up first, if need be after bringing
 * it forward and polling, and is then handed to the matching step as its last resort. Attribute
 * reads go through one log, which each usable-window lookup empties, so it holds the last lookup
 * and whatever was read after it.
 */
#include "native/computer-use-macos/app/window_selection.hpp"

#include <algorithm>

#include "core/base/text.hpp"
#include "native/computer-use-macos/core/keyboard_input_safety.hpp"
#include "native/computer-use-macos/core/trust_settling.hpp"

namespace tep_computer_use {

namespace {

WindowRect to_window_rect(const Rect& r) { return WindowRect{r.x, r.y, r.width, r.height}; }

}  // namespace

// Failed reads are logged as well, so a later user of the log also learns which attributes gave no
// answer.
AttributeRead WindowSelection::logged_read(const ElementRef& element, const std::string& name) {
  auto read = backend_.accessibility().read(element, name);
  reads_.push_back(LoggedRead{element, name, read});
  return read;
}

// Text is trimmed and blank text counts as absent: " Editor " gives "Editor" and "  " gives
// nothing. A URL is returned as it was read. A null element returns before the log, so no entry
// has a null element.
std::optional<std::string> WindowSelection::string_attribute(const ElementRef& element,
                                                             const std::string& name) {
  if (!element) return std::nullopt;
  auto read = logged_read(element, name);
  if (read.status != AttributeRead::Status::Found) return std::nullopt;
  if (read.value.kind == AttributeValue::Kind::Url) return read.value.text;
  if (read.value.kind != AttributeValue::Kind::Text) return std::nullopt;
  std::string trimmed = tep_core::trim(read.value.text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// The numbers 0 and 1 pass as booleans, but 2 gives nothing instead of true. No answer is distinct
// from false, and callers choose what it means.
std::optional<bool> WindowSelection::bool_attribute(const ElementRef& element,
                                                    const std::string& name) {
  if (!element) return std::nullopt;
  auto read = logged_read(element, name);
  if (read.status != AttributeRead::Status::Found) return std::nullopt;
  if (read.value.kind == AttributeValue::Kind::Boolean) return read.value.boolean;
  if (read.value.kind == AttributeValue::Kind::Number &&
      (read.value.number == 0 || read.value.number == 1))
    return read.value.number == 1;
  return std::nullopt;
}

// Nothing means that the read failed or had another type; an empty list is a real answer. The
// matching step treats the two differently.
std::optional<std::vector<ElementRef>> WindowSelection::elements(const ElementRef& element,
                                                                 const std::string& name) {
  if (!element) return std::nullopt;
  auto read = logged_read(element, name);
  if (read.status != AttributeRead::Status::Found ||
      read.value.kind != AttributeValue::Kind::Elements)
    return std::nullopt;
  return read.value.elements;
}

ElementRef WindowSelection::element_attribute(const ElementRef& element, const std::string& name) {
  if (!element) return nullptr;
  auto read = logged_read(element, name);
  if (read.status != AttributeRead::Status::Found ||
      read.value.kind != AttributeValue::Kind::Element)
    return nullptr;
  return read.value.element;
}

std::optional<double> WindowSelection::number_attribute(const ElementRef& element,
                                                        const std::string& name) {
  if (!element) return std::nullopt;
  auto read = logged_read(element, name);
  if (read.status != AttributeRead::Status::Found ||
      read.value.kind != AttributeValue::Kind::Number)
    return std::nullopt;
  return read.value.number;
}

// Both reads are made before either is checked, so both reach the log even when the position
// fails.
std::optional<Rect> WindowSelection::absolute_frame(const ElementRef& element) {
  if (!element) return std::nullopt;
  auto position = logged_read(element, "AXPosition");
  auto size = logged_read(element, "AXSize");
  if (position.status != AttributeRead::Status::Found ||
      size.status != AttributeRead::Status::Found ||
      position.value.kind != AttributeValue::Kind::Point ||
      size.value.kind != AttributeValue::Kind::Size)
    return std::nullopt;
  return Rect{position.value.rect.x, position.value.rect.y, size.value.rect.width,
              size.value.rect.height};
}

std::vector<WindowCandidate> WindowSelection::candidates(std::int32_t pid) {
  return candidates_in(backend_.workspace().windows(), pid);
}

std::vector<WindowCandidate> WindowSelection::candidates_in(const std::vector<WindowEntry>& windows,
                                                            std::int32_t pid) {
  std::vector<WindowListEntry> list;
  for (const auto& w : windows)
    list.push_back(WindowListEntry{w.number, w.owner_pid, w.layer, to_window_rect(w.bounds),
                                   w.title, w.alpha, w.on_screen, std::nullopt});
  return window_candidates(list, pid);
}

// The window number wins over the index, and the index over the title. A number or index that
// finds nothing returns nothing and never falls back to another window.
std::optional<WindowCandidate> WindowSelection::resolve(
    const std::vector<WindowCandidate>& candidates, const std::optional<std::string>& title_hint,
    std::optional<std::uint32_t> window_id, std::optional<std::int64_t> window_index) {
  if (window_id) {
    for (const auto& c : candidates)
      if (c.window_id == *window_id) return c;
    return std::nullopt;
  }
  if (window_index) {
    // The index skips other layers: with candidates on layers 0, 1 and 0, index 1 means the third.
    std::vector<WindowCandidate> layer0;
    for (const auto& c : candidates)
      if (c.layer == 0) layer0.push_back(c);
    if (*window_index >= 0 && *window_index < static_cast<std::int64_t>(layer0.size()))
      return layer0[static_cast<std::size_t>(*window_index)];
    return std::nullopt;
  }
  if (candidates.empty()) return std::nullopt;
  std::vector<WindowCandidate> sorted = candidates;
  // The hint ranks and does not filter: a window titled like it beats one with a higher score, and
  // if no title fits, the best score wins. The sort is stable, so equal windows keep their
  // candidate order.
  std::stable_sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) {
    const bool a_hint = title_hint && a.title && *a.title == *title_hint;
    const bool b_hint = title_hint && b.title && *b.title == *title_hint;
    if (a_hint != b_hint) return a_hint;
    return a.score() > b.score();
  });
  return sorted.front();
}

// The null test must come first. A window whose AXMinimized can't be read counts as not minimized,
// while one whose role can't be read is refused.
bool WindowSelection::usable(const ElementRef& window) {
  return window && string_attribute(window, "AXRole") == "AXWindow" &&
         bool_attribute(window, "AXMinimized") != true;
}

ElementRef WindowSelection::first_usable(const ElementRef& app_element) {
  for (const auto& window : elements(app_element, "AXWindows").value_or(std::vector<ElementRef>{}))
    if (usable(window)) return window;
  return nullptr;
}

ElementRef WindowSelection::lookup_usable_window(const ElementRef& app_element,
                                                 const AppDescriptor& app) {
  // The answers of an earlier attempt may be stale by now; the log keeps this one's.
  reads_.clear();
  // The system's focused window, when the focused application is this one.
  if (backend_.accessibility().focused_application_pid() == app.pid) {
    if (auto focused = element_attribute(app_element, "AXFocusedWindow"); usable(focused))
      return focused;
    if (auto first = first_usable(app_element)) return first;
  }
  // Reached when another application has the focus or when the reads above found no usable window.
  if (auto focused = element_attribute(app_element, "AXFocusedWindow"); usable(focused))
    return focused;
  return first_usable(app_element);
}

// This changes what the user sees: the application comes forward and its window is restored,
// raised and focused. Results are ignored, as the lookup that follows shows whether it worked. The
// pause also applies when no window was found, since activation needs time too.
void WindowSelection::recover_window(const AppDescriptor& app) {
  backend_.workspace().activate(app.pid);
  if (app.bundle_id) backend_.workspace().open_bundle(*app.bundle_id);
  auto app_element = backend_.accessibility().application_element(app.pid);
  // The target is not tested for being usable, because a minimized window is just what has to be
  // restored here.
  ElementRef target = element_attribute(app_element, "AXFocusedWindow");
  if (!target) {
    auto windows = elements(app_element, "AXWindows");
    if (windows && !windows->empty()) target = windows->front();
  }
  if (target) {
    auto& ax = backend_.accessibility();
    AttributeValue no;
    no.kind = AttributeValue::Kind::Boolean;
    AttributeValue yes = no;
    yes.boolean = true;
    (void)ax.set_attribute(target, "AXMinimized", no);
    (void)ax.perform_action(target, "AXRaise");
    (void)ax.set_attribute(target, "AXMain", yes);
    (void)ax.set_attribute(target, "AXFocused", yes);
  }
  // The system settles before the tree is read again.
  backend_.clock().sleep_ms(400);
}

Provided<ElementRef> WindowSelection::focused_window(const ElementRef& app_element,
                                                     const AppDescriptor& app,
                                                     std::size_t visible_windows,
                                                     bool allow_recovery) {
  if (auto window = lookup_usable_window(app_element, app)) return window;
  if (allow_recovery) {
    recover_window(app);
    if (auto window = lookup_usable_window(app_element, app)) return window;
  }
  // The count from the system list decides how a failure is told: with windows on screen the tree
  // is polled and then reported as blocked, without them there is no wait and the window is
  // reported as not found.
  if (visible_windows > 0) {
    // The polling lambda writes here, so the element from the successful attempt outlives the
    // call.
    ElementRef found;
    auto outcome = settle(
        kDefaultSettleTimeoutMs, kDefaultSettleIntervalMs,
        [&](std::int64_t ms) { backend_.clock().sleep_ms(ms); },
        [&] { return (found = lookup_usable_window(app_element, app)) != nullptr; });
    if (found) return found;
    return provider_error(
        "permission_denied",
        "app '" + app.name +
            "' has visible windows but no accessibility window (AX reads stayed blocked for " +
            std::to_string(outcome.waited_ms) +
            "ms after retries). macOS Accessibility may need Quamor Computer Use toggled off and "
            "on again in System Settings.");
  }
  return provider_error("window_not_found",
                        "app '" + app.name +
                            "' has no accessibility window; make sure the app has a visible "
                            "window, then retry with --restore-window.");
}

Provided<ElementRef> WindowSelection::match(const ElementRef& app_element,
                                            const WindowCandidate& resolved,
                                            const ElementRef& usable_window,
                                            bool window_requested) {
  const auto unmatched = [] {
    return provider_error("window_not_found",
                          "could not match accessibility window to requested window; run "
                          "get-app-state again or retry without a window selector");
  };
  auto windows = elements(app_element, "AXWindows");
  // An unreadable list ends the match even if no window was requested, whereas an empty one can
  // still end in the usable window.
  if (!windows) return unmatched();
  // A number match needs no further test, so a minimized window can be returned here. A 32-bit
  // number fits a double exactly.
  for (const auto& window : *windows)
    if (number_attribute(window, "AXWindowNumber") == static_cast<double>(resolved.window_id))
      return window;
  for (const auto& window : *windows) {
    if (!usable(window)) continue;
    auto frame = absolute_frame(window);
    if (!frame) continue;
    const WindowRect f = to_window_rect(*frame);
    // The overlap must reach three quarters of the smaller area. Two 400 by 300 windows shifted
    // sideways by 100 share 90000 of 120000 and just match; shifted by 101 they share 89700 and
    // don't. The test above zero keeps out empty frames, for which 0 >= 0 would hold. The first
    // window that passes is taken, not the one with the largest overlap.
    const double overlap = keyboard_input_safety::intersection_area(f, resolved.bounds);
    if (overlap > 0 && overlap >= 0.75 * std::min(keyboard_input_safety::area(f),
                                                  keyboard_input_safety::area(resolved.bounds)))
      return window;
  }
  // A requested window stops here, since a guess by title could act on a different one.
  if (window_requested) return unmatched();
  if (resolved.title && !resolved.title->empty())
    for (const auto& window : *windows)
      if (usable(window) && string_attribute(window, "AXTitle") == *resolved.title) return window;
  return usable_window;
}

}  // namespace tep_computer_use

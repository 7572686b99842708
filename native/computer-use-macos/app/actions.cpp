// The action methods of the provider: each acts, then the window is read again and the
// answer carries the fresh snapshot with the action's record.
#include <algorithm>
#include <cmath>

#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "native/computer-use-macos/app/provider.hpp"
#include "native/computer-use-macos/app/window_selection.hpp"
#include "native/computer-use-macos/core/argument_validation.hpp"
#include "native/computer-use-macos/core/click_delivery.hpp"
#include "native/computer-use-macos/core/keyboard_input_safety.hpp"
#include "native/computer-use-macos/core/numeric_argument_parsing.hpp"
#include "native/computer-use-macos/core/render_node.hpp"
#include "native/computer-use-macos/core/synthetic_input.hpp"
#include "native/computer-use-macos/core/value_coercion.hpp"

namespace tep_computer_use {

namespace {

// Builds the record that run_action hands back and action() puts under "action" in the answer.
// actionName is null where raw mouse or wheel events were posted, and fallbackReason is set when a
// click or scroll on an element had to drop to such events. Without a verification the key is left
// out, not set to null, and action() tests for that absence.
Json record(const char* path, Json action_name, Json fallback = nullptr,
            std::optional<Json> verification = std::nullopt) {
  Json r = Json{{"path", path},
                {"actionName", std::move(action_name)},
                {"fallbackReason", std::move(fallback)}};
  if (verification) r["verification"] = std::move(*verification);
  return r;
}

// For a result that could not be confirmed. expected and actualPreview stay null when there was
// nothing to compare, as after posted key or mouse events.
Json unverified(const char* reason, Json expected = nullptr, Json preview = nullptr) {
  return Json{{"state", "unverified"},
              {"reason", reason},
              {"expected", std::move(expected)},
              {"actualPreview", std::move(preview)}};
}

Json verified(const char* property, Json expected, Json preview) {
  return Json{{"state", "verified"},
              {"property", property},
              {"expected", std::move(expected)},
              {"actualPreview", std::move(preview)}};
}

std::string text_preview(std::string text) {
  text = render::sanitize(text);
  if (text.size() > 120) text = text.substr(0, 120) + "...";
  return text;
}

// Turns a frame relative to the window into the screen point at its middle. With the window at
// (100, 50) and a local frame of x 10, y 10, width 40, height 20, the point is (100 + 10 + 20, 50
// + 10 + 10) = (130, 70).
Point centre(const Snapshot& snap, const Rect& local) {
  return {snap.window_bounds.x + local.x + local.width / 2,
          snap.window_bounds.y + local.y + local.height / 2};
}

// Maps an attribute as read to the type that coerce_value and compare_readback work on. A failed
// read and a kind with no counterpart, such as a range, both give nullopt, so set_value treats
// them alike.
std::optional<CoercedValue> decode(const AttributeRead& read) {
  if (read.status != AttributeRead::Status::Found) return std::nullopt;
  const auto& v = read.value;
  switch (v.kind) {
    case AttributeValue::Kind::Text:
      return CoercedValue::of_string(v.text);
    case AttributeValue::Kind::Boolean:
      return CoercedValue::of_boolean(v.boolean);
    case AttributeValue::Kind::Number:
      // A whole number becomes an integer when it fits in 64 bits, so 3.0 is carried as 3; 2.5, or
      // a whole number too large for that, stays a double.
      if (std::trunc(v.number) == v.number)
        if (auto i = bounded_integer<std::int64_t>(v.number)) return CoercedValue::of_integer(*i);
      return CoercedValue::of_double(v.number);
    default:
      return std::nullopt;
  }
}

AttributeValue encode(const CoercedValue& value) {
  AttributeValue out;
  switch (value.kind) {
    case CoercedValue::Kind::String:
      // The kind is left as constructed: like replace_selection, this relies on a new
      // AttributeValue being of kind Text.
      out.text = value.text;
      break;
    case CoercedValue::Kind::Integer:
      out.kind = AttributeValue::Kind::Number;
      out.number = static_cast<double>(value.integer);
      break;
    case CoercedValue::Kind::Double:
      out.kind = AttributeValue::Kind::Number;
      out.number = value.number;
      break;
    case CoercedValue::Kind::Boolean:
      out.kind = AttributeValue::Kind::Boolean;
      out.boolean = value.boolean;
      break;
  }
  return out;
}

// Accessibility text ranges count UTF-16 units, not bytes, so lengths and caret positions are
// measured this way: "hé" is 3 bytes in UTF-8 but 2 units.
std::size_t utf16_length(const std::string& text) { return utf16_units(text).size(); }

// The UTF-8 text of the UTF-16 range [from, to) of `text`.
std::string utf16_slice(const std::string& text, std::size_t from, std::size_t to) {
  std::string out;
  std::size_t unit = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of a UTF-8 character: 0xC3 starts two bytes, 0xE2 three, 0xF0
    // four. The text has to be valid UTF-8 for the steps to land on lead bytes.
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    const std::size_t units = length == 4 ? 2 : 1;
    // A character is copied when its units lie wholly inside the range, so half a surrogate pair
    // is not written out. With "a" at unit 0, a four-byte character at 1 and 2, and "b" at 3, the
    // range [1, 3) gives the middle character alone.
    if (unit >= from && unit + units <= to) out.append(text, i, length);
    unit += units;
    i += length;
  }
  return out;
}

}  // namespace

// Looks an element up in the snapshot it is given, not in the live tree, so an index has meaning
// just for the snapshot it came from. The shared record carries the element reference, its listed
// actions and, if it has one, its local frame.
Provided<std::shared_ptr<ElementRecord>> Provider::record_of(const Snapshot& snap,
                                                             std::int64_t index) {
  auto found = snap.elements.find(index);
  if (found == snap.elements.end())
    return provider_error("element_not_found",
                          "element " + std::to_string(index) +
                              " is not in the current cached snapshot for " + snap.app.name +
                              "; run get-app-state again and use a fresh element index");
  return found->second;
}

// Gate for keyboard input, which is posted to a process and not to a chosen window: it fails
// unless the snapshot's window is found to hold the focus. The code here reads the focus and does
// not move it; restore is handed on to the rule that decides on the failure.
Provided<void> Provider::require_focused(const Snapshot& snap, bool restore) {
  WindowSelection windows(backend_);
  std::optional<keyboard_input_safety::FocusedWindow> focused;
  if (backend_.accessibility().focused_application_pid() == snap.app.pid) {
    auto app_element = backend_.accessibility().application_element(snap.app.pid);
    if (auto window = windows.element_attribute(app_element, "AXFocusedWindow")) {
      keyboard_input_safety::FocusedWindow seen;
      if (auto number = windows.number_attribute(window, "AXWindowNumber"))
        seen.window_number = bounded_integer<std::uint32_t>(*number);
      if (auto frame = windows.absolute_frame(window))
        seen.frame = WindowRect{frame->x, frame->y, frame->width, frame->height};
      focused = seen;
    }
  }
  const WindowRect bounds{snap.window_bounds.x, snap.window_bounds.y, snap.window_bounds.width,
                          snap.window_bounds.height};
  const bool is_focused =
      keyboard_input_safety::target_window_focused(focused, snap.window_id, bounds);
  if (auto failure = keyboard_input_safety::synthetic_input_focus_failure(is_focused, restore))
    return tl::unexpected(keyboard_input_safety::focus_error(*failure, snap.app.name));
  return {};
}

// Parses the whole key string before posting, so a bad string sends no keys. key_press_events
// gives the strokes in posting order; for "ctrl+a" these are ctrl down, a down, a up, ctrl up.
// Callers run require_focused first, as this method does not look at the focus.
Provided<void> Provider::press(const std::string& keys, std::int32_t pid) {
  auto parsed = parse_key_string(keys);
  if (!parsed) return tl::unexpected(parsed.error());
  for (const auto& stroke : key_press_events(*parsed))
    if (!backend_.input().post_key(pid, KeyEvent{stroke.key_code, stroke.down, stroke.flags}))
      return provider_error("accessibility_error", "failed to create key event");
  return {};
}

// Puts text in place of the element's selection by rewriting its whole AXValue. nullopt means that
// this route did not work out, for instance because the value is not settable or not text;
// type_or_paste then goes on to its next route.
std::optional<Json> Provider::replace_selection(const ElementRef& element,
                                                const std::string& text) {
  auto& ax = backend_.accessibility();
  if (!ax.is_settable(element, "AXValue")) return std::nullopt;
  auto current = ax.read(element, "AXValue");
  if (current.status != AttributeRead::Status::Found ||
      current.value.kind != AttributeValue::Kind::Text)
    return std::nullopt;
  const std::string& value = current.value.text;
  const std::size_t length = utf16_length(value);
  // With no readable selection the text goes at the end: for "ab" the location is 2 and the length
  // 0, so inserting "hé" gives "abhé".
  std::size_t location = length, range_length = 0;
  auto range = ax.read(element, "AXSelectedTextRange");
  if (range.status == AttributeRead::Status::Found &&
      range.value.kind == AttributeValue::Kind::Range) {
    location = static_cast<std::size_t>(std::max(0.0, range.value.rect.x));
    range_length = static_cast<std::size_t>(std::max(0.0, range.value.rect.width));
  }
  // The selection is read separately from the value and may not fit it, so both ends are held
  // within the value. For 5 units, a range at 4 of length 3 gives start 4 and end 5; one at 9
  // gives 5 and 5, an insertion at the end.
  const std::size_t start = std::min(location, length);
  const std::size_t end = std::max(start, std::min(length, start + range_length));
  const std::string updated = utf16_slice(value, 0, start) + text + utf16_slice(value, end, length);
  AttributeValue write;
  write.text = updated;
  if (!ax.set_attribute(element, "AXValue", write)) return std::nullopt;
  // The caret goes behind the inserted text as a range of zero width; rect.x holds the location
  // and rect.width the length. Text of 2 units inserted at 2 puts it at 4. The outcome is not
  // checked, since the verification rests on the value alone.
  AttributeValue caret;
  caret.kind = AttributeValue::Kind::Range;
  caret.rect = Rect{static_cast<double>(start + utf16_length(text)), 0, 0, 0};
  (void)ax.set_attribute(element, "AXSelectedTextRange", caret);
  // An accepted write does not prove that the text arrived, so the value is read again and must
  // equal updated exactly to count as verified.
  auto again = ax.read(element, "AXValue");
  if (again.status != AttributeRead::Status::Found ||
      again.value.kind != AttributeValue::Kind::Text || again.value.text != updated)
    return std::nullopt;
  return verified("focusedText", text, text_preview(updated));
}

Provided<Json> Provider::set_value(const Json& params, const Snapshot& snap) {
  auto index = required_integer(params, "elementIndex");
  if (!index) return tl::unexpected(index.error());
  auto rec = record_of(snap, *index);
  if (!rec) return tl::unexpected(rec.error());
  const Json* value = tep_core::json::member(params, "value");
  // The value must be a JSON string, also for sliders and check boxes: the number 3 is refused as
  // missing, while "3" is accepted.
  if (!value || !value->is_string()) return provider_error("invalid_argument", "missing value");
  const std::string requested = value->get<std::string>();
  auto& ax = backend_.accessibility();
  const ElementRef& element = (*rec)->element;
  if (!ax.is_settable(element, "AXValue"))
    return provider_error("value_not_settable",
                          "element " + std::to_string(*index) + " is not settable");
  // The current value guides the type to write: a slider holding 3 turns " 4.0 " into the number
  // 4, and a check box holding false turns "TRUE" into true. If it cannot be read, coerce_value
  // gets nullopt and has to choose without it.
  const CoercedValue write = coerce_value(decode(ax.read(element, "AXValue")), requested);
  if (!ax.set_attribute(element, "AXValue", encode(write)))
    return provider_error("accessibility_error", "AXUIElementSetAttributeValue failed with -25200");
  // The readback is compared with the coerced value, not with the requested string. A difference
  // is no error: the call succeeds and its verification says "value_mismatch".
  const auto comparison = compare_readback(write, decode(ax.read(element, "AXValue")));
  Json check;
  switch (comparison.kind) {
    case ReadbackComparison::Kind::Match:
      check = verified("value", requested, comparison.actual_preview);
      break;
    case ReadbackComparison::Kind::Mismatch:
      check = unverified("value_mismatch", requested, comparison.actual_preview);
      break;
    case ReadbackComparison::Kind::Unsupported:
      check = unverified("readback_unsupported", requested, nullptr);
      break;
  }
  return record("accessibility", "AXSetValue", nullptr, check);
}

Provided<Json> Provider::perform_secondary_action(const Json& params, const Snapshot& snap) {
  auto index = required_integer(params, "elementIndex");
  if (!index) return tl::unexpected(index.error());
  auto rec = record_of(snap, *index);
  if (!rec) return tl::unexpected(rec.error());
  auto requested = required_string(params, "action");
  if (!requested) return tl::unexpected(requested.error());
  // Matching ignores ASCII case and takes the readable name or the raw one, so "Scroll Down" and
  // "axscrolldownbypage" both find AXScrollDownByPage. The raw name is what gets performed and
  // recorded.
  const std::string wanted = tep_core::to_lower_ascii(*requested);
  for (const auto& raw : (*rec)->actions) {
    if (tep_core::to_lower_ascii(render::pretty_action(raw)) != wanted &&
        tep_core::to_lower_ascii(raw) != wanted)
      continue;
    // The first match settles it: if it fails, the search does not go on to other actions.
    if (!backend_.accessibility().perform_action((*rec)->element, raw))
      return provider_error("accessibility_error", "AXUIElementPerformAction(" + raw + ") failed");
    return record("accessibility", raw);
  }
  return provider_error(
      "action_not_supported",
      "'" + *requested + "' is not a valid secondary action for element " + std::to_string(*index));
}

// Tries the focused element's value first, for typing and pasting alike, because that needs
// neither keyboard focus nor the pasteboard. If that does not work out, the focus is checked, and
// then typing posts key units while pasting goes through the clipboard.
Provided<Json> Provider::type_or_paste(const Json& params, const Snapshot& snap, bool paste) {
  auto text = required_string(params, "text");
  if (!text) return tl::unexpected(text.error());
  if (snap.focused_element_id)
    if (auto found = snap.elements.find(*snap.focused_element_id); found != snap.elements.end())
      if (auto check = replace_selection(found->second->element, *text))
        return record("accessibility", "AXReplaceSelection", nullptr, *check);
  if (auto focused = require_focused(snap, optional_bool(params, "restoreWindow") == true);
      !focused)
    return tl::unexpected(focused.error());
  if (!paste) {
    // Text is posted one UTF-16 unit at a time, down then up, without key codes. A character
    // beyond U+FFFF goes out as two units, one after the other.
    for (auto unit : utf16_units(*text))
      if (!backend_.input().post_unicode_unit(snap.app.pid, unit, true) ||
          !backend_.input().post_unicode_unit(snap.app.pid, unit, false))
        return provider_error("accessibility_error", "failed to create keyboard event");
    return record("synthetic", "typeText", nullptr, unverified("synthetic_input"));
  }
  auto& board = backend_.pasteboard();
  const auto saved = board.save();
  (void)board.put_text(*text);
  auto pressed = press("cmd+v", snap.app.pid);
  // Put the person's pasteboard back, also when the keys could not be pressed; an empty
  // one stays empty.
  board.restore(saved);
  if (!pressed) return tl::unexpected(pressed.error());
  return record("clipboard", "paste", nullptr, unverified("clipboard_paste"));
}

// Serves pressKey and hotkey, which differ in when the focus is checked. pressKey checks it before
// reading the key. hotkey first tries to carry out select-all as a change of selection through
// accessibility, which needs no keyboard focus, and checks before it posts keys.
Provided<Json> Provider::press_key(const Json& params, const Snapshot& snap,
                                   const std::string& name) {
  const bool restore = optional_bool(params, "restoreWindow") == true;
  if (name == "pressKey") {
    if (auto focused = require_focused(snap, restore); !focused)
      return tl::unexpected(focused.error());
  }
  auto key = required_string(params, "key");
  if (!key) return tl::unexpected(key.error());
  if (name == "hotkey") {
    // The normalized form serves the select-all test alone; press gets the key string as the
    // caller wrote it. "Cmd + A" becomes "cmd+a" and splits into "cmd" and "a".
    std::string normal = tep_core::to_lower_ascii(*key);
    normal.erase(std::remove(normal.begin(), normal.end(), ' '), normal.end());
    std::replace(normal.begin(), normal.end(), '-', '+');
    std::vector<std::string> pieces;
    // Empty pieces are skipped, so "cmd++a" splits like "cmd+a". When no separator is left, at
    // becomes the size and start ends up one past it, which stops the loop.
    for (std::size_t start = 0; start <= normal.size();) {
      auto at = normal.find('+', start);
      if (at == std::string::npos) at = normal.size();
      if (at > start) pieces.push_back(normal.substr(start, at - start));
      start = at + 1;
    }
    // The empty check comes first because pieces.back() and pieces.end() - 1 need at least one
    // piece. A lone "a" leaves nothing before it to search, so it is posted as a key, and so is
    // "ctrl+a".
    const bool select_all = !pieces.empty() && pieces.back() == "a" &&
                            std::any_of(pieces.begin(), pieces.end() - 1, [](const std::string& p) {
                              return p == "cmd" || p == "command" || p == "meta" ||
                                     p == "cmdorctrl" || p == "commandorcontrol";
                            });
    if (select_all && snap.focused_element_id) {
      auto found = snap.elements.find(*snap.focused_element_id);
      auto& ax = backend_.accessibility();
      if (found != snap.elements.end()) {
        const ElementRef& element = found->second->element;
        auto value = ax.read(element, "AXValue");
        if (value.status == AttributeRead::Status::Found &&
            value.value.kind == AttributeValue::Kind::Text) {
          const double length = static_cast<double>(utf16_length(value.value.text));
          AttributeValue range;
          range.kind = AttributeValue::Kind::Range;
          range.rect = Rect{0, 0, length, 0};
          if (ax.set_attribute(element, "AXSelectedTextRange", range)) {
            // Value and selection are both read again, and the selection must start at 0 and span
            // the value as it is now. The range has been accepted by this point, so a mismatch
            // gives an unverified record and no keys are posted.
            auto again = ax.read(element, "AXValue");
            auto selected = ax.read(element, "AXSelectedTextRange");
            const bool ok =
                again.status == AttributeRead::Status::Found &&
                again.value.kind == AttributeValue::Kind::Text &&
                selected.status == AttributeRead::Status::Found &&
                selected.value.kind == AttributeValue::Kind::Range && selected.value.rect.x == 0 &&
                selected.value.rect.width == static_cast<double>(utf16_length(again.value.text));
            return record("accessibility", "AXSelectAll", nullptr,
                          ok ? verified("selection", nullptr, text_preview(again.value.text))
                             : unverified("provider_unavailable"));
          }
        }
      }
    }
    if (auto focused = require_focused(snap, restore); !focused)
      return tl::unexpected(focused.error());
  }
  if (auto pressed = press(*key, snap.app.pid); !pressed) return tl::unexpected(pressed.error());
  return record("synthetic", name, nullptr, unverified("synthetic_input"));
}

Provided<Json> Provider::scroll(const Json& params, const Snapshot& snap) {
  auto direction_text = required_string(params, "direction");
  if (!direction_text) return tl::unexpected(direction_text.error());
  auto direction = scroll_direction(*direction_text);
  if (!direction) return provider_error("invalid_argument", direction.error());
  auto pages = positive_number(optional_number(params, "pages"), 1, "pages");
  if (!pages) return provider_error("invalid_argument", pages.error());
  auto index = optional_integer(params, "elementIndex");
  if (!index) return tl::unexpected(index.error());
  // Both wheel routes share this step from pages to lines to signed wheel amounts: 2.5 pages down
  // gives vertical -30 and horizontal 0.
  auto post = [&](Point point) -> Provided<void> {
    auto lines = scroll_lines(*pages);
    if (!lines) return tl::unexpected(lines.error());
    const auto wheels = scroll_wheels(*direction, *lines);
    if (!backend_.input().post_scroll(snap.app.pid, point, wheels.vertical, wheels.horizontal))
      return provider_error("accessibility_error", "failed to create scroll event");
    return {};
  };
  if (!*index) {
    auto x = required_number(params, "x");
    if (!x) return tl::unexpected(x.error());
    auto y = required_number(params, "y");
    if (!y) return tl::unexpected(y.error());
    // x and y count from the window's corner: x 5 in a window at 100 is screen x 105.
    if (auto done = post({snap.window_bounds.x + *x, snap.window_bounds.y + *y}); !done)
      return tl::unexpected(done.error());
    return record("synthetic", nullptr);
  }
  auto rec = record_of(snap, **index);
  if (!rec) return tl::unexpected(rec.error());
  // The page action moves by whole pages and is repeated for the count, so 2.5 pages goes to the
  // wheel even when the element offers the action.
  if (std::trunc(*pages) == *pages)
    if (auto whole = bounded_integer<std::int64_t>(*pages)) {
      // The action name has the direction capitalized. Index 8 is the first letter after the eight
      // characters of "AXScroll", so "down" gives AXScrollDownByPage.
      std::string name = "AXScroll" + *direction + "ByPage";
      name[8] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[8])));
      const auto& actions = (*rec)->actions;
      if (std::find(actions.begin(), actions.end(), name) != actions.end()) {
        for (std::int64_t i = 0; i < std::max<std::int64_t>(1, *whole); ++i)
          (void)backend_.accessibility().perform_action((*rec)->element, name);
        return record("accessibility", name);
      }
    }
  if (!(*rec)->local_frame)
    return provider_error("element_not_found",
                          "element " + std::to_string(**index) + " has no scrollable frame");
  if (auto done = post(centre(snap, *(*rec)->local_frame)); !done)
    return tl::unexpected(done.error());
  return record("synthetic", nullptr, "actionUnsupported");
}

Provided<Json> Provider::drag(const Json& params, const Snapshot& snap) {
  auto from_index = optional_integer(params, "fromElementIndex");
  if (!from_index) return tl::unexpected(from_index.error());
  auto to_index = optional_integer(params, "toElementIndex");
  if (!to_index) return tl::unexpected(to_index.error());
  Point from, to;
  // Elements are used when both indices are given. A single index is ignored and the four
  // coordinates are required, so fromElementIndex with just fromX fails on fromY.
  if (*from_index && *to_index) {
    auto a = record_of(snap, **from_index);
    if (!a) return tl::unexpected(a.error());
    auto b = record_of(snap, **to_index);
    if (!b) return tl::unexpected(b.error());
    if (!(*a)->local_frame || !(*b)->local_frame)
      return provider_error("element_not_found", "drag element has no frame");
    from = centre(snap, *(*a)->local_frame);
    to = centre(snap, *(*b)->local_frame);
  } else {
    double v[4];
    // The order matters: v[0] and v[1] become the start and v[2] and v[3] the end, relative to the
    // window.
    const char* keys[4] = {"fromX", "fromY", "toX", "toY"};
    for (int i = 0; i < 4; ++i) {
      auto n = required_number(params, keys[i]);
      if (!n) return tl::unexpected(n.error());
      v[i] = *n;
    }
    from = {snap.window_bounds.x + v[0], snap.window_bounds.y + v[1]};
    to = {snap.window_bounds.x + v[2], snap.window_bounds.y + v[3]};
  }
  auto& input = backend_.input();
  auto post = [&](MouseEventKind kind, Point p) {
    return input.post_mouse(snap.app.pid, MouseEvent{kind, p, 0, 1, 0});
  };
  bool ok = post(MouseEventKind::Move, from) && post(MouseEventKind::Down, from);
  for (const auto& step : drag_steps({from.x, from.y}, {to.x, to.y}))
    ok = ok && post(MouseEventKind::Drag, {step.x, step.y});
  ok = ok && post(MouseEventKind::Up, to);
  if (!ok) return provider_error("accessibility_error", "failed to create mouse event");
  return record("synthetic", nullptr);
}

// A plain single left or right click on an element first tries the element's own accessibility
// actions. Other clicks, and elements where no such action works, become posted mouse events.
// Those go through click_delivery::deliver, which uses the hooks to observe who would receive the
// click, to post the steps and to pause.
Provided<Json> Provider::click(const Json& params, const Snapshot& snap) {
  const auto button_text = optional_string(params, "mouseButton");
  auto button = mouse_button(button_text);
  if (!button) return provider_error("invalid_argument", button.error());
  auto count = positive_integer(optional_number(params, "clickCount"), 1, "clickCount");
  if (!count) return provider_error("invalid_argument", count.error());
  if (*count > 3) return provider_error("invalid_argument", "clickCount must be at most 3");
  auto modifiers = parse_click_modifiers(optional_string(params, "modifiers"));
  if (!modifiers) return tl::unexpected(modifiers.error());
  WindowSelection windows(backend_);
  // This may activate the application, so it waits until button, count and modifiers have been
  // checked; a request that fails there leaves the windows alone.
  windows.recover_window(snap.app);
  auto index = optional_integer(params, "elementIndex");
  if (!index) return tl::unexpected(index.error());
  Point point;
  Json fallback = nullptr;
  if (!*index) {
    auto x = required_number(params, "x");
    if (!x) return tl::unexpected(x.error());
    auto y = required_number(params, "y");
    if (!y) return tl::unexpected(y.error());
    point = {snap.window_bounds.x + *x, snap.window_bounds.y + *y};
  } else {
    auto rec = record_of(snap, **index);
    if (!rec) return tl::unexpected(rec.error());
    // An accessibility action cannot carry modifiers, a click count or the middle button, so such
    // clicks go straight to mouse events.
    if (modifiers->empty() && *count == 1 && *button != MouseButton::Middle) {
      auto& ax = backend_.accessibility();
      // The element is asked for its actions now; the list in the snapshot's record is not used
      // here.
      const auto offered = ax.action_names((*rec)->element);
      auto perform = [&](const char* name) {
        const bool listed = std::any_of(offered.begin(), offered.end(), [&](const std::string& a) {
          return tep_core::to_lower_ascii(a) == tep_core::to_lower_ascii(name);
        });
        return listed && ax.perform_action((*rec)->element, name);
      };
      if (*button == MouseButton::Right) {
        if (perform("AXShowMenu")) return record("accessibility", "AXShowMenu");
      } else {
        // Tried in this order until one succeeds: an element offering AXConfirm and AXOpen gets
        // AXOpen just when AXConfirm fails.
        for (const char* name : {"AXPress", "AXConfirm", "AXOpen"})
          if (perform(name)) return record("accessibility", name);
      }
    }
    if (!(*rec)->local_frame)
      return provider_error("element_not_clickable",
                            "element " + std::to_string(**index) + " has no clickable frame");
    point = centre(snap, *(*rec)->local_frame);
    fallback = "actionUnsupported";
  }
  std::uint64_t flags = 0;
  // The modifiers are merged into one mask, which goes on the move, down and up events alike.
  for (const auto& m : *modifiers) flags |= m.flag;
  const int button_number = *button == MouseButton::Left    ? 0
                            : *button == MouseButton::Right ? 1
                                                            : 2;
  const click_delivery::Recipient target{snap.app.pid, snap.window_id};
  // The window under the point, front to back, as the click would find it.
  auto frontmost_in = [&](const std::vector<WindowEntry>& listed) -> std::optional<std::uint32_t> {
    // The list runs front to back, so the first hit is the topmost. The right and bottom edges lie
    // outside: a window at x 100 with width 800 covers 100 up to, but not including, 900.
    for (const auto& w : listed) {
      if (point.x < w.bounds.x || point.y < w.bounds.y || point.x >= w.bounds.x + w.bounds.width ||
          point.y >= w.bounds.y + w.bounds.height)
        continue;
      // Nearly transparent windows are passed over, so an invisible overlay does not count as
      // covering the point.
      if (w.alpha <= 0.01) continue;
      return w.number;
    }
    return std::nullopt;
  };
  auto frontmost_at = [&] { return frontmost_in(backend_.workspace().windows()); };
  auto owner_in = [&](const std::vector<WindowEntry>& listed,
                      std::uint32_t number) -> std::int32_t {
    for (const auto& w : listed)
      if (w.number == number) return w.owner_pid;
    return 0;
  };
  using Obs = click_delivery::Observation;
  click_delivery::Hooks hooks;
  // One observation is one pass over the accessibility tree, and the hit test and its owner
  // come from one window list.
  auto observe_once = [&]() -> Obs {
    auto& ax = backend_.accessibility();
    // One window list serves the whole observation (the candidates, the hit test and its
    // owner): each list is a round of questions to the window system.
    std::optional<std::vector<WindowEntry>> listed_now;
    auto window_list = [&]() -> const std::vector<WindowEntry>& {
      if (!listed_now) listed_now = backend_.workspace().windows();
      return *listed_now;
    };
    const auto focused_pid = ax.focused_application_pid();
    // Used when accessibility does not tell the focused window. If the target application is
    // frontmost, the window under the point stands in for the focused one; otherwise, or with no
    // window there, the observation is Dismissed.
    auto frontmost_fallback = [&]() -> Obs {
      auto window = frontmost_in(window_list());
      if (backend_.workspace().frontmost_pid() == snap.app.pid && window)
        return {Obs::Kind::Focused, {snap.app.pid, *window}};
      return {Obs::Kind::Dismissed, {}};
    };
    if (!focused_pid) return frontmost_fallback();
    auto app_element = ax.application_element(*focused_pid);
    auto window = windows.element_attribute(app_element, "AXFocusedWindow");
    // For the target's own application the window list can still answer; for another application a
    // missing window leaves the observation at its default.
    if (!window) return *focused_pid == snap.app.pid ? frontmost_fallback() : Obs{};
    click_delivery::Recipient focused{*focused_pid, 0};
    if (auto number = windows.number_attribute(window, "AXWindowNumber")) {
      focused.window_id = bounded_integer<std::uint32_t>(*number).value_or(0);
    } else if (*focused_pid == snap.app.pid) {
      auto frame = windows.absolute_frame(window);
      if (!frame) return Obs{};
      const auto candidates = WindowSelection::candidates_in(window_list(), snap.app.pid);
      // Without a window number the window is found by its frame, with up to 2 of difference
      // allowed on x, y, width and height between accessibility and the window list. More than one
      // candidate gives no answer, because the right one could not be told.
      auto unique = click_delivery::unique_window_candidate<WindowCandidate>(
          candidates, [&](const WindowCandidate& c) {
            return std::fabs(c.bounds.x - frame->x) <= 2 && std::fabs(c.bounds.y - frame->y) <= 2 &&
                   std::fabs(c.bounds.width - frame->width) <= 2 &&
                   std::fabs(c.bounds.height - frame->height) <= 2;
          });
      if (!unique) return Obs{};
      focused.window_id = unique->window_id;
    } else {
      return Obs{};
    }
    if (!(focused == target)) return {Obs::Kind::Focused, focused};
    // The hit test: the topmost window at the point is where the click lands.
    const auto& listed = window_list();
    auto hit = frontmost_in(listed);
    if (!hit) return Obs{};
    // The focus is on the target here, yet the answer names the window under the point, so a
    // window lying over the target shows up as a different recipient.
    return {Obs::Kind::Focused, {owner_in(listed, *hit), *hit}};
  };
  hooks.observe = [&]() -> Obs {
    Obs seen;
    backend_.accessibility().in_one_pass([&] { seen = observe_once(); });
    return seen;
  };
  // Steps differ in kind and click state, while point, button and flags stay the same for the
  // whole click. A triple click carries the states 1, 2 and 3, which sets it apart from three
  // single clicks.
  hooks.post = [&](const click_delivery::Step& step) -> Provided<void> {
    MouseEvent event;
    event.kind = step.kind == click_delivery::Step::Kind::Move         ? MouseEventKind::Move
                 : step.kind == click_delivery::Step::Kind::ButtonDown ? MouseEventKind::Down
                                                                       : MouseEventKind::Up;
    event.point = point;
    event.button = button_number;
    event.click_state = click_delivery::click_state(step);
    event.flags = flags;
    if (!backend_.input().post_mouse(snap.app.pid, event))
      return provider_error("accessibility_error", "failed to create mouse event");
    return {};
  };
  // The division gives the whole milliseconds that sleep_ms takes and drops the rest: 2500 becomes
  // 2.
  hooks.pause = [&](std::int64_t us) { backend_.clock().sleep_ms(us / 1000); };
  auto delivered = click_delivery::deliver(*count, target, hooks);
  if (!delivered) {
    // A fence failure means that the expected recipient was not confirmed, and its message names
    // what is in front now. The other kind is a ProviderError, such as the one hooks.post returns,
    // and is passed on as it is.
    if (auto* fence = std::get_if<click_delivery::FenceFailure>(&delivered.error()))
      return provider_error("window_not_focused",
                            click_delivery::fence_message(
                                *fence, backend_.workspace().frontmost_pid(), frontmost_at()));
    return tl::unexpected(std::get<ProviderError>(delivered.error()));
  }
  return record("synthetic", nullptr, std::move(fallback), unverified("synthetic_input"));
}

// A name without a line of its own ends in drag, so a new method needs its line above the last
// return.
Provided<Json> Provider::run_action(const std::string& method, const Json& params,
                                    const Snapshot& snap) {
  if (method == "click") return click(params, snap);
  if (method == "performSecondaryAction") return perform_secondary_action(params, snap);
  if (method == "setValue") return set_value(params, snap);
  if (method == "typeText") return type_or_paste(params, snap, false);
  if (method == "pasteText") return type_or_paste(params, snap, true);
  if (method == "pressKey" || method == "hotkey") return press_key(params, snap, method);
  if (method == "scroll") return scroll(params, snap);
  return drag(params, snap);
}

// The frame around the actions: get the snapshot the request refers to, act on it, observe again,
// and answer with the new snapshot and the record. If the action fails, its error is the answer
// and no new observation is made.
Provided<Json> Provider::action(const std::string& method, const Json& params) {
  auto snap = current_snapshot(params);
  if (!snap) return tl::unexpected(snap.error());
  auto acted = run_action(method, params, *snap);
  if (!acted) return acted;
  Json action_record = std::move(*acted);
  // The same parameters look for the same window again. The action has already been carried out,
  // so an error from here on does not mean that nothing was done.
  auto after = observe(params);
  if (!after && after.error().code == "window_not_found" &&
      (params.contains("windowId") || params.contains("windowIndex"))) {
    // The action closed or replaced the window the request named: answer with the
    // application's current window and say so.
    Json reduced = params;
    reduced.erase("windowId");
    reduced.erase("windowIndex");
    // A verification made by the action itself is kept; window_changed fills the gap where there
    // is none, as after AXPress.
    if (!action_record.contains("verification"))
      action_record["verification"] = Json{{"state", "unverified"}, {"reason", "window_changed"}};
    after = observe(reduced);
  }
  if (!after) return tl::unexpected(after.error());
  // This is the window observed after the action, which can differ from the one acted on: if the
  // action closes 302, it may be 301.
  action_record["targetWindowId"] = after->window_id;
  Json result = render_snapshot(*after);
  result["action"] = std::move(action_record);
  return result;
}

}  // namespace tep_computer_use

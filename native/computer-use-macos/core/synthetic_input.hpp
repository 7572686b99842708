#pragma once
// The pure side of synthetic input: key strings and click modifiers, the event sequence of
// one key press, the UTF-16 units typed one by one, scroll lines and drag steps. The
// backend posts what these produce.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/computer-use-macos/core/protocol.hpp"

namespace tep_computer_use {

struct KeyModifier {
  std::uint16_t key_code = 0;
  std::uint64_t flag = 0;
  bool operator==(const KeyModifier&) const = default;
};

inline constexpr std::uint64_t kCommandFlag = 0x100000;
inline constexpr std::uint64_t kControlFlag = 0x40000;
inline constexpr std::uint64_t kOptionFlag = 0x80000;
inline constexpr std::uint64_t kShiftFlag = 0x20000;

// A modifier name (lower-cased by the caller), or nothing.
std::optional<KeyModifier> modifier_named(std::string_view name);
// The virtual key code of a key name (lower-cased by the caller), or nothing.
std::optional<std::uint16_t> key_code_named(std::string_view name);

struct KeyPress {
  std::vector<KeyModifier> modifiers;
  std::uint16_t key_code = 0;
};
// "cmd+shift+a": modifiers in order, the last plain piece as the key.
Provided<KeyPress> parse_key_string(const std::string& keys);
// The `modifiers` of a click: modifier names only, spaces around them allowed.
Provided<std::vector<KeyModifier>> parse_click_modifiers(const std::optional<std::string>& text);

struct KeyStroke {
  std::uint16_t key_code = 0;
  bool down = true;
  std::uint64_t flags = 0;
  bool operator==(const KeyStroke&) const = default;
};
// Modifiers down (each with the flags pressed so far), the key down and up with all flags,
// then the modifiers up in reverse order with the flags that remain.
std::vector<KeyStroke> key_press_events(const KeyPress& press);

// The UTF-16 code units of UTF-8 text (a character beyond the BMP gives two surrogates).
std::vector<std::uint16_t> utf16_units(std::string_view text);

// Lines of a scroll of `pages` pages: twelve per page, rounded half away from zero, at
// least one; "pages is out of range" past a 32-bit line count.
Provided<std::int32_t> scroll_lines(double pages);
struct ScrollWheels {
  std::int32_t vertical = 0;
  std::int32_t horizontal = 0;
  bool operator==(const ScrollWheels&) const = default;
};
ScrollWheels scroll_wheels(std::string_view direction, std::int32_t lines);

struct DragPoint {
  double x = 0, y = 0;
};
// The ten intermediate points of a drag, the last one at the end.
std::vector<DragPoint> drag_steps(DragPoint from, DragPoint to);

}  // namespace tep_computer_use

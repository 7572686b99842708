#include "native/computer-use-macos/core/synthetic_input.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "core/base/text.hpp"
#include "native/computer-use-macos/core/numeric_argument_parsing.hpp"

namespace tep_computer_use {

namespace {

using tep_core::to_lower_ascii;

constexpr std::array<std::pair<std::string_view, std::uint16_t>, 67> kKeyCodes = {{
    {"a", 0},       {"s", 1},          {"d", 2},           {"f", 3},
    {"h", 4},       {"g", 5},          {"z", 6},           {"x", 7},
    {"c", 8},       {"v", 9},          {"b", 11},          {"q", 12},
    {"w", 13},      {"e", 14},         {"r", 15},          {"y", 16},
    {"t", 17},      {"o", 31},         {"u", 32},          {"i", 34},
    {"p", 35},      {"l", 37},         {"j", 38},          {"k", 40},
    {"n", 45},      {"m", 46},         {"1", 18},          {"2", 19},
    {"3", 20},      {"4", 21},         {"6", 22},          {"5", 23},
    {"9", 25},      {"7", 26},         {"8", 28},          {"0", 29},
    {"=", 24},      {"-", 27},         {"]", 30},          {"[", 33},
    {"'", 39},      {";", 41},         {"\\", 42},         {",", 43},
    {"/", 44},      {".", 47},         {"`", 50},          {"return", 36},
    {"enter", 36},  {"tab", 48},       {"space", 49},      {"backspace", 51},
    {"delete", 51}, {"escape", 53},    {"esc", 53},        {"insert", 114},
    {"home", 115},  {"pageup", 116},   {"page_up", 116},   {"forwarddelete", 117},
    {"end", 119},   {"pagedown", 121}, {"page_down", 121}, {"left", 123},
    {"right", 124}, {"down", 125},     {"up", 126},
}};

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(separator, start);
    pieces.emplace_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return pieces;
    start = at + 1;
  }
}

}  // namespace

std::optional<KeyModifier> modifier_named(std::string_view name) {
  for (const char* command :
       {"cmd", "command", "meta", "super", "win", "cmdorctrl", "commandorcontrol"})
    if (name == command) return KeyModifier{55, kCommandFlag};
  if (name == "ctrl" || name == "control") return KeyModifier{59, kControlFlag};
  if (name == "alt" || name == "option") return KeyModifier{58, kOptionFlag};
  if (name == "shift") return KeyModifier{56, kShiftFlag};
  return std::nullopt;
}

std::optional<std::uint16_t> key_code_named(std::string_view name) {
  for (const auto& [key, code] : kKeyCodes)
    if (key == name) return code;
  return std::nullopt;
}

Provided<KeyPress> parse_key_string(const std::string& keys) {
  KeyPress press;
  std::optional<std::string> key;
  for (const auto& raw : split(keys, '+')) {
    if (raw.empty()) continue;
    const std::string piece = to_lower_ascii(raw);
    if (auto modifier = modifier_named(piece)) {
      press.modifiers.push_back(*modifier);
    } else {
      key = piece;
    }
  }
  std::optional<std::uint16_t> code;
  if (key) code = key_code_named(*key);
  if (!code) return provider_error("invalid_argument", "unsupported key '" + keys + "'");
  press.key_code = *code;
  return press;
}

Provided<std::vector<KeyModifier>> parse_click_modifiers(const std::optional<std::string>& text) {
  std::vector<KeyModifier> modifiers;
  if (!text) return modifiers;
  for (const auto& raw : split(*text, '+')) {
    const std::string piece = to_lower_ascii(tep_core::trim(raw));
    if (piece.empty())
      return provider_error("invalid_argument", "click modifiers require modifier keys only");
    auto modifier = modifier_named(piece);
    if (!modifier)
      return provider_error("invalid_argument", "unsupported click modifier '" + piece + "'");
    modifiers.push_back(*modifier);
  }
  return modifiers;
}

std::vector<KeyStroke> key_press_events(const KeyPress& press) {
  std::vector<KeyStroke> events;
  std::uint64_t flags = 0;
  for (const auto& modifier : press.modifiers) {
    flags |= modifier.flag;
    events.push_back({modifier.key_code, true, flags});
  }
  events.push_back({press.key_code, true, flags});
  events.push_back({press.key_code, false, flags});
  for (auto it = press.modifiers.rbegin(); it != press.modifiers.rend(); ++it) {
    flags &= ~it->flag;
    events.push_back({it->key_code, false, flags});
  }
  return events;
}

std::vector<std::uint16_t> utf16_units(std::string_view text) {
  const std::string valid = tep_core::to_valid_utf8(text);
  std::vector<std::uint16_t> units;
  for (std::size_t i = 0; i < valid.size();) {
    const auto byte = static_cast<unsigned char>(valid[i]);
    std::uint32_t code = byte;
    std::size_t length = 1;
    if (byte >= 0xF0) {
      code = byte & 0x07;
      length = 4;
    } else if (byte >= 0xE0) {
      code = byte & 0x0F;
      length = 3;
    } else if (byte >= 0xC0) {
      code = byte & 0x1F;
      length = 2;
    }
    for (std::size_t k = 1; k < length && i + k < valid.size(); ++k)
      code = (code << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    i += length;
    if (code >= 0x10000) {
      code -= 0x10000;
      units.push_back(static_cast<std::uint16_t>(0xD800 + (code >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      units.push_back(static_cast<std::uint16_t>(code));
    }
  }
  return units;
}

Provided<std::int32_t> scroll_lines(double pages) {
  auto lines = bounded_integer<std::int32_t>(std::round(pages * 12));
  if (!lines) return provider_error("invalid_argument", "pages is out of range");
  return std::max<std::int32_t>(1, *lines);
}

ScrollWheels scroll_wheels(std::string_view direction, std::int32_t lines) {
  if (direction == "up") return {lines, 0};
  if (direction == "down") return {-lines, 0};
  if (direction == "left") return {0, lines};
  return {0, -lines};
}

std::vector<DragPoint> drag_steps(DragPoint from, DragPoint to) {
  std::vector<DragPoint> steps;
  for (int k = 1; k <= 10; ++k)
    steps.push_back({from.x + (to.x - from.x) * k / 10.0, from.y + (to.y - from.y) * k / 10.0});
  return steps;
}

}  // namespace tep_computer_use

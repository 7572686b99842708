#include "native/computer-use-macos/core/argument_validation.hpp"

#include <cmath>

#include "native/computer-use-macos/core/numeric_argument_parsing.hpp"

namespace tep_computer_use {

Validated<std::int64_t> positive_integer(std::optional<double> value, std::int64_t fallback,
                                         std::string_view name) {
  if (!value) return fallback;
  auto bounded = bounded_integer<std::int64_t>(*value);
  if (!bounded || *bounded < 1)
    return tl::unexpected(std::string(name) + " must be a positive integer");
  return *bounded;
}

Validated<double> positive_number(std::optional<double> value, double fallback,
                                  std::string_view name) {
  if (!value) return fallback;
  if (!std::isfinite(*value) || *value <= 0)
    return tl::unexpected(std::string(name) + " must be a positive number");
  return *value;
}

Validated<MouseButton> mouse_button(const std::optional<std::string>& text) {
  if (!text || *text == "left") return MouseButton::Left;
  if (*text == "right") return MouseButton::Right;
  if (*text == "middle") return MouseButton::Middle;
  return tl::unexpected("unsupported mouse button '" + *text + "'");
}

Validated<std::string> scroll_direction(const std::string& text) {
  if (text == "up" || text == "down" || text == "left" || text == "right") return text;
  return tl::unexpected("unsupported scroll direction: " + text);
}

}  // namespace tep_computer_use

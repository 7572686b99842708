#pragma once
// Shared checks of action parameters. They answer values rather than raising; the callers
// turn a failure into the socket error "invalid_argument" with the failure's sentence.
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace tep_computer_use {

enum class MouseButton { Left, Right, Middle };

template <class T>
using Validated = tl::expected<T, std::string>;

Validated<std::int64_t> positive_integer(std::optional<double> value, std::int64_t fallback,
                                         std::string_view name);
Validated<double> positive_number(std::optional<double> value, double fallback,
                                  std::string_view name);
Validated<MouseButton> mouse_button(const std::optional<std::string>& text);
Validated<std::string> scroll_direction(const std::string& text);

}  // namespace tep_computer_use

#pragma once
// Integers from JSON numbers and from command-line words. A JSON number names an integer
// only when its value rounded toward zero fits the target type exactly; a word is decimal
// digits with at most one leading sign.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace tep_computer_use {

template <class T>
std::optional<T> bounded_integer(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double truncated = std::trunc(value);
  // The range test is done in doubles: the upper bound of a 64-bit type is not exactly
  // representable, so compare against 2^63 (2^64) with a strict less-than.
  const double low = static_cast<double>(std::numeric_limits<T>::min());
  const double high_exclusive = std::ldexp(1.0, std::numeric_limits<T>::digits);
  if (truncated < low || truncated >= high_exclusive) return std::nullopt;
  return static_cast<T>(truncated);
}

// A decimal 32-bit signed integer: one optional "+" or "-", then digits only.
std::optional<std::int32_t> parse_decimal_int32(std::string_view text);

}  // namespace tep_computer_use

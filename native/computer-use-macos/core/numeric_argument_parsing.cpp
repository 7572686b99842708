/*
 * Parses a signed decimal word, accumulating in 64 bits and refusing whatever does not fit 32.
 */
#include "native/computer-use-macos/core/numeric_argument_parsing.hpp"

namespace tep_computer_use {

std::optional<std::int32_t> parse_decimal_int32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked after each digit, so a long word cannot overflow the 64-bit value. 2147483648 itself
    // passes here because "-2147483648" is valid; without the minus the final range test refuses
    // it.
    if (value > std::int64_t{1} << 31) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace tep_computer_use

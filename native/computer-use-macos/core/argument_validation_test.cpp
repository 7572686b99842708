// Action arguments and the integers of JSON numbers and command-line words.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "native/computer-use-macos/core/argument_validation.hpp"
#include "native/computer-use-macos/core/numeric_argument_parsing.hpp"

namespace tep_computer_use {
namespace {

TEST(ArgumentValidation, PositiveIntegerAndNumber) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string bad_count = "clickCount must be a positive integer";
  // Fractions are cut toward zero before the sign is judged: 2.9 yields 2, while 0.5 would become
  // 0 and is refused. 9.3e18 lies just above the largest int64, about 9.22e18, so it has to be
  // refused rather than converted.
  struct Case {
    std::optional<double> value;
    std::string want;
  } integers[] = {{2.9, "2"},      {std::nullopt, "1"}, {0.5, bad_count},   {0, bad_count},
                  {-1, bad_count}, {nan, bad_count},    {1e300, bad_count}, {9.3e18, bad_count}};
  for (const auto& c : integers) {
    // Value and error both end up as text, so one expected column serves the accepted and the
    // refused cases.
    auto got = positive_integer(c.value, 1, "clickCount");
    EXPECT_EQ(got ? std::to_string(*got) : got.error(), c.want) << c.value.value_or(-99);
  }
  EXPECT_EQ(*positive_number(0.25, 1, "pages"), 0.25);
  EXPECT_EQ(*positive_number(std::nullopt, 1, "pages"), 1);
  // Infinity is greater than zero and still has to be refused.
  for (double bad : {0.0, -0.5, nan, std::numeric_limits<double>::infinity()})
    EXPECT_EQ(positive_number(bad, 1, "pages").error(), "pages must be a positive number");
}

TEST(ArgumentValidation, WordsAreExact) {
  EXPECT_EQ(*mouse_button(std::nullopt), MouseButton::Left);
  EXPECT_EQ(*mouse_button("middle"), MouseButton::Middle);
  // Matching is case-sensitive, and the message returns the caller's spelling unchanged.
  EXPECT_EQ(mouse_button("Left").error(), "unsupported mouse button 'Left'");
  EXPECT_EQ(*scroll_direction("left"), "left");
  EXPECT_EQ(scroll_direction("UP").error(), "unsupported scroll direction: UP");
}

TEST(NumericArgumentParsing, BoundedIntegers) {
  EXPECT_EQ(bounded_integer<std::int64_t>(-3.7), -3);
  // 4294967296 is 2^32, one past the largest uint32; the next case shows that the largest itself
  // still fits.
  EXPECT_EQ(bounded_integer<std::uint32_t>(4294967296.0), std::nullopt);
  EXPECT_EQ(bounded_integer<std::uint32_t>(4294967295.0), 4294967295u);
  EXPECT_EQ(bounded_integer<std::uint32_t>(-1), std::nullopt);
  // Truncation comes before the range check, so -0.5 becomes 0 and fits an unsigned type, while -1
  // does not.
  EXPECT_EQ(bounded_integer<std::uint32_t>(-0.5), 0u);
  // A double holds 2^63 exactly but not 2^63 - 1, so comparing against the int64 maximum converted
  // to double would let this value through. The lower limit, -2^63, is exact and valid.
  EXPECT_EQ(bounded_integer<std::int64_t>(9223372036854775808.0), std::nullopt);
  EXPECT_EQ(bounded_integer<std::int64_t>(-9223372036854775808.0),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(bounded_integer<std::int32_t>(std::nan("")), std::nullopt);
}

TEST(NumericArgumentParsing, DecimalWords) {
  // One leading sign is allowed, and the whole word must be digits after it. Both int32 limits
  // parse, and one past the maximum gives no value instead of wrapping.
  struct Case {
    const char* text;
    std::optional<std::int32_t> want;
  } cases[] = {{"+42", 42},
               {"42", 42},
               {"-5", -5},
               {"0", 0},
               {"4x", std::nullopt},
               {"99999999999", std::nullopt},
               {"2147483647", 2147483647},
               {"2147483648", std::nullopt},
               {"-2147483648", std::numeric_limits<std::int32_t>::min()},
               {"", std::nullopt},
               {"+", std::nullopt},
               {"+-1", std::nullopt},
               {" 1", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_decimal_int32(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace tep_computer_use

// setValue's conversion of the requested text to the element's kind, and the read-back
// comparison.
#include <gtest/gtest.h>

#include "native/computer-use-macos/core/value_coercion.hpp"

namespace tep_computer_use {
namespace {

using V = CoercedValue;

// An accepted text has to denote a whole number once its exponent is applied, and has to fit in 64
// bits. "1500e-2" moves the point two places left and gives 15, while "12e-1" would be 1.2 and
// gives nothing. The upper edge is checked from both sides: 9223372036854775807 passes and the
// next number is refused.
TEST(ValueCoercion, ParseInteger) {
  struct Case {
    const char* text;
    // nullopt stands for a refusal. An exponent too long for any integer type is not a reason to
    // refuse by itself: zero with it is still 0, and only a nonzero digit makes the result too
    // large.
    std::optional<std::int64_t> want;
  } cases[] = {
      {"-0.0", 0},
      {"00012", 12},
      {"1e18", 1000000000000000000},
      {"1e19", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"9223372036854775807", 9223372036854775807},
      {"1e2e3", std::nullopt},
      {".", std::nullopt},
      {"+", std::nullopt},
      {"1,000", std::nullopt},
      {"0x10", std::nullopt},
      {"1.", 1},
      {".5e1", 5},
      {"1.5e1", 15},
      {"1500e-2", 15},
      {"12e-1", std::nullopt},
      {"4.0", 4},
      {"4.5", std::nullopt},
      {"-3e2", -300},
      {"0e99999999999999999999", 0},
      {"1e99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"1e", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_integer(c.text), c.want) << c.text;
}

// Text that does not fit the existing kind is written as a string instead of failing, so "4.5" on
// an integer stays "4.5". Surrounding whitespace is dropped for numbers and booleans (" 42 " gives
// 42) but kept when the element holds a string or nothing readable.
TEST(ValueCoercion, WritesTheExistingKind) {
  struct Case {
    std::optional<V> existing;
    std::string requested;
    V want;
  } cases[] = {
      {V::of_integer(3), " 42 ", V::of_integer(42)},
      {V::of_integer(3), "4.0", V::of_integer(4)},
      {V::of_integer(3), "4.5", V::of_string("4.5")},
      {V::of_integer(3), "1.5e1", V::of_integer(15)},
      {V::of_integer(3), "12e-1", V::of_string("12e-1")},
      {V::of_double(0.5), "0.75", V::of_double(0.75)},
      {V::of_double(0.5), "inf", V::of_string("inf")},
      {V::of_double(0.5), "nan", V::of_string("nan")},
      {V::of_double(0.5), "1e2x", V::of_string("1e2x")},
      {V::of_boolean(false), "TRUE", V::of_boolean(true)},
      {V::of_boolean(true), " 0\n", V::of_boolean(false)},
      {V::of_boolean(false), "yes", V::of_string("yes")},
      {V::of_string("old"), "  new  ", V::of_string("  new  ")},
      {std::nullopt, " 5 ", V::of_string(" 5 ")},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(coerce_value(c.existing, c.requested) == c.want) << c.requested;
}

TEST(ValueCoercion, Readback) {
  // The kinds must agree as well as the numbers: integer 5 read back as double 5.0 is a mismatch,
  // and the preview shows why by keeping ".0".
  EXPECT_EQ(compare_readback(V::of_integer(5), V::of_double(5.0)),
            (ReadbackComparison{ReadbackComparison::Kind::Mismatch, "5.0"}));
  EXPECT_EQ(compare_readback(V::of_boolean(true), V::of_boolean(true)),
            (ReadbackComparison{ReadbackComparison::Kind::Match, "true"}));
  // With nothing read back there is no basis for a verdict, so the result is neither Match nor
  // Mismatch.
  EXPECT_EQ(compare_readback(V::of_string("a"), std::nullopt).kind,
            ReadbackComparison::Kind::Unsupported);
  // The preview gives 0.1 in its short form, without the digits of its binary approximation.
  EXPECT_EQ(V::of_double(0.1).preview(), "0.1");
  EXPECT_EQ(V::of_integer(-7).preview(), "-7");
}

}  // namespace
}  // namespace tep_computer_use

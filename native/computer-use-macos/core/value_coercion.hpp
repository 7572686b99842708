#pragma once
// The text setValue receives, turned into the kind of value the element holds now (a slider
// keeps numbers, a check box a boolean), and the comparison of what was read back with what
// was written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tep_computer_use {

// A value as the backend reads it. Kinds the helper cannot write (points, elements, lists)
// are absent.
struct CoercedValue {
  enum class Kind { String, Integer, Double, Boolean };
  Kind kind = Kind::String;
  std::string text;
  std::int64_t integer = 0;
  double number = 0;
  bool boolean = false;

  static CoercedValue of_string(std::string text) { return {Kind::String, std::move(text)}; }
  static CoercedValue of_integer(std::int64_t v) { return {Kind::Integer, {}, v}; }
  static CoercedValue of_double(double v) { return {Kind::Double, {}, 0, v}; }
  static CoercedValue of_boolean(bool v) { return {Kind::Boolean, {}, 0, 0, v}; }

  bool operator==(const CoercedValue& other) const;
  // The text form of verification records: integral doubles keep ".0".
  std::string preview() const;
};

struct ReadbackComparison {
  enum class Kind { Match, Mismatch, Unsupported };
  Kind kind = Kind::Unsupported;
  std::string actual_preview;
  bool operator==(const ReadbackComparison&) const = default;
};

// What to write, given the element's current value (absent when it could not be read or is
// of a kind that cannot be written) and the requested text.
CoercedValue coerce_value(const std::optional<CoercedValue>& existing,
                          const std::string& requested);
ReadbackComparison compare_readback(const CoercedValue& written,
                                    const std::optional<CoercedValue>& read_back);

// Decimal texts that denote a whole number exactly, also in fraction and exponent notation.
std::optional<std::int64_t> parse_integer(std::string_view text);

}  // namespace tep_computer_use

#include "native/computer-use-macos/core/value_coercion.hpp"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>

#include "core/base/json.hpp"
#include "core/base/text.hpp"

namespace tep_computer_use {

namespace {

bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::int64_t> plain_int64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_signed_digits(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  return !text.empty() && all_digits(text);
}

// strtod in the C locale, whole text consumed, finite.
std::optional<double> parse_double(const std::string& text) {
  if (text.empty()) return std::nullopt;
  locale_t c_locale = ::newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  char* end = nullptr;
  const double value = ::strtod_l(text.c_str(), &end, c_locale);
  ::freelocale(c_locale);
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

bool CoercedValue::operator==(const CoercedValue& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case Kind::String:
      return text == other.text;
    case Kind::Integer:
      return integer == other.integer;
    case Kind::Double:
      return number == other.number;
    case Kind::Boolean:
      return boolean == other.boolean;
  }
  return false;
}

std::string CoercedValue::preview() const {
  switch (kind) {
    case Kind::String:
      return text;
    case Kind::Integer:
      return std::to_string(integer);
    case Kind::Double:
      return tep_core::json::dump(tep_core::Json(number));
    case Kind::Boolean:
      return boolean ? "true" : "false";
  }
  return text;
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
  if (is_signed_digits(text))
    if (auto plain = plain_int64(text)) return plain;
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::string_view mantissa = text;
  std::optional<std::int64_t> exponent = 0;
  if (auto e = text.find_first_of("eE"); e != std::string_view::npos) {
    mantissa = text.substr(0, e);
    std::string_view exponent_text = text.substr(e + 1);
    if (exponent_text.find_first_of("eE") != std::string_view::npos) return std::nullopt;
    if (!is_signed_digits(exponent_text)) return std::nullopt;
    exponent = plain_int64(exponent_text);  // out of range is an error only below
  }
  const auto dot = mantissa.find('.');
  std::string_view integer_part = mantissa.substr(0, dot);
  std::string_view fraction_part;
  if (dot != std::string_view::npos) {
    fraction_part = mantissa.substr(dot + 1);
    if (fraction_part.find('.') != std::string_view::npos) return std::nullopt;
  }
  if (integer_part.empty() && fraction_part.empty()) return std::nullopt;
  if (!all_digits(integer_part) || !all_digits(fraction_part)) return std::nullopt;
  std::string digits = std::string(integer_part) + std::string(fraction_part);
  digits.erase(0, digits.find_first_not_of('0') == std::string::npos
                      ? digits.size()
                      : digits.find_first_not_of('0'));
  if (digits.empty()) return 0;
  if (!exponent) return std::nullopt;
  const std::int64_t fraction_length = static_cast<std::int64_t>(fraction_part.size());
  if (*exponent < std::numeric_limits<std::int64_t>::min() + fraction_length) return std::nullopt;
  const std::int64_t shift = *exponent - fraction_length;
  if (shift >= 0) {
    if (digits.size() >= 20 || static_cast<std::int64_t>(digits.size()) + shift > 19)
      return std::nullopt;
    digits.append(static_cast<std::size_t>(shift), '0');
  } else {
    const std::size_t drop = static_cast<std::size_t>(-shift);
    if (drop > digits.size() ||
        digits.find_first_not_of('0', digits.size() - drop) != std::string::npos)
      return std::nullopt;
    digits.resize(digits.size() - drop);
  }
  if (negative) digits.insert(digits.begin(), '-');
  return plain_int64(digits);
}

CoercedValue coerce_value(const std::optional<CoercedValue>& existing,
                          const std::string& requested) {
  if (!existing) return CoercedValue::of_string(requested);
  const std::string trimmed = tep_core::trim(requested);
  switch (existing->kind) {
    case CoercedValue::Kind::Integer:
      if (auto value = parse_integer(trimmed)) return CoercedValue::of_integer(*value);
      break;
    case CoercedValue::Kind::Double:
      if (auto value = parse_double(trimmed)) return CoercedValue::of_double(*value);
      break;
    case CoercedValue::Kind::Boolean: {
      const std::string lower = tep_core::to_lower_ascii(trimmed);
      if (lower == "true" || lower == "1") return CoercedValue::of_boolean(true);
      if (lower == "false" || lower == "0") return CoercedValue::of_boolean(false);
      break;
    }
    case CoercedValue::Kind::String:
      break;
  }
  return CoercedValue::of_string(requested);
}

ReadbackComparison compare_readback(const CoercedValue& written,
                                    const std::optional<CoercedValue>& read_back) {
  if (!read_back) return {ReadbackComparison::Kind::Unsupported, ""};
  return {
      *read_back == written ? ReadbackComparison::Kind::Match : ReadbackComparison::Kind::Mismatch,
      read_back->preview()};
}

}  // namespace tep_computer_use

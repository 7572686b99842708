/*
 * Applies Unicode white space, lower-casing and Windows device-name rules to UTF-8 text, with ICU
 * supplying the character data. Two scanners find the byte offsets where leading white space ends
 * and trailing white space begins, and the trims and the blank test are built on them. The device
 * check normalises the name's stem before comparing it.
 */
#include "core/base/unicode.hpp"

#include "core/base/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tep_core {

namespace {

// Byte offset just past the leading white space.
std::size_t leading_end(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t offset = 0;
  while (offset < length) {
    int32_t next = offset;
    UChar32 c;
    // `U8_NEXT` moves `next` past the character and gives a negative `c` for ill-formed bytes.
    // `offset` follows only once the character is accepted, so it stops at the first byte to keep.
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    offset = next;
  }
  return static_cast<std::size_t>(offset);
}

// Byte offset where the trailing white space begins.
std::size_t trailing_start(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t offset = static_cast<int32_t>(text.size());
  while (offset > 0) {
    int32_t previous = offset;
    UChar32 c;
    // `U8_PREV` steps back over a whole character: for `x\xC2\xA0` the offset goes from 3 to 1.
    U8_PREV(bytes, 0, previous, c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    offset = previous;
  }
  return static_cast<std::size_t>(offset);
}

}  // namespace

bool is_white_space(char32_t code_point) {
  return u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_WHITE_SPACE);
}

std::string trim_white_space_start(std::string_view text) {
  return std::string(text.substr(leading_end(text)));
}

std::string trim_white_space_end(std::string_view text) {
  return std::string(text.substr(0, trailing_start(text)));
}

std::string trim_white_space(std::string_view text) {
  return trim_white_space_end(text.substr(leading_end(text)));
}

bool is_blank(std::string_view text) { return leading_end(text) == text.size(); }

std::u32string code_points(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  std::u32string out;
  int32_t offset = 0;
  while (offset < length) {
    UChar32 c;
    U8_NEXT(bytes, offset, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string lower_full(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // Under a Turkish locale `I` would become a dotless letter.
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::string windows_device_stem(std::string_view name) {
  // Without a dot, `find` gives npos and the whole name is taken. Trimming follows the cut, so
  // `con .txt` gives `CON`.
  return to_upper_ascii(trim_white_space(name.substr(0, name.find('.'))));
}

bool is_windows_device(std::string_view name) {
  const std::string stem = windows_device_stem(name);
  if (stem.empty()) return false;
  for (std::string_view fixed : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (stem == fixed) return true;
  // A bare `COM` is not reserved, and shorter stems must not reach `substr(3)`, which would throw.
  if (stem.size() < 4) return false;
  const std::string_view prefix = std::string_view(stem).substr(0, 3);
  if (prefix != "COM" && prefix != "LPT") return false;
  const std::string_view rest = std::string_view(stem).substr(3);
  if (rest.size() == 1) return rest[0] >= '0' && rest[0] <= '9';
  // Superscript digits take two bytes in UTF-8, so they miss the one-byte test above. `COM10`
  // leaves `10` and matches neither.
  return rest == "\u00B9" || rest == "\u00B2" || rest == "\u00B3";
}

}  // namespace tep_core

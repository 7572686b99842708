/*
 * Steps through command text one code point at a time and cuts off its first word. The splitter
 * advances by the lengths the decoder returns, and since a malformed byte still counts as one, its
 * loops move forward on text that isn't valid UTF-8.
 */
#include "core/runs/words.hpp"

#include "core/base/unicode.hpp"

namespace tep_core::runs {

// The caller keeps `at` below text.size(), because the lead byte is read without a bounds check.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view text, std::size_t at) {
  constexpr std::pair<char32_t, std::size_t> kBad{U'\uFFFD', 1};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return kBad;
  }
  if (at + length > text.size()) return kBad;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return kBad;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  // Bytes C0 80 would give 0, below the two-byte minimum 0x80, so an overlong form is refused.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return kBad;
  return {value, length};
}

namespace is_local_execution {

std::pair<std::string, std::string_view> token(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto [c, length] = decode_utf8(text, i);
    if (!is_white_space(c)) break;
    i += length;
  }
  text.remove_prefix(i);
  if (text.empty()) return {std::string(), text};
  if (text[0] == '"' || text[0] == '\'') {
    std::size_t close = text.find(text[0], 1);
    if (close != std::string_view::npos) {
      // The rest starts right behind the closing quote: `"a b"c` gives `a b` and leaves `c`.
      return {std::string(text.substr(1, close - 1)), text.substr(close + 1)};
    }
  }
  std::size_t end = 0;
  while (end < text.size()) {
    auto [c, length] = decode_utf8(text, end);
    if (is_white_space(c)) break;
    end += length;
  }
  return {std::string(text.substr(0, end)), text.substr(end)};
}

}  // namespace is_local_execution

}  // namespace tep_core::runs

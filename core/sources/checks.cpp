/*
 * Cleans names and checks identifiers that come from outside sources, without keeping any state
 * between calls. Names and service ids are walked by code point, so their limits count characters
 * and not bytes, and bytes that are not UTF-8 are noticed. Notion ids, slugs and eLabFTW
 * references allow ASCII only and are checked byte by byte. A check that fails gives false or
 * nothing, never a repaired identifier, while a name is always shortened or replaced by its
 * fallback.
 */
#include "core/sources/checks.hpp"

#include <unicode/utf8.h>

#include <algorithm>

#include "core/base/text.hpp"
#include "core/base/unicode.hpp"

namespace tep_core::biome_sources {

namespace {

bool is_control(UChar32 c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Walks the code points of UTF-8 text with their byte ranges; an ill-formed sequence is
// one negative code point.
template <class F>
void each_code_point(std::string_view text, F&& visit) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t at = 0;
  while (at < length) {
    const std::int32_t start = at;
    UChar32 c = 0;
    // U8_NEXT moves `at` past the sequence it read, by at least one byte even when it is
    // ill-formed, so the loop always ends.
    U8_NEXT(bytes, at, length, c);
    if (!visit(c, static_cast<std::size_t>(start), static_cast<std::size_t>(at))) return;
  }
}

}  // namespace

std::string without_controls(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  each_code_point(text, [&](UChar32 c, std::size_t start, std::size_t end) {
    if (c >= 0 && !is_control(c)) kept.append(text.substr(start, end - start));
    return true;
  });
  return kept;
}

std::string one_line(std::string_view text, std::string_view fallback) {
  std::string trimmed = trim_white_space(without_controls(text));
  if (trimmed.empty()) trimmed = std::string(fallback);
  return first_characters(trimmed, 200);
}

std::string one_line(std::string&& text, std::string_view fallback) {
  // Most titles are already one line of printable ASCII without white space at either end
  // and short enough; those are kept as they are, without the three copies of the rule.
  const bool plain =
      !text.empty() && text.size() <= 200 && text.front() != ' ' && text.back() != ' ' &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
  if (plain) return std::move(text);
  return one_line(std::string_view(text), fallback);
}

std::optional<std::string> notion_id(std::string_view text) {
  // The length is tested first, so the fixed positions are read only in a text that has them.
  const bool dashed =
      text.size() == 36 && text[8] == '-' && text[13] == '-' && text[18] == '-' && text[23] == '-';
  if (!dashed && text.size() != 32) return std::nullopt;
  // Written straight into its place: a workspace answer holds tens of thousands of ids.
  std::string out(36, '-');
  std::size_t at = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (dashed && (i == 8 || i == 13 || i == 18 || i == 23)) continue;
    char c = text[i];
    // A dash anywhere but in the four skipped places ends here too, since it is no hexadecimal
    // digit.
    if (!is_hex(c)) return std::nullopt;
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    // `at` counts places in the output, where the dashes already stand. The ninth digit finds at
    // == 8, steps over the dash and lands in place 9; 32 digits thus fill all 36 places.
    if (at == 8 || at == 13 || at == 18 || at == 23) ++at;
    out[at++] = c;
  }
  return out;
}

bool service_slug(std::string_view text) {
  if (text.empty() || text.size() > 100) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain && !(i > 0 && c == '-')) return false;
  }
  return true;
}

bool service_id(std::string_view text) {
  std::size_t count = 0;
  bool fine = true;
  each_code_point(text, [&](UChar32 c, std::size_t, std::size_t) {
    // Returning false stops the walk at the first bad character or at number 2049, so a very long
    // text is not read to its end.
    if (c < 0 || is_control(c) || ++count > 2048) fine = false;
    return fine;
  });
  return fine && count > 0;
}

std::optional<std::pair<std::string, std::string>> elab_entry(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view kind = text.substr(0, slash);
  // Only the first slash splits: "items/1/2" leaves "1/2" as the number, which the digit check
  // refuses.
  const std::string_view number = text.substr(slash + 1);
  if (kind != "items" && kind != "experiments") return std::nullopt;
  // Without leading zeros each entry has only one spelling; this refuses "0" itself as well.
  if (number.empty() || number.size() > 12 || number.front() == '0') return std::nullopt;
  for (char c : number)
    if (c < '0' || c > '9') return std::nullopt;
  return std::pair{std::string(kind), std::string(number)};
}

}  // namespace tep_core::biome_sources

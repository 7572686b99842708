#pragma once
// Unicode-aware text rules, for the places where a rule speaks of Unicode white space
// rather than ASCII. Texts are UTF-8; bytes that are not valid UTF-8 are never white space.
#include <string>
#include <string_view>

namespace tep_core {

// True for the code points with the Unicode White_Space property (ASCII white space,
// U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t code_point);

// Removes Unicode White_Space from both ends (or only the start or the end).
std::string trim_white_space(std::string_view text);
std::string trim_white_space_start(std::string_view text);
std::string trim_white_space_end(std::string_view text);

// True when the text holds nothing but Unicode White_Space (the empty text included).
bool is_blank(std::string_view text);

// The code points of well-formed UTF-8 text (an ill-formed sequence gives U+FFFD).
std::u32string code_points(std::string_view text);

// Unicode's full lower-case mapping with the root locale (special casing included, the
// same on every machine), so names that differ only in letter case compare equal.
std::string lower_full(std::string_view text);

// The part of a file name before its first dot, trimmed of Unicode white space and in
// ASCII upper case: what Windows compares with its reserved device names.
std::string windows_device_stem(std::string_view name);
// True for a name Windows reserves for a device, with or without an extension: CON, PRN,
// AUX, NUL, CONIN$, CONOUT$, COM0-9 and LPT0-9 (also with a superscript 1, 2 or 3), in any
// ASCII case. Files with these names cannot be made or opened there.
bool is_windows_device(std::string_view name);

}  // namespace tep_core

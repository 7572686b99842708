#pragma once
// Small byte-level text helpers shared by every subsystem.
//
// These work on bytes and ASCII only; rules that speak of Unicode letters or
// Unicode white space use ICU elsewhere.
#include <string>
#include <string_view>

namespace tep_core {

// Removes ASCII white space (space, tab, line feed, vertical tab, form feed,
// carriage return) from both ends.
std::string trim(std::string_view text);

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequences.
bool is_valid_utf8(std::string_view bytes);
// The length of the well-formed UTF-8 sequence starting at `i` (1 for ASCII), or 0 when
// the bytes there do not start one; then `*bad` is the length of the maximal invalid
// subsequence (at least 1), which is what one U+FFFD replaces. A sequence that is whole so
// far but cut by the end of `s` gives 0 with `i + *bad` at the end.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t* bad);
// Where `needle` first occurs in `text`, or npos. Many places are tried at once by the
// needle's first and last bytes together (32 at a time where the processor has AVX2), so
// a long text with few occurrences (a gigabyte of logs, a 2 MB script) goes by several
// times faster than with glibc's memmem, which takes what is left.
std::size_t find_bytes(std::string_view text, std::string_view needle);

// Appends the UTF-8 bytes of one Unicode scalar value (at most U+10FFFF, no surrogate).
void append_utf8(std::string& out, unsigned code_point);

// The value of one hexadecimal digit of either case, or -1 for any other byte.
int hex_value(char c);

// The byte a JSON string's one-letter escape stands for: `"`, `\`, `/`, `b`, `f`, `n`, `r`
// and `t` after the backslash. 0 for any other letter, `u` included, which the reader
// decodes with its four digits.
char json_escaped(char letter);

// The bytes with every maximal invalid subsequence replaced by U+FFFD, the way
// browsers and ICU substitute, so the result is always valid UTF-8.
std::string to_valid_utf8(std::string_view bytes);

// Decodes %XX escapes into bytes. A '%' not followed by two hexadecimal digits is
// kept as it stands; '+' is not touched. The result may hold any byte (NUL
// included, or invalid UTF-8): the caller validates what it needs.
std::string percent_decode(std::string_view text);

// The bytes as an HTML form writes a query value (application/x-www-form-urlencoded):
// ASCII letters, digits and `*-._` stay, a space becomes '+', and every other byte is
// written as %XX with upper-case digits. `a b:c~d` gives `a+b%3Ac%7Ed`.
std::string form_encode(std::string_view bytes);

// Lower-cases A-Z only; every other byte is kept.
std::string to_lower_ascii(std::string_view text);
// Upper-cases a-z only; every other byte is kept.
std::string to_upper_ascii(std::string_view text);
// Whether `text` lower-cased by `to_lower_ascii` equals `lower`, without making the copy.
bool equals_lower_ascii(std::string_view text, std::string_view lower);

// Text for the inside of a double-quoted shell word: `"`, `$`, backquote and backslash
// are escaped, everything else stays.
std::string shell_double_quoted(std::string_view text);

// The start of `text` that holds its first `count` characters (code points), never cutting
// one. An ill-formed part counts as one character for each U+FFFD that would replace it
// (see `utf8_sequence`), so the cut of bad bytes is that of their repaired text.
std::string first_characters(std::string_view text, std::size_t count);
// The number of characters of `text`, counted the same way.
std::size_t character_count(std::string_view text);

// How much of a caller's input an error sentence repeats.
inline constexpr std::size_t kEchoCharacters = 200;

// Input repeated inside an error sentence: made valid UTF-8, then cut after
// `characters` code points with "…" appended, so that a huge argument or a huge stored
// file never travels back whole inside a refusal.
std::string echo_cut(std::string_view text, std::size_t characters = kEchoCharacters);

}  // namespace tep_core

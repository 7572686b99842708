#pragma once
// The one JSON writer of the workbench and the strict reader.
//
// Files the workbench writes and answers it sends depend on the exact text, so
// every serialisation goes through dump/dump_pretty here rather than through
// nlohmann's own dump, whose number formatting differs (exponents such as
// "1e+21") and which throws on invalid UTF-8.
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace tep_core::json {

// How deep arrays and objects may nest in any JSON the workbench reads: 127 levels are
// accepted and the 128th is refused with "recursion limit exceeded". Every reader
// (this one, the strict reader and the lenient configuration reader built on this
// one) enforces it before a value is built, so no value that came from outside is
// deeper than this; code that walks values recursively (copies, comparisons, merges)
// relies on that bound to stay within its thread's stack.
inline constexpr int kNestingLimit = 128;

// Compact form, no white space at all: {"a":1,"b":[1,2.5],"c":"x/y"}.
//
// Keys keep their insertion order. Strings are written as UTF-8 with only the
// double quote, the backslash and control characters escaped; invalid UTF-8 is
// replaced by U+FFFD. Integers are exact; other numbers take the shortest form
// that reads back to the same double and always carry a '.' or an exponent
// (1000.0, 1.5, 0.00001, 1e21, 1.5e-7). NaN and infinities become null.
std::string dump(const Json& value);

// The compact form appended to `out`, for a writer that builds a larger text around it.
void append(std::string& out, const Json& value);
// One string or one number in the compact form, appended to `out`: for writers that put
// their text together piece by piece and must agree with `dump` byte for byte.
void append_string(std::string& out, std::string_view text);
void append_double(std::string& out, double value);

// An empty object with room for `members` members. An object keeps its members in a
// vector whose growth copies each of them, large strings and arrays included (their keys
// are const, so a member cannot be moved): an object that takes a large value and then
// further members is made with its room.
Json object_with_room(std::size_t members);

// A tool's answer as the tool protocol words it: {"content": [{"type": "text", "text"}],
// "isError"}. Built member by member, since a braced list copies every value it holds and
// a tool's text can be a whole file.
Json text_tool_result(std::string text, bool is_error);

// `value` as JSON, or null when it is absent.
template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// A value whose compact text is already written. `dump` and `append` write that text as
// it stands, so a large answer put together as text (the project galaxy) can travel
// through the roads that hand values on, the command dispatcher and the shells'
// responders, without being built as a value first. It is a binary value of its own
// subtype, which no parsed text ever yields; the writer vouches for the text being one
// whole, valid JSON value.
Json prewritten(std::string_view text);
bool is_prewritten(const Json& value);
// The length of a prewritten value's text (0 for any other value), so that a writer can
// make room for it at once rather than move it while growing.
std::size_t prewritten_size(const Json& value);
// The value itself: a prewritten value read back (and any other value as it is), for the
// few readers that must look inside an answer, such as tests.
[[nodiscard]] Result<Json> unwritten(const Json& value);

// Both forms keep their own stack on the heap rather than recursing, so writing never
// depends on the depth of the value or the size of the calling thread's stack.

// Pretty form: two spaces per level, each member and element on its own line,
// members written as "key": value, empty containers as {} and [], and no line
// feed after the last closing bracket.
std::string dump_pretty(const Json& value);

// One JSON line: the compact form followed by a line feed.
std::string to_line(const Json& value);

// Strict JSON (no comments, no trailing commas, no NaN). Integers stay 64-bit
// integers (unsigned when non-negative), other numbers become doubles. Never
// throws; a failure is the sentence "The text is not valid JSON: <detail>.", and a
// text nesting deeper than kNestingLimit allows is refused with the detail "recursion
// limit exceeded at line L column C" before any value is built.
[[nodiscard]] Result<Json> parse(std::string_view text);

// Whether the text nests arrays and objects deeper than kNestingLimit allows, the reason
// parse refuses it; lets a caller say so in its own words.
bool nests_too_deeply(std::string_view text);

// Removes `key` from an object by moving the object's last member into the
// removed member's place (a, b, c without a gives c, b). Returns whether a member
// was removed; a value that is not an object is left unchanged.
bool remove_swapping(Json& object, const std::string& key);

// Member lookup for readers that accept anything and take only what they recognise.
//
// The member `key` when `value` is an object holding it, else nullptr (also when `value`
// is not an object at all).
const Json* member(const Json& value, std::string_view key);
Json* member(Json& value, std::string_view key);
// The value reached through nested objects, one key per step ({"a", "b"} is value.a.b);
// nullptr when a step is missing or lands on something that is not an object.
const Json* member_at(const Json& value, std::initializer_list<std::string_view> keys);
// The member `key` when it is a string, else nullptr.
const std::string* string_member(const Json& value, std::string_view key);

}  // namespace tep_core::json

#pragma once
// The strict typed reader: records and requests read from JSON with exact refusals.
//
// The JSON value type cannot tell a repeated member from a single one and forgets where
// in the text each value stood, yet requests that arrive as text must be refused with
// "duplicate field `x`" and with the line and column of the fault. So text is parsed
// here into a positioned document (`Node`) that keeps every member, repeats included,
// with where it began and ended; an already parsed `Json` value converts into the same
// document without positions. The typed readers (`StructReader`, `read_tagged` and the
// scalar readers) work on that one document and produce the same sentences on both
// roads:
//
//   missing field `x`                       unknown field `x`, expected one of `a`, `b`, `c`
//   duplicate field `x`                     unknown variant `x`, expected one of `a`, `b`
//   invalid type: string "x", expected a boolean
//   invalid length 2, expected 1 element in sequence
//   trailing characters                     recursion limit exceeded
//
// A sentence about text ends with " at line L column C" (both counted from 1, columns
// in bytes). The place is where reading stopped: the last byte of the offending value,
// the closing quote of an offending key, or the closing bracket of an object that lacks
// a member. Sentences about an already parsed value carry no place.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace tep_core::strict {

struct Position {
  std::uint32_t line = 0;  // 0 when the value did not come from text
  std::uint32_t column = 0;
  bool known() const { return line != 0; }
};

enum class Kind { Null, Bool, Integer, Unsigned, Float, String, Array, Object };

struct Member;

// One JSON value of a positioned document.
struct Node {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;            // Kind::Integer: negative integers
  std::uint64_t unsigned_integer = 0;  // Kind::Unsigned: non-negative integers
  double floating = 0.0;               // Kind::Float: fractions, exponents, integers beyond 64 bits
  std::string text;                    // Kind::String
  std::vector<Node> elements;          // Kind::Array
  std::vector<Member> members;         // Kind::Object, in document order, repeats kept
  Position begin;                      // the first byte of the value
  Position end;                        // the last byte of the value
  bool streamed = false;               // Kind::Array: its elements went to a sink, none kept
};

struct Member {
  std::string key;
  Position key_end;  // the closing quote of the key
  Node value;
};

// Parses text holding exactly one JSON value; spaces, tabs, carriage returns and line
// feeds may follow it, anything else is "trailing characters". Values nested 128 levels
// deep or more are refused with "recursion limit exceeded". Strings must be valid UTF-8
// and escapes must not leave a lone surrogate. Every error carries its position.
[[nodiscard]] Result<Node> parse(std::string_view text);

// Called with each element of a streamed array as soon as it has been read, with the key
// of the member holding the array; the element is not kept. An error stops the parse.
using ElementSink = std::function<Status(std::string_view key, const Node& element)>;

// The same parse, except that the arrays held by the top-level object's members named in
// `keys` are not kept: each of their elements goes to `sink` in document order, and the
// member's value is an empty array marked `streamed`. A large answer is then read one
// element at a time instead of being held whole as a document.
[[nodiscard]] Result<Node> parse_streaming(std::string_view text,
                                           std::span<const std::string_view> keys,
                                           const ElementSink& sink);

// Refuses a document in which any object, at any depth, names a member twice: "duplicate
// field `x`" at the second one, the first met in document order. For readers that turn
// the document back into a `Json` value, which would keep only one of the two.
[[nodiscard]] Status refuse_repeated_members(const Node& node);

// The same document for a value that was already parsed: no positions, no repeats.
Node from_json(const Json& value);
// Back to the JSON value type; a repeated member keeps its last value.
Json to_json(const Node& node);

// How a sentence names the value it refuses: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Node& node);
// The expected names of a sentence: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names);

// The sentences, with " at line L column C" when `at` is known.
Error with_position(std::string message, Position at);
Error invalid_type(const Node& found, std::string_view expected);
Error invalid_value(const Node& found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected, Position at);
Error missing_field(std::string_view key, Position at);
Error duplicate_field(std::string_view key, Position at);
Error unknown_field(std::string_view key, std::span<const std::string_view> expected, Position at);
Error unknown_variant(std::string_view name, std::span<const std::string_view> expected,
                      Position at);

// Scalar readers. Expectations in their sentences: "a string", "a boolean", "u64",
// "a sequence" (with "a string" for a wrong element), "a map" (with "a string" for a
// wrong value).
[[nodiscard]] Result<std::string> read_string(const Node& node);
// Null reads as nothing.
[[nodiscard]] Result<std::optional<std::string>> read_optional_string(const Node& node);
[[nodiscard]] Result<bool> read_bool(const Node& node);
[[nodiscard]] Result<std::uint64_t> read_u64(const Node& node);
[[nodiscard]] Result<std::vector<std::string>> read_string_list(const Node& node);
// A repeated key keeps its last value.
[[nodiscard]] Result<std::map<std::string, std::string>> read_string_map(const Node& node);

// A unit enumeration written as its name: a string, or a map with exactly one member
// whose key is the name and whose value is null. Answers the index in `names`.
[[nodiscard]] Result<std::size_t> read_unit_variant(const Node& node,
                                                    std::span<const std::string_view> names);

enum class UnknownMembers { Refuse, Ignore };

enum class Presence {
  Required,   // missing in either form is "missing field"
  Optional,   // a member may be absent (the reader keeps its default); the array form
              // must still carry its element
  Defaulted,  // may be absent in both forms (only at the end of the array form)
};

// Reads one record, in the object form or the positional array form. The caller gives
// each field a reader; readers run in document order, so the first fault met is the
// one reported, and missing required fields are reported after the walk, the first in
// declared order.
class StructReader {
 public:
  // `type_description` completes "invalid type: …, expected {}" for a value that is
  // neither object nor array (for example "struct Instruction"); `short_array` completes
  // "invalid length n, expected {}" for an array that ends before a needed element (for
  // example "struct Instruction with 6 elements").
  StructReader(std::string type_description, std::string short_array, UnknownMembers unknown);

  StructReader& field(std::string_view name, Presence presence,
                      std::function<Status(const Node&)> read);

  // Object or array.
  [[nodiscard]] Status read(const Node& value);
  // The members an enclosing tagged enumeration set aside; `end` is the place of the
  // enclosing object's closing bracket.
  [[nodiscard]] Status read_members(std::span<const Member* const> members, Position end);
  // The elements after the tag of a tagged enumeration's array form.
  [[nodiscard]] Status read_elements(std::span<const Node* const> elements, Position end);

  bool seen(std::string_view name) const;

 private:
  struct Field {
    std::string name;
    Presence presence;
    std::function<Status(const Node&)> read;
    bool seen = false;
  };
  static constexpr std::size_t kUsualFields = 16;
  std::string type_description_;
  std::string short_array_;
  UnknownMembers unknown_;
  std::vector<Field> fields_;
};

// An internally tagged enumeration: an object whose member "type" names the variant, its
// other members being the variant's fields, or an array whose first element is the tag.
struct Tagged {
  std::size_t variant = 0;
  bool array_form = false;
  std::vector<const Member*> members;  // object form: every member but "type", in order
  std::vector<const Node*> elements;   // array form: every element after the tag
  Position end;                        // the closing bracket

  // Reads the variant's fields with `reader` (either form).
  [[nodiscard]] Status read_fields(StructReader& reader) const;
  // For a variant without fields: the object form ignores every other member, the array
  // form refuses further elements with "invalid length n, expected 0 elements in
  // sequence".
  [[nodiscard]] Status expect_no_fields() const;
};

enum class TagIndex {
  Refuse,  // the tag must be a name
  Allow,   // a non-negative integer selects the variant by its index
};

// `enum_name` completes "expected internally tagged enum {}" for a value that is neither
// object nor array.
// `tag_key` names the member that carries the tag ("type" unless a record says otherwise).
[[nodiscard]] Result<Tagged> read_tagged(const Node& value, std::string_view enum_name,
                                         std::span<const std::string_view> names,
                                         TagIndex index = TagIndex::Refuse,
                                         std::string_view tag_key = "type");

// "1 element in sequence", "3 elements in sequence".
std::string elements_in_sequence(std::size_t count);

// Field readers for StructReader: `into(out, node)` reads one value into `out`, and
// `to(out)` makes the reader a field takes.
[[nodiscard]] Status into(std::string& out, const Node& node);
[[nodiscard]] Status into(std::optional<std::string>& out, const Node& node);
[[nodiscard]] Status into(std::vector<std::string>& out, const Node& node);
[[nodiscard]] Status into(std::map<std::string, std::string>& out, const Node& node);
[[nodiscard]] Status into(bool& out, const Node& node);
[[nodiscard]] Status into(std::uint64_t& out, const Node& node);

template <class T>
std::function<Status(const Node&)> to(T& out) {
  return [&out](const Node& node) { return into(out, node); };
}

}  // namespace tep_core::strict

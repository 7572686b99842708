/*
 * Drives the strict reader from raw text or a ready JSON value through to typed results. Text goes
 * through a parse into a positioned document, which is then inspected directly, streamed to a
 * sink, scanned for repeats, or walked by the struct, tagged and unit-variant readers. Most tests
 * are tables pairing an input with one exact result string, so a change in wording, line or column
 * breaks them. Small helpers flatten success and failure into that single string, returning a
 * parse error before any reader runs.
 */
#include "core/base/strict_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/json.hpp"

namespace tep_core::strict {
namespace {

// The marker stands in for success, so a text that parses against expectation shows up as a plain
// mismatch and error() is not called on a result holding a value.
std::string parse_error(std::string_view text) {
  auto r = parse(text);
  return r ? std::string("(parsed)") : r.error().message();
}

TEST(StrictParse, RefusesMalformedTextNamingWhereReadingStopped) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"a\":1} {}", "trailing characters at line 1 column 9"},
      {"[1,2]\n x", "trailing characters at line 2 column 2"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[01]", "invalid number at line 1 column 3"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"[true, nul]", "expected ident at line 1 column 11"},
      {"NaN", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(StrictParse, RecursionLimitAllows127LevelsAndRefuses128) {
  // Both sides of the limit are pinned: 127 nested arrays parse, and with 128 the fault falls on
  // the last opening bracket, column 128.
  EXPECT_TRUE(parse(std::string(127, '[') + std::string(127, ']')));
  EXPECT_EQ(parse_error(std::string(128, '[') + std::string(128, ']')),
            "recursion limit exceeded at line 1 column 128");
  // Objects and arrays share one depth count. The object is level 1, so the 127th array bracket is
  // level 128; five bytes precede the arrays, so it stands at column 5 + 127 = 132.
  EXPECT_EQ(parse_error("{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}"),
            "recursion limit exceeded at line 1 column 132");
}

TEST(StrictParse, KeepsRepeatedMembersNumbersAndPositions) {
  auto doc = parse(
      "{\"a\": 1,\n \"a\": -2, \"b\": [1.5, 18446744073709551615, \"\\u00e9\\ud83d\\ude00\"]}");
  ASSERT_TRUE(doc) << doc.error().message();
  // Three members, not two, because the repeated key is kept. The fatal assertion guards the
  // indexing below.
  ASSERT_EQ(doc->members.size(), 3u);
  EXPECT_EQ(doc->members[0].key, "a");
  EXPECT_EQ(doc->members[1].key, "a");
  EXPECT_EQ(doc->members[1].key_end.line, 2u);
  // On the second line a space is column 1, the opening quote 2, the letter 3 and the closing
  // quote 4; key_end marks that closing quote.
  EXPECT_EQ(doc->members[1].key_end.column, 4u);
  EXPECT_EQ(doc->members[1].value.kind, Kind::Integer);
  const auto& b = doc->members[2].value.elements;
  EXPECT_EQ(b[0].kind, Kind::Float);
  EXPECT_EQ(b[1].kind, Kind::Unsigned);
  // This is 2^64 - 1, the largest value that still fits Kind::Unsigned; one more would have to
  // become a Float and lose exactness.
  EXPECT_EQ(b[1].unsigned_integer, 18446744073709551615ull);
  // The two surrogate escapes join into one code point stored as four UTF-8 bytes, after the two
  // bytes of the accented letter.
  EXPECT_EQ(b[2].text, "\xc3\xa9\xf0\x9f\x98\x80");
  // A multi-byte character counts as one column.
  auto wide = parse("[\"\xc3\xa9\xc3\xa9\", x]");
  EXPECT_EQ(wide.error().message(), "expected value at line 1 column 8");
}

// Only the top-level object's named arrays are streamed: their elements reach the sink in
// order, each whole, and the document keeps the member as an empty marked array. The same
// name deeper down, or a named member that is not an array, is kept as usual; a sink's
// refusal and a syntax fault after the streamed elements both fail the parse.
TEST(StrictParse, StreamingHandsTheNamedTopLevelArraysToTheSink) {
  const std::string_view keys[] = {"points"};
  std::vector<std::string> seen;
  // The stop check comes before the push, so a refused element is not recorded. Each element is
  // dumped to a string inside the call because the document does not keep it afterwards.
  const ElementSink sink = [&](std::string_view key, const Node& element) -> Status {
    if (element.kind == Kind::String && element.text == "stop") return fail("stopped here");
    seen.push_back(std::string(key) + ":" + json::dump(to_json(element)));
    return {};
  };
  auto doc = parse_streaming(
      R"({"a":{"points":[1]},"points":[{"x":[1,2]},-3, "é"],"b":"points","c":[]})", keys, sink);
  ASSERT_TRUE(doc) << doc.error().message();
  // The array nested under "a" has the same name but leaves no entry here, since only members of
  // the top-level object are matched.
  EXPECT_EQ(seen, (std::vector<std::string>{R"(points:{"x":[1,2]})", "points:-3",
                                            "points:\"\xc3\xa9\""}));
  ASSERT_EQ(doc->members.size(), 4u);
  EXPECT_EQ(json::dump(to_json(doc->members[0].value)), R"({"points":[1]})");
  EXPECT_TRUE(doc->members[1].value.streamed);
  EXPECT_EQ(doc->members[1].value.kind, Kind::Array);
  EXPECT_TRUE(doc->members[1].value.elements.empty());
  // An ordinary empty array and a streamed one both have no elements; only the streamed flag tells
  // them apart.
  EXPECT_FALSE(doc->members[3].value.streamed);

  // The three entries of the first parse must go, or the emptiness check below would fail.
  seen.clear();
  auto scalar = parse_streaming(R"({"points":null})", keys, sink);
  ASSERT_TRUE(scalar);
  EXPECT_EQ(scalar->members[0].value.kind, Kind::Null);
  EXPECT_TRUE(seen.empty());

  // The sink's own message comes back unchanged, with no position appended.
  EXPECT_EQ(parse_streaming(R"({"points":[1,"stop",2]})", keys, sink).error().message(),
            "stopped here");
  // The fault lies after the closed object, so 1 and 2 have already reached the sink when the
  // parse fails. A sink with lasting effects must therefore allow for a later error.
  EXPECT_EQ(parse_streaming(R"({"points":[1,2]} x)", keys, sink).error().message(),
            "trailing characters at line 1 column 18");
  // Comparing with the plain parse, not a literal, keeps both ways of parsing on the same sentence
  // for the same fault.
  EXPECT_EQ(parse_streaming(R"({"points":[1,]})", keys, sink).error().message(),
            parse_error(R"({"points":[1,]})"));
}

TEST(StrictParse, RepeatedMembersAreRefusedAtAnyDepth) {
  struct Case {
    const char* text;
    const char* error;  // empty: accepted
  };
  // The first row reuses "a" in nested and sibling objects and is accepted, because only a repeat
  // within one object counts. In the last row both "o" and the inner "p" repeat; "p" is reported,
  // so a member's value has to be searched before the next key is judged.
  for (const Case& c : {
           Case{R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})", ""},
           Case{R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
           Case{R"({"x":[{"k":1},{"k":2,"k":3}]})", "duplicate field `k` at line 1 column 24"},
           Case{"{\"o\":{\"p\":1,\n\"p\":2},\"o\":0}", "duplicate field `p` at line 2 column 3"},
       }) {
    auto node = parse(c.text);
    ASSERT_TRUE(node) << c.text;
    auto checked = refuse_repeated_members(*node);
    EXPECT_EQ(checked ? "" : checked.error().message(), c.error) << c.text;
  }
}

TEST(StrictDescribe, NamesEachKindOfValue) {
  EXPECT_EQ(describe(from_json(Json(nullptr))), "null");
  EXPECT_EQ(describe(from_json(Json(true))), "boolean `true`");
  EXPECT_EQ(describe(from_json(Json(5))), "integer `5`");
  // Negative and non-negative integers are held under different kinds, yet both are described with
  // the same word.
  EXPECT_EQ(describe(from_json(Json(-5))), "integer `-5`");
  EXPECT_EQ(describe(from_json(Json(1.5))), "floating point `1.5`");
  EXPECT_EQ(describe(from_json(Json("a\"b"))), "string \"a\\\"b\"");
  EXPECT_EQ(describe(from_json(Json::array())), "sequence");
  EXPECT_EQ(describe(from_json(Json::object())), "map");
}

// Its three fields cover the three Presence values, in the order id, note, tags.
struct Pair {
  std::string id;
  std::optional<std::string> note;
  std::vector<std::string> tags;
};

// The field readers write straight into the caller's Pair, which must outlive the returned reader.
// Registration order matters twice: it sets each field's position in the array form and the order
// of names in "expected one of".
StructReader pair_reader(Pair& p, UnknownMembers unknown = UnknownMembers::Refuse) {
  StructReader r("struct Pair", "struct Pair with 3 elements", unknown);
  r.field("id", Presence::Required,
          [&](const Node& n) -> Status {
            // The lambda spells out its Status return type because the bare braces returned below
            // give the compiler nothing to deduce from.
            p.id = TRY(read_string(n));
            return {};
          })
      .field("note", Presence::Optional,
             [&](const Node& n) -> Status {
               p.note = TRY(read_optional_string(n));
               return {};
             })
      .field("tags", Presence::Defaulted, [&](const Node& n) -> Status {
        p.tags = TRY(read_string_list(n));
        return {};
      });
  return r;
}

std::string read_pair_text(std::string_view text, Pair* out = nullptr) {
  Pair p;
  auto doc = parse(text);
  if (!doc) return doc.error().message();
  // Record and reader are built anew for each text, so no seen mark or value carries over from an
  // earlier case.
  auto r = pair_reader(p);
  auto s = r.read(*doc);
  if (out) *out = p;
  return s ? "ok" : s.error().message();
}

TEST(StructReader, RefusesWithTheReaderSentencesInDocumentOrder) {
  // In the array form ["a",null] is enough because tags is Defaulted, while ["a"] fails because
  // the Optional note must still fill its place. Too few elements use the reader's own short_array
  // text; too many use the general "elements in sequence" wording. Both point at the closing
  // bracket.
  struct Case {
    std::string text;
    std::string result;
  } cases[] = {
      {R"({"id":"a"})", "ok"},
      {R"({"tags":[],"id":"a","note":null})", "ok"},
      {R"({"note":"n"})", "missing field `id` at line 1 column 12"},
      {R"({"id":"a","x":1})",
       "unknown field `x`, expected one of `id`, `note`, `tags` at line 1 column 13"},
      {R"({"id":"a","id":"a"})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":"a","tags":null})", "invalid type: null, expected a sequence at line 1 column 21"},
      {R"({"id":"a","tags":["x",2]})",
       "invalid type: integer `2`, expected a string at line 1 column 23"},
      // The first fault in document order wins over a later unknown member and over a
      // missing field.
      {R"({"note":7,"zz":1})", "invalid type: integer `7`, expected a string at line 1 column 9"},
      {R"("a")", "invalid type: string \"a\", expected struct Pair at line 1 column 3"},
      // Array form: trailing defaulted fields may be left out, others may not.
      {R"(["a",null])", "ok"},
      {R"(["a"])", "invalid length 1, expected struct Pair with 3 elements at line 1 column 5"},
      {R"(["a",null,[],1])",
       "invalid length 4, expected 3 elements in sequence at line 1 column 15"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_pair_text(c.text), c.result) << c.text;
}

TEST(StructReader, ParsedValuesGiveTheSameSentencesWithoutPlace) {
  Pair p;
  auto r = pair_reader(p);
  auto s = r.read(from_json(Json::parse(R"({"id":"a","x":1})")));
  EXPECT_EQ(s.error().message(), "unknown field `x`, expected one of `id`, `note`, `tags`");
  // The policy is fixed at construction, so ignoring unknown members takes a second reader. It
  // shares the Pair, where the first read had already stored "a" before failing on x; finding "b"
  // shows the second read went past x and still reached id.
  auto ignoring = pair_reader(p, UnknownMembers::Ignore);
  EXPECT_TRUE(ignoring.read(from_json(Json::parse(R"({"x":1,"id":"b"})"))));
  EXPECT_EQ(p.id, "b");
}

TEST(ExpectedNames, JoinsOneTwoOrMore) {
  std::string_view one[] = {"a"};
  std::string_view two[] = {"a", "b"};
  std::string_view three[] = {"a", "b", "c"};
  EXPECT_EQ(expected_names(one), "`a`");
  EXPECT_EQ(expected_names(two), "`a` or `b`");
  EXPECT_EQ(expected_names(three), "one of `a`, `b`, `c`");
}

// Position is meaning here: list is index 0, get 1 and put 2, both for the variant that is
// returned and for tags given as integers.
constexpr std::string_view kKinds[] = {"list", "get", "put"};

std::string read_kind(std::string_view text, TagIndex index = TagIndex::Refuse) {
  auto doc = parse(text);
  if (!doc) return doc.error().message();
  // The result holds pointers into the document's members and elements, so doc has to stay alive
  // until the fields have been read.
  auto t = read_tagged(*doc, "Request", kKinds, index);
  if (!t) return t.error().message();
  // Index 0 is treated as the variant without fields; the other indices share the one-field reader
  // below.
  if (t->variant == 0) {
    auto s = t->expect_no_fields();
    return s ? "list" : s.error().message();
  }
  std::string key;
  StructReader r("struct variant", "struct variant Request::Get with 1 element",
                 UnknownMembers::Refuse);
  r.field("key", Presence::Required, [&](const Node& n) -> Status {
    key = TRY(read_string(n));
    return {};
  });
  auto s = t->read_fields(r);
  return s ? std::string(kKinds[t->variant]) + ":" + key : s.error().message();
}

TEST(TaggedEnum, FindsTheTagAnywhereAndReadsTheRestAsFields) {
  // Lengths leave out the tag: ["list",1] is length 1 and ["get"] is length 0. Extra members
  // beside "list" are ignored in the object form, while an extra element in the array form is
  // refused. With TagIndex::Allow the tag 1 selects get, and 3 is refused because three names
  // allow only 0 to 2.
  struct Case {
    std::string text;
    std::string result;
    TagIndex index = TagIndex::Refuse;
  } cases[] = {
      {R"({"key":"k","type":"get"})", "get:k"},
      {R"({"type":"list","anything":[1,{}]})", "list"},
      {R"(["list"])", "list"},
      {R"(["list",1])", "invalid length 1, expected 0 elements in sequence at line 1 column 10"},
      {R"(["get","k"])", "get:k"},
      {R"(["get"])",
       "invalid length 0, expected struct variant Request::Get with 1 element at line 1 column 7"},
      {R"([])", "missing field `type` at line 1 column 2"},
      {R"({"key":"k"})", "missing field `type` at line 1 column 11"},
      {R"({"type":"get","type":"get","key":"k"})", "duplicate field `type` at line 1 column 20"},
      {R"({"type":"Get"})",
       "unknown variant `Get`, expected one of `list`, `get`, `put` at line 1 column 13"},
      {R"({"type":1})",
       "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {R"({"type":1,"key":"k"})", "get:k", TagIndex::Allow},
      {R"({"type":3})",
       "invalid value: integer `3`, expected variant index 0 <= i < 3 at line 1 column 9",
       TagIndex::Allow},
      {R"({"type":null})", "invalid type: null, expected variant identifier at line 1 column 12"},
      {R"(true)",
       "invalid type: boolean `true`, expected internally tagged enum Request at line 1 column 4"},
      // A tag problem is found while the object is scanned, before any field problem.
      {R"({"key":5,"type":"nope"})",
       "unknown variant `nope`, expected one of `list`, `get`, `put` at line 1 column 22"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_kind(c.text, c.index), c.result) << c.text;
}

TEST(UnitVariant, AcceptsNameOrSingleNullMember) {
  constexpr std::string_view states[] = {"queued", "done"};
  // Success is written as the index in text, so "done" gives "1". Names match by exact case. A map
  // must have a single member even when every key is a valid name, and that member's value must be
  // null. No row has a position, since the values never were text to the reader.
  struct Case {
    Json value;
    std::string result;
  } cases[] = {
      {"done", "1"},
      {Json::parse(R"({"queued":null})"), "0"},
      {"Done", "unknown variant `Done`, expected `queued` or `done`"},
      {Json::parse(R"({"queued":null,"done":null})"),
       "invalid value: map, expected map with a single key"},
      {Json::object(), "invalid value: map, expected map with a single key"},
      {Json::parse(R"({"queued":1})"), "invalid type: integer `1`, expected unit variant"},
      {3, "invalid type: integer `3`, expected string or map"},
  };
  for (const auto& c : cases) {
    auto r = read_unit_variant(from_json(c.value), states);
    EXPECT_EQ(r ? std::to_string(*r) : r.error().message(), c.result) << c.value.dump();
  }
}

}  // namespace
}  // namespace tep_core::strict

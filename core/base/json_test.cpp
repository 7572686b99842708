/*
 * Pins the exact text the JSON writer produces, what the reader accepts or refuses, and how the
 * member helpers behave. Many tests walk a table of inputs with their expected text, under a trace
 * that names the failing row. Writer and reader also check each other: values go out through dump
 * and come back through parse, or text is parsed and then dumped to show the resulting value in
 * one comparison. Each test builds its own values and shares no state, so their order does not
 * matter.
 */
#include "core/base/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "core/base/json_sorted.hpp"
#include "core/base/text.hpp"

namespace tep_core::json {
namespace {

struct FloatCase {
  double value;
  const char* text;
};

TEST(JsonWriter, FloatsUseTheShortestRoundTripFormWithAPointOrExponent) {
  // The layout follows kk, the decimal exponent plus one. 1e-5 has kk = -4, still above -5, so
  // four zeros follow "0."; 1e-6 has kk = -5 and takes an exponent. At the other end 1e15 has kk =
  // 16 and is padded with fifteen zeros, while 1e16 has kk = 17 and becomes "1e16". Negative
  // infinity gives a bare null because finiteness is tested before the sign is written.
  const FloatCase cases[] = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e3, "1000.0"},
      {1.50, "1.5"},
      {-2.5, "-2.5"},
      {123.456, "123.456"},
      {0.1, "0.1"},
      {0.001, "0.001"},
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {1e-6, "1e-6"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e16, "1e16"},
      {1e21, "1e21"},
      {1.234e20, "1.234e20"},
      {12345678901234567.0, "1.2345678901234568e16"},
      {0.30000000000000004, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {-1e-7, "-1e-7"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dump(Json(c.value)), c.text);
  }
}

TEST(JsonWriter, RandomDoublesReadBackExactly) {
  // The fixed seed makes the sequence the same on each run, so a failing value can be reproduced.
  std::mt19937_64 rng(20240611);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    // Random bit patterns include NaN and infinities, which are written as null and cannot read
    // back as numbers.
    if (!std::isfinite(v)) continue;
    const std::string text = dump(Json(v));
    // Without a point or an exponent the reader would take the text for an integer, and the number
    // would change kind on its way back.
    ASSERT_NE(text.find_first_of(".e"), std::string::npos) << text;
    auto back = parse(text);
    ASSERT_TRUE(back) << text;
    ASSERT_TRUE(back->is_number_float()) << text;
    ASSERT_EQ(back->get<double>(), v) << text;
  }
}

struct GoldenCase {
  const char* name;
  Json value;
  const char* compact;
  const char* pretty;
};

TEST(JsonWriter, GoldenTexts) {
  // The keys are deliberately out of alphabetical order, so a writer or container that sorted them
  // would fail the comparison.
  Json ordered = Json::object();
  ordered["z"] = 1;
  ordered["a"] = Json::array({1, 2.5});
  ordered["m"] = "x/y";
  Json nested = Json::object();
  // Empty containers are written whole without opening a frame, so even the pretty form keeps {}
  // and [] on one line, with the comma directly after them.
  nested["list"] = Json::array({Json::object(), Json::array(), Json::object({{"k", nullptr}})});
  nested["flag"] = false;

  const GoldenCase cases[] = {
      {"key order kept", ordered, R"({"z":1,"a":[1,2.5],"m":"x/y"})",
       "{\n  \"z\": 1,\n  \"a\": [\n    1,\n    2.5\n  ],\n  \"m\": \"x/y\"\n}"},
      {"nested and empty containers", nested, R"({"list":[{},[],{"k":null}],"flag":false})",
       "{\n  \"list\": [\n    {},\n    [],\n    {\n      \"k\": null\n    }\n  ],\n  \"flag\": "
       "false\n}"},
      {"empty object", Json::object(), "{}", "{}"},
      {"empty array", Json::array(), "[]", "[]"},
      {"scalar", Json(true), "true", "true"},
      {"integer extremes",
       Json::array(
           {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max()}),
       "[-9223372036854775808,18446744073709551615]",
       "[\n  -9223372036854775808,\n  18446744073709551615\n]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dump(c.value), c.compact);
    EXPECT_EQ(dump_pretty(c.value), c.pretty);
  }
  EXPECT_EQ(to_line(ordered), std::string(R"({"z":1,"a":[1,2.5],"m":"x/y"})") + "\n");
}

// Keys in byte order at every depth (upper case before lower, multi-byte UTF-8 last),
// inside arrays too, while the value itself keeps its stored order.
TEST(JsonWriter, SortedFormOrdersKeysByBytesWithoutChangingTheValue) {
  const Json value =
      parse(R"({"b":[{"z":1,"a":{"y":null,"x":[]}}],"\u00e9":1,"B":{},"a":"s"})").value();
  const std::string stored = dump(value);
  EXPECT_EQ(dump_sorted(value), R"({"B":{},"a":"s","b":[{"a":{"x":[],"y":null},"z":1}],"é":1})");
  EXPECT_EQ(dump(value), stored);
  // With no object of two or more members there is nothing to reorder, so the sorted and the
  // stored form must agree exactly.
  for (const Json& scalar : {Json(1.5), Json("t"), Json::array({3, Json::object()})})
    EXPECT_EQ(dump_sorted(scalar), dump(scalar));
}

TEST(JsonWriter, StringEscapes) {
  // Only bytes below 0x20, the double quote and the backslash are escaped, so the slash and 0x7F
  // pass through unchanged. The row starting with a zero byte gives its length, since a plain
  // literal would end at that byte. In the last row FF and the unfinished C3 are each replaced by
  // their own U+FFFD.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"quote \" backslash \\ slash /", R"("quote \" backslash \\ slash /")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      // Invalid UTF-8 is repaired rather than causing a failure.
      {"bad\xFF\xC3", "\"bad\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump(Json(c.in)), c.out);
  }
  // Keys go through the same escaping.
  Json o = Json::object();
  o["a\"\n\xFF"] = 1;
  EXPECT_EQ(dump(o), "{\"a\\\"\\n\xEF\xBF\xBD\":1}");
}

TEST(JsonReader, ParsesStrictJsonKeepingNumberKinds) {
  auto v = parse(R"( {"b":1,"a":-2,"c":2.0,"d":18446744073709551615,"e":"\u00e9\/"} )");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_TRUE((*v)["b"].is_number_unsigned());
  // The library's is_number_integer also holds for unsigned numbers, so it is the value check
  // below that shows the sign was kept.
  EXPECT_TRUE((*v)["a"].is_number_integer());
  EXPECT_EQ((*v)["a"].get<std::int64_t>(), -2);
  EXPECT_TRUE((*v)["c"].is_number_float());
  EXPECT_EQ((*v)["d"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  // Escapes read in are written back as the characters they stand for.
  EXPECT_EQ(dump(*v),
            "{\"b\":1,\"a\":-2,\"c\":2.0,\"d\":18446744073709551615,\"e\":\"\xC3\xA9/\"}");
}

TEST(JsonReader, RejectsNonStrictTextWithASentence) {
  // The unclosed object passes the nesting scan, which only counts depth, and is refused by the
  // parser itself. The row with the byte FF makes the parser quote invalid UTF-8 in its message,
  // which the validity check at the end of the loop depends on.
  const char* bad[] = {
      "",     "{\"a\":1,}", "// c\n{}", "{'a':1}",  "{a:1}",   "NaN",
      "0x10", "[1] [2]",    "{\"a\":1", "\"\xFF\"", "# c\n{}",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    auto v = parse(text);
    ASSERT_FALSE(v);
    const std::string& m = v.error().message();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(m.rfind("The text is not valid JSON: ", 0), 0u) << m;
    EXPECT_EQ(m.find("[json.exception"), std::string::npos) << m;
    EXPECT_EQ(m.back(), '.');
    EXPECT_TRUE(is_valid_utf8(m)) << m;
  }
}

// Past the nesting limit nothing is built: the refusal names the bracket that went one
// level too deep, whatever follows it, and brackets inside strings do not count.
TEST(JsonReader, RefusesTextNestedPastTheLimitBeforeBuildingIt) {
  const auto deep = [](int levels, const std::string& open, const std::string& close,
                       const std::string& inner = "") {
    std::string text;
    for (int i = 0; i < levels; ++i) text += open;
    text += inner;
    for (int i = 0; i < levels; ++i) text += close;
    return text;
  };
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  // The 300 brackets would pass the limit if they were counted. The escaped quote must not end the
  // string either, or the brace after it would count as an opening one.
  const std::string quoted_brackets = "\"" + std::string(300, '[') + "\\\"{\"";
  const std::vector<Case> cases = {
      {deep(127, "[", "]"), ""},
      {deep(128, "[", "]"), "recursion limit exceeded at line 1 column 128"},
      {deep(127, "{\"a\":", "}", "1"), ""},
      {deep(128, "{\"a\":", "}", "1"), "recursion limit exceeded at line 1 column 636"},
      {"[" + quoted_brackets + "]", ""},
      {"{\n \"x\": " + deep(127, "[", "]") + "}", "recursion limit exceeded at line 2 column 133"},
      // Far past the limit, and never closed: refused for its depth, not read to the end.
      {std::string(60000, '['), "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& c : cases) {
    // Cut to 40 bytes because one row is 60000 bytes long.
    SCOPED_TRACE(c.text.substr(0, 40));
    auto v = parse(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(v) << v.error().message();
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().message(), "The text is not valid JSON: " + c.error + ".");
    }
  }
}

// A value built in code may nest deeper than any reader accepts; writing it must not
// depend on the thread's stack (a recursive writer overflowed it here).
TEST(JsonWriter, WritesAValueOfAnyDepthWithoutRecursing) {
  constexpr int kLevels = 200'000;
  Json value = Json::array();
  // Starts at 1 because the initial empty array is already one level. Each level is moved into the
  // next, since copying would walk the whole nested value again.
  for (int i = 1; i < kLevels; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  const std::string compact = dump(value);
  EXPECT_EQ(compact, std::string(kLevels, '[') + std::string(kLevels, ']'));

  Json object = Json::object();
  object["k"] = Json::array({1, Json::object({{"m", Json::array()}})});
  // Each pass wraps the previous object, so n is 0 in the innermost wrapper and 2 in the
  // outermost. Placing n after o makes the writer return to a half-written object once the nested
  // one is closed.
  for (int i = 0; i < 3; ++i) object = Json::object({{"o", std::move(object)}, {"n", i}});
  EXPECT_EQ(dump_pretty(object),
            "{\n  \"o\": {\n    \"o\": {\n      \"o\": {\n        \"k\": [\n          1,\n"
            "          {\n            \"m\": []\n          }\n        ]\n      },\n"
            "      \"n\": 0\n    },\n    \"n\": 1\n  },\n  \"n\": 2\n}");
}

TEST(JsonRemoveSwapping, MovesTheLastMemberIntoTheGap) {
  auto make = [] { return parse(R"({"a":1,"b":2,"c":3})").value(); };
  struct {
    const char* key;
    bool removed;
    const char* after;
  } cases[] = {
      {"a", true, R"({"c":3,"b":2})"},
      {"b", true, R"({"a":1,"c":3})"},
      {"c", true, R"({"a":1,"b":2})"},
      {"x", false, R"({"a":1,"b":2,"c":3})"},
  };
  // Removing a puts c in slot 0 and leaves b in slot 1, giving c, b. Removing c, the last member,
  // moves nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Json o = make();
    EXPECT_EQ(remove_swapping(o, c.key), c.removed);
    EXPECT_EQ(dump(o), c.after);
    // Lookups still work after the rebuild.
    for (const auto& [k, v] : o.items()) EXPECT_EQ(o.at(k), v);
  }
  // Removing the sole member rebuilds the object with no members, and it must still be an object
  // rather than null.
  Json single = Json::object({{"only", Json::array({1})}});
  EXPECT_TRUE(remove_swapping(single, "only"));
  EXPECT_EQ(dump(single), "{}");
  Json not_object = Json::array({1});
  EXPECT_FALSE(remove_swapping(not_object, "0"));
}

TEST(JsonMembers, LookupsAnswerNothingForAnythingButAMatchingObjectMember) {
  Json value = Json::parse(R"({"a":{"b":{"c":"deep"}},"n":null,"s":"text","list":[{"a":1}]})");
  EXPECT_EQ(*member(value, "s"), "text");
  EXPECT_TRUE(member(value, "n")->is_null()) << "a null member is present";
  EXPECT_EQ(*member_at(value, {"a", "b", "c"}), "deep");
  EXPECT_EQ(*string_member(value, "s"), "text");
  struct Case {
    const char* name;
    // An untyped pointer lets one table hold results of both lookup kinds, Json and std::string.
    const void* found;
  };
  const Json text("a");
  for (const Case& c : {
           Case{"missing member", member(value, "x")},
           Case{"not an object", member(text, "a")},
           Case{"array is not an object", member(value["list"], "a")},
           Case{"missing step", member_at(value, {"a", "x", "c"})},
           Case{"step through a string", member_at(value, {"s", "a"})},
           Case{"string member that is null", string_member(value, "n")},
           Case{"string member that is an object", string_member(value, "a")},
       })
    EXPECT_EQ(c.found, nullptr) << c.name;
  // The mutable lookup reaches the member itself.
  *member(value, "s") = "changed";
  EXPECT_EQ(value["s"], "changed");
}

}  // namespace
}  // namespace tep_core::json

namespace tep_core::json {
namespace {

// A prewritten value is written as its text wherever it sits, whichever writer meets it,
// and reads back as the value; an ordinary binary value keeps its array form.
TEST(JsonPrewritten, IsWrittenAsItsTextAndReadsBack) {
  const Json galaxy = prewritten(R"({"points":[{"x":1.0}],"name":"é"})");
  EXPECT_TRUE(is_prewritten(galaxy));
  // The size is in bytes, so é counts as two.
  EXPECT_EQ(prewritten_size(galaxy), 34u);
  Json answer{{"ok", galaxy}};
  EXPECT_EQ(dump(answer), R"({"ok":{"points":[{"x":1.0}],"name":"é"}})");
  // The text is added after what is already there and nothing is closed, so the expected result
  // ends without a square bracket.
  std::string out = "[";
  append(out, galaxy);
  EXPECT_EQ(out, R"([{"points":[{"x":1.0}],"name":"é"})");
  // This goes through parse and the normal writer; 1.0 is read as a double and so is written as
  // 1.0 again.
  EXPECT_EQ(dump(*unwritten(galaxy)), R"({"points":[{"x":1.0}],"name":"é"})");
  EXPECT_EQ(dump(*unwritten(Json{{"a", 1}})), R"({"a":1})");

  // No subtype is given here, which is what separates ordinary bytes from prewritten text.
  const Json bytes = Json::binary({1, 2});
  EXPECT_FALSE(is_prewritten(bytes));
  EXPECT_EQ(prewritten_size(bytes), 0u);
  EXPECT_EQ(dump(bytes), "[1,2]");
}

// A large member keeps its storage while further members are added to an object made with
// room for them; a plain object's growth copies it (the reason the helper exists).
TEST(JsonObjects, AnObjectWithRoomNeverCopiesItsMembers) {
  for (const bool with_room : {true, false}) {
    Json object = with_room ? object_with_room(5) : Json::object();
    // A string this long lives on the heap, so its data address shows whether the buffer was moved
    // along or copied.
    std::string big(1 << 20, 'x');
    const char* storage = big.data();
    object["big"] = std::move(big);
    // These four members and big fill the room for five exactly, so the reserved object does not
    // grow.
    for (const char* key : {"a", "b", "c", "d"}) object[key] = 1;
    const bool kept = object["big"].get_ref<const std::string&>().data() == storage;
    EXPECT_EQ(kept, with_room) << (with_room ? "with room" : "without room");
    // The 34 bytes around the content are {"big":" (8), the closing quote (1), four members such
    // as ,"a":1 (6 each) and the closing brace (1).
    EXPECT_EQ(dump(object).size(), (std::size_t{1} << 20) + 34);
  }
}

}  // namespace
}  // namespace tep_core::json

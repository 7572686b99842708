/*
 * Exercises how one engine configuration document is read, serialised and edited. Text enters
 * through parse_config, which accepts comments and trailing commas and yields a JSON object or an
 * error; patch_config and merge_config take the same kind of text and return the complete new
 * text. Expected results are written as compact JSON and passed through form, so the comparisons
 * cover key order as well as values. Failures are checked by message, since the two edits word an
 * unreadable document differently.
 */
#include "core/engine_config/document.hpp"

#include <gtest/gtest.h>

#include "core/base/json.hpp"

namespace tep_core::engine_config {
namespace {

// The expected document given compactly, in the serialised form.
std::string form(std::string_view compact) { return serialise(*json::parse(compact)); }

TEST(ParseConfig, ReadsWhatPeopleWriteAndRefusesTheRest) {
  struct Case {
    std::string text;
    const char* expected;  // compact JSON, or nullptr for an error
  };
  // The tolerance is narrow: one comma before a closing bracket is dropped, but [1,,] is refused.
  // Comment marks inside a string are plain text, even after an escaped quote. A block comment
  // opened by slash, star, slash is still open, because its star cannot serve both the opening and
  // the closing mark.
  const Case cases[] = {
      {"", "{}"},
      {" \n\t ", "{}"},
      {"\xC2\xA0\xE3\x80\x80", "{}"},  // Unicode blanks only
      {"\xEF\xBB\xBF{\"a\":1}", R"({"a":1})"},
      {"{\"u\": \"https://x.org/a\" // note\n}", R"({"u":"https://x.org/a"})"},
      {R"({"s": "q\"//x", /* c */ "b": [1,2,],})", R"({"s":"q\"//x","b":[1,2]})"},
      {"{\"a\": 1, /*/ still comment */ \"b\": 2}", R"({"a":1,"b":2})"},
      {"{\"a\": 1,\n  }", R"({"a":1})"},
      {R"({"a": 1, "b": 2, "a": 3})", R"({"a":3,"b":2})"},  // first place, last value
      {"{\"a\": 1 /* never closed", nullptr},
      {"{\"a\": [1,,]}", nullptr},
      {"{'a': 1}", nullptr},
      {"{a: 1}", nullptr},
      {"{\"a\": 1} # c", nullptr},
      {"{\"a\": NaN}", nullptr},
      {"{\"a\": 0x10}", nullptr},
      {"{\"a\": 1} //", R"({"a":1})"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_config(c.text);
    if (c.expected) {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message();
      EXPECT_EQ(json::dump(*parsed), c.expected) << c.text;
    } else {
      EXPECT_FALSE(parsed) << c.text;
    }
  }
  // These are valid JSON, so they pass the parser and fail on the object check, which has its own
  // message. Blank text is different: it counts as {}.
  for (const char* not_object : {"[1]", "\"x\"", "3", "null"}) {
    auto parsed = parse_config(not_object);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), "config is not a JSON object");
  }
}

// A stored file nested past the reading limit, with or without the comments only this
// reader accepts, is unreadable like any other broken file: an edit refuses it instead
// of building the value and writing it back (200,000 levels came back as 800 MB).
TEST(ParseConfig, RefusesDocumentsNestedPastTheLimit) {
  // Builds one object per level, so nested(2, "1") gives {"a": {"a": 1}}. An inner text that ends
  // in a line comment needs its newline, or the closing braces would become part of the comment.
  const auto nested = [](int levels, const std::string& inner) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "{\"a\": ";
    text += inner;
    for (int i = 0; i < levels; ++i) text += "}";
    return text;
  };
  const std::string cases[] = {
      nested(200000, "1"),
      nested(128, "1"),
      nested(128, "[1,] // trailing comma and a comment\n"),
  };
  for (const auto& text : cases) {
    // Traces the size instead of the text: at six characters to open a level and one to close it,
    // the first case is 1,400,001 characters long.
    SCOPED_TRACE(text.size());
    auto parsed = parse_config(text);
    ASSERT_FALSE(parsed);
    // The column differs from case to case, so the message is matched only up to it.
    EXPECT_NE(parsed.error().message().find("recursion limit exceeded at line 1 column "),
              std::string::npos)
        << parsed.error().message();
    // Keeps whatever patch_config writes to stderr out of the test log. gtest allows one stderr
    // capture at a time, so it must be ended before the next pass starts another.
    testing::internal::CaptureStderr();
    auto patched = patch_config(text, Json{{"b", 1}});
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(patched);
    EXPECT_EQ(patched.error().message(),
              "the OpenCode config could not be parsed, so it was left untouched");
  }
  // 126 objects plus the array make 127 levels, which still parse, while the 128 levels above do
  // not.
  EXPECT_TRUE(parse_config(nested(126, "[1,] // the deepest a file may go\n")));
}

TEST(ParseConfig, StringLiteralCopyKeepsEscapedQuotes) {
  std::string out;
  const std::string text = R"("a\"b" rest)";
  // Copying stops after the sixth character, the real closing quote; the escaped one in the middle
  // does not end the literal.
  EXPECT_EQ(copy_string_literal(text, 0, out), 6u);
  EXPECT_EQ(out, R"("a\"b")");
  out.clear();
  EXPECT_EQ(copy_string_literal("\"open\\", 0, out), 6u);  // unclosed, lone trailing backslash
  EXPECT_EQ(out, "\"open\\");
}

TEST(SerialisedForm, IsThePrettyFormWithExactNumbersAndStrings) {
  auto parsed =
      parse_config(R"({"n": 1.50, "k": 1e3, "i": -7, "u": 18446744073709551615, "e": {}, "l": [],)"
                   R"( "s": "caf\u00e9 /x \" \\ \u001f\t", "o": {"a": [1, {"b": null}]}})");
  ASSERT_TRUE(parsed);
  // 1.50 loses its trailing zero, 1e3 stays a floating-point number as 1000.0, and the largest
  // unsigned 64-bit value survives without rounding. The escaped é becomes UTF-8 bytes, while
  // control characters stay escaped.
  EXPECT_EQ(serialise(*parsed),
            "{\n"
            "  \"n\": 1.5,\n"
            "  \"k\": 1000.0,\n"
            "  \"i\": -7,\n"
            "  \"u\": 18446744073709551615,\n"
            "  \"e\": {},\n"
            "  \"l\": [],\n"
            "  \"s\": \"caf\xC3\xA9 /x \\\" \\\\ \\u001f\\t\",\n"
            "  \"o\": {\n"
            "    \"a\": [\n"
            "      1,\n"
            "      {\n"
            "        \"b\": null\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "}");
}

TEST(SwappingRemoval, MovesTheLastKeyIntoThePlace) {
  Json object = *json::parse(R"({"a":1,"b":2,"c":3})");
  EXPECT_TRUE(json::remove_swapping(object, "a"));
  EXPECT_EQ(json::dump(object), R"({"c":3,"b":2})");
}

TEST(PatchConfig, MergesObjectsAndReplacesEverythingElse) {
  const std::string text = R"({"mcp": {"x": {"type": "local", "enabled": true}, "y": {}},)"
                           R"( "list": [1, 2], "keep": 1} // c)";
  // Objects merge at every depth, so x keeps its type, but the list [1, 2] is replaced by [3] and
  // not extended. A null in the patch is stored as a value and does not delete the key.
  auto patched = patch_config(
      text, *json::parse(R"({"mcp": {"x": {"enabled": false}}, "list": [3], "gone": null})"));
  ASSERT_TRUE(patched);
  EXPECT_EQ(*patched, form(R"({"mcp":{"x":{"type":"local","enabled":false},"y":{}},)"
                           R"("list":[3],"keep":1,"gone":null})"));
  // Unchanged content is still re-serialised.
  EXPECT_EQ(*patch_config("{\"a\":1}", Json::object()), form(R"({"a":1})"));

  for (const char* bad : {R"("x")", "[1]"}) {
    auto refused = patch_config("{}", *json::parse(bad));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "a config patch must be a JSON object");
  }
  auto unreadable = patch_config("{oops", Json::object());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(),
            "the OpenCode config could not be parsed, so it was left untouched");
}

TEST(MergeConfig, WritesACustomProvider) {
  struct Case {
    std::string text;
    ProviderSettings settings;
    std::string expected;
  };
  // An empty key, model or base URL is left out, yet the options object is still created. Listing
  // models brings in a default name and npm package; an existing name, even the number 5, and
  // existing model entries are kept. An npm value that is given replaces the old one even when
  // empty. With an empty provider id the document keeps its content.
  const Case cases[] = {
      {"",
       {"p", "k", "p/m", {"m"}, std::nullopt, std::nullopt},
       R"({"model":"p/m","provider":{"p":{"options":{"apiKey":"k"},"name":"p",)"
       R"("npm":"@ai-sdk/openai-compatible","models":{"m":{"name":"m"}}}}})"},
      {"",
       {"p", "k", "p/m", {}, "https://h/v1", std::nullopt},
       R"({"model":"p/m","provider":{"p":{"options":{"apiKey":"k","baseURL":"https://h/v1"}}}})"},
      {"", {"p", "", "", {}, "", std::nullopt}, R"({"provider":{"p":{"options":{}}}})"},
      {R"({"provider": "x", "model": "old"})",
       {"", "k", "", {"m"}, std::nullopt, std::nullopt},
       R"({"provider":"x","model":"old"})"},
      {R"({"provider": {"p": {"name": 5, "npm": "keep", "models": {"m": {"name": "own"}}}}})",
       {"p", "", "", {"m", "n"}, std::nullopt, ""},
       R"({"provider":{"p":{"name":5,"npm":"","models":{"m":{"name":"own"},"n":{"name":"n"}},)"
       R"("options":{}}}})"},
  };
  for (const auto& c : cases) {
    auto merged = merge_config(c.text, c.settings);
    ASSERT_TRUE(merged);
    EXPECT_EQ(*merged, form(c.expected)) << c.text;
  }
  // Unlike patch_config, merge_config passes on the reader's own message behind a prefix.
  auto unreadable = merge_config("[1]", {});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "invalid existing config: config is not a JSON object");
}

}  // namespace
}  // namespace tep_core::engine_config

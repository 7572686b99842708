#include "native/computer-use-macos/core/request_json.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/base/json.hpp"

namespace tep_computer_use {
namespace {

// What the JSON reader alone makes of the line: the answer the scan must give.
std::optional<Json> reader(std::string_view line) {
  auto parsed = tep_core::json::parse(line);
  if (!parsed) return std::nullopt;
  return *parsed;
}

// A line long enough to take the scan, with `text` as the raw JSON of one string's content.
std::string request_with(const std::string& raw, const std::string& tail = "}}") {
  return R"({"id":1,"method":"setValue","params":{"value":")" + raw + "\"" + tail;
}

TEST(RequestJson, AgreesWithTheJsonReader) {
  const std::string a(70'000, 'a');
  const std::string k(kLongStringBytes, 'k');
  const std::string stand_in_like =
      "\\u0001long:0:" + std::string(kLongStringBytes - 8, 'x');  // a real stand-in's text
  struct Case {
    const char* name;
    std::string line;
    bool parses;
  } cases[] = {
      {"plain", request_with(a), true},
      {"every escape", request_with(a + R"(\"\\\/\b\f\n\r\t\u00e9\u20AC\ud83d\ude00\u0000)" + a),
       true},
      {"raw UTF-8", request_with(a + "h\xc3\xa9llo \xe2\x82\xac\xf0\x9f\x98\x80"), true},
      {"two long strings and a long key",
       R"({"id":2,"method":"typeText","params":{")" + k + R"(":")" + a + R"(","text":")" + a +
           "x\"}}",
       true},
      {"long strings in an array and a duplicate key",
       R"({"id":3,"method":"m","params":{"v":[")" + a + R"(",1,")" + a + R"(b"],"v":")" + a +
           "c\"}}",
       true},
      {"a string written like a stand-in",
       request_with(a, R"(},"token":")" + stand_in_like + "\"}"), true},
      {"a long string of exactly the threshold",
       R"({"id":4,"method":"m","params":{"s":")" + k + R"("},"pad":")" + a + "\"}", true},
      {"spaces before a key's colon", R"({"id":5,"method":"m","params":{")" + a + "\"  \t: 1}}",
       true},
      {"lone low surrogate", request_with(a + "\\udc00"), false},
      {"high surrogate without its pair", request_with(a + "\\ud83dx"), false},
      {"high surrogate and a non-low escape", request_with(a + "\\ud83d\\u0041"), false},
      {"unknown escape", request_with(a + "\\x41"), false},
      {"short hex escape", request_with(a + "\\u12"), false},
      {"control character", request_with(a + "\x01" + a), false},
      {"raw newline", request_with(a + "\n"), false},
      {"broken UTF-8", request_with(a + "\xc3\x28"), false},
      {"UTF-8 encoded surrogate", request_with(a + "\xed\xa0\x80"), false},
      {"unterminated", R"({"id":1,"params":{"value":")" + a, false},
      {"a long string where a value cannot be", R"({"id":1,")" + a + R"(" "x":1})", false},
      {"trailing garbage", request_with(a) + "x", false},
  };
  for (const auto& c : cases) {
    auto ours = parse_request_json(c.line);
    auto theirs = reader(c.line);
    EXPECT_EQ(theirs.has_value(), c.parses) << c.name;
    EXPECT_EQ(ours, theirs) << c.name;
  }
}

TEST(RequestJson, AgreesWithTheJsonReaderOnMutatedLines) {
  // Lines built from JSON's structural pieces, escapes and long runs, many of them invalid:
  // each must give exactly the reader's answer.
  const std::vector<std::string> pieces = {
      "{",
      "}",
      "[",
      "]",
      ":",
      ",",
      "\"",
      "\\",
      "\\\"",
      "\\n",
      "\\u00e9",
      "\\ud83d",
      "\\ude00",
      "1",
      "-2.5e3",
      "true",
      "null",
      " ",
      "\"k\":",
      "\xc3\xa9",
      "\xff",
      std::string(1500, 'a'),
      std::string(1100, 'b') + "\\\"",
      "\x01",
  };
  std::mt19937 random(42);
  int parsed = 0;
  for (int round = 0; round < 600; ++round) {
    std::string line = R"({"id":1,"method":"m","params":{"v":")" + std::string(66'000, 'z');
    const int count = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) line += pieces[random() % pieces.size()];
    if (random() % 2) line += "\"}}";
    auto theirs = reader(line);
    parsed += theirs.has_value();
    ASSERT_EQ(parse_request_json(line), theirs) << line.substr(66'000 + 40);
  }
  // The mix must hold lines of both kinds to mean anything.
  EXPECT_GT(parsed, 20);
  EXPECT_LT(parsed, 580);
}

}  // namespace
}  // namespace tep_computer_use

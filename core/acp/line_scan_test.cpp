/*
 * Checks the quick line scanner against a full JSON parse and against fixed expectations. The
 * first test passes lines to scan_simple_update and, where it answers, compares the result field
 * by field with what reference takes from the parsed document. The second checks which kind
 * look_at_line gives a line. Both are tables of a line and its expected answer.
 */
#include "core/acp/line_scan.hpp"

#include <gtest/gtest.h>

#include "core/base/json.hpp"

namespace tep_core::acp {
namespace {

// What the full parse says about the same line.
std::optional<SimpleUpdate> reference(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& m = *parsed;
  // A missing method becomes null through the default and so differs from the string. The id test
  // looks at the key alone, so "id":null is turned away like "id":1.
  if (m.value("method", Json()) != "session/update" || m.contains("id")) return std::nullopt;
  if (!m.contains("params") || !m["params"].is_object()) return std::nullopt;
  const Json& params = m["params"];
  if (!params.contains("update") || !params["update"].is_object()) return std::nullopt;
  const Json& update = params["update"];
  if (!update.contains("sessionUpdate") || !update["sessionUpdate"].is_string())
    return std::nullopt;
  const std::string kind = update["sessionUpdate"];
  // The value of configOptions or models is not looked at, so an empty models object is enough to
  // turn the line away.
  if (kind == "tool_call" || kind == "tool_call_update" || update.contains("configOptions") ||
      update.contains("models"))
    return std::nullopt;
  SimpleUpdate simple{std::nullopt, kind, std::nullopt};
  // A sessionId of another type does not reject the line: 7 leaves session_id empty and the update
  // still counts. The text below follows the same rule.
  if (params.contains("sessionId") && params["sessionId"].is_string())
    simple.session_id = params["sessionId"].get<std::string>();
  if (update.contains("content") && update["content"].is_object() &&
      update["content"].contains("text") && update["content"]["text"].is_string())
    simple.chunk_text = update["content"]["text"].get<std::string>();
  return simple;
}

// Among the refused lines are a repeated key, 1e400 (beyond the range of a double), a trailing
// comma, a leading zero, a raw control byte and a line cut short.
TEST(LineScan, AnswersOnlyWhatTheFullParseAgreesWith) {
  const std::string chunk =
      R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"hi"}}}})";
  struct Case {
    std::string line;
    bool quick;  // the scanner is expected to answer
  } cases[] = {
      {chunk, true},
      {R"( {"method":"session/update","params":{"update":{"content":{"text":"a\"\\\/\b\f\n\r\t\u00e9\u20ac\u0041"},"sessionUpdate":"agent_message_chunk"},"sessionId":"s"}} )",
       true},
      {R"({"method":"session/update","params":{"sessionId":7,"update":{"sessionUpdate":"plan","entries":[{"a":[1,-2.5,0,true,false,null,{}]}]}}})",
       true},
      {R"({"method":"session/update","params":{"sessionId":"s","update":{"sessionUpdate":"agent_message_chunk","content":{"text":5}}}})",
       true},
      {R"({"method":"x","method":"session/update","params":{"update":{"sessionUpdate":"u"}}})",
       false},
      {R"({"method":"session/update","params":{"update":{"sessionUpdate":"u"}},"params":{"sessionId":"s"}})",
       false},
      {R"({"method":"session/update","id":1,"params":{"update":{"sessionUpdate":"u"}}})", false},
      {R"({"method":"session/update","id":null,"params":{"update":{"sessionUpdate":"u"}}})", false},
      {R"({"method":"session/update","params":{"update":{"sessionUpdate":"tool_call"}}})", false},
      {R"({"method":"session/update","params":{"update":{"sessionUpdate":"u","models":{}}}})",
       false},
      {R"({"method":"session/update","params":{"update":{"sessionUpdate":"u","n":1e400}}})", false},
      {R"({"method":"session/update","params":{"update":{"sessionUpdate":"u","t":"\ud83d\ude00"}}})",
       false},
      {R"({"method":"session/update","params":{"update":{"sessionUpdate":"u"}}} x)", false},
      {R"({"method":"session/update","params":{"update":{"sessionUpdate":"u",}}})", false},
      {R"({"method":"session/update","params":{"update":{"sessionUpdate":"u","n":01}}})", false},
      {R"({"method":"session/update","params":{"update":{"sessionUpdate":"u","s":"a)"
       "\x01"
       R"("}}})",
       false},
      {R"({"method":"session/update","params":{"update":{"sessionUpdate":"u","s":"\x"}}})", false},
      {R"({"method":"session/update","params":{"update":{"sessionUpdate":"u","n":tru}}})", false},
      {R"({"method":"session/update","params":{"update":{"sessionUpdate":"u"})", false},
      {R"(["method","session/update"])", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto quick = scan_simple_update(c.line);
    EXPECT_EQ(quick.has_value(), c.quick) << c.line;
    if (!quick) continue;
    auto full = reference(c.line);
    // ASSERT rather than EXPECT, because the lines below dereference full.
    ASSERT_TRUE(full) << c.line;
    EXPECT_EQ(quick->session_id, full->session_id) << c.line;
    EXPECT_EQ(quick->session_update, full->session_update) << c.line;
    EXPECT_EQ(quick->chunk_text, full->chunk_text) << c.line;
  }
}

// Inert lines are the ones the host does nothing with: valid objects without an id whose
// method is not "session/update". Anything else must reach the host's own handling.
TEST(LineScan, CallsInertOnlyLinesWithoutIdOrUpdate) {
  using Kind = LineLook::Kind;
  const std::string pad(200000, 'a');
  struct Case {
    std::string line;
    Kind kind;
  } cases[] = {
      {R"({"jsonrpc":"2.0","method":"x/pad","params":{"p":")" + pad + R"("}})", Kind::Inert},
      {R"({"method":7,"params":[1,{"id":2}]})", Kind::Inert},
      {R"({"result":{"id":"r"}})", Kind::Inert},
      {R"({"method":"x/pad","id":1})", Kind::Unknown},
      {R"({"method":"session/request_permission","id":"p","params":{}})", Kind::Unknown},
      {R"({"id":1,"result":{"stopReason":"end_turn"}})", Kind::Unknown},
      {R"({"method":"x/pad","i\u0064":1})", Kind::Unknown},
      {R"({"method":"x/pad","method":"session/update","params":{}})", Kind::Unknown},
      {R"({"method":"session/update","params":{"update":{"sessionUpdate":"tool_call"}}})",
       Kind::Unknown},
      {R"({"method":"session/update","params":{"update":{"sessionUpdate":"plan"}}})", Kind::Simple},
      {R"({"method":"x/pad","params":{"n":1e400}})", Kind::Unknown},
      {R"({"method":"x/pad")", Kind::Unknown},
  };
  // Comparing as int makes a failure print plain numbers, and the cut at 120 bytes keeps the
  // padded line out of the message.
  for (const auto& c : cases)
    EXPECT_EQ(static_cast<int>(look_at_line(c.line).kind), static_cast<int>(c.kind))
        << c.line.substr(0, 120);
}

}  // namespace
}  // namespace tep_core::acp

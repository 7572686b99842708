/*
 * Pins the exact wording and strictness of the request readers and the written form of items and
 * snapshots. Two helpers reduce a read to one string, either the request type or the error
 * message, so the tables can list accepted and refused input side by side. The parsed road is
 * checked for sentences without a place, the text road for line and column and for faults that
 * only raw text can show. The last two tests cover stored items, which are read more leniently
 * than requests, and snapshots.
 */
#include "core/instruction_queue/request.hpp"

#include <gtest/gtest.h>

namespace tep_core::instruction_queue {
namespace {

// Success and failure share one return value: an accepted edit gives "edit", a refused one gives
// its full sentence. A case that expects a bare type name therefore also proves that the read
// succeeded.
std::string read_json(const Json& value) {
  auto r = read_request(value);
  return r ? std::string(request_type(*r)) : r.error().message();
}

std::string read_text(std::string_view text) {
  auto r = read_request_text(text);
  return r ? std::string(request_type(*r)) : r.error().message();
}

// Must repeat the reader's type table in the same order, because the unknown variant sentence
// lists the names as declared. A new request type has to be added here as well.
constexpr const char* kKinds =
    "`agentTask`, `reports`, `list`, `add`, `edit`, `remove`, `claim`, `settle`, `retry`, "
    "`resolve`, `deleteSession`";
constexpr const char* kStates =
    "`queued`, `dispatching`, `delivered`, `failed`, `unknown`, `cancelled`";

// Takes the object by value, so the shared `instr` stays unchanged and each case starts from the
// same valid instruction.
Json with_member(Json object, const std::string& key, Json value) {
  object[key] = std::move(value);
  return object;
}

// Several cases fix which fault wins or how far leniency goes. A `claim` that lacks `sessionId`
// but has `extra` is reported for the unknown field, not the missing one. An explicit null is fine
// for `agentId` but refused for `attachments`. In array form an instruction may stop after `text`,
// so five elements pass, while four fail with a sentence that still speaks of 6. A state may also
// be written as a map with a null value, `{"failed": null}`.
TEST(QueueRequestReader, RefusesEachMalformedRequestWithItsSentence) {
  const Json instr = {{"id", "i"}, {"sessionId", "s"}, {"directory", "/w"}, {"text", "t"}};
  struct Case {
    Json request;
    std::string result;
  } cases[] = {
      {{{"type", "list"}, {"junk", {1, 2}}}, "list"},
      {Json::array({"list"}), "list"},
      {Json::array({"list", 1}), "invalid length 1, expected 0 elements in sequence"},
      {Json::array(), "missing field `type`"},
      {{{"id", "x"}}, "missing field `type`"},
      {{{"type", 3}}, "invalid type: integer `3`, expected variant identifier"},
      {{{"type", nullptr}}, "invalid type: null, expected variant identifier"},
      {{{"type", Json::object()}}, "invalid type: map, expected variant identifier"},
      {{{"type", "List"}}, std::string("unknown variant `List`, expected one of ") + kKinds},
      {"list", "invalid type: string \"list\", expected internally tagged enum QueueRequest"},
      {{{"type", "edit"}, {"id", "a"}, {"text", "b"}, {"x", 1}},
       "unknown field `x`, expected `id` or `text`"},
      {{{"type", "claim"}, {"id", "a"}, {"extra", 1}},
       "unknown field `extra`, expected one of `id`, `sessionId`, `agentId`, `directory`"},
      {{{"type", "claim"}, {"id", "a"}, {"sessionId", "s"}, {"directory", "/w"}}, "claim"},
      {{{"type", "claim"},
        {"id", "a"},
        {"sessionId", "s"},
        {"agentId", nullptr},
        {"directory", "/w"}},
       "claim"},
      {{{"type", "reports"}, {"sessionId", "s"}, {"directory", "/w"}}, "missing field `agentId`"},
      {{{"type", "settle"}, {"id", "a"}, {"attempt", 5}, {"state", "failed"}},
       "invalid type: integer `5`, expected a string"},
      {{{"type", "settle"}, {"id", "a"}, {"attempt", "t"}, {"state", "done"}},
       std::string("unknown variant `done`, expected one of ") + kStates},
      {{{"type", "settle"}, {"id", "a"}, {"attempt", "t"}, {"state", {{"failed", nullptr}}}},
       "settle"},
      {{{"type", "add"}, {"instruction", instr}}, "add"},
      {{{"type", "add"}, {"instruction", "text"}},
       "invalid type: string \"text\", expected struct Instruction"},
      {{{"type", "add"}, {"instruction", with_member(instr, "attachments", nullptr)}},
       "invalid type: null, expected a sequence"},
      {{{"type", "add"}, {"instruction", with_member(instr, "state", "queued")}},
       "unknown field `state`, expected one of `id`, `sessionId`, `agentId`, `directory`, "
       "`text`, `attachments`"},
      {{{"type", "add"}, {"instruction", Json::array({"i", "s", nullptr, "/w", "t"})}}, "add"},
      {{{"type", "add"}, {"instruction", Json::array({"i", "s", nullptr, "/w"})}},
       "invalid length 4, expected struct Instruction with 6 elements"},
      {Json::array({"remove", "x"}), "remove"},
      {Json::array({"edit", "x"}),
       "invalid length 1, expected struct variant QueueRequest::Edit with 2 elements"},
      {Json::array({"remove", "x", "y"}), "invalid length 2, expected 1 element in sequence"},
      {{{"type", "deleteSession"}}, "missing field `sessionId`"},
      // The task request is read by its own rules, inside the queue request.
      {{{"type", "agentTask"},
        {"request", {{"type", "end"}, {"sessionId", "s"}, {"accountId", "a"}}}},
       "unknown field `accountId`, expected `sessionId`"},
      {{{"type", "agentTask"}, {"request", {{"type", "list"}}}, {"other", 1}},
       "unknown field `other`, expected `request`"},
  };
  // The dumped request names the failing row, since all cases run in one loop.
  for (const auto& c : cases) EXPECT_EQ(read_json(c.request), c.result) << c.request.dump();
}

TEST(QueueRequestReader, TextRoadAddsThePlaceAndRefusesRepeatsAndTrailingValues) {
  struct Case {
    std::string text;
    std::string result;
  } cases[] = {
      {R"({"type":"list"} {"type":"list"})", "trailing characters at line 1 column 17"},
      {"{\"type\":\"list\"}\n\t \r\n", "list"},
      {R"({"type":"remove","id":"a","id":"b"})", "duplicate field `id` at line 1 column 30"},
      {R"({"type":"list","type":"list"})", "duplicate field `type` at line 1 column 21"},
      {"{\"type\":\"edit\",\n\"id\":\"a\"}", "missing field `text` at line 2 column 9"},
      {std::string(200, '[') + std::string(200, ']'),
       "recursion limit exceeded at line 1 column 128"},
      // A repeated member inside a stored or gateway instruction is refused as well.
      {R"({"type":"add","instruction":{"id":"i","id":"j"}})",
       "duplicate field `id` at line 1 column 42"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_text(c.text), c.result) << c.text;
}

TEST(QueueRequestReader, RequestIdsRoundTripExactly) {
  const std::string id = "id with \"quotes\", \\ and \xF0\x9F\x98\x80 and \\u0041";
  auto r = read_request_text(
      R"({"type":"remove","id":"id with \"quotes\", \\ and \ud83d\ude00 and \\u0041"})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(std::get<RemoveRequest>(*r).id, id);
}

TEST(QueueItemForm, WritesMembersInOrderAndReadsRowsLeniently) {
  QueueItem item;
  // Filled by position: id, session, agent, directory, text, attachments. The state is left at its
  // default, which the expected text shows as "queued".
  item.instruction = {"i1", "s1", std::nullopt, "/w", "text", {}};
  EXPECT_EQ(write_item(item),
            R"({"id":"i1","sessionId":"s1","agentId":null,"directory":"/w","text":"text",)"
            R"("attachments":[],"state":"queued","attempt":null,"error":null})");
  item.report_message_ids = {"r1"};
  item.state = DeliveryState::Dispatching;
  const std::string text = write_item(item);
  // The closing brace in the searched text proves that `reportMessageIds` comes last. The first
  // write above shows that the member is absent while the list is empty.
  EXPECT_NE(text.find(R"("error":null,"reportMessageIds":["r1"]})"), std::string::npos);
  auto back = read_item_text(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->state, DeliveryState::Dispatching);
  EXPECT_EQ(back->report_message_ids, item.report_message_ids);

  // Extra members are dropped; a missing state is refused; trailing values are refused.
  auto extra = read_item_text(
      R"({"id":"i","sessionId":"s","directory":"/w","text":"t","state":"failed","extra":{"a":1}})");
  // This row also lacks `agentId`, `attachments`, `attempt` and `error`, so its success shows that
  // a stored item may omit them.
  ASSERT_TRUE(extra) << extra.error().message();
  EXPECT_EQ(write_item(*extra).find("extra"), std::string::npos);
  EXPECT_EQ(
      read_item_text(R"({"id":"i","sessionId":"s","directory":"/w","text":"t"})").error().message(),
      "missing field `state` at line 1 column 54");
  // An array is accepted as the positional form of an item, so the complaint is about its first
  // element, which should be the id string, and not about the array itself.
  EXPECT_EQ(read_item_text("[1]").error().message(),
            "invalid type: integer `1`, expected a string at line 1 column 2");
  EXPECT_EQ(read_item_text("7").error().message(),
            "invalid type: integer `7`, expected struct QueueItem at line 1 column 1");
}

// An empty snapshot still writes `items` and `claimed`, so a reader can count on both. The other
// three members appear only when set, as `reports` does in the second half.
TEST(QueueSnapshotForm, LeavesOutWhatTheAnswerDoesNotCarry) {
  QueueSnapshot s;
  EXPECT_EQ(write_snapshot(s), R"({"items":[],"claimed":null})");
  s.reports = std::vector<AgentReport>{{"agent-result:x", {"m1"}}};
  EXPECT_EQ(
      write_snapshot(s),
      R"({"items":[],"claimed":null,"reports":[{"id":"agent-result:x","messageIds":["m1"]}]})");
}

}  // namespace
}  // namespace tep_core::instruction_queue

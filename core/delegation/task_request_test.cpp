/*
 * Checks the request reader, the request body writer and the task record reader by comparing exact
 * strings, so a reworded error or a moved field fails a test. Requests enter either as ready Json
 * values through `strict::from_json` or as raw text through `strict::parse`, and the text route is
 * the one whose errors carry a line and column. The body tests send a parsed request on through
 * `request_body`, while the record test does a similar round trip with `read_task_text` and
 * `write_task`. The tests share a constant valid create request and vary copies of it, so they can
 * run in any order.
 */
#include "core/delegation/task_request.hpp"

#include <gtest/gtest.h>

#include "core/delegation/task_record.hpp"

namespace tep_core::delegation {
namespace {

// Folds both outcomes into one string, the request's name on success or the error sentence on
// failure, so a single table can list accepted and refused input side by side.
std::string read_json(const Json& value) {
  auto r = read_task_request(strict::from_json(value));
  return r ? std::string(request_name(*r)) : r.error().message();
}

// The smallest create request that reads: `modelConfig`, `automatic` and `access` are left out
// because they have defaults. Giving one of them here would weaken the default comparison in the
// body test.
const Json kCreate = {{"type", "create"},
                      {"requestId", "r1"},
                      {"parentSessionId", "p"},
                      {"parentAccountId", "cli-codex~acct-p"},
                      {"accountId", "cli-codex~acct-c"},
                      {"role", "analyst"},
                      {"directory", "/w"},
                      {"text", "brief"},
                      {"files", Json::array()},
                      {"readOnly", false}};

// Takes the object by value, so the shared constant stays intact and calls can be nested to drop
// several keys.
Json without(Json object, const std::string& key) {
  object.erase(key);
  return object;
}
// Adds the key or replaces its value, again on a copy.
Json with(Json object, const std::string& key, Json value) {
  object[key] = std::move(value);
  return object;
}

// The rows also fix which error wins. An unknown field is reported before missing ones, as `read`
// with just `x` shows. With both `readOnly` and `requestId` gone, `requestId` is named because it
// is declared first.
TEST(TaskRequestReader, RefusesMalformedRequestsWithTheReaderSentences) {
  const std::string names =
      "`list`, `begin`, `end`, `create`, `resolve`, `claim`, `bind`, `fail`, `read`, "
      "`message`, `finish`, `cancel`";
  // A numeric tag counts from 0 in declared order, so 5 is `claim` and 12 is just past the end. In
  // array form the tag comes first and the lengths in the errors count what follows it: `create`
  // with 9 values reads, its last three fields taking defaults, while 8 values fail. An array
  // `resolve` needs all 5 values, although the object form may omit `selection`.
  struct Case {
    Json request;
    std::string result;
  } cases[] = {
      {{{"type", "list"}, {"anything", {1, nullptr}}}, "list"},
      {Json::array({"list", 1}), "invalid length 1, expected 0 elements in sequence"},
      {{{"type", 5}, {"taskId", "t"}}, "claim"},
      {{{"type", 12}}, "invalid value: integer `12`, expected variant index 0 <= i < 12"},
      {{{"type", -1}}, "invalid type: integer `-1`, expected variant identifier"},
      {{{"type", "Claim"}}, "unknown variant `Claim`, expected one of " + names},
      {{{"taskId", "t"}}, "missing field `type`"},
      {"claim", "invalid type: string \"claim\", expected internally tagged enum TaskRequest"},
      {{{"type", "end"}, {"sessionId", "s"}, {"accountId", "a"}},
       "unknown field `accountId`, expected `sessionId`"},
      {{{"type", "read"}, {"x", 1}}, "unknown field `x`, expected `taskId` or `sessionId`"},
      {{{"type", "begin"}, {"x", 1}},
       "unknown field `x`, expected one of `sessionId`, `accountId`, `directory`"},
      {{{"type", "cancel"}, {"sessionid", "s"}}, "unknown field `sessionid`, expected `sessionId`"},
      {kCreate, "create"},
      {without(kCreate, "readOnly"), "missing field `readOnly`"},
      {without(without(kCreate, "readOnly"), "requestId"), "missing field `requestId`"},
      {with(kCreate, "files", nullptr), "invalid type: null, expected a sequence"},
      {with(kCreate, "modelConfig", {{"model", 1}}),
       "invalid type: integer `1`, expected a string"},
      {with(kCreate, "modelConfig", nullptr), "invalid type: null, expected a map"},
      {with(kCreate, "automatic", "yes"), "invalid type: string \"yes\", expected a boolean"},
      {with(kCreate, "access", {{"denied", Json::array()}, {"tools", Json::array()}}),
       "unknown field `tools`, expected one of `denied`, `skills`, `labProjectId`"},
      {with(kCreate, "access", 3), "invalid type: integer `3`, expected struct TaskAccess"},
      {{{"type", "bind"}, {"taskId", "t"}, {"attempt", 7}, {"childSessionId", "c"}},
       "invalid type: integer `7`, expected a string"},
      {{{"type", "resolve"},
        {"taskId", "t"},
        {"parentSessionId", "p"},
        {"parentAccountId", "a"},
        {"directory", "/w"},
        {"selection", {{"accountId", "a"}}}},
       "missing field `modelConfig`"},
      {{{"type", "resolve"},
        {"taskId", "t"},
        {"parentSessionId", "p"},
        {"parentAccountId", "a"},
        {"directory", "/w"},
        {"selection", {{"accountId", "a"}, {"modelConfig", Json::object()}, {"x", 1}}}},
       "unknown field `x`, expected `accountId` or `modelConfig`"},
      {Json::array({"claim", "t"}), "claim"},
      {Json::array({"claim"}),
       "invalid length 0, expected struct variant TaskRequest::Claim with 1 element"},
      {Json::array({"claim", "t", "u"}), "invalid length 2, expected 1 element in sequence"},
      {Json::array({"create", "r", "p", "pa", "a", "role", "/w", "t", Json::array(), true}),
       "create"},
      {Json::array({"create", "r", "p", "pa", "a", "role", "/w", "t", Json::array()}),
       "invalid length 8, expected struct variant TaskRequest::Create with 12 elements"},
      {Json::array({"resolve", "t", "p", "a", "/w"}),
       "invalid length 4, expected struct variant TaskRequest::Resolve with 5 elements"},
  };
  // The request is printed on failure because the rows share one assertion and would otherwise be
  // hard to tell apart.
  for (const auto& c : cases) EXPECT_EQ(read_json(c.request), c.result) << c.request.dump();
}

TEST(TaskRequestReader, FinishStateFollowsTheDeliveryStateRules) {
  // Has no `state`, since each case supplies its own.
  const Json finish = {{"type", "finish"},     {"sessionId", "s"}, {"accountId", "a"},
                       {"instructionId", "i"}, {"attempt", "t"},   {"output", "o"}};
  // A state may be a bare name or a map with that name as its single key, as in `{"unknown":
  // null}`. Names are case sensitive, and unlike the request tag a state cannot be given as an
  // index.
  struct Case {
    Json state;
    std::string result;
  } cases[] = {
      {"failed", "finish"},
      {{{"unknown", nullptr}}, "finish"},
      {"Delivered",
       "unknown variant `Delivered`, expected one of `queued`, `dispatching`, `delivered`, "
       "`failed`, `unknown`, `cancelled`"},
      {Json::object(), "invalid value: map, expected map with a single key"},
      {1, "invalid type: integer `1`, expected string or map"},
      {nullptr, "invalid type: null, expected string or map"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_json(with(finish, "state", c.state)), c.result) << c.state.dump();
}

// These inputs must be text, because a Json object holds each key once and the duplicate would be
// lost before the reader saw it. A repeat is refused even when both values are equal.
TEST(TaskRequestReader, DuplicatesAreRefusedOnTheTextRoadWithTheirPlace) {
  auto dup_type = read_task_request(strict::parse(R"({"type":"end","type":"end"})").value());
  // The column is that of the closing quote of the second key: `{"type":"end",` fills columns 1 to
  // 14 and the second `"type"` columns 15 to 20.
  EXPECT_EQ(dup_type.error().message(), "duplicate field `type` at line 1 column 20");
  auto dup_field =
      read_task_request(strict::parse(R"({"type":"end","sessionId":"a","sessionId":"a"})").value());
  EXPECT_EQ(dup_field.error().message(), "duplicate field `sessionId` at line 1 column 41");
}

TEST(TaskRequestBody, IsTheSameForKeyOrderAndSpelledOutDefaults) {
  auto plain = read_task_request(strict::from_json(kCreate)).value();
  Json explicit_defaults = kCreate;
  explicit_defaults["automatic"] = false;
  explicit_defaults["modelConfig"] = Json::object();
  // A partly filled `access` counts as the default too: `denied` and `skills` are absent here and
  // come out as empty lists.
  explicit_defaults["access"] = {{"labProjectId", nullptr}};
  auto spelled = read_task_request(strict::from_json(explicit_defaults)).value();
  EXPECT_EQ(request_body(plain), request_body(spelled));
  // The literal pins the field order and the written defaults. Comparing two bodies alone would
  // not notice a change that affected both in the same way.
  EXPECT_EQ(
      request_body(plain),
      R"({"type":"create","requestId":"r1","parentSessionId":"p","parentAccountId":"cli-codex~acct-p",)"
      R"("accountId":"cli-codex~acct-c","role":"analyst","directory":"/w","text":"brief","files":[],)"
      R"("readOnly":false,"modelConfig":{},"automatic":false,"access":{"denied":[],"skills":[],"labProjectId":null}})");

  // Model settings are written sorted by key, so the order in which they were given does not reach
  // the body.
  auto b_then_a =
      read_task_request(strict::from_json(with(kCreate, "modelConfig", {{"b", "2"}, {"a", "1"}})))
          .value();
  EXPECT_NE(request_body(b_then_a).find(R"("modelConfig":{"a":"1","b":"2"})"), std::string::npos);

  const Json resolve = {{"type", "resolve"},
                        {"taskId", "t"},
                        {"parentSessionId", "p"},
                        {"parentAccountId", "a"},
                        {"directory", "/w"}};
  // An absent `selection` and an explicit null give the same body, whereas null for `modelConfig`
  // is refused.
  EXPECT_EQ(request_body(read_task_request(strict::from_json(resolve)).value()),
            request_body(
                read_task_request(strict::from_json(with(resolve, "selection", nullptr))).value()));
  EXPECT_EQ(request_body(ListTasks{}), R"({"type":"list"})");
  EXPECT_EQ(
      request_body(MessageTask{"r", "s", "t", "line\n\"q\" \x01 /"}),
      R"({"type":"message","requestId":"r","sessionId":"s","taskId":"t","text":"line\n\"q\" \u0001 /"})");
}

TEST(AgentTaskRecord, DefaultsNullsOrderAndTrailingText) {
  // Holds the 12 fields without a default plus an unknown `x`, which a stored record tolerates
  // where a `create` or `read` request would refuse it.
  const std::string minimal =
      R"({"id":"task-1","parentSessionId":"p","parentAccountId":"pa","accountId":"a","role":"r",)"
      R"("directory":"/w","text":"t","files":[],"readOnly":true,"state":"queued","createdAt":1,"updatedAt":2,"x":[1]})";
  auto task = read_task_text(minimal);
  ASSERT_TRUE(task) << task.error().message();
  EXPECT_TRUE(task->model_config.empty());
  EXPECT_FALSE(task->automatic);
  EXPECT_EQ(task->access, TaskAccess{});
  // The 12 given fields plus 8 filled in; `x` is dropped when the record is written back.
  EXPECT_EQ(task_json(*task).size(), 20u);
  EXPECT_EQ(
      write_task(*task),
      R"({"id":"task-1","parentSessionId":"p","parentAccountId":"pa","accountId":"a","modelConfig":{},)"
      R"("automatic":false,"role":"r","directory":"/w","text":"t","files":[],"readOnly":true,)"
      R"("access":{"denied":[],"skills":[],"labProjectId":null},"childSessionId":null,"state":"queued",)"
      R"("attempt":null,"promptId":null,"result":null,"question":null,"createdAt":1,"updatedAt":2})");
  // Cuts off the closing brace, leaving 194 characters, so that each check below can append one
  // more field and close the object again.
  const std::string base = minimal.substr(0, minimal.size() - 1);
  EXPECT_TRUE(read_task_text(base + R"(,"childSessionId":null})"));
  // A field that may be absent is not thereby nullable: `childSessionId` accepts null,
  // `modelConfig` does not. Column 213 is the end of the `null`, 19 characters past the base.
  EXPECT_EQ(read_task_text(base + R"(,"modelConfig":null})").error().message(),
            "invalid type: null, expected a map at line 1 column 213");
  EXPECT_FALSE(read_task_text(base + R"(,"access":null})"));
  EXPECT_FALSE(read_task_text(minimal + " {}"));
  EXPECT_FALSE(read_task_text(base + R"(,"createdAt":-1})"));
  EXPECT_EQ(read_task_text(base + R"(,"id":"again"})").error().message(),
            "duplicate field `id` at line 1 column 199");
}

}  // namespace
}  // namespace tep_core::delegation

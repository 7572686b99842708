/*
 * Runs literal JSON through the payload converters and compares the compact dump of the result
 * with an exact string, so key order and the difference between an absent key and a null one are
 * part of what is checked. Histories pass through a helper that unpacks an array, converts it with
 * messages and packs the result again. Tables pair an input with its output and print the input on
 * failure. The last test hands the output of messages to with_root_messages, the order of calls
 * that the join needs.
 */
#include "core/engine_config/payloads.hpp"

#include <gtest/gtest.h>

#include "core/base/json.hpp"

namespace tep_core::engine_config::payloads {
namespace {

// The parse result is dereferenced without a check, so the text must be well-formed JSON, as the
// literals here are.
Json j(std::string_view text) { return *json::parse(text); }

// Bridges text and the vector that messages takes: the array is split into items, converted as one
// history, and gathered into an array again so that a whole history compares as one string.
std::string history(std::string_view items) {
  std::vector<Json> list;
  for (auto& item : j(items)) list.push_back(item);
  Json out = Json::array();
  for (auto& message : messages(list)) out.push_back(message);
  return json::dump(out);
}

TEST(Payloads, DataErrorTextSessionAndModelRef) {
  // A key that holds null still counts as present, so null comes back and not the object around
  // it. An array is returned as it is, even when its elements have the key.
  EXPECT_EQ(json::dump(data(j(R"({"data":{"a":1},"x":2})"))), R"({"a":1})");
  EXPECT_EQ(json::dump(data(j(R"({"data":null})"))), "null");
  EXPECT_EQ(json::dump(data(j(R"([{"data":1}])"))), R"([{"data":1}])");

  // "/data/message" wins as soon as it exists: the number 5 there gives nothing and does not fall
  // back to "m". An empty message also gives nothing, while "\nx" gives an empty string, because
  // emptiness is judged on the whole text before the first line is cut. With "\r\n" the carriage
  // return goes too.
  const std::pair<const char*, std::optional<std::string>> errors[] = {
      {R"({"data":{"message":5},"message":"m"})", std::nullopt},
      {R"({"message":"first\r\nsecond"})", "first"},
      {R"({"message":""})", std::nullopt},
      {R"({"message":"\nx"})", ""},
      {R"({"data":{"message":"deep"}})", "deep"},
      {R"("bare")", std::nullopt},
  };
  for (const auto& [in, out] : errors) EXPECT_EQ(error_text(j(in)), out) << in;

  // The null title and the unknown "x" are left out, not copied as null, and the nested directory
  // moves to the top level.
  EXPECT_EQ(
      json::dump(session(j(R"({"id":"s","title":null,"x":1,"location":{"directory":"/w"}})"))),
      R"({"id":"s","directory":"/w"})");

  EXPECT_EQ(json::dump(*model_ref("anthropic/claude-sonnet-4-5", std::nullopt)),
            R"({"providerID":"anthropic","id":"claude-sonnet-4-5"})");
  // The split is at the first slash, so "a/b/c" gives provider "a" and id "b/c"; a model id may
  // itself contain slashes.
  EXPECT_EQ(json::dump(*model_ref("a/b/c", "high")),
            R"({"providerID":"a","id":"b/c","variant":"high"})");
  // An empty variant is treated like a missing one: no "variant" key is written.
  EXPECT_EQ(json::dump(*model_ref("a/b", "")), R"({"providerID":"a","id":"b"})");
  // Both sides of the slash must be non-empty, and there must be a slash.
  for (const char* bad : {"/a", "a/", "ab", ""}) EXPECT_FALSE(model_ref(bad, std::nullopt)) << bad;
}

// Engine message items → interface history.
TEST(Payloads, MessageHistories) {
  // The idle item yields no message of its own but decides whether the last turn has ended. In the
  // first filled row there is none, so the assistant loses "completed":3 and keeps "created":2; in
  // the next row the idle item lets 3 stay. A user item without text still gets a text part, an
  // empty one, while content of type "image" is dropped. A skill whose id is not a string is
  // skipped, but a file without a name keeps its part with a null filename.
  const std::pair<const char*, const char*> cases[] = {
      {"[]", "[]"},
      // Without an idle item the last assistant message is still running.
      {R"([{"type":"user","id":"u","text":"hi","time":{"created":1}},)"
       R"({"type":"assistant","id":"a","time":{"created":2,"completed":3},"agent":"build",)"
       R"("content":[{"type":"text","text":"yo"},{"type":"reasoning","text":"r"},{"type":"image"}]}])",
       R"([{"info":{"id":"u","role":"user","time":{"created":1}},"parts":[{"type":"text","text":"hi"}]},)"
       R"({"info":{"id":"a","role":"assistant","time":{"created":2},"agent":"build"},)"
       R"("parts":[{"type":"text","text":"yo"},{"type":"reasoning","text":"r"}]}])"},
      {R"([{"type":"user","id":"u"},{"type":"assistant","id":"a","time":{"completed":3}},{"type":"idle"}])",
       R"([{"info":{"id":"u","role":"user","time":{}},"parts":[{"type":"text","text":""}]},)"
       R"({"info":{"id":"a","role":"assistant","time":{"completed":3}},"parts":[]}])"},
      // The first item may be an assistant: it keeps its completion.
      {R"([{"type":"assistant","id":"a","time":{"completed":3}}])",
       R"([{"info":{"id":"a","role":"assistant","time":{"completed":3}},"parts":[]}])"},
      // A non-review synthetic item starts a turn.
      {R"([{"type":"synthetic"},{"type":"assistant","id":"a","time":{"completed":3}}])",
       R"([{"info":{"id":"a","role":"assistant","time":{}},"parts":[]}])"},
      {R"([{"type":"synthetic","id":"s","text":"t","time":{"created":5},"metadata":{"vexa":{"source":"background-review"}}}])",
       R"([{"info":{"id":"s","role":"assistant","time":{"created":5,"completed":5}},)"
       R"("parts":[{"type":"text","text":"t","synthetic":true}]}])"},
      // Skills become slash words; files become file parts.
      {R"([{"type":"user","id":"u","skills":[{"id":"plot"},{"id":3}],"text":"go","files":[{"name":"a.csv"},{}]},{"type":"idle"}])",
       R"([{"info":{"id":"u","role":"user","time":{}},"parts":[{"type":"text","text":"/plot go"},)"
       R"({"type":"file","filename":"a.csv"},{"type":"file","filename":null}]}])"},
      // A shell item gives a user and an assistant message; the completion removed is
      // the assistant item's, not the shell's.
      {R"([{"type":"user","id":"u"},{"type":"assistant","id":"a","time":{"completed":2}},)"
       R"({"type":"shell","id":"sh","status":"exited","command":"ls","time":{"completed":4}}])",
       R"([{"info":{"id":"u","role":"user","time":{}},"parts":[{"type":"text","text":""}]},)"
       R"({"info":{"id":"a","role":"assistant","time":{}},"parts":[]},)"
       R"({"info":{"id":"sh:user","role":"user","time":{}},"parts":[{"type":"text","text":"","synthetic":true}]},)"
       R"({"info":{"id":"sh","role":"assistant","time":{"completed":4}},"parts":[{"type":"tool","tool":"bash",)"
       R"("callID":"sh","state":{"status":"completed","input":{"command":"ls"},"output":null}}]}])"},
      {R"([{"type":"shell","shellID":"x","status":"weird","output":{"output":"o"}},{"type":7}])",
       R"([{"info":{"id":":user","role":"user","time":{}},"parts":[{"type":"text","text":"","synthetic":true}]},)"
       R"({"info":{"id":null,"role":"assistant","time":{}},"parts":[{"type":"tool","tool":"bash","callID":"x",)"
       R"("state":{"status":"error","input":{"command":null},"output":"o"}}]}])"},
      // Tool parts, errors and aborts.
      {R"([{"type":"assistant","id":"a","error":{"type":"aborted"},"content":[)"
       R"({"type":"tool","id":"t1","name":"todo","state":{"status":"streaming"}},)"
       R"({"type":"tool","id":"t2","name":"shell","state":{"status":"error","input":{},"error":{"data":{"message":"boom\nmore"}}}},)"
       R"({"type":"tool","id":"t3","name":5,"state":{"status":"error","error":"bare"}},)"
       R"({"type":"tool","id":"t4","name":"subagent","state":{"status":"completed","content":[{"type":"text","text":"a"},)"
       R"({"type":"image"},{"type":"text","text":"b"}]}},)"
       R"({"type":"tool","id":"t5","name":"read","state":{"status":"completed","content":[{"type":"image"}]}}]},{"type":"idle"}])",
       R"([{"info":{"id":"a","role":"assistant","time":{},"error":{"data":{"message":"The operation was aborted."}}},"parts":[)"
       R"({"type":"tool","tool":"todowrite","callID":"t1","state":{"status":"pending","input":null}},)"
       R"({"type":"tool","tool":"bash","callID":"t2","state":{"status":"error","input":{},"error":"boom"}},)"
       R"({"type":"tool","tool":"","callID":"t3","state":{"status":"error","input":null,"error":"Tool failed"}},)"
       R"({"type":"tool","tool":"task","callID":"t4","state":{"status":"completed","input":null,"output":"ab"}},)"
       R"({"type":"tool","tool":"read","callID":"t5","state":{"status":"completed","input":null}}]}])"},
  };
  for (const auto& [items, expected] : cases) EXPECT_EQ(history(items), expected) << items;
}

TEST(Payloads, PermissionsAndQuestions) {
  // The title is the request's message when there is one, else the renamed action followed by the
  // first resource: "shell" with "ls -la" gives "bash ls -la", and without resources just "bash".
  // Resources pass through unfiltered, the number 3 included, and missing ones become null. An
  // action that is not a string becomes "".
  const std::pair<const char*, const char*> cases[] = {
      {R"({"id":"p","sessionID":"s","action":"shell","resources":["ls -la",3]})",
       R"({"id":"p","sessionID":"s","permission":"bash","patterns":["ls -la",3],"title":"bash ls -la"})"},
      {R"({"id":"p","action":"shell"})",
       R"({"id":"p","sessionID":null,"permission":"bash","patterns":null,"title":"bash"})"},
      {R"({"action":7,"message":"Allow?","resources":["a","b"]})",
       R"({"id":null,"sessionID":null,"permission":"","patterns":["a","b"],"title":"Allow?"})"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(json::dump(permission(j(in))), out) << in;

  // Each field shows one rule. A boolean gets fixed Yes and No options; a field with options but
  // no description falls back to its key, "k", as the question, and an option without a
  // description gets a null one. A field with no options allows a custom answer unless it says
  // "custom":false itself. The header is the title of the whole request, repeated in each
  // question.
  EXPECT_EQ(
      json::dump(question(j(
          R"({"id":"q","sessionID":"s","title":"Setup","fields":[)"
          R"({"type":"boolean","description":"Go?","key":"go"},)"
          R"({"key":"k","options":[{"label":"A"},{"label":"B","description":"b"}],"type":"multiselect"},)"
          R"({"title":null},{"custom":false}]})"))),
      R"({"id":"q","sessionID":"s","questions":[)"
      R"({"question":"Go?","header":"Setup","options":[{"label":"Yes"},{"label":"No"}],"multiple":false,"custom":false},)"
      R"({"question":"k","header":"Setup","options":[{"label":"A","description":null},{"label":"B","description":"b"}],)"
      R"("multiple":true,"custom":false},)"
      R"({"question":null,"header":"Setup","options":[],"multiple":false,"custom":true},)"
      R"({"question":null,"header":"Setup","options":[],"multiple":false,"custom":false}]})");
  // Fields that are not an array give an empty list of questions, with the two ids still present
  // as null.
  EXPECT_EQ(json::dump(question(j(R"({"fields":3})"))),
            R"({"id":null,"sessionID":null,"questions":[]})");
}

// The root family's rows join the /api family's by the time each was made, kept to what
// the interface reads: step marks and patches go, a tool part keeps its state, an error
// its first line.
TEST(Payloads, RootMessagesJoinTheHistory) {
  // The closing idle item lets "a1" keep its completion. The creation times 10 and 11 leave room
  // for root rows on both sides.
  const auto api = messages(*json::parse(
      R"([{"type":"user","id":"u1","text":"first","time":{"created":10}},)"
      R"({"type":"assistant","id":"a1","time":{"created":11,"completed":12},"content":[]},)"
      R"({"type":"idle"}])"));
  // The row made at 5 belongs before the whole converted history and those made at 20 and 21 after
  // it, so simply appending one list to the other would give the wrong order.
  const auto root = json::parse(
      R"([{"info":{"id":"u0","role":"user","time":{"created":5}},"parts":[]},)"
      R"({"info":{"id":"u2","role":"user","time":{"created":20},"summary":{}},)"
      R"("parts":[{"id":"p1","type":"text","text":"second"},{"id":"p2","type":"text","text":"ctx","synthetic":true},)"
      R"({"id":"p3","type":"file","filename":"a.csv","url":"file:///a.csv","mime":"text/csv"}]},)"
      R"({"info":{"id":"a2","role":"assistant","time":{"created":21},"agent":"build",)"
      R"("error":{"name":"APIError","data":{"message":"refused\nmore"}}},)"
      R"("parts":[{"type":"step-start"},{"type":"tool","tool":"echo_echo","callID":"c1",)"
      R"("state":{"status":"completed","input":{"text":"x"},"output":"x","title":"t","metadata":{}}},)"
      R"({"type":"tool","tool":"bash","callID":"c2","state":{"status":"error","input":{},"error":"no"}},)"
      R"({"type":"patch","hash":"h"},{"type":"step-finish"}]}])");
  // The vector of messages becomes one JSON array here, which lets the checks below index into it
  // and dump single rows.
  const Json merged = with_root_messages(api, root->get<std::vector<Json>>());
  std::vector<std::string> order;
  for (const auto& m : merged) order.push_back(m["info"]["id"]);
  // By creation time the rows run 5, 10, 11, 20, 21, alternating between the two sources.
  EXPECT_EQ(order, (std::vector<std::string>{"u0", "u1", "a1", "u2", "a2"}));
  // A part's own id, the file's url and its mime type are dropped; the synthetic mark is kept.
  EXPECT_EQ(json::dump(merged[3]["parts"]),
            R"([{"type":"text","text":"second"},{"type":"text","text":"ctx","synthetic":true},)"
            R"({"type":"file","filename":"a.csv"}])");
  // The error keeps only the first line of its message and loses its name. The first tool's state
  // loses title and metadata, while the second keeps its plain string error as it is. Tool names
  // are not changed on this path.
  EXPECT_EQ(json::dump(merged[4]),
            R"({"info":{"id":"a2","role":"assistant","time":{"created":21},)"
            R"("error":{"data":{"message":"refused"}},"agent":"build"},"parts":[)"
            R"({"type":"tool","tool":"echo_echo","callID":"c1","state":{"status":"completed",)"
            R"("input":{"text":"x"},"output":"x"}},{"type":"tool","tool":"bash","callID":"c2",)"
            R"("state":{"status":"error","input":{},"error":"no"}}]})");
}

}  // namespace
}  // namespace tep_core::engine_config::payloads

// The /v1 API and the engine proxy against the stand-in engine written from the engine's
// API description (data envelopes, cursors, refusals, the web page for paths it does not
// serve, an event stream at a set cadence).
#include "core/gateway/v1.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>

#include "core/base/testing/http_server.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/text.hpp"
#include "core/gateway/links.hpp"
#include "core/gateway/testing/gateway_fixture.hpp"
#include "core/user_agents/agents.hpp"
#include "core/user_agents/model_probe.hpp"

namespace tep_core::gateway {
namespace {

using testing::FakeEngine;
using testing::GatewayHarness;
using testing::Reply;

class V1 : public ::testing::Test {
 protected:
  // The callback is in place before the gateway starts, so no change can go uncounted. The retry
  // setting is put on the shared state before a test sends its first request; its short fixed
  // interval keeps the tests that lose streams quick.
  void SetUp() override {
    ASSERT_TRUE(engine.ready()) << "the stand-in engine did not start";
    h.state().on_sessions_changed =
        std::make_shared<const std::function<void()>>([this] { ++changes; });
    ASSERT_NE(h.start(), 0);
    h.shared()->stream_retry = StreamRetry{.attempts = 4, .fixed = std::chrono::milliseconds(10)};
  }
  // The engine requests other than the ones the test did not ask about.
  std::vector<std::string> engine_calls() {
    // Each request becomes method, space and path, in the order it arrived. Query and body are
    // left out, so tests that care about them read engine.requests() directly. The record grows
    // until clear_requests() empties it.
    std::vector<std::string> out;
    for (const auto& request : engine.requests())
      out.push_back(request["method"].get<std::string>() + " " +
                    request["path"].get<std::string>());
    return out;
  }

  // Must stay declared before the engine: members are initialised in declaration order, and the
  // engine's initialiser already uses h.env().
  GatewayHarness h;
  FakeEngine engine{h.env()};
  // Counts the session change callbacks. It is atomic so that the callback may run on another
  // thread than the one that reads the count.
  std::atomic<int> changes{0};
};

// The rows mix known paths with a wrong method, a conversation path without its last word, a path
// with too many segments and a word no route has. All of them must give the same status and body,
// so a browser cannot tell these cases apart.
TEST_F(V1, RouterAnswersNotFoundForUnknownRoutesAndMethods) {
  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"PUT", "/v1/sessions"},
                                                        {"GET", "/v1/sessions/abc"},
                                                        {"GET", "/v1/nothing"},
                                                        {"POST", "/v1/whoami"},
                                                        {"GET", "/v1/sessions/a/b/c/d"},
                                                        {"DELETE", "/v1/projects"},
                                                        {"GET", "/v1/fs/import"}}) {
    Reply reply = h.authed(method, path);
    EXPECT_EQ(reply.status, 404) << method << " " << path;
    EXPECT_EQ(reply.body, R"({"error":"not found"})") << method << " " << path;
  }
  // The record is not cleared between the rows, so this one check covers all seven requests: the
  // router refuses them without asking the engine.
  EXPECT_TRUE(engine_calls().empty());
}

// A change counts as done only when the engine confirms it in the expected form. The test walks
// through a web page, a plain true, an empty object and a real refusal, and follows the callback
// count along the way.
TEST_F(V1, HtmlPageForAChangeIsARefusalAndNoCallback) {
  engine.set_mode({{"html", {"DELETE /session/ses_1", "POST /session/ses_1/prompt_async"}}});
  Reply deleted = h.authed("DELETE", "/v1/sessions/ses_1");
  EXPECT_EQ(deleted.status, 502) << deleted.raw;
  // Comparing the position with 0 makes this a check of how the body starts; the rest of the
  // sentence may change without breaking the test.
  EXPECT_EQ(deleted.body.find(R"({"error":"upstream: the runtime does not delete conversations)"),
            0u)
      << deleted.body;
  Reply prompted = h.authed("POST", "/v1/sessions/ses_1/prompt", {}, R"({"text":"hi"})");
  EXPECT_EQ(prompted.status, 502);
  // Covers both requests above: neither the delete nor the prompt that met a web page may tell
  // listeners that the conversations changed.
  EXPECT_EQ(changes, 0);

  // The engine's confirmation calls back once; any other 2xx answer is no confirmation, and
  // a refusal is relayed with its status and sentence; neither calls back.
  engine.set_mode({{"refuse",
                    {{"DELETE /session/ses_1", {200, true}},
                     {"DELETE /session/ses_3", {200, Json::object()}},
                     {"DELETE /session/ses_2", {404, {{"message", "gone"}}}}}}});
  // In the refuse table a row holds the status and the body to answer with. Here that is 200 with
  // the JSON value true, the one delete answer in this test that counts as a confirmation.
  EXPECT_EQ(h.authed("DELETE", "/v1/sessions/ses_1").status, 200);
  EXPECT_EQ(changes, 1);
  Reply unconfirmed = h.authed("DELETE", "/v1/sessions/ses_3");
  EXPECT_EQ(unconfirmed.status, 502);
  // Status 200 with an empty object is turned into 502, because a success status alone does not
  // show that the conversation was deleted.
  EXPECT_EQ(unconfirmed.body, R"({"error":"upstream: the runtime did not confirm the change"})");
  Reply gone = h.authed("DELETE", "/v1/sessions/ses_2");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, R"({"error":"gone"})");
  // Still 1 after three deletes: the confirmed one raised it from 0, the unconfirmed one and the
  // 404 left it alone.
  EXPECT_EQ(changes, 1);
}

// Creating takes two engine requests, and the folder is checked before either of them. The
// callback count separates the one creation that succeeds from the two that are refused.
TEST_F(V1, CreatingChecksTheFolderAndCallsBack) {
  // A directory made only of spaces counts as not given, so the conversation lands in the
  // workspace, as the first engine request shows. The title is trimmed at both ends before it is
  // used.
  Reply created = h.authed("POST", "/v1/sessions", {}, R"({"directory":"   ","title":"  T  "})");
  ASSERT_EQ(created.status, 200) << created.raw;
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(json::parse(created.body)->at("title"), "T");
  // The engine's create drops a title, so it is set on the new conversation afterwards.
  const auto requests = engine.requests();
  // Stops the test here if the count differs, because the lines below index both entries.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["body"], R"({"location":{"directory":")" + h.base().string() + R"("}})");
  EXPECT_EQ(requests[1]["method"], "PATCH");
  EXPECT_EQ(requests[1]["path"], "/session/ses_new");
  EXPECT_EQ(requests[1]["body"], R"({"title":"T"})");
  // The folder /tmp exists but lies outside the workspace, so it gets the containment sentence.
  // The next path is outside as well, yet is reported as not existing: existence is decided first,
  // and the two sentences depend on that order.
  Reply outside = h.authed("POST", "/v1/sessions", {}, R"({"directory":"/tmp"})");
  EXPECT_EQ(outside.status, 400);
  EXPECT_EQ(outside.body, R"({"error":"directory is outside the workspace"})");
  Reply missing = h.authed("POST", "/v1/sessions", {}, R"({"directory":"/no/such"})");
  EXPECT_EQ(missing.body, R"({"error":"/no/such does not exist"})");
  // The refused folders add nothing to the count from the successful creation.
  EXPECT_EQ(changes, 1);
}

// Fixes the exact order of engine calls behind a prompt: bind the agent and model if chosen, read
// the conversation, see that its model is listed, look up a repeated message id if one was sent,
// and only then send the turn.
TEST_F(V1, PromptStepsInOrderAndRefusalsBeforeAnyEngineCall) {
  // The calls are compared as a whole list, so an extra, missing or reordered engine request fails
  // the row just as a wrong status does.
  struct Case {
    std::string body;
    int status;
    std::vector<std::string> calls;
  };
  // The first three rows are refused up front: blank text, a model without a slash, and a model
  // with nothing before the slash. That third row also names an agent, and its empty call list
  // shows that all input is checked before the agent is bound. An empty model string counts as no
  // choice, so the fourth row goes through without binding anything.
  const Case cases[] = {
      {R"({"text":"   "})", 400, {}},
      {R"({"text":"hi","model":"anthropic"})", 400, {}},
      {R"({"text":"hi","model":"/x","agent":"build"})", 400, {}},
      {R"({"text":"hi","model":""})",
       200,
       {"GET /api/session/ses_1", "GET /api/model", "POST /session/ses_1/prompt_async"}},
      {R"({"text":"hi","model":"a/b","agent":"build"})",
       200,
       {"POST /api/session/ses_1/agent", "POST /api/session/ses_1/model", "GET /api/session/ses_1",
        "GET /api/model", "POST /session/ses_1/prompt_async"}},
  };
  // Lists a/b, the model the last row chooses, so that its wait for the model ends at the first
  // list request.
  engine.set_mode({{"models", {{{"providerID", "a"}, {"id", "b"}}}}});
  for (const auto& c : cases) {
    // Without this the calls of earlier rows would pile up in front of the ones being compared.
    engine.clear_requests();
    Reply reply = h.authed("POST", "/v1/sessions/ses_1/prompt", {}, c.body);
    EXPECT_EQ(reply.status, c.status) << c.body << "\n" << reply.raw;
    EXPECT_EQ(engine_calls(), c.calls) << c.body;
  }
  // The turn goes on the root road in the conversation's folder and names its model (the
  // one just chosen, with its variant) and agent itself, since that road binds neither.
  engine.set_mode(
      {{"models", {{{"providerID", "a"}, {"id", "b"}}, {{"providerID", "c"}, {"id", "d"}}}},
       {"session_info",
        {{"ses_1",
          {{"location", {{"directory", "/w/x"}}},
           {"agent", "plan"},
           {"model", {{"providerID", "c"}, {"id", "d"}}}}}}}});
  engine.clear_requests();
  Reply chosen = h.authed("POST", "/v1/sessions/ses_1/prompt", {},
                          R"({"text":" hi ","model":"a/b","variant":"high"})");
  EXPECT_EQ(chosen.status, 200) << chosen.raw;
  EXPECT_EQ(chosen.body, "{}");
  auto requests = engine.requests();
  // Four requests: post the model, read the conversation, list the models, send the turn. There is
  // no agent request, since the browser chose none. The model list is read because /w/x is a
  // folder this test has not prompted in before.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0]["body"], R"({"model":{"providerID":"a","id":"b","variant":"high"}})");
  // The folder comes from the conversation's location and travels percent-encoded in the query.
  EXPECT_EQ(requests[3]["query"], "directory=%2Fw%2Fx");
  // The text keeps its outer spaces although blank text is refused, so trimming serves the check
  // only. The model's id is called modelID in this body but id in the choice posted above, and the
  // variant moves out of the model object to the top level.
  EXPECT_EQ(requests[3]["body"], R"({"parts":[{"type":"text","text":" hi "}],"agent":"plan",)"
                                 R"("model":{"providerID":"a","modelID":"b"},"variant":"high"})");
  // Without a choice the conversation's own model goes with the turn.
  engine.clear_requests();
  // The conversation's model has no variant, so the expected body has no variant key either,
  // rather than an empty one.
  ASSERT_EQ(h.authed("POST", "/v1/sessions/ses_1/prompt", {}, R"({"text":"hi"})").status, 200);
  EXPECT_EQ(engine.requests().back()["body"],
            R"({"parts":[{"type":"text","text":"hi"}],"agent":"plan",)"
            R"("model":{"providerID":"c","modelID":"d"}})");
  // A browser's own message id travels with the prompt; the root road would add a repeat's
  // text to the stored message, so a repeat whose first try arrived sends nothing.
  engine.clear_requests();
  EXPECT_EQ(
      h.authed("POST", "/v1/sessions/ses_1/prompt", {}, R"({"text":"hi","id":"msg_a1"})").status,
      200);
  // Takes the second to last call. The lookup of the message id must come directly before the
  // send, so that a copy already stored by an earlier try is noticed in time.
  EXPECT_EQ(engine_calls().end()[-2], "GET /session/ses_1/message/msg_a1");
  EXPECT_EQ(engine.requests().back()["body"],
            R"({"messageID":"msg_a1","parts":[{"type":"text","text":"hi"}],"agent":"plan",)"
            R"("model":{"providerID":"c","modelID":"d"}})");
  engine.set_mode({{"models", {{{"providerID", "a"}, {"id", "b"}}}}, {"root_stored", {"msg_a1"}}});
  engine.clear_requests();
  Reply repeat =
      h.authed("POST", "/v1/sessions/ses_1/prompt", {}, R"({"text":"hi","id":"msg_a1"})");
  // The repeat is answered like a success, since the message is already with the engine. The
  // lookup being the last call proves that no second send followed it.
  EXPECT_EQ(repeat.status, 200) << repeat.raw;
  EXPECT_EQ(engine_calls().back(), "GET /session/ses_1/message/msg_a1");
  engine.clear_requests();
  // The id a1 lacks the msg_ start of the ids accepted above. It is refused before any engine
  // call, as the empty record shows.
  EXPECT_EQ(h.authed("POST", "/v1/sessions/ses_1/prompt", {}, R"({"text":"hi","id":"a1"})").status,
            400);
  EXPECT_TRUE(engine.requests().empty());
}

// The engine lists a folder's models some time after it first answers there; a prompt
// waits until its turn's model is listed in the conversation's folder, asks once per
// folder and model, and says so when the model never comes.
TEST_F(V1, PromptWaitsUntilTheFolderListsTheTurnsModel) {
  const Json here = {{"location", {{"directory", "/w/x"}}},
                     {"model", {{"providerID", "p"}, {"id", "m"}}}};
  // The first two model lists come back empty and the third holds p/m, which imitates an engine
  // still loading the folder.
  engine.set_mode({{"session_info", {{"ses_9", here}}},
                   {"models", {{{"providerID", "p"}, {"id", "m"}}}},
                   {"models_empty_first", 2}});
  // Collects the query of each model list request, which gives both how often the gateway asked
  // and for which folder.
  auto lists = [&] {
    std::vector<std::string> queries;
    for (const auto& request : engine.requests())
      if (request["path"] == "/api/model") queries.push_back(request["query"].get<std::string>());
    return queries;
  };
  Reply first = h.authed("POST", "/v1/sessions/ses_9/prompt", {}, R"({"text":"hi"})");
  ASSERT_EQ(first.status, 200) << first.raw;
  // Two empty lists plus the one that shows p/m make three requests, all naming the conversation's
  // folder. The brackets of the location[directory] key are percent-encoded.
  EXPECT_EQ(lists(), std::vector<std::string>(3, "location%5Bdirectory%5D=%2Fw%2Fx"));
  EXPECT_EQ(engine_calls().back(), "POST /session/ses_9/prompt_async");
  engine.clear_requests();
  // The same folder and model again: the earlier success is remembered, so the prompt goes out
  // without a new list request.
  ASSERT_EQ(h.authed("POST", "/v1/sessions/ses_9/prompt", {}, R"({"text":"again"})").status, 200);
  EXPECT_TRUE(lists().empty()) << "a folder whose model was ready is asked again";

  // The model the prompt chooses is the one waited for; it never comes, and nothing is sent.
  h.shared()->model_wait_ms = 1000;
  engine.clear_requests();
  Reply late = h.authed("POST", "/v1/sessions/ses_9/prompt", {}, R"({"text":"hi","model":"q/n"})");
  EXPECT_EQ(late.status, 503) << late.raw;
  EXPECT_EQ(late.body,
            R"({"error":"the agent runtime did not make the model q/n ready for /w/x within 1 s; )"
            R"(the prompt was not sent, try again in a moment"})");
  // Only that it asked at least once is checked, because the number of tries within the second
  // depends on timing.
  EXPECT_FALSE(lists().empty());
  // Looks at the calls one by one for the send. Other requests, such as posting the chosen model,
  // may well have happened before the wait gave up.
  for (const auto& call : engine_calls()) EXPECT_NE(call, "POST /session/ses_9/prompt_async");

  // A conversation the engine does not know is refused as the engine says it.
  engine.set_mode({{"refuse", {{"GET /api/session/ses_0", {404, {{"message", "no session"}}}}}}});
  engine.clear_requests();
  Reply unknown = h.authed("POST", "/v1/sessions/ses_0/prompt", {}, R"({"text":"hi"})");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"error":"no session"})");
  // Reading the conversation is the whole exchange: once that is refused there is no folder or
  // model to wait for, and nothing may be sent.
  EXPECT_EQ(engine_calls(), std::vector<std::string>{"GET /api/session/ses_0"});
}

// First the paging of the message list, counted by requests, then how the status is worked out
// from the newest message of the two families, then the answers for an empty and for an unknown
// conversation.
TEST_F(V1, MessagesArePagedAndStatusFollowsTheLastMessage) {
  engine.set_mode({{"messages", 450}});
  Reply messages = h.authed("GET", "/v1/sessions/ses_1/messages");
  ASSERT_EQ(messages.status, 200);
  // 450 messages arrive as pages of 200, 200 and 50 and must be joined without loss or repeats at
  // the seams.
  EXPECT_EQ(json::parse(messages.body)->size(), 450u);
  const auto requests = engine.requests();
  ASSERT_EQ(requests.size(), 4u);
  // The order is given only on the first page; later requests carry the cursor in its place, with
  // the same limit.
  EXPECT_EQ(requests[0]["query"], "limit=200&order=asc");
  EXPECT_EQ(requests[1]["query"], "limit=200&cursor=200");
  EXPECT_EQ(requests[2]["query"], "limit=200&cursor=400");
  // Then the turns the root family keeps apart.
  EXPECT_EQ(requests[3]["path"], "/session/ses_1/message");

  engine.clear_requests();
  engine.set_mode({{"messages", 400}});  // a full last page with a cursor: one more request
  h.authed("GET", "/v1/sessions/ses_1/messages");
  // The second page is full and still has a cursor, so the gateway cannot know that it was the
  // last. It reads a third, empty page, and the root family's request makes four.
  EXPECT_EQ(engine.requests().size(), 4u);

  // A bare assistant message with neither a completion time nor an error, which is what a turn in
  // progress looks like. The variants below are copies with one thing added.
  const Json assistant = {{"type", "assistant"}, {"id", "a"}, {"time", {{"created", 5}}}};
  Json completed = assistant;
  completed["time"]["completed"] = 6;
  Json failed = assistant;
  failed["error"] = {{"message", "broken"}};
  // A root-family answer made after the /api turns, still running or finished.
  const Json root_running =
      Json::array({{{"info", {{"id", "r"}, {"role", "assistant"}, {"time", {{"created", 2000}}}}},
                    {"parts", Json::array()}}});
  Json root_done = root_running;
  root_done[0]["info"]["time"]["completed"] = 2001;
  // The root list is empty unless a row gives one, so the first four rows speak of the /api family
  // alone.
  struct Case {
    Json tail;
    std::string state;
    Json root = Json::array();
  };
  // The newest assistant message decides. Without an end it means working; a completion time or an
  // error means idle, and so does having no messages. In the last two rows the root answer was
  // created at 2000, later than the /api one at 5, so it overrules it both ways: running makes an
  // idle conversation working, finished makes an unfinished one idle.
  const Case cases[] = {
      {Json::array({assistant}), "working"},
      {Json::array({completed, {{"type", "idle"}}}), "idle"},
      {Json::array({failed}), "idle"},
      {Json::array(), "idle"},
      {Json::array({completed, {{"type", "idle"}}}), "working", root_running},
      {Json::array({assistant}), "idle", root_done},
  };
  for (const auto& c : cases) {
    engine.set_mode({{"messages", 1}, {"tail", c.tail}, {"root_messages", {{"ses_1", c.root}}}});
    Reply status = h.authed("GET", "/v1/sessions/ses_1/status");
    ASSERT_EQ(status.status, 200);
    EXPECT_EQ(json::parse(status.body)->at("state"), c.state) << json::dump(c.tail);
  }
  engine.set_mode({{"messages", 0}});
  // An empty conversation still has all four keys, with null for the role and the error, so a
  // browser need not test for missing ones.
  EXPECT_EQ(h.authed("GET", "/v1/sessions/ses_1/status").body,
            R"({"state":"idle","messages":0,"lastRole":null,"lastError":null})");
  // The refusal has an empty body, so the sentence for a missing conversation has to come from the
  // gateway itself.
  engine.set_mode({{"refuse", {{"GET /api/session/ses_9/message", {404, Json::object()}}}}});
  Reply unknown = h.authed("GET", "/v1/sessions/ses_9/status");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"error":"session not found"})");
}

// A browser names only the request id, so the gateway must first find the conversation it belongs
// to. The second half checks which sentence of a refused engine call reaches the browser.
TEST_F(V1, PermissionRepliesAndDecodedRefusals) {
  engine.set_mode({{"permissions", {{{"id", "per_1"}, {"sessionID", "ses_1"}}}}});
  // A body without a reply counts as reject, so an incomplete answer cannot let a command run.
  EXPECT_EQ(h.authed("POST", "/v1/permissions/per_1/reply", {}, "{}").status, 200);
  EXPECT_EQ(engine.requests().back()["path"], "/api/session/ses_1/permission/per_1/reply");
  EXPECT_EQ(engine.requests().back()["body"], R"({"reply":"reject"})");
  // A request of a running conversation in another folder is found through the
  // conversation itself.
  engine.set_mode(
      {{"active", {{"ses_9", {{"type", "running"}}}}},
       {"session_permissions", {{"ses_9", {{{"id", "per_9"}, {"sessionID", "ses_9"}}}}}}});
  // The mode gives per_9 only under ses_9's own requests, so it can be found only by going from
  // the running conversations to their open requests.
  EXPECT_EQ(h.authed("POST", "/v1/permissions/per_9/reply", {}, R"({"reply":"always"})").status,
            200);
  EXPECT_EQ(engine.requests().back()["path"], "/api/session/ses_9/permission/per_9/reply");
  EXPECT_EQ(engine.requests().back()["body"], R"({"reply":"always"})");
  EXPECT_EQ(h.authed("POST", "/v1/permissions/per_9/reply", {}, R"({"reply":"yes"})").body,
            R"({"error":"reply must be once, always or reject"})");
  // No list in this mode holds per_2, so there is nowhere to send the reply and the gateway
  // answers for itself.
  Reply closed = h.authed("POST", "/v1/permissions/per_2/reply", {}, "{}");
  EXPECT_EQ(closed.status, 404);
  EXPECT_EQ(closed.body, R"({"error":"that request is no longer open"})");

  struct Case {
    Json answer;
    int status;
    std::string message;
  };
  // The status is passed on in all rows. For the sentence, message wins over error, and error is
  // used when there is no message. A message that is a number does not count and leads to the
  // general sentence, while an empty string is a proper message and stays empty.
  const Case cases[] = {
      {{404, {{"message", "m"}, {"error", "e"}}}, 404, "m"},
      {{500, {{"error", "e"}}}, 500, "e"},
      {{500, {{"message", 1}}}, 500, "the runtime refused"},
      {{400, {{"message", ""}}}, 400, ""},
  };
  for (const auto& c : cases) {
    engine.set_mode({{"refuse", {{"GET /api/session", c.answer}}}});
    Reply reply = h.authed("GET", "/v1/sessions");
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, err_json(c.message));
  }
}

// Turns the /v1 API sends run on the root road, whose open requests the engine keeps per
// folder: the lists show the workspace's and, once a turn went there, another folder's,
// each in the /v1 shape; a reply and an abort go to the road and folder of the turn.
TEST_F(V1, RootRoadRequestsAreListedAndAnsweredInTheirFolder) {
  const std::string ws = h.base().string();
  const Json mine = {{"id", "per_r1"},
                     {"sessionID", "ses_1"},
                     {"permission", "bash"},
                     {"patterns", {"echo x"}},
                     {"metadata", {{"command", "echo x"}}}};
  const Json theirs = {
      {"id", "per_r2"}, {"sessionID", "ses_2"}, {"permission", "edit"}, {"patterns", {"a.txt"}}};
  const Json question = {{"id", "que_r1"},
                         {"sessionID", "ses_2"},
                         {"questions",
                          {{{"question", "Go on?"},
                            {"header", "H"},
                            {"options", {{{"label", "Yes"}, {"description", "d"}}}}}}}};
  // The workspace has one permission request, while /w/x has another and the question. The
  // conversation ses_2 lives in /w/x, which is how a prompt to it leads the gateway to that
  // folder.
  engine.set_mode({{"session_info", {{"ses_2", {{"location", {{"directory", "/w/x"}}}}}}},
                   {"root_permissions", {{ws, {mine}}, {"/w/x", {theirs}}}},
                   {"root_questions", {{"/w/x", {question}}}}});
  // No prompt has gone to /w/x yet, so only the workspace's request is listed. The metadata is
  // dropped and a title is added.
  EXPECT_EQ(h.authed("GET", "/v1/permissions").body,
            R"([{"id":"per_r1","sessionID":"ses_1","permission":"bash","patterns":["echo x"],)"
            R"("title":"bash echo x"}])");
  EXPECT_EQ(h.authed("GET", "/v1/questions").body, "[]");
  EXPECT_EQ(h.authed("POST", "/v1/permissions/per_r2/reply", {}, "{}").status, 404);

  // This prompt is what changes the lists: from here on the gateway also asks for the open
  // requests of /w/x.
  ASSERT_EQ(h.authed("POST", "/v1/sessions/ses_2/prompt", {}, R"({"text":"hi"})").status, 200);
  EXPECT_EQ(engine.requests().back()["query"], "directory=%2Fw%2Fx");
  Reply listed = h.authed("GET", "/v1/permissions");
  // Searched for inside the body, since the workspace's request is listed too and the order of the
  // two is not fixed here. This request has no metadata, so its title is made from the permission
  // and the pattern.
  EXPECT_NE(listed.body.find(R"({"id":"per_r2","sessionID":"ses_2","permission":"edit",)"
                             R"("patterns":["a.txt"],"title":"edit a.txt"})"),
            std::string::npos)
      << listed.body;
  // The question was stored without multiple and custom; the gateway fills them in as false and
  // true, so a browser gets them in both cases.
  EXPECT_EQ(h.authed("GET", "/v1/questions").body,
            R"([{"id":"que_r1","sessionID":"ses_2","questions":[{"question":"Go on?","header":"H",)"
            R"("options":[{"label":"Yes","description":"d"}],"multiple":false,"custom":true}]}])");

  Reply replied = h.authed("POST", "/v1/permissions/per_r2/reply", {}, R"({"reply":"once"})");
  EXPECT_EQ(replied.status, 200) << replied.raw;
  // The reply goes to the root road's own path, which does not name the conversation, so the
  // folder in the query is needed to find the request.
  EXPECT_EQ(engine_calls().back(), "POST /permission/per_r2/reply");
  EXPECT_EQ(engine.requests().back()["query"], "directory=%2Fw%2Fx");
  EXPECT_EQ(engine.requests().back()["body"], R"({"reply":"once"})");

  engine.clear_requests();
  Reply aborted = h.authed("POST", "/v1/sessions/ses_2/abort", {}, "{}");
  EXPECT_EQ(aborted.status, 200) << aborted.raw;
  // Reading the conversation gives the folder. Then both roads are told to stop, the /api one
  // first, whichever of them the turn is running on.
  EXPECT_EQ(engine_calls(),
            (std::vector<std::string>{"GET /api/session/ses_2", "POST /api/session/ses_2/interrupt",
                                      "POST /session/ses_2/abort"}));
  EXPECT_EQ(engine.requests().back()["query"], "directory=%2Fw%2Fx");
}

// The /v1 event stream is the root family's stream of the workspace (or of a checked
// folder). The engine ends every open stream when it prepares a folder for a prompt: the
// gateway opens it again under the same browser stream and says how many were lost, and
// gives up on an engine that keeps refusing it.
TEST_F(V1, EventStreamIsTheFoldersRootStreamReopenedWhenLost) {
  engine.set_mode({{"root_events", {{"count", 2}, {"per_second", 100}, {"streams", 3}}}});
  // The reply is complete only when the gateway closes the browser's stream, so this call returns
  // because the gateway gives up in the end.
  Reply stream = h.authed("GET", "/v1/events");
  ASSERT_EQ(stream.status, 200) << stream.raw;
  EXPECT_EQ(stream.headers["content-type"], "text/event-stream");
  std::vector<std::string> seen;
  // Walks through the data lines. The marker is six characters long, so the JSON starts at at + 6
  // and runs to the line's end; the event is parsed from that piece alone.
  for (std::size_t at = stream.body.find("data: "); at != std::string::npos;
       at = stream.body.find("data: ", at + 1)) {
    auto event = json::parse(stream.body.substr(at + 6, stream.body.find('\n', at) - at - 6));
    ASSERT_TRUE(event && event->is_object()) << stream.body;
    // A tick is shortened to its stream and its number, so 2.1 is the second tick of the second
    // stream. Other events keep their type and properties.
    seen.push_back((*event)["type"] == "tick"
                       ? fmt::format("{}.{}", event->value("stream", -1), event->value("n", -1))
                       : fmt::format("{} {}", (*event)["type"].get<std::string>(),
                                     json::dump((*event)["properties"])));
  }
  // The lost count adds up over the whole browser stream, 1 and then 2. No reopened event follows
  // the third stream, because the fourth try was refused and there was nothing to announce.
  EXPECT_EQ(seen, (std::vector<std::string>{"1.0", "1.1", R"(gateway.stream.reopened {"lost":1})",
                                            "2.0", "2.1", R"(gateway.stream.reopened {"lost":2})",
                                            "3.0", "3.1"}));
  std::vector<std::string> opened;
  for (const auto& request : engine.requests())
    if (request["path"] == "/event") opened.push_back(request["query"].get<std::string>());
  // Three streams and the refused fourth ask, all for the workspace.
  EXPECT_EQ(opened, std::vector<std::string>(4, "directory=" + form_encode(h.base().string())));

  // The folder gets the same check and sentence as the one of a new conversation, so a browser
  // cannot listen to a folder outside the workspace.
  EXPECT_EQ(h.authed("GET", "/v1/events?directory=/tmp").body,
            R"({"error":"directory is outside the workspace"})");
}

TEST_F(V1, ProxyForwardsMethodBodyTypeAndQuery) {
  // Routes the engine serves: the proxy refuses every path it does not.
  Reply plain =
      h.authed("POST", "/api/session/ses_1/prompt?a=1&b=%20", {"Content-Type: text/plain"}, "body");
  ASSERT_EQ(plain.status, 200) << plain.raw;
  auto seen = json::parse(plain.body)->at("data");
  // The %20 arrives as it was sent: the proxy passes the query on as text and does not decode and
  // encode it again.
  EXPECT_EQ(seen["query"], "a=1&b=%20");
  EXPECT_EQ(seen["contentType"], "text/plain");
  EXPECT_EQ(seen["body"], "body");
  auto defaulted = json::parse(h.authed("POST", "/session/ses_1/shell", {}, "x").body)->at("data");
  // A body sent without a content type is passed on as JSON.
  EXPECT_EQ(defaulted["contentType"], "application/json");
  auto empty = json::parse(h.authed("DELETE", "/session/ses_1", {"Content-Type: text/plain"}).body)
                   ->at("data");
  // Without a body the content type is dropped, even though the browser sent one.
  EXPECT_TRUE(empty["contentType"].is_null());
  // The method holds a control character: the hex escape ends before the T, which is no hex digit.
  // Such a method is refused with 400.
  EXPECT_EQ(h.authed("G\x01T", "/api/thing").status, 400);
}

TEST_F(V1, EventStreamIsRelayedAsItArrives) {
  engine.set_mode({{"events", {{"count", 5}, {"per_second", 50}}}});
  Reply stream = h.authed("GET", "/api/event");
  EXPECT_EQ(stream.status, 200);
  EXPECT_EQ(stream.headers["content-type"], "text/event-stream");
  std::size_t events = 0;
  for (std::size_t at = stream.body.find("data: "); at != std::string::npos;
       at = stream.body.find("data: ", at + 1))
    ++events;
  // Counting the data markers shows that all five events were passed on and that the browser's
  // stream ended along with the engine's.
  EXPECT_EQ(events, 5u);
  EXPECT_EQ(h.authed("GET", "/v1/events").status, 200);
  // HEAD gets the stream's head and the connection ends there, not with the stream.
  engine.set_mode({{"events", {{"count", 1000}, {"per_second", 10}}}});
  // The 1000 events at 10 per second would take 100 seconds, so an answer that waited for the
  // stream's end would hold up the test plainly.
  Reply head = h.authed("HEAD", "/api/event");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-type"], "text/event-stream");
  EXPECT_EQ(head.body, "");
}

// What the gateway must never reach: every route of the /v1 list, with every method, and
// the configuration is read only for the public view and patched only with a textual model.
TEST_F(V1, EveryRouteAndMethodReachesTheConfigurationOnlyAsAllowed) {
  // One entry for each configuration read or patch, in order. Both links below are replaced by
  // recorders, so a route that touches the configuration leaves a trace here, whatever it answers.
  std::vector<std::string> calls;
  Links links;
  links.read_config = [&](const env::Env&) -> Result<Json> {
    calls.push_back("read");
    // The provider carries an option with a key in it, so that the check of the public view has
    // something to leave out.
    return Json{{"model", "a/b"}, {"provider", {{"p", {{"options", {{"apiKey", "SECRET"}}}}}}}};
  };
  links.patch_config = [&](const env::Env&, const Json& patch) -> Status {
    calls.push_back("patch " + json::dump(patch));
    return {};
  };
  h.env().set_links(links);
  const char* routes[] = {"sessions",
                          "sessions/ses_1",
                          "sessions/ses_1/messages",
                          "sessions/ses_1/status",
                          "sessions/ses_1/prompt",
                          "sessions/ses_1/abort",
                          "permissions",
                          "permissions/p/reply",
                          "questions",
                          "whoami",
                          "agent-transcripts",
                          "agent-transcripts/copy",
                          "projects",
                          "projects/p/icon",
                          "projects/p/delete",
                          "projects/p/remove-copy",
                          "projects/p/cloud",
                          "projects/p/members",
                          "projects/p/brain",
                          "projects/p/threads",
                          "projects/p/thread",
                          "projects/p/protocols/copy",
                          "biomes/sync",
                          "fs/ticket",
                          "fs/list",
                          "fs/read",
                          "sources",
                          "sources/change",
                          "sources/browse",
                          "runs",
                          "runs/query",
                          "runs/log",
                          "artifacts/base",
                          "artifacts/query",
                          "artifacts/history",
                          "artifacts/versions",
                          "artifacts/compare",
                          "artifacts/snapshot",
                          "artifacts/env-lockfile",
                          "instruction-queue",
                          "opencode-config",
                          "zen-models",
                          "agent-mascots",
                          "connectors",
                          "voice/status",
                          "voice/session"};
  for (const auto* route : routes)
    for (const auto* method : {"GET", "POST", "PATCH", "DELETE", "PUT"}) {
      // The body has a second key besides the model, so even the route that may patch has to
      // refuse it, and the sweep must leave no patch entry.
      Reply reply = h.authed(method, std::string("/v1/") + route, {}, R"({"model":"x/y","k":1})");
      // Asks only for an HTTP answer of some kind; the statuses are the business of the other
      // tests.
      EXPECT_NE(reply.status, 0) << method << " " << route;
    }
  // One read in the whole sweep, from GET on the configuration route. A second entry would mean
  // that another route or method reached the configuration.
  EXPECT_EQ(calls, (std::vector<std::string>{"read"}));
  // The provider p is still listed, but its options and the key in them are gone. This request
  // adds another read, which is why the record is cleared next.
  EXPECT_EQ(h.authed("GET", "/v1/opencode-config").body, R"({"model":"a/b","provider":{"p":{}}})");
  calls.clear();
  struct Case {
    const char* body;
    int status;
  };
  // A body must be an object whose only key is model. Two keys, no keys, an array and text that
  // does not parse all give 403. When the shape is right but the value is an object or null, the
  // answer is 400.
  const Case cases[] = {{R"({"model":"anthropic/claude-sonnet-4-5"})", 200},
                        {R"({"model":"x","small_model":"y"})", 403},
                        {"{}", 403},
                        {"[]", 403},
                        {"nope", 403},
                        {R"({"model":{"provider":"x"}})", 400},
                        {R"({"model":null})", 400}};
  for (const auto& c : cases)
    EXPECT_EQ(h.authed("PATCH", "/v1/opencode-config", {}, c.body).status, c.status) << c.body;
  // Of the seven bodies only the first got through, and it reached the link unchanged.
  EXPECT_EQ(calls, (std::vector<std::string>{R"(patch {"model":"anthropic/claude-sonnet-4-5"})"}));
}

// Every route that is built answers its own shape, never a stand-in's sentence: the list of
// those still waiting for their subsystem is written out below, so a stand-in left behind
// after its subsystem arrived (or a route that falls back to one) fails here.
TEST_F(V1, EveryBuiltRouteAnswersItsOwnShape) {
  // A local server with the same two models for any request, so the model list route needs no
  // network. It is declared before the variable that points at it and therefore outlives it.
  tep_core::testing::LoopbackHttpServer zen([](const tep_core::testing::SeenRequest&) {
    tep_core::testing::Reply reply;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body =
        R"({"object":"list","data":[{"id":"big-pickle","object":"model"},{"id":"grok-code","object":"model"}]})";
    return reply;
  });
  tep_core::testing::ScopedEnv zen_url(std::string(model_probe::kZenModelsEnv),
                                       zen.url("/zen/v1/models"));
  // Saves one agent with a mascot, which gives the agent-mascots row its exact body.
  ASSERT_TRUE(user_agents::save_files(
      h.env(), {"lab", "Does lab.", {}, "", true, user_agents::Mascot{"teal", "cap"}},
      std::nullopt));
  // The file behind the fs/read and fs/ticket rows; its text is the exact body expected from the
  // read.
  tep_core::testing::write_file(h.base() / "notes.txt", "hello");
  // The run and artifact routes relay what the run records answer (the assembly links them).
  Links links;
  // The links below answer with different values, so a route joined to the wrong one shows up as a
  // wrong body.
  links.read_config = [](const env::Env&) -> Result<Json> { return Json{{"model", "a/b"}}; };
  links.patch_config = [](const env::Env&, const Json&) -> Status { return {}; };
  links.list_runs = [](const env::Env&, const Json&) -> Decoded<Json> {
    return Json::array({{{"hash", "r1"}}});
  };
  // Sends its arguments back. The row's answer thus shows what the route passes on when the query
  // is empty: an empty object for q.
  links.query_runs = [](const env::Env&, const Json& args) -> Decoded<Json> {
    return Json{{"page", args}};
  };
  // The link gives a JSON string, but the log route is expected to send its plain text without
  // quotes. The lockfile and snapshot routes keep theirs in JSON form.
  links.run_log = [](const env::Env&, const Json&) -> Decoded<Json> { return Json("log text"); };
  links.query_artifacts = [](const env::Env&, const Json& args) -> Decoded<Json> {
    return Json{{"artifacts", args}};
  };
  links.artifact_history = [](const env::Env&, const Json&) -> Decoded<Json> {
    return Json::array({"h"});
  };
  links.artifact_versions = [](const env::Env&, const Json&) -> Decoded<Json> {
    return Json::array({"v"});
  };
  // A false result is a real answer and must arrive as the word false, not be taken for a missing
  // value.
  links.artifact_compare = [](const env::Env&, const Json&) -> Decoded<Json> {
    return Json(false);
  };
  links.artifact_snapshot = [](const env::Env&, const Json&) -> Decoded<Json> {
    return Json("/saved/v1");
  };
  links.artifact_lockfile = [](const env::Env&, const Json&) -> Decoded<Json> {
    return Json("lock");
  };
  h.env().set_links(links);

  // The answer's shape: "[" a JSON array, "{k1,k2}" an object with exactly these keys in
  // this order, anything else the exact body.
  struct Case {
    const char* method;
    std::string target;
    std::string body;
    int status;
    // An empty shape means that some JSON object is enough.
    std::string shape;
  };
  const Case built[] = {
      {"GET", "sessions", "", 200, "["},
      {"POST", "sessions", "{}", 200, ""},
      {"GET", "sessions/ses_1/messages", "", 200, "["},
      {"GET", "sessions/ses_1/status", "", 200, "{state,messages,lastRole,lastError}"},
      {"GET", "permissions", "", 200, "["},
      {"GET", "questions", "", 200, "["},
      {"GET", "whoami", "", 200, "{mode,directory}"},
      {"GET", "projects", "", 200, "["},
      {"GET", "fs/list", "", 200, "["},
      {"GET", "fs/read?path=notes.txt", "", 200, "hello"},
      {"GET", "fs/ticket?path=notes.txt", "", 200, "{ticket}"},
      {"GET", "runs", "", 200, R"([{"hash":"r1"}])"},
      {"GET", "runs/query", "", 200, R"({"page":{"q":{}}})"},
      {"GET", "runs/log?hash=r1", "", 200, "log text"},
      {"GET", "artifacts/base", "", 200, json::dump(Json(h.base().string()))},
      {"GET", "artifacts/query", "", 200, R"({"artifacts":{"q":{}}})"},
      {"GET", "artifacts/history", "", 200, R"(["h"])"},
      {"GET", "artifacts/versions", "", 200, R"(["v"])"},
      {"GET", "artifacts/compare?version=1", "", 200, "false"},
      {"GET", "artifacts/snapshot?version=1", "", 200, R"("/saved/v1")"},
      {"GET", "artifacts/env-lockfile", "", 200, R"("lock")"},
      {"GET", "instruction-queue", "", 200, ""},
      {"GET", "opencode-config", "", 200, R"({"model":"a/b"})"},
      {"PATCH", "opencode-config", R"({"model":"x/y"})", 200, R"({"ok":true})"},
      {"GET", "zen-models", "", 200, R"({"models":["big-pickle","grok-code"]})"},
      {"GET", "agent-mascots", "", 200, R"({"lab":{"color":"teal","accessory":"cap"}})"},
      // The transcript routes run the cloud's call, which the switch (off here) refuses.
      {"GET", "agent-transcripts", "", 400, R"({"error":"Quamor Cloud is disabled."})"},
      {"POST", "agent-transcripts/copy",
       R"({"action":"copy","scope":"s","engine":"codex",)"
       R"("sessionId":"x"})",
       400, R"({"error":"Quamor Cloud is disabled."})"},
  };
  // Joins the keys in the order the object holds them. The status row expects state before
  // lastError, so this works only because Json keeps insertion order instead of sorting. A comma
  // is added once something follows the opening brace.
  auto object_keys = [](const Json& value) {
    std::string out = "{";
    for (auto it = value.begin(); it != value.end(); ++it)
      out += (out.size() > 1 ? "," : "") + it.key();
    return out + "}";
  };
  for (const auto& c : built) {
    Reply reply = h.authed(c.method, "/v1/" + c.target, {}, c.body);
    const std::string name = std::string(c.method) + " " + c.target;
    EXPECT_EQ(reply.status, c.status) << name << ": " << reply.body;
    EXPECT_EQ(reply.body.find("not available in this build"), std::string::npos)
        << name << ": " << reply.body;
    // Parsing may fail, as for the plain text rows; the branches that need a value test for it
    // first, and the exact comparison does not use it.
    auto parsed = json::parse(reply.body);
    if (c.shape == "[") {
      EXPECT_TRUE(parsed && parsed->is_array()) << name << ": " << reply.body;
    } else if (!c.shape.empty() && c.shape.front() == '{' &&
               c.shape.find('"') == std::string::npos) {
      // Key lists are told from exact bodies by the missing quotation marks: {ticket} is a list of
      // keys, {"ok":true} a body. The test stops here on failure because the value is used in the
      // next step.
      ASSERT_TRUE(parsed && parsed->is_object()) << name << ": " << reply.body;
      EXPECT_EQ(object_keys(*parsed), c.shape) << name << ": " << reply.body;
    } else if (!c.shape.empty()) {
      EXPECT_EQ(reply.body, c.shape) << name;
    } else {
      EXPECT_TRUE(parsed && parsed->is_object()) << name << ": " << reply.body;
    }
  }
}

// The sources rows read their inputs from the query and answer every refusal with 400.
TEST_F(V1, SourcesRowsRefuseBeforeTheyCall) {
  // The encoded source in the fifth row decodes to {"kind":"x"}, which is valid JSON of an unknown
  // kind and gets the same sentence as text that does not parse. The browse row without parameters
  // passes these checks and gets as far as the import itself. Wrong methods answer 400 here, not
  // the 404 of other routes.
  const std::pair<std::string, std::string> cases[] = {
      {"GET sources", "missing project"},
      {"GET sources?project=0123456789abcdef", "project not found"},
      {"POST sources/change", "missing project"},
      {"POST sources/browse?page=a%20b", "Not a page of this folder."},
      {"POST sources/browse?source=%7B%22kind%22%3A%22x%22%7D", "invalid source"},
      {"POST sources/browse?source=not-json", "invalid source"},
      {"POST sources/browse", "Google import is not available in this build of Quamor."},
      {"GET sources/browse", "not found"},
      {"POST sources", "not found"},
      {"DELETE sources/change", "not found"},
  };
  for (const auto& [request, message] : cases) {
    // Splits at the first space into method and target. The targets hold no space of their own, as
    // the one in the page name is written %20.
    const auto space = request.find(' ');
    Reply reply = h.authed(request.substr(0, space), "/v1/" + request.substr(space + 1), {}, "{}");
    EXPECT_EQ(reply.status, 400) << request << ": " << reply.body;
    EXPECT_EQ(reply.body, json::dump(Json{{"error", message}})) << request;
  }
}

// The connectors route hands its body to the connected-services settings: a body that is
// not JSON counts as null, and a settings error answers its own object and status.
TEST_F(V1, ConnectorsRouteAnswersTheSettings) {
  // The switch is looked at before the body: with it off, even text that is not JSON gets the
  // answer about the switch.
  Reply off = h.authed("POST", "/v1/connectors", {}, "not json");
  EXPECT_EQ(off.status, 404);
  EXPECT_EQ(off.body, R"({"message":"Enable connected services in Beta features.",)"
                      R"("code":"connector_beta_off","status":404})");
  // The setting outlasts the request. The next call repeats the very first body and now fails on
  // its missing action, which shows that the switch was the earlier obstacle.
  Reply on = h.authed("POST", "/v1/connectors", {}, R"({"action":"beta","enabled":true})");
  EXPECT_EQ(on.status, 200);
  EXPECT_EQ(on.body, R"({"enabled":true})");
  Reply null_body = h.authed("POST", "/v1/connectors", {}, "not json");
  EXPECT_EQ(null_body.status, 400);
  EXPECT_NE(null_body.body.find("\"code\":\"invalid_action\""), std::string::npos)
      << null_body.body;
  // Signed out with the cloud switch off: the gate refuses first.
  Reply status = h.authed("POST", "/v1/connectors", {}, R"({"action":"status"})");
  EXPECT_EQ(status.status, 403);
  EXPECT_NE(status.body.find("cloud_disabled"), std::string::npos) << status.body;
}

// Each biome POST word takes only its own actions; every other action, or a body that is not
// a biome request, is "Invalid biome action" before anything runs. The accepted ones reach
// the biome call, which the switch (off here) refuses with its own sentence.
TEST_F(V1, BiomeRowsAcceptOnlyTheirActions) {
  // For each path word the actions it accepts. Whatever is not named here must be refused under
  // that word, even if another word accepts it.
  const std::map<std::string, std::set<std::string>> allowed = {
      {"members", {"invite", "changeRole", "removeMember"}},
      {"threads", {"copy", "publish"}},
      {"brain",
       {"brainAdd", "brainRemove", "brainEnable", "brainModel", "brainSourceRead",
        "brainReadingStop", "brainReadingResume", "brainReadingConfirm", "brainSourceRemove"}}};
  // One body per action, with the fields it needs, so that a refusal comes from the action and not
  // from a missing field. Some actions, such as brainFiles and brainSearch, are accepted by none
  // of the three words.
  const Json bodies = Json::parse(R"([
    {"action":"members"}, {"action":"invite","email":"a@b.c","role":"editor"},
    {"action":"changeRole","userId":"u","role":"viewer"}, {"action":"removeMember","userId":"u"},
    {"action":"threads"}, {"action":"brain"}, {"action":"brainFiles"}, {"action":"brainOverview"},
    {"action":"brainAdd","paths":["a.txt"]}, {"action":"brainRemove","paths":["a.txt"]},
    {"action":"brainEnable","on":true}, {"action":"brainModel"},
    {"action":"brainSourceRead","items":[]}, {"action":"brainReading"},
    {"action":"brainReadingStop"}, {"action":"brainReadingResume"},
    {"action":"brainReadingConfirm"}, {"action":"brainSourceRemove","source":"elabftw","ids":["1"]},
    {"action":"brainSearch","query":"q"}, {"action":"thread","sessionId":"s"},
    {"action":"copy","sessionId":"s"},
    {"action":"publish","sessionId":"s","engine":"e","title":"t","transcript":"x"}])");
  // Guards the table itself: if a body were lost, its action would silently go untested under all
  // three words.
  ASSERT_EQ(bodies.size(), 22u);
  for (const auto& [word, actions] : allowed) {
    for (const auto& body : bodies) {
      const std::string action = body["action"];
      Reply reply = h.authed("POST", "/v1/projects/0123456789abcdef/" + word, {}, body.dump());
      // The status is 400 for accepted and refused actions alike, because the cloud is switched
      // off. Only the sentence tells them apart, so the next lines look for it.
      EXPECT_EQ(reply.status, 400) << word << " " << action;
      const bool refused = reply.body.find("Invalid biome action") != std::string::npos;
      // Must agree in both directions: invite under members gets past the check, while copy under
      // members does not. Of the 66 combinations 14 are accepted.
      EXPECT_EQ(refused, !actions.count(action)) << word << " " << action << ": " << reply.body;
    }
    Reply bad = h.authed("POST", "/v1/projects/0123456789abcdef/" + word, {}, "not json");
    EXPECT_NE(bad.body.find("Invalid biome action"), std::string::npos);
  }
  Reply sync = h.authed("POST", "/v1/biomes/sync", {}, "{}");
  // With the switch off a sync is no error: it answers 200 with nothing changed and empty lists.
  EXPECT_EQ(sync.status, 200);
  EXPECT_EQ(sync.body, R"({"changed":0,"writable":[],"removed":[],"deleted":[],"errors":[]})");
  Reply cloud = h.authed("GET", "/v1/projects/0123456789abcdef/cloud", {}, "");
  EXPECT_EQ(cloud.status, 400);
  EXPECT_NE(cloud.body.find("project not found"), std::string::npos) << cloud.body;
}

// The transcript routes build their request and hand it to the cloud's call, which the
// switch (off here) refuses with its sentence; incomplete queries and bodies that are not
// copy requests never reach it.
TEST_F(V1, TranscriptRoutesBuildTheirRequests) {
  const std::string disabled = R"({"error":"Quamor Cloud is disabled."})";
  const std::string bad_query = R"({"error":"Invalid transcript request"})";
  const std::string bad_copy = R"({"error":"Invalid transcript copy request"})";
  // All rows answer 400, so the sentence alone shows how far a request got; the one about the
  // switch means that the request was built and handed on. A query is either empty or has engine,
  // sessionId and scope together. A copy request may also be an array with its values in the order
  // action, scope, engine, session.
  const struct {
    const char* method;
    std::string target;
    std::string body;
    std::string answer;
  } cases[] = {
      {"GET", "agent-transcripts", "", disabled},
      {"GET", "agent-transcripts?engine=codex", "", bad_query},
      {"GET", "agent-transcripts?engine=codex&sessionId=s", "", bad_query},
      {"GET", "agent-transcripts?other=1", "", bad_query},
      {"GET", "agent-transcripts?engine=codex&sessionId=s&scope=l%3Au", "", disabled},
      {"POST", "agent-transcripts/copy",
       R"({"action":"copy","scope":"l:u","engine":"codex","sessionId":"s"})", disabled},
      {"POST", "agent-transcripts/copy", R"(["copy","l:u","codex","s"])", disabled},
      {"POST", "agent-transcripts/copy",
       R"({"action":"read","scope":"l:u","engine":"codex","sessionId":"s"})", bad_copy},
      {"POST", "agent-transcripts/copy", R"({"action":"copy","scope":"l:u"})", bad_copy},
      {"POST", "agent-transcripts/copy", "not json", bad_copy},
  };
  for (const auto& c : cases) {
    Reply reply = h.authed(c.method, "/v1/" + c.target, {}, c.body);
    EXPECT_EQ(reply.status, 400) << c.target << " " << c.body;
    EXPECT_EQ(reply.body, c.answer) << c.target << " " << c.body;
  }
}

TEST_F(V1, RunsRoutesUseTheLinksAndTheirStatuses) {
  struct Case {
    const char* target;
    int status;
  };
  // No links are set here, so these are the routes' answers without run records. In the query row
  // %7B is a lone brace, which does not parse. The version 4294967296 is one above the largest
  // 32-bit unsigned number. The row with +3 is refused for want of a link, since the same version
  // is accepted below.
  const Case cases[] = {{"/v1/runs", 500},
                        {"/v1/runs/query", 500},
                        {"/v1/runs/query?q=%7B", 400},
                        {"/v1/runs/log", 404},
                        {"/v1/artifacts/history", 400},
                        {"/v1/artifacts/compare?version=-1", 400},
                        {"/v1/artifacts/compare?version=4294967296", 400},
                        {"/v1/artifacts/compare?version=%2B3", 400},
                        {"/v1/artifacts/snapshot?version=1", 404},
                        {"/v1/artifacts/base", 200}};
  for (const auto& c : cases) EXPECT_EQ(h.authed("GET", c.target).status, c.status) << c.target;
  Json seen;
  Links links;
  // Keeps the arguments, so the test can see how the route turned the query into JSON.
  links.artifact_compare = [&](const env::Env&, const Json& args) -> Decoded<Json> {
    seen = args;
    return Json(true);
  };
  h.env().set_links(links);
  EXPECT_EQ(h.authed("GET", "/v1/artifacts/compare?version=%2B3&path=a").body, "true");
  // The version arrives as the number 3, with the encoded plus sign gone, and a workspace that was
  // not given arrives as an empty string, not as a missing key.
  EXPECT_EQ(json::dump(seen), R"({"workspace":"","path":"a","version":3})");
  Reply snapshot = h.authed("GET", "/v1/artifacts/snapshot?version=1");
  // Only the compare link was set, so the snapshot route still has none and gives the sentence
  // that goes with the 404 in the table.
  EXPECT_EQ(snapshot.body, R"({"error":"saved version unavailable"})");
}

TEST_F(V1, InstructionQueueThroughTheWebForm) {
  Reply list = h.authed("GET", "/v1/instruction-queue");
  EXPECT_EQ(list.status, 200) << list.raw;
  // The JSON breaks off after its first key, so the body cannot be parsed.
  Reply bad = h.authed("POST", "/v1/instruction-queue", {}, R"({"kind":)");
  EXPECT_EQ(bad.status, 400);
  // Only the start is compared, which leaves the detail after the colon free to vary.
  EXPECT_EQ(bad.body.find(R"({"error":"Invalid instruction queue request: )"), 0u) << bad.body;
}

}  // namespace
}  // namespace tep_core::gateway

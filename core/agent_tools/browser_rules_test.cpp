// The browser tool rules: the lease rule, the local tool result, the protected listing as a
// golden, and the inventory and command runs against the scripted agent-browser.
#include "core/agent_tools/browser_rules.hpp"

#include <gtest/gtest.h>

#include "core/base/json.hpp"
#include "tests/fake_agent_browser/fake_agent_browser.hpp"

namespace tep_core::browser_mcp_proxy {
namespace {

using testing::FakeAgentBrowser;

// Checks the browser rules in two ways. The lease rule, the local tool result and the listing edit
// are compared with literal values or dumped JSON text, while the inventory and the session check
// run the scripted agent-browser, whose JSON configuration says what its list commands answer. For
// the inventory, inventory_call builds the request and payload_of takes the payload back out of
// the answer's text. Where it matters which commands ran, the test reads them back from the fake's
// recorded calls.
TEST(BrowserLease, Rule) {
  // The two long cases sit on either side of the upper limit: 4 bytes of prefix and 124 more make
  // 128, which is valid, and 125 more make 129, which is not. "tep-" alone is 4 bytes, one short
  // of the minimum.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"tep-a", true},
      {"tep-", false},
      {"tep-" + std::string(124, 'x'), true},
      {"tep-" + std::string(125, 'x'), false},
      {"TEP-abc", false},
      {"tep-a b", false},
      {"tep-a.b", false},
      {"tep-\xC3\xA9t\xC3\xA9", false},
      {"tep-A_9-z", true},
      {"xtep-abc", false},
      {"", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(valid_lease(text), valid) << text;
}

TEST(BrowserToolResult, PrettyTextAndIdCopy) {
  // The payload is JSON inside JSON: it is first printed with two-space indentation, then stored
  // as a string, which is why the expected text holds escaped line breaks and quotes.
  const Json answer = tool_response(7, error_payload("x"), true);
  EXPECT_EQ(
      json::dump(answer),
      R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"{\n  \"error\": \"x\"\n}"}],"isError":true}})");
  // A request without an id is answered with id null.
  const Json request = Json{{"jsonrpc", "2.0"}, {"method", "tools/call"}};
  EXPECT_TRUE(request_tool_result(request, Json::object(), false)["id"].is_null());
  // A string id has to come back as a string, just as the number 7 above stays a number.
  EXPECT_EQ(request_tool_result(Json{{"id", "a"}}, Json::object(), false)["id"], "a");
}

// Both the input and the expected value are built here, so their envelopes match and a difference
// in the dumps comes from the edit under test.
Json listing(Json tools) {
  return Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"tools", std::move(tools)}}}};
}

TEST(BrowserToolListing, ProtectedGolden) {
  // Each entry stands for one case: a refused tool with a description and one without, a schema
  // with stripped and kept arguments, a description that is not a string, a tool with no name, and
  // a tool with no description. The number 3 in "required" shows that entries other than strings
  // survive the filter.
  Json answer = listing(Json::parse(R"([
    {"name": "agent_browser_session_list", "description": "Sessions."},
    {"name": "agent_browser_open", "description": "Open a page.",
     "inputSchema": {"type": "object",
                     "properties": {"allowedDomains": {}, "url": {}, "session": {}, "headed": {}, "timeoutMs": {}},
                     "required": ["url", "session", 3], "additionalProperties": false}},
    {"name": "agent_browser_close", "description": 5,
     "inputSchema": {"properties": {"all": {}, "session": {}, "extraArgs": {}}, "required": ["all"]}},
    {"description": "No name."},
    {"name": "agent_browser_batch"},
    {"name": "agent_browser_snapshot"}
  ])"));
  protect_tool_list(answer, /*first_page=*/true);
  const std::string suffix = " Uses only the browser lease owned by the current conversation.";
  // Besides the stripped arguments, "session" disappears from both schemas, "all" from the close
  // tool, and "additionalProperties" from the open tool. A description of the wrong type becomes
  // the suffix alone, while a missing one stays missing. Member order counts because texts are
  // compared: "url" came before "timeoutMs" in the input and comes after it here, the order left
  // when the last member fills each gap.
  const Json expected = listing(Json::parse(R"([
    {"name": "agent_browser_open", "description": "ESCALATION Open a page.SUFFIX",
     "inputSchema": {"type": "object", "properties": {"timeoutMs": {}, "url": {}}, "required": ["url", 3]}},
    {"name": "agent_browser_close", "description": "SUFFIX",
     "inputSchema": {"properties": {}, "required": []}},
    {"description": "No name.SUFFIX"},
    {"name": "agent_browser_snapshot"},
    {"name": "agent_browser_inventory", "title": "Browser resources",
     "description": "Inspect the current conversation's managed browser and tabs before deciding whether to open, reuse, or close it. Other conversations are reported without URLs or titles. Browsers opened by the user outside Quamor are never inspected or controlled.",
     "inputSchema": {"type": "object", "properties": {}}, "annotations": {"readOnlyHint": true}}
  ])"));
  // The placeholders are replaced in the dumped text, not in the JSON value, so a replacement must
  // already read as it would inside a JSON string. These two contain no quote or backslash that
  // would need escaping.
  std::string text = json::dump(expected);
  auto replace = [&](const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contained its own
    // placeholder could not loop forever.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  };
  replace("SUFFIX", suffix);
  replace("ESCALATION",
          "Escalation only: try the built-in fetch and search tools, and CLI tools like `gh` or "
          "`curl`, "
          "before this \xE2\x80\x94 a browser is for pages that genuinely need one (JavaScript "
          "rendering, a "
          "signed-in session, interaction, a screenshot).");
  EXPECT_EQ(json::dump(answer), text);
}

TEST(BrowserToolListing, InventoryOnlyOnAFirstPageThatLacksIt) {
  // One tool goes in and one must come out: on a later page the inventory tool would otherwise be
  // listed a second time.
  Json second = listing(Json::array({Json{{"name", "agent_browser_snapshot"}}}));
  protect_tool_list(second, /*first_page=*/false);
  EXPECT_EQ(second["result"]["tools"].size(), 1u);

  // When the listing already has a tool of that name, nothing is appended, so the name stays
  // unique.
  Json own = listing(Json::array({Json{{"name", "agent_browser_inventory"}}}));
  protect_tool_list(own, /*first_page=*/true);
  EXPECT_EQ(own["result"]["tools"].size(), 1u);

  // Without a "tools" array there is nothing to edit: a missing member, an object in its place and
  // an error answer all pass through unchanged, even as a first page.
  for (const char* untouched : {R"({"id":1,"result":{}})", R"({"id":1,"result":{"tools":{}}})",
                                R"({"id":1,"error":{"code":-1}})"}) {
    Json answer = Json::parse(untouched);
    protect_tool_list(answer, true);
    EXPECT_EQ(json::dump(answer), json::dump(Json::parse(untouched)));
  }
}

// A null session leaves the argument out altogether, which is how the failure table below gets a
// call without a lease.
Json inventory_call(const Json& session) {
  Json arguments = Json::object();
  if (!session.is_null()) arguments["session"] = session;
  return Json{{"jsonrpc", "2.0"},
              {"id", 3},
              {"method", "tools/call"},
              {"params", {{"name", "agent_browser_inventory"}, {"arguments", arguments}}}};
}

Json payload_of(const Json& answer) {
  return Json::parse(answer["result"]["content"][0]["text"].get<std::string>());
}

TEST(BrowserInventory, CountsOwnOtherAndLegacyBrowsersAndShowsOnlyOwnTabs) {
  // The six entries give these counts: "tep-me" appears twice but is the one current browser, the
  // number 7 is skipped, "default" lacks the lease prefix and is the 1 legacy browser, and the
  // remaining two are the 2 of other conversations.
  FakeAgentBrowser fake(Json::parse(R"({
    "sessions": ["tep-me", "tep-other1", "tep-me", 7, "default", "tep-other2"],
    "tabs": [{"tabId": "t1", "active": true, "url": "http://a/", "title": "A"}]})"));
  const Json answer = inventory_response(inventory_call("tep-me"), fake.program());
  ASSERT_EQ(answer["result"]["isError"], false) << json::dump(answer);
  const Json expected = Json::parse(R"({
    "policy": {"externalUserBrowsers": {"managed": false, "inspected": false, "action": "never attach, navigate, or close"},
               "otherConversations": {"detailsVisible": false, "action": "leave untouched; their owner or idle/app-exit cleanup reclaims them"}},
    "currentConversation": {"browserOpen": true, "owner": "current_conversation", "canReuse": true, "canClose": true,
                            "tabs": [{"tabId": "t1", "active": true, "url": "http://a/", "title": "A"}],
                            "recommendedAction": "reuse current browser and existing tab when suitable",
                            "finishAction": "close the current browser after the task unless the user asks to keep it open"},
    "otherManagedResources": {"openBrowserCount": 2, "owner": "other_conversations", "canInspectTabs": false, "canReuse": false, "canClose": false},
    "legacyManagedResources": {"openBrowserCount": 1, "canReuse": false, "canCloseFromConversation": false, "cleanup": "idle timeout or app exit"}})");
  EXPECT_EQ(json::dump(payload_of(answer)), json::dump(expected));
  // The order matters: the session list runs first and names no session, and the tab list follows
  // for the conversation's own lease only, so no other conversation's tabs are requested.
  const std::vector<std::vector<std::string>> runs = {
      {"--namespace", "tepwork-desktop", "--json", "session", "list"},
      {"--namespace", "tepwork-desktop", "--session", "tep-me", "--json", "tab", "list"}};
  EXPECT_EQ(fake.calls(), runs);
}

TEST(BrowserInventory, WithoutOwnBrowserOnlyTheSessionListRuns) {
  FakeAgentBrowser fake(Json::parse(R"({"sessions": ["tep-other"]})"));
  const Json payload = payload_of(inventory_response(inventory_call("tep-me"), fake.program()));
  const Json& current = payload["currentConversation"];
  EXPECT_EQ(current["browserOpen"], false);
  EXPECT_EQ(current["tabs"], Json::array());
  EXPECT_EQ(current["recommendedAction"],
            "open one browser; the lease will be assigned automatically");
  EXPECT_EQ(current["finishAction"], "nothing to reclaim");
  EXPECT_EQ(payload["otherManagedResources"]["openBrowserCount"], 1);
  // A single recorded run means that the tab list was not requested for a lease the session list
  // does not hold.
  EXPECT_EQ(fake.calls().size(), 1u);
}

TEST(BrowserInventory, FailuresAreErrorResults) {
  struct Case {
    std::string config;
    Json session;
    std::string program;
    std::string message;  // the start of the error payload's text
  };
  const std::string fake_program = FakeAgentBrowser::program();
  // The rows follow the inventory's progress: a failing session list without and with error output
  // (which is trimmed), output that is not JSON, a list of the wrong type, a failing tab list
  // after a good session list, and a program that cannot be started. The last three have no valid
  // lease: missing, too short, and not a string.
  const std::vector<Case> cases = {
      {R"({"session_list": {"exit": 1}})", "tep-me", fake_program,
       "agent-browser inventory failed"},
      {R"({"session_list": {"exit": 4, "stderr": "  daemon down\n"}})", "tep-me", fake_program,
       "agent-browser inventory failed: daemon down"},
      {R"({"session_list": {"stdout": "not json"}})", "tep-me", fake_program,
       "invalid agent-browser inventory JSON: "},
      {R"({"session_list": {"stdout": "{\"data\": {\"sessions\": {}}}"}})", "tep-me", fake_program,
       "agent-browser returned an invalid session list"},
      {R"({"sessions": ["tep-me"], "tab_list": {"exit": 1, "stderr": "no tabs"}})", "tep-me",
       fake_program, "agent-browser inventory failed: no tabs"},
      {"{}", "tep-me", "/nonexistent/agent-browser", "could not run agent-browser inventory: "},
      {"{}", nullptr, fake_program, "Browser control is not active: "},
      {"{}", "tep-", fake_program, "Browser control is not active: "},
      {"{}", 5, fake_program, "Browser control is not active: "},
  };
  for (const auto& c : cases) {
    FakeAgentBrowser fake(Json::parse(c.config));
    const Json answer = inventory_response(inventory_call(c.session), c.program);
    SCOPED_TRACE(c.config + " " + json::dump(c.session));
    // A failure keeps the shape of a tool result, with the request's id and "isError" set, instead
    // of becoming a JSON-RPC error.
    EXPECT_EQ(answer["id"], 3);
    EXPECT_EQ(answer["result"]["isError"], true);
    const Json payload = payload_of(answer);
    ASSERT_EQ(payload.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the rest of the message may depend on the system or the JSON reader.
    EXPECT_EQ(payload["error"].get<std::string>().rfind(c.message, 0), 0u) << payload["error"];
    // The bare message is also the start of the longer ones, so it needs an exact comparison to
    // show that no colon or empty detail follows when there was no error output.
    if (c.message == "agent-browser inventory failed") {
      EXPECT_EQ(payload["error"], c.message);
    }
  }
}

TEST(BrowserSession, ExistsOnlyWhenTheListHoldsTheLease) {
  // In the last row the text equals the lease but is not a list, so the answer is still no.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"sessions": ["tep-a", "tep-me"]})", true},
      {R"({"sessions": ["tep-a"]})", false},
      {R"({"session_list": {"stdout": "{\"data\": {}}"}})", false},
      {R"({"session_list": {"stdout": "{\"data\": {\"sessions\": \"tep-me\"}}"}})", false},
  };
  for (const auto& [config, exists] : cases) {
    FakeAgentBrowser fake(Json::parse(config));
    auto answer = browser_session_exists(fake.program(), "tep-me");
    // Even a missing or ill-typed list must be a successful answer of false, not an error.
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(*answer, exists) << config;
  }
}

}  // namespace
}  // namespace tep_core::browser_mcp_proxy

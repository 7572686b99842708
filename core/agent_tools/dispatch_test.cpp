/*
 * Exercises a tool host through its answers: a test prepares a grant under a prompt key, gets a
 * token back, sends JSON-RPC requests or tool calls with it, and compares the reply text, largely
 * byte for byte. A reply starting with "!" stands for a refused or failed call. Side effects are
 * checked next to the answers: results handed to the sink, snapshot requests, and searches
 * recorded by a fake cloud. Order matters throughout, since preparing a key again replaces its
 * grant, and several tests step through refusals before enabling what the call needs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "core/agent_tools/test_support.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/cloud/credentials.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/origin.hpp"
#include "core/cloud/testing/signed_in.hpp"
#include "core/env/coordinator.hpp"
#include "core/instruction_queue/calls.hpp"
#include "core/platform/credential_store.hpp"
#include "core/workspace_files/links.hpp"

namespace tep_core::acp_tools {
namespace {

using testing::HostTest;
using testing::write_text;

constexpr const char* kAccount = "cli-codex~acct-abc123";
// Set on the grant as project_id and expected back as projectId in the search request, so both
// ends of the lab test depend on this value.
constexpr const char* kProject = "123e4567-e89b-12d3-a456-426614174000";

// The default id of 1 is written into the expected stale-grant answers, so changing it breaks
// those string comparisons.
Json list_request(Json id = 1) {
  return Json{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"method", "tools/list"}};
}

class DispatchTest : public HostTest {
 protected:
  // A nullopt policy differs from an empty one: without a policy the file tools are off, while
  // ToolPolicy{{}, true} lets reads and writes through. Reusing a key replaces the scope held
  // under it, so independent grants need different keys.
  std::string token_with(std::optional<ToolPolicy> policy, const std::string& key = "prompt-1") {
    PrepareArgs a = args(key);
    a.policy = std::move(policy);
    return prepare(a);
  }
  // Copies the scope under the host's mutex, the same one the endpoint tries to take when it looks
  // up a token. The key must have been prepared first, because at() throws for an unknown one.
  Scope scope_of(const std::string& key) {
    std::lock_guard lock(tools_->host()->scopes_mutex);
    return tools_->host()->scopes.at(key);
  }
};

// The cases fix the order of the checks: envelope first, then method, then params. A missing or
// boolean id gives -32600 even with a valid method, whereas a sound envelope with no method at all
// gives -32601. The id is echoed even when it is unacceptable (true), and becomes null when
// absent.
TEST_F(DispatchTest, EnvelopeAndMethodAnswers) {
  const std::string token = token_with(std::nullopt);
  struct Case {
    Json request;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {Json{{"jsonrpc", "2.0"}, {"method", "tools/list"}},
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})"},
      {Json{{"jsonrpc", "2.0"}, {"id", true}, {"method", "tools/list"}},
       R"({"jsonrpc":"2.0","id":true,"error":{"code":-32600,"message":"Invalid request"}})"},
      {Json{{"jsonrpc", "1.0"}, {"id", 1}, {"method", "tools/list"}},
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"Invalid request"}})"},
      {Json{{"jsonrpc", "2.0"}, {"id", "x"}, {"method", "initialize"}},
       R"({"jsonrpc":"2.0","id":"x","error":{"code":-32601,"message":"Method not available"}})"},
      {Json{{"jsonrpc", "2.0"}, {"id", 2}},
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not available"}})"},
      {Json{{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/call"}},
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"The tool call names no tool"}})"},
      {Json{{"jsonrpc", "2.0"}, {"id", 4}, {"method", "tools/call"}, {"params", Json{{"name", 7}}}},
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"The tool call names no tool"}})"},
      // A name the host has never had is unknown to the protocol, not a refused call; one
      // it has but does not grant stays a tool result the agent can read (below).
      {Json{{"jsonrpc", "2.0"},
            {"id", 5},
            {"method", "tools/call"},
            {"params", Json{{"name", "Read_file"}, {"arguments", Json::object()}}}},
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"Unknown tool: Read_file"}})"},
  };
  // Bodies are compared as text, so member order counts too; the dumped request tells which case
  // failed.
  for (const auto& c : cases)
    EXPECT_EQ(rpc(token, c.request).body, c.answer) << json::dump(c.request);
}

// Calls dispatch directly because a request through the endpoint gets its scope from a fresh token
// lookup. The situation imitated is a request admitted with a copy of its scope whose grant
// changes before dispatch runs.
TEST_F(DispatchTest, AStaleCopyIsAnsweredWithChangedPermissions) {
  token_with(std::nullopt);
  const Scope copy = scope_of("prompt-1");
  ASSERT_TRUE(tools_->revoke("prompt-1"));
  const std::string expected =
      R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"Quamor tools permissions changed; retry the turn"}})";
  EXPECT_EQ(json::dump(tools_->host()->dispatch("prompt-1", copy, list_request())), expected);
  // Replaced grants: the key holds a scope of another generation.
  token_with(ToolPolicy{{}, true});
  // The key exists again here, so finding it is not enough: the old copy must not pass under the
  // new grant.
  EXPECT_EQ(json::dump(tools_->host()->dispatch("prompt-1", copy, list_request())), expected);
  // The flag is reached through a pointer shared with the host's scope, which is why a copy made
  // before the revocation still sees it set.
  EXPECT_TRUE(copy.revoked->load());
}

// In ToolPolicy the flag turns the file tools on and the list names operations withheld: "read"
// blocks read_file, "glob" blocks list_files and "edit" blocks delete_file. With the flag false
// the answer is "not enabled", whatever the list holds. Presentation works without a policy but is
// refused once "read" is withheld.
TEST_F(DispatchTest, PolicyGatesFileToolsAndPresentation) {
  write_text(workspace_ / "report.txt", "hello");
  struct Case {
    std::optional<ToolPolicy> policy;
    const char* tool;
    Json arguments;
    std::string answer;
  };
  const Json read_args = Json{{"path", "report.txt"}};
  const Json present_args = Json{{"path", "report.txt"}, {"display", "inline"}};
  const std::vector<Case> cases = {
      {std::nullopt, "read_file", read_args, "!File tools are not enabled for this agent"},
      {ToolPolicy{{"read"}, false}, "read_file", read_args,
       "!File tools are not enabled for this agent"},
      {ToolPolicy{{"read"}, true}, "read_file", read_args,
       "!This file operation is not allowed for this agent"},
      {ToolPolicy{{"glob"}, true}, "list_files", Json::object(),
       "!This file operation is not allowed for this agent"},
      {ToolPolicy{{"edit"}, true}, "delete_file",
       Json{{"path", "x"}, {"expected_sha256", "missing"}},
       "!This file operation is not allowed for this agent"},
      {std::nullopt, "present_artifact", present_args,
       R"({"presented":true,"path":"report.txt","display":"inline"})"},
      {ToolPolicy{{"read"}, true}, "present_artifact", present_args,
       "!This tool is not available to this agent"},
      {std::nullopt, "search_lab", Json{{"query", "x"}},
       "!Lab search is not enabled for this agent and conversation project"},
      {std::nullopt, "read_agent_result", Json{{"task_id", "t"}},
       "!Delegation is not enabled in this conversation"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Keys run from k0 to k8, giving each of the nine cases its own scope instead of replacing the
    // previous one.
    const std::string token = token_with(c.policy, "k" + std::to_string(n++));
    EXPECT_EQ(call(token, c.tool, c.arguments), c.answer) << c.tool;
  }
}

TEST_F(DispatchTest, PresentationReachesTheSinkAndRefusalsDoNot) {
  write_text(workspace_ / "plot.png", "png");
  const std::string token = token_with(std::nullopt);
  const Json given = Json{{"path", "plot.png"}, {"display", "panel"}};
  call(token, "present_artifact", given);
  // This file was not written, so the call fails and must leave no entry; the single result
  // expected below belongs to plot.png.
  call(token, "present_artifact", Json{{"path", "missing.png"}, {"display", "panel"}});
  const auto seen = results();
  ASSERT_EQ(seen.size(), 1u);
  // The output is the tool's JSON answer carried as a string, hence the escaped quotes. A "panel"
  // display adds placement and target, which the "inline" answer in the policy test does not have.
  EXPECT_EQ(
      json::dump(seen[0].to_json()),
      R"({"key":"prompt-1","tool":"present_artifact","input":{"path":"plot.png","display":"panel"},"output":"{\"presented\":true,\"path\":\"plot.png\",\"display\":\"panel\",\"placement\":\"right\",\"target\":\"current-screen\"}"})");
}

TEST_F(DispatchTest, OnlyASuccessfulWriteAsksForASnapshot) {
  // Atomic because the callback may run on a thread other than the test's, as the endpoint serves
  // admitted requests on workers.
  std::atomic<int> snapshots{0};
  env_->set_links(
      workspace_files::Links{.request_snapshot = [&](const std::filesystem::path& folder) {
        EXPECT_EQ(folder, workspace_);
        ++snapshots;
      }});
  const std::string token = token_with(ToolPolicy{{}, true});
  // The policy withholds nothing, so this refusal comes from the path itself, and the counter has
  // to stay at 0.
  EXPECT_EQ(call(token, "write_file",
                 Json{{"path", ".git/config"}, {"content", "x"}, {"expected_sha256", "missing"}}),
            "!Agent and git configuration paths cannot be changed by this tool");
  EXPECT_EQ(snapshots.load(), 0);
  const std::string written =
      call(token, "write_file",
           Json{{"path", "notes.md"}, {"content", "x"}, {"expected_sha256", "missing"}});
  // rfind with position 0 can match at the start alone, making this a prefix test; the members
  // after "written" are left open.
  EXPECT_EQ(written.rfind(R"({"path":"notes.md","written":true,)", 0), 0u) << written;
  EXPECT_EQ(snapshots.load(), 1);
  // A successful call that changes nothing must leave the count at 1.
  call(token, "read_file", Json{{"path", "notes.md"}});
  EXPECT_EQ(snapshots.load(), 1);
}

TEST_F(DispatchTest, ToolsWaitForLibraryMaintenance) {
  const std::string token = token_with(std::nullopt);
  auto coordinator = env_->library();
  ASSERT_TRUE(coordinator) << coordinator.error().message();
  // The guard has to stay alive across the call below, since holding it is what keeps maintenance
  // in progress; it is released when the test's scope ends.
  auto guard = (*coordinator)->try_maintenance();
  ASSERT_TRUE(guard);
  EXPECT_EQ(call(token, "skill", Json{{"name", "x"}}), "!Library maintenance is in progress");
}

// The lab search tool against the shared fake cloud, with the device kept in memory.
class LabSearchTool : public cloud::testing::WithFakeCloud<DispatchTest> {
 protected:
  // Called by the tests themselves rather than during setup, so that answers given while signed
  // out can be checked first.
  void sign_in() { cloud_->sign_in(*env_, {.lab_name = "Lab"}); }
  // Reads the fake's request log afresh on each call, which makes it usable for polling. It also
  // fails the test if the fake marked any recorded request as rejected.
  std::vector<Json> searches() {
    std::vector<Json> out;
    for (const Json& entry : fake_->requests()) {
      EXPECT_FALSE(entry.contains("rejected")) << entry;
      if (entry["target"] == "/api/desktop/lab/search") out.push_back(entry);
    }
    return out;
  }
};

// Removes one obstacle at a time: cloud switched off, then signed out, then a working search.
// While signed out, a blank or non-string query gets the query message instead of the sign-in one,
// so the query is checked before the sign-in.
TEST_F(LabSearchTool, GoesThroughTheGateAndTheDeviceToTheService) {
  PrepareArgs a = args();
  a.allow_lab = true;
  a.project_id = kProject;
  const std::string token = prepare(a);
  EXPECT_EQ(call(token, "search_lab", Json{{"query", "cells"}}), "!Quamor Cloud is disabled.");
  ASSERT_TRUE(cloud::set_enabled(*env_, cloud::Switch::On));
  EXPECT_EQ(call(token, "search_lab", Json{{"query", "cells"}}),
            "!Sign in to Quamor to search the selected lab project");
  EXPECT_EQ(call(token, "search_lab", Json{{"query", "  "}}), "!Give a question in query");
  EXPECT_EQ(call(token, "search_lab", Json{{"query", 1}}), "!Give a question in query");
  // None of the refusals above may have reached the service.
  EXPECT_TRUE(searches().empty());

  sign_in();
  const std::string text =
      call(token, "search_lab", Json{{"query", " cells "}, {"since", "   "}, {"person", nullptr}});
  EXPECT_EQ(text.rfind("Only the lab project \"Alpha\" was searched. Cite", 0), 0u) << text;
  auto sent = searches();
  ASSERT_EQ(sent.size(), 1u);
  // The query arrives trimmed, and the blank since and null person are dropped rather than sent as
  // filters. The project comes from the grant; the call did not name one.
  EXPECT_EQ(sent[0]["body"], std::string(R"({"query":"cells","projectId":")") + kProject + "\"}");
  // A real filter the server did not apply is pointed out.
  EXPECT_NE(call(token, "search_lab", Json{{"query", "cells"}, {"until", "2024-01-01"}})
                .find("cannot limit a search"),
            std::string::npos);
  // The service's refusal reaches the agent as its sentence.
  fake_->script("POST", "/api/desktop/lab/search",
                Json{{"status", 429}, {"body", {{"error", {{"message", "Slow down."}}}}}});
  EXPECT_EQ(call(token, "search_lab", Json{{"query", "cells"}}), "!Slow down.");
}

TEST_F(LabSearchTool, ChangedGrantsStopARunningSearchAndDropItsOutcome) {
  ASSERT_TRUE(cloud::set_enabled(*env_, cloud::Switch::On));
  sign_in();
  PrepareArgs a = args();
  a.allow_lab = true;
  a.project_id = kProject;
  const std::string token = prepare(a);
  // The hanging reply keeps the search in flight, so it can end through the grant change and not
  // through an answer from the service.
  fake_->script("POST", "/api/desktop/lab/search", Json{{"mode", "hang"}});
  // rpc blocks until it has an answer, so it needs its own thread; launch::async guarantees one,
  // where a deferred task would not start before get().
  auto running = std::async(std::launch::async, [&] {
    return rpc(token,
               Json{{"jsonrpc", "2.0"},
                    {"id", 9},
                    {"method", "tools/call"},
                    {"params", Json{{"name", "search_lab"}, {"arguments", Json{{"query", "q"}}}}}});
  });
  // Up to 500 polls of 20 ms, 10 seconds in all. Changing the grants before the request arrives
  // would test a call that had not started searching.
  for (int i = 0; i < 500 && searches().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(searches().size(), 1u) << "the search never reached the fake cloud within 10 seconds";
  a.skills.clear();
  a.allow_lab = false;  // different grants
  // Prepares the same key again with lab access removed, replacing the scope the running call was
  // admitted with.
  prepare(a);
  ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the search did not stop within 10 seconds of the grants changing";
  // The caller gets a protocol error under its own id, 9, and not a tool result describing a
  // failed search.
  EXPECT_EQ(
      running.get().body,
      R"({"jsonrpc":"2.0","id":9,"error":{"code":-32000,"message":"Quamor tools permissions changed; retry the turn"}})");
}

TEST_F(DispatchTest, DelegationToolsWithTheRealQueue) {
  const std::string ws = workspace_.string();
  // The conversation is known to task delegation once its turn began.
  auto begun = instruction_queue::call(*env_,
                                       Json{{"type", "agentTask"},
                                            {"request", Json{{"type", "begin"},
                                                             {"sessionId", "parent-1"},
                                                             {"accountId", kAccount},
                                                             {"directory", ws}}}},
                                       false);
  ASSERT_TRUE(begun) << begun.error().message();

  PrepareArgs a = args("coord");
  a.delegation =
      DelegationGrant{std::nullopt, kAccount, {DelegationRole{"analyst", true, {}}}, std::nullopt};
  const std::string token = prepare(a);
  // Sent twice with the same request_id: refused before the binding, accepted after it. The
  // refused attempts in between also use r1, so a refusal must not use the id up.
  const Json create = Json{
      {"request_id", "r1"}, {"agent", "analyst"}, {"text", "Check it."}, {"files", Json::array()}};
  EXPECT_EQ(call(token, "delegate_agent", create),
            "!Delegation is not bound to a running conversation");
  // The key must be the one prepared above. The session id and modelConfig given here reappear in
  // the created task as parentSessionId and modelConfig.
  ASSERT_TRUE(tools_->bind_prompt(
      kAccount, "parent-1", ws,
      Json{{"key", "coord"}, {"modelConfig", Json{{"model", "m"}}}, {"automatic", false}}));
  // The grant lists "analyst" alone, so another role is refused even though the conversation is
  // now bound.
  EXPECT_EQ(call(token, "delegate_agent",
                 Json{{"request_id", "r1"},
                      {"agent", "reviewer"},
                      {"text", "x"},
                      {"files", Json::array()}}),
            "!This agent is not available to this coordinator");
  EXPECT_EQ(call(token, "delegate_agent", Json{{"request_id", "r1"}}),
            "!Give request_id, an installed agent, text and relative files; account and workspace "
            "are fixed by Quamor");
  const std::string created = call(token, "delegate_agent", create);
  auto task = json::parse(created);
  ASSERT_TRUE(task) << created;
  EXPECT_EQ((*task)["parentSessionId"], "parent-1");
  EXPECT_EQ((*task)["role"], "analyst");
  EXPECT_EQ((*task)["readOnly"], true);
  EXPECT_EQ((*task)["state"], "proposed");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ((*task)["modelConfig"], (Json{{"model", "m"}}));
  const std::string id = (*task)["id"];

  // If the reply does not parse, value_or supplies an empty Json, so the comparison fails and
  // prints the reply instead of reading a missing value.
  const std::string read = call(token, "read_agent_result", Json{{"task_id", id}});
  EXPECT_EQ(json::parse(read).value_or(Json())["id"], id) << read;
  // delegate_agent reached the sink with the task; read_agent_result did not.
  const auto seen = results();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].tool, "delegate_agent");
  // The sink must receive exactly the text the caller got.
  EXPECT_EQ(seen[0].output, created);
}

}  // namespace
}  // namespace tep_core::acp_tools

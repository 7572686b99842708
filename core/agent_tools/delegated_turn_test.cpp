// A coordinator's delegated turn end to end: the agent protocol host relays a prompt with
// a delegation context, binds it through the tools host, and the agent's delegation tools
// then create and read a task in the real instruction queue. A child conversation of that
// task gets tools that cannot delegate again.
#include <gtest/gtest.h>

#include "core/acp/host_test_support.hpp"
#include "core/agent_tools/test_support.hpp"
#include "core/instruction_queue/calls.hpp"

namespace tep_core::acp_tools {
namespace {

using acp::testing_support::peers_installed;

// Plays a delegated turn from both ends: the test acts as the agent by calling tools over HTTP
// with a prepared token, and as the application by sending requests straight to the instruction
// queue. Both hosts and the queue share one environment, so a task created through a tool can be
// claimed and bound by the test. The steps depend on each other: prepare the coordinator, send its
// prompt, delegate, claim, bind, and only then use the child's tools.
constexpr const char* kAccount = "cli-codex~acct-abc123";

class DelegatedTurn : public acp::testing_support::HostTest {
 protected:
  void SetUp() override {
    // Skipping here leaves `tools` null, and TearDown still runs, which is why it tests the
    // pointer.
    if (!peers_installed()) GTEST_SKIP() << "run scripts/setup to install the protocol peers";
    acp::HostLinks links;
    links.events = sink;
    links.queue = [e = env](instruction_queue::QueueRequest r) {
      return instruction_queue::call(e, std::move(r), false);
    };
    links.recorder = recorder;
    host = acp::AcpHost::create(env, std::move(links)).value();
    tools = ToolsHost::start(env, [](const ToolResult&) {}).value();
  }
  void TearDown() override {
    // The protocol host was given a plain pointer to the tools host, so the base class is torn
    // down before the tools shut down.
    acp::testing_support::HostTest::TearDown();
    if (tools) tools->shutdown();
  }
  // Folds the three kinds of answer into one string: "rpc: " and the body for a JSON-RPC error,
  // "!" and the sentence for a refused tool, and the plain text for a success. A test can then
  // compare a refusal in one line, as in "!This result belongs to another task".
  std::string call(const std::string& token, const std::string& tool, const Json& arguments) {
    const int port = testing::port_of(tools->endpoint());
    const Json message = {{"jsonrpc", "2.0"},
                          {"id", 1},
                          {"method", "tools/call"},
                          {"params", Json{{"name", tool}, {"arguments", arguments}}}};
    auto reply = testing::parse_reply(
        testing::http_exchange(port, testing::request_text(port, token, json::dump(message))));
    Json j = reply.json();
    if (!j.contains("result")) return "rpc: " + reply.body;
    const std::string text = j["result"]["content"][0]["text"];
    return j["result"]["isError"].get<bool>() ? "!" + text : text;
  }
  // A refused request is recorded as a test failure and gives a null value, so the caller must
  // check the members it needs before reading them.
  Json queue(const Json& task_request) {
    auto r =
        instruction_queue::call(env, Json{{"type", "agentTask"}, {"request", task_request}}, false);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : Json();
  }

  std::shared_ptr<ToolsHost> tools;
};

TEST_F(DelegatedTurn, ACoordinatorDelegatesAndItsChildCannot) {
  const std::string ws = std::filesystem::canonical(workspace.path()).string();
  PrepareArgs coordinator;
  coordinator.key = "coord";
  coordinator.directory = ws;
  // No session is named because the conversation does not exist yet, and no task because this is a
  // coordinator. The one role, "analyst", is read-only, which matters for the child's policy
  // below.
  coordinator.delegation =
      DelegationGrant{std::nullopt, kAccount, {DelegationRole{"analyst", true, {}}}, std::nullopt};
  auto prepared = tools->prepare(coordinator);
  ASSERT_TRUE(prepared) << prepared.error().message();
  const std::string token = prepared->second;

  auto a = start(kAccount, "protocol");
  const std::string session = open_session(kAccount, a, 0);
  ASSERT_FALSE(session.empty());
  // The key must be the one prepared above: it ties this prompt to that scope. Without the binding
  // that sending makes, delegate_agent would answer that delegation is not bound to a running
  // conversation.
  const Json context = {
      {"delegation", Json{{"key", "coord"}, {"modelConfig", Json::object()}, {"automatic", true}}}};
  auto sent = host->send_with_tools(kAccount, a.generation, a.client_id,
                                    json::dump(prompt(2, session, "wait")), context, tools.get());
  ASSERT_TRUE(sent) << sent.error().message();
  // The turn stays open (the stand-in agent waits to be cancelled): delegation belongs to a
  // running turn.

  const std::string created = call(token, "delegate_agent",
                                   Json{{"request_id", "r1"},
                                        {"agent", "analyst"},
                                        {"text", "Summarise the data."},
                                        {"files", Json::array()}});
  auto task = json::parse(created);
  // A refusal starts with "!" or "rpc: " and does not parse as JSON, so printing `created` shows
  // the reason.
  ASSERT_TRUE(task && task->contains("id")) << created;
  // The agent sent neither a session nor an account: both come from the binding and the grant.
  EXPECT_EQ((*task)["parentSessionId"], session);
  EXPECT_EQ((*task)["accountId"], kAccount);
  EXPECT_EQ((*task)["state"], "queued");
  const std::string id = (*task)["id"];

  // The task is claimed and bound to a child conversation, whose prompt gets its own tools.
  auto claimed = queue(Json{{"type", "claim"}, {"taskId", id}});
  ASSERT_TRUE(claimed.contains("task") && claimed["task"].is_object()) << json::dump(claimed);
  // The claim hands out the attempt, and the bind has to name it together with the task.
  const std::string attempt = claimed["task"]["attempt"];
  queue(
      Json{{"type", "bind"}, {"taskId", id}, {"attempt", attempt}, {"childSessionId", "child-1"}});
  PrepareArgs child;
  child.key = "child";
  child.directory = ws;
  // The task id is what makes this a child's grant; the session is the parent's, and there are no
  // roles to delegate to.
  child.delegation = DelegationGrant{session, kAccount, {}, id};
  // The set names what is denied, as the last case shows: emptying it makes the tools looser.
  // Denying "edit" fits the read-only role.
  child.policy = ToolPolicy{{"edit"}, false};
  auto child_prepared = tools->prepare(child);
  ASSERT_TRUE(child_prepared) << child_prepared.error().message();
  const std::string child_token = child_prepared->second;
  // The refusal comes after the child conversation has been looked up, so the bind above is needed
  // to get this sentence and not the one about a missing child.
  EXPECT_EQ(
      call(
          child_token, "delegate_agent",
          Json{
              {"request_id", "r2"}, {"agent", "analyst"}, {"text", "x"}, {"files", Json::array()}}),
      "!Delegated agents cannot delegate again");
  EXPECT_EQ(call(child_token, "read_agent_result", Json{{"task_id", "task-other"}}),
            "!This result belongs to another task");
  auto own = json::parse(call(child_token, "read_agent_result", Json{{"task_id", id}}));
  ASSERT_TRUE(own);
  EXPECT_EQ((*own)["childSessionId"], "child-1");

  // Cancelling ends the open turn, and the wait is for the answer to prompt 2, the id it was sent
  // with.
  ASSERT_TRUE(send(
      kAccount, a,
      Json{
          {"jsonrpc", "2.0"}, {"method", "session/cancel"}, {"params", {{"sessionId", session}}}}));
  ASSERT_TRUE(wait_response(kAccount, 2));

  // A child whose tools would allow more than its role is refused.
  PrepareArgs looser = child;
  // Only the key and the policy differ from the accepted child, so the refusal must come from the
  // policy.
  looser.key = "child-loose";
  looser.policy = ToolPolicy{{}, false};
  auto refused = tools->prepare(looser);
  // An unexpected success becomes "ok", which fails the comparison without reading an error that
  // does not exist.
  EXPECT_EQ(refused ? "ok" : refused.error().message(),
            "The child's tools exceed its recorded role permissions");
}

}  // namespace
}  // namespace tep_core::acp_tools

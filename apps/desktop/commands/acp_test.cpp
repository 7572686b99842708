// The agent host commands as the window calls them, with a real Env and the scripted
// protocol agent of tests/acp.
#include "apps/desktop/commands/acp.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "apps/desktop/commands/acp_tools.hpp"
#include "apps/desktop/handle/async_runtime.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "apps/desktop/shell/resource_table.hpp"
#include "apps/desktop/shell/testing/null_shell.hpp"
#include "core/base/crypto.hpp"
#include "core/base/json.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;

fs::path peers_dir() { return fs::path(ACP_PEERS_DIR); }

// A window shell that remembers the events it was asked to emit.
class RecordingShell : public shell::testing::NullShell {
 public:
  // The host can raise events on another thread while the test waits, so the list is locked.
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(event, payload);
  }

  // The payload of the first event of that name that satisfies the predicate.
  std::optional<Json> wait_for(const std::string& name,
                               const std::function<bool(const Json&)>& pred) {
    // Polls for at most 600 rounds of 50 ms, about 30 seconds. Each round scans from the first
    // recorded event, so one emitted before the call is found too.
    for (int i = 0; i < 600; ++i) {
      {
        // The lock ends with this block, before the sleep, so emit can add events between rounds.
        // The predicate runs under it and must not call back into this shell, since the mutex is
        // not recursive.
        std::lock_guard lock(mutex);
        for (const auto& [event, payload] : events)
          if (event == name && pred(payload)) return payload;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  std::mutex mutex;
  // Kept for the whole test and never cleared, so a predicate has to be narrow enough to skip
  // matching events from earlier steps.
  std::vector<std::pair<std::string, Json>> events;
};

class AcpCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "data" / "library");
    app_.states().manage(std::make_shared<app::EnvState>(app::EnvState{
        tep_core::env::Env::create(root_ / "data", root_ / "res", std::nullopt, "1.0.0")}));
    acp::manage_states(app_);
    // A prompt hands the agent protocol host the tools host, as in the application.
    acp_tools::manage_states(app_);
  }
  void TearDown() override {
    // Agents end first, while the shell and the AppHandle that the event sink points to still
    // exist; the runtime stops after them.
    app_.states().get<acp::AcpState>()->shutdown_existing();
    runtime_.shutdown();
  }
  // Calls the command function directly, without the command table. The invoke and the context are
  // locals, so a command must be finished with them when it returns.
  Result<Json> call(Result<Json> (*command)(CommandContext&), Json args) {
    shell::Invoke invoke;
    invoke.args = std::move(args);
    invoke.window_label = "main";
    CommandContext ctx(app_, invoke);
    return command(ctx);
  }

  // The order of these members matters: they are destroyed in reverse. app_ holds pointers to the
  // shell and the runtime, so it comes last and goes first, and the directory outlives the rest.
  tep_core::testing::TempDir root_{"acp-cmd"};
  app::AsyncRuntime runtime_{2};
  RecordingShell shell_;
  app::AppHandle app_{&shell_, &runtime_};
};

// The file acp-turns.json serves as the sign that a host exists. It must be absent after running,
// stop, send and stop_agent, and present after acp_turns; that last step shows the earlier absence
// means something.
TEST_F(AcpCommandsTest, CommandsThatNeedNoHostCreateNone) {
  EXPECT_EQ(call(acp_running, Json::object()).value(), Json::array());
  EXPECT_EQ(call(acp_stop, {{"agentId", "a"}, {"generation", "g"}, {"clientId", "c"}}).value(),
            Json(nullptr));
  EXPECT_EQ(
      call(acp_send, {{"agentId", "a"}, {"generation", "g"}, {"clientId", "c"}, {"line", "{}"}})
          .error()
          .message(),
      "That agent is not running");
  EXPECT_TRUE(acp::stop_agent(app_, "a"));
  EXPECT_FALSE(fs::exists(root_ / "data" / "acp-turns.json"));
  EXPECT_EQ(call(acp_turns, Json::object()).value(), Json::array());
  EXPECT_TRUE(fs::exists(root_ / "data" / "acp-turns.json"));
}

// Each case is refused while the command is being built, before any agent process exists. The full
// message is compared, because two cases may fail for different reasons with the same agent id.
TEST_F(AcpCommandsTest, TheCommandBuilderGuardsAccountProfilesAndBackgroundAgents) {
  struct Case {
    std::string agent_id, command;
    Json args;
    bool attach_only;
    std::string error;
  } cases[] = {
      {"cli-codex~acct-abc", "node", Json::array(), false,
       "Account profiles must use their official agent connector"},
      {"cli-claude-code~acct-abc", "quamor-account", Json::array({"x"}), false,
       "Account profiles must use their official agent connector"},
      {"plain-agent", "quamor-account", Json::array(), false, "Invalid account profile"},
      // An account agent reaches the accounts' adapter command, which refuses an account
      // that was never saved.
      {"cli-codex~acct-abc", "quamor-account", Json::array(), false,
       "This account is unavailable. Reconnect it in Settings → Models."},
      {"plain-agent", "node", Json::array(), true,
       "The background agent has already exited. Check its result before starting more work."},
  };
  for (const auto& c : cases) {
    auto answer = call(acp_start, {{"agentId", c.agent_id},
                                   {"command", c.command},
                                   {"args", c.args},
                                   {"attachOnly", c.attach_only}});
    // A success is mapped to the empty text, which no case expects, so a start that wrongly
    // succeeds fails here too.
    EXPECT_EQ(answer ? "" : answer.error().message(), c.error) << c.agent_id << " " << c.command;
  }
  EXPECT_EQ(call(acp_running, Json::object()).value(), Json::array());
}

// Follows one agent through two attachments: start, attach again, exchange lines, run a turn, then
// stop. The first client id is kept to show that it loses its rights while the agent goes on.
TEST_F(AcpCommandsTest, StartReattachAndStopARealAgent) {
  // The scripted agent runs on node and needs its installed modules; without them the test is
  // skipped, not failed.
  if (!fs::exists(peers_dir() / "node_modules")) GTEST_SKIP() << "run scripts/setup";
  Json args = Json::array({(peers_dir() / "scripted_agent.mjs").string(), "protocol"});
  auto started = call(acp_start, {{"agentId", "a"}, {"command", "node"}, {"args", args}});
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ((*started)["sequence"], 0);
  EXPECT_EQ(call(acp_running, Json::object()).value(), Json::array({"a"}));
  auto again = call(acp_start,
                    {{"agentId", "a"}, {"command", "node"}, {"args", args}, {"attachOnly", true}});
  ASSERT_TRUE(again) << again.error().message();
  // The same generation with a new client id means the running agent was kept and just its owner
  // changed.
  EXPECT_EQ((*again)["generation"], (*started)["generation"]);
  EXPECT_NE((*again)["clientId"], (*started)["clientId"]);
  ASSERT_TRUE(call(
      acp_send,
      {{"agentId", "a"},
       {"generation", (*again)["generation"]},
       {"clientId", (*again)["clientId"]},
       {"line",
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":1,"clientCapabilities":{}}})"}}));
  // The host's events reach the windows under their window event names.
  auto moved = shell_.wait_for(
      "acp:exit", [&](const Json& p) { return p["clientId"] == (*started)["clientId"]; });
  // The first client is told "acp:exit" although the agent still runs: for that window the
  // connection is over.
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, Json::object({{"agentId", "a"},
                                  {"generation", (*started)["generation"]},
                                  {"clientId", (*started)["clientId"]},
                                  {"reason", "The agent connection moved to another window"}}));
  // The answer to initialize is recognised by a word in its text, since the line is a string
  // holding JSON.
  auto line = shell_.wait_for("acp:line", [](const Json& p) {
    return p["line"].get<std::string>().find("protocolVersion") != std::string::npos;
  });
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["agentId"], "a");
  // The start reported 0, the initialize line sent takes 1, and the agent's answer is 2.
  EXPECT_EQ((*line)["sequence"], 2) << "the frame after the initialize line";

  // A whole turn through the application's own instruction queue.
  auto send_line = [&](const Json& message) {
    // Sends under the second attachment's lease, because the first one was displaced by it.
    return call(acp_send, {{"agentId", "a"},
                           {"generation", (*again)["generation"]},
                           {"clientId", (*again)["clientId"]},
                           {"line", tep_core::json::dump(message)}});
  };
  ASSERT_TRUE(send_line(
      {{"jsonrpc", "2.0"},
       {"id", 1},
       {"method", "session/new"},
       {"params",
        {{"cwd", (root_ / "data" / "library").string()}, {"mcpServers", Json::array()}}}}));
  auto created = shell_.wait_for("acp:line", [](const Json& p) {
    // Looks for the id directly followed by a result. An error answer with the same id does not
    // match, and the wait then ends empty after its time limit.
    return p["line"].get<std::string>().find("\"id\":1,\"result\"") != std::string::npos;
  });
  ASSERT_TRUE(created);
  // The payload carries the line as text, so it is parsed again to reach the session id that the
  // prompt needs.
  const std::string session =
      tep_core::json::parse((*created)["line"].get<std::string>()).value()["result"]["sessionId"];
  ASSERT_TRUE(send_line({{"jsonrpc", "2.0"},
                         {"id", 2},
                         {"method", "session/prompt"},
                         {"params",
                          {{"sessionId", session},
                           {"prompt", Json::array({{{"type", "text"}, {"text", "plain"}}})}}}}));
  ASSERT_TRUE(shell_.wait_for("acp:line", [](const Json& p) {
    return p["line"].get<std::string>().find("\"id\":2,\"result\"") != std::string::npos;
  }));
  // One prompt leaves one turn, recorded under the generation that both attachments share.
  EXPECT_EQ(call(acp_turns, Json::object()).value(),
            Json::array({{{"agentId", "a"},
                          {"sessionId", session},
                          {"generation", (*started)["generation"]},
                          {"state", "completed"}}}));
  // The generation is still right here; the old client id alone is enough for the refusal. The
  // stop below, with the current one, succeeds.
  EXPECT_EQ(call(acp_stop, {{"agentId", "a"},
                            {"generation", (*started)["generation"]},
                            {"clientId", (*started)["clientId"]}})
                .error()
                .message(),
            "This window no longer owns the agent connection");
  ASSERT_TRUE(call(acp_stop, {{"agentId", "a"},
                              {"generation", (*again)["generation"]},
                              {"clientId", (*again)["clientId"]}}));
  EXPECT_EQ(call(acp_running, Json::object()).value(), Json::array());
}

TEST(ConfiguredAgentCommand, PointsTheClaudeAdapterAtClaudeWhenItIsOnThePath) {
  const tep_core::testing::TempDir bin{"acp-path"};
  // The temporary stream closes at the end of the statement, so the file is complete before its
  // mode is changed to executable.
  std::ofstream(bin / "claude") << "#!/bin/sh\n";
  ::chmod((bin / "claude").c_str(), 0755);
  // Reads the variable from the command's recorded environment changes, so no process is started.
  // No entry gives nullopt, which differs from an entry with an empty value.
  auto variable = [](const tep_core::process::Command& cmd) -> std::optional<std::string> {
    for (const auto& op : cmd.env_ops)
      if (op.name == "CLAUDE_CODE_EXECUTABLE") return op.value;
    return std::nullopt;
  };
  const std::string with_claude = bin.path().string() + ":/usr/bin:/bin";
  auto pinned = acp::configured_agent_command(
      "npx", {"-y", "@zed-industries/claude-code-acp@0.5.1"}, "/tmp", with_claude);
  EXPECT_EQ(variable(pinned), (bin / "claude").string());
  // The temporary directory comes first on the path but holds just "claude", so the lookup moves
  // on and finds npx in /usr/bin.
  EXPECT_EQ(pinned.program, "/usr/bin/npx");
  EXPECT_EQ(pinned.cwd, fs::path("/tmp"));
  EXPECT_EQ(variable(acp::configured_agent_command("@zed-industries/claude-code-acp", {}, "/tmp",
                                                   with_claude)),
            (bin / "claude").string());
  // The "x" after the package name is neither its end nor "@", so this is another package and the
  // variable stays unset.
  EXPECT_EQ(variable(acp::configured_agent_command("npx", {"@zed-industries/claude-code-acpx"},
                                                   "/tmp", with_claude)),
            std::nullopt);
  // The name matches this time, but the path leaves out the directory with "claude", so there is
  // nothing to point at.
  EXPECT_EQ(variable(acp::configured_agent_command("npx", {"@zed-industries/claude-code-acp"},
                                                   "/tmp", "/usr/bin:/bin")),
            std::nullopt);
}

}  // namespace
}  // namespace vexa_workbench::commands

// The tools host's commands as the window calls them: the launch description, a host
// started once and only by prepare, the result event, and the stop at exit.
#include "apps/desktop/commands/acp_tools.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "apps/desktop/commands/testing/fixture.hpp"
#include "apps/desktop/handle/shutdown.hpp"
#include "apps/desktop/shell/testing/null_shell.hpp"
#include "core/agent_tools/test_support.hpp"

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;
namespace at = tep_core::acp_tools;

// Drives the tools host's commands by name through the command fixture and checks what a window
// would see. The fixture gets a recording shell, so an event the host emits lands in a vector that
// the test reads under the shell's own mutex. Every test begins with a managed environment and an
// empty host state; the first successful prepare brings the host up, and teardown stops it. One
// test follows the host through prepare, revoke and shutdown, the other sends an HTTP request to
// the prepared endpoint and reads the event it causes.
class EventShell : public shell::testing::NullShell {
 public:
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(event, payload);
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> events;
};

class AcpToolsCommandsTest : public testing::CommandTest {
 protected:
  // The base class is built before shell_, so only its address is handed over here; the shell
  // itself is usable once construction is complete.
  AcpToolsCommandsTest() : testing::CommandTest(&shell_) {}
  void SetUp() override {
    manage_env(root_.path() / "data", root_.path(), std::nullopt, "1");
    acp_tools::manage_states(app_);
    workspace_ = fs::canonical(root_.path());
  }
  void TearDown() override {
    // The host goes first, while the handle and the shell it reports to still exist.
    acp_tools::shutdown(app_);
    testing::CommandTest::TearDown();
  }
  Json prepare(const std::string& key, Json extra = Json::object()) {
    Json args = {{"key", key},
                 {"directory", workspace_.string()},
                 {"skills", Json::array()},
                 {"allowLab", false}};
    // An entry in extra replaces the default of the same name: {"directory", "relative"} takes the
    // place of the workspace, while a new name such as policy is added.
    for (auto& [k, v] : extra.items()) args[k] = v;
    return value_or_error("prepare_acp_tools", args);
  }
  EventShell shell_;
  fs::path workspace_;
};

TEST_F(AcpToolsCommandsTest, PrepareStartsOneHostAndAnswersTheLaunch) {
  // Nothing starts a host before the first prepare.
  EXPECT_EQ(value_or_error("revoke_acp_tools", {{"key", "k"}}), Json(nullptr));
  EXPECT_FALSE(acp_tools::existing(app_));

  // Optional arguments sent as explicit nulls are accepted; k2 below leaves them out and succeeds
  // as well.
  const Json first =
      prepare("k1", {{"policy", nullptr}, {"delegation", nullptr}, {"projectId", nullptr}});
  ASSERT_TRUE(first.is_object()) << first;
  const std::string endpoint = first["args"][1];
  // The token is copied from the answer into the expectation, so this pins everything in the
  // launch except the token's value.
  EXPECT_EQ(tep_core::json::dump(first),
            tep_core::json::dump(
                Json{{"name", "quamor"},
                     {"command", fs::read_symlink("/proc/self/exe").string()},
                     {"args", Json::array({"--quamor-tools-mcp", endpoint})},
                     {"env", Json::array({Json{{"name", "QUAMOR_ACP_TOOLS_TOKEN"},
                                               {"value", first["env"][0]["value"]}}})}}));
  const Json second = prepare("k2");
  EXPECT_EQ(second["args"][1], endpoint) << "a second prepare starts no second host";
  EXPECT_NE(second["env"][0]["value"], first["env"][0]["value"]);

  EXPECT_EQ(prepare("k3", {{"directory", "relative"}}),
            "!ACP tools require an existing workspace directory");
  const Json bad_policy = prepare("k4", {{"policy", Json{{"denied", Json::array()}}}});
  ASSERT_TRUE(bad_policy.is_string());
  // rfind with position 0 can match only at the start, so this is a prefix test and the detail
  // after the colon is free to vary.
  EXPECT_EQ(bad_policy.get<std::string>().rfind(
                "!invalid args `policy` for command `prepare_acp_tools`: ", 0),
            0u)
      << bad_policy;

  // The exit step stops the host and empties the state; a later prepare starts a new one.
  acp_tools::shutdown(app_);
  EXPECT_FALSE(acp_tools::existing(app_));
  acp_tools::shutdown(app_);  // a second run of the exit sequence finds nothing to stop
  const Json again = prepare("k1");
  ASSERT_TRUE(again.is_object()) << again;
  EXPECT_TRUE(acp_tools::existing(app_));
}

TEST_F(AcpToolsCommandsTest, APresentedFileReachesTheWindowsAsAnEvent) {
  at::testing::write_text(workspace_ / "fig.svg", "<svg/>");
  const Json launch = prepare("k1");
  const std::string token = launch["env"][0]["value"];
  const int port = at::testing::port_of(launch["args"][1]);
  const std::string body =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"present_artifact","arguments":{"path":"fig.svg","display":"inline"}}})";
  auto reply = at::testing::parse_reply(
      at::testing::http_exchange(port, at::testing::request_text(port, token, body)));
  EXPECT_EQ(reply.status, 200);
  std::lock_guard lock(shell_.mutex);
  ASSERT_EQ(shell_.events.size(), 1u);
  EXPECT_EQ(shell_.events[0].first, "acp-tool-result");
  // The tool's output arrives as a string of JSON text, while its input is a nested object.
  EXPECT_EQ(shell_.events[0].second,
            (Json{{"key", "k1"},
                  {"tool", "present_artifact"},
                  {"input", Json{{"path", "fig.svg"}, {"display", "inline"}}},
                  {"output", R"({"presented":true,"path":"fig.svg","display":"inline"})"}}));
}

}  // namespace
}  // namespace vexa_workbench::commands

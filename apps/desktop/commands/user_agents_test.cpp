/*
 * Sends the agent and skill commands through the real command table and compares the answers the
 * page would get, error sentences included. The first two tests follow whole life cycles, so their
 * steps depend on order: save before read, proposal before install. The last one replaces the
 * engine restart with a hook that throws, and checks both the sentence that comes out and the
 * thread the hook ran on.
 */
#include "apps/desktop/commands/user_agents.hpp"

#include <pthread.h>

#include <fstream>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "apps/desktop/commands/testing/fixture.hpp"
#include "core/base/json.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/env/layout.hpp"
#include "core/runtime/links.hpp"
#include "core/user_agents/skills.hpp"

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;

class UserAgentCommands : public testing::CommandTest {
 protected:
  // Members are initialised before this body runs, so the home sandbox is already in place when
  // the Env is created.
  UserAgentCommands() { manage_env(root_ / "data", root_ / "resources", std::nullopt, "test"); }
  tep_core::testing::HomeSandbox sandbox{root_ / "home"};
  // Returns a copy of the managed Env. The last test relies on copies sharing their links: it sets
  // them on such a copy and expects the commands to see them.
  tep_core::env::Env env() { return app::env_of(app_); }
};

TEST_F(UserAgentCommands, AgentsThroughTheBridge) {
  const Json agent = {{"name", "lab"},
                      {"description", "Counts cells."},
                      {"skills", Json::array()},
                      {"instructions", "Be careful."},
                      {"mascot", {{"color", "teal"}, {"accessory", "cap"}}}};
  // No `previous` is sent, so this creates the agent.
  EXPECT_EQ(value_or_error("save_user_agent", {{"agent", agent}}), Json(nullptr));
  Json expected = agent;
  expected["modifiable"] = true;
  const Json got = value_or_error("get_user_agent", {{"name", "lab"}});
  // Comparing the dumped text pins the order of the keys as well as their values: "modifiable"
  // comes before "mascot".
  EXPECT_EQ(
      tep_core::json::dump(got),
      R"({"name":"lab","description":"Counts cells.","skills":[],"instructions":"Be careful.","modifiable":true,"mascot":{"color":"teal","accessory":"cap"}})");
  EXPECT_EQ(value_or_error("list_agent_mascots"),
            Json({{"lab", {{"color", "teal"}, {"accessory", "cap"}}}}));
  // A null `previous` counts as none, so the second save is a new agent under a taken name.
  EXPECT_EQ(value_or_error("save_user_agent", {{"agent", agent}, {"previous", nullptr}}),
            "!An agent named \"lab\" already exists.");
  EXPECT_EQ(value_or_error("save_user_agent", {{"agent", {{"name", "x"}}}}),
            "!The agent needs \"description\" as text.");
  EXPECT_EQ(value_or_error("delete_user_agent", {{"name", "lab"}}), Json(nullptr));
  EXPECT_EQ(value_or_error("get_user_agent", {{"name", "lab"}}),
            "!There is no agent named \"lab\".");
}

TEST_F(UserAgentCommands, SkillsAndTheBuilderThroughTheBridge) {
  const std::string text = "---\nname: demo\ndescription: A demo.\n---\nbody\n";
  EXPECT_EQ(value_or_error("install_skill_markdown", {{"text", text}}), "demo");
  // The file is looked up where the library keeps the user's skills, which also shows that the
  // install wrote it there.
  const fs::path file = tep_core::user_agents::user_skills_dir(env()).value() / "demo/SKILL.md";
  EXPECT_EQ(value_or_error("read_skill_markdown", {{"location", file.string()}}),
            Json({{"content", text}, {"editable", true}}));
  EXPECT_EQ(value_or_error("workspace_skill_names"), Json::array());
  EXPECT_EQ(value_or_error("adopt_workspace_skills", {{"known", Json::array()}}), Json::array());

  const fs::path ws = tep_core::env::workspace_dir(env()).value() / "sessions" / "s";
  fs::create_directories(ws / "agent-builder/agents");
  // The draft has no name of its own: "helper" in the proposal comes from the file name. Its one
  // skill is the demo installed above.
  std::ofstream(ws / "agent-builder/agents/helper.md")
      << "---\ndescription: Helps.\nskills: [demo]\n---\nHelp.\n";
  const Json proposal = value_or_error("builder_proposal", {{"dir", ws.string()}});
  ASSERT_TRUE(proposal.is_object()) << proposal;
  EXPECT_EQ(
      tep_core::json::dump(proposal["agents"]),
      R"([{"name":"helper","description":"Helps.","skills":["demo"],"status":"new","problem":null}])");
  // A wrong fingerprint must be refused without installing anything, or the accepted install that
  // follows would not start from the same drafts.
  EXPECT_EQ(
      value_or_error("install_builder_proposal", {{"dir", ws.string()}, {"fingerprint", "0"}}),
      "!The drafts changed since this summary. Review it again.");
  EXPECT_EQ(value_or_error("install_builder_proposal",
                           {{"dir", ws.string()}, {"fingerprint", proposal["fingerprint"]}}),
            Json({{"agents", {"helper"}}, {"skills", Json::array()}}));
  // Blanks and a slash leave nothing of the base URL, so the test needs no endpoint. The missing
  // apiKey is accepted.
  EXPECT_EQ(value_or_error("probe_endpoint_models", {{"baseUrl", " / "}, {"kind", "openai"}}),
            "!Base URL is empty");
}

// Saving, deleting and installing restart the engine, which may wait on it for long: they
// run on the blocking pool, and a task that breaks down answers its own sentence instead
// of leaving the interface with a stray exception text.
TEST_F(UserAgentCommands, EngineWorkRunsAsABlockingTaskWithItsOwnFailureSentence) {
  // The hook fills the list on pool threads while the test reads it on its own, hence the lock on
  // both sides.
  std::mutex mutex;
  std::vector<std::string> threads;
  tep_core::runtime::Links links;
  links.restart_sidecar_if_running =
      [&](const tep_core::env::Env&) -> tep_core::Result<std::optional<std::string>> {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard lock(mutex);
    threads.emplace_back(name);
    // Thrown and not returned as an error, because only an exception takes the path that adds the
    // task's prefix.
    throw std::runtime_error("the engine vanished");
  };
  env().set_links(std::move(links));

  const Json agent = {{"name", "lab"},
                      {"description", "Counts cells."},
                      {"skills", Json::array()},
                      {"instructions", "Be careful."}};
  EXPECT_EQ(value_or_error("save_user_agent", {{"agent", agent}}),
            "!agent save task failed: the engine vanished");
  EXPECT_EQ(value_or_error("delete_user_agent", {{"name", "lab"}}),
            "!agent delete task failed: the engine vanished");

  const fs::path ws = tep_core::env::workspace_dir(env()).value() / "sessions" / "b";
  fs::create_directories(ws / "agent-builder/agents");
  // This draft names no skill, as the fresh home of this test has none installed.
  std::ofstream(ws / "agent-builder/agents/helper.md")
      << "---\ndescription: Helps.\nskills: []\n---\nHelp.\n";
  const Json proposal = value_or_error("builder_proposal", {{"dir", ws.string()}});
  ASSERT_TRUE(proposal.is_object()) << proposal;
  EXPECT_EQ(value_or_error("install_builder_proposal",
                           {{"dir", ws.string()}, {"fingerprint", proposal["fingerprint"]}}),
            "!agent builder install task failed: the engine vanished");

  std::lock_guard lock(mutex);
  // One entry each for save, delete and install. A restart on an async worker would show another
  // name, and a second restart in one command a fourth entry.
  EXPECT_EQ(threads, std::vector<std::string>(3, "blocking"));
}

}  // namespace
}  // namespace vexa_workbench::commands

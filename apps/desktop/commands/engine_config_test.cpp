// The engine configuration commands through the real table and dispatcher: argument
// names, answers and sentences as the page sees them.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "apps/desktop/commands/dispatcher.hpp"
#include "apps/desktop/commands/table.hpp"
#include "apps/desktop/commands/testing/fixture.hpp"
#include "apps/desktop/handle/async_runtime.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "core/base/crypto.hpp"

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;

class EngineConfigCommands : public testing::CommandTest {
 protected:
  void SetUp() override { manage_env(root_ / "data", root_ / "res", std::nullopt, "test"); }

  // The answer as the page receives it: {"ok": value} or {"error": value}.
  Json call(const std::string& cmd, Json args = Json::object()) {
    return page(cmd, std::move(args));
  }

  fs::path config() const {
    return root_ / "data" / "runtime" / "xdg-config" / "opencode" / "opencode.json";
  }
};

TEST_F(EngineConfigCommands, SettingsRoundTripThroughTheTable) {
  EXPECT_EQ(call("get_approval_mode"), Json({{"ok", "approve"}}));
  EXPECT_EQ(call("set_approval_mode", {{"mode", "ask"}}), Json({{"ok", config().string()}}));
  EXPECT_EQ(call("get_approval_mode"), Json({{"ok", "ask"}}));
  EXPECT_EQ(call("set_approval_mode", {{"mode", "Full"}}),
            Json({{"error", "unknown approval mode \"Full\""}}));

  EXPECT_EQ(call("set_agent_model", {{"agent", "build"}, {"model", "p/m"}}),
            Json({{"ok", nullptr}}));
  EXPECT_EQ(call("set_agent_variant", {{"agent", "build"}, {"variant", "high"}}),
            Json({{"ok", nullptr}}));
  EXPECT_EQ(call("get_agent_models"), Json({{"ok", {{"build", "p/m"}}}}));
  EXPECT_EQ(call("get_agent_variants"), Json({{"ok", {{"build", "high"}}}}));

  EXPECT_EQ(call("set_memory_enabled", {{"enabled", true}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(call("get_memory_enabled"), Json({{"ok", true}}));

  EXPECT_EQ(call("patch_opencode_config", {{"patch", {{"mcp", {{"x", {{"type", "local"}}}}}}}}),
            Json({{"ok", nullptr}}));
  EXPECT_EQ(call("read_opencode_config")["ok"]["mcp"], Json({{"x", {{"type", "local"}}}}));
  EXPECT_EQ(call("remove_config_entry", {{"section", "mcp"}, {"key", "x"}}),
            Json({{"ok", nullptr}}));
  EXPECT_EQ(call("remove_config_entry", {{"section", "agent"}, {"key", "x"}}),
            Json({{"error", "section \"agent\" is not removable"}}));

  EXPECT_EQ(call("configure_opencode",
                 {{"provider", "p"}, {"apiKey", "k"}, {"model", "p/m"}, {"baseUrl", nullptr}}),
            Json({{"ok", config().string()}}));
  EXPECT_EQ(call("read_opencode_config")["ok"]["provider"],
            Json({{"p", {{"options", {{"apiKey", "k"}}}}}}));
}

TEST_F(EngineConfigCommands, ArgumentsAreCheckedBeforeAnythingRuns) {
  const Json refused = call("set_memory_enabled", {{"enabled", "yes"}});
  ASSERT_TRUE(refused.contains("error"));
  EXPECT_NE(refused["error"].get<std::string>().find("`enabled`"), std::string::npos);
  const Json missing = call("configure_opencode", {{"provider", "p"}, {"model", "m"}});
  ASSERT_TRUE(missing.contains("error"));
  EXPECT_NE(missing["error"].get<std::string>().find("`apiKey`"), std::string::npos);
  EXPECT_FALSE(fs::exists(config()));
}

}  // namespace
}  // namespace vexa_workbench::commands

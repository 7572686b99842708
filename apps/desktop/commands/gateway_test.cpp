#include "apps/desktop/commands/gateway.hpp"

#include <gtest/gtest.h>

#include "apps/desktop/app/links.hpp"
#include "apps/desktop/commands/testing/fixture.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "apps/desktop/handle/shutdown.hpp"
#include "apps/desktop/shell/testing/recording_shell.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/gateway/testing/gateway_fixture.hpp"
#include "core/library/links.hpp"

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;
namespace gw = tep_core::gateway;

class GatewayCommands : public testing::CommandTest {
 protected:
  GatewayCommands() : CommandTest(&shell_) {
    manage_env(root_.path() / "data", root_.path() / "res", std::nullopt, "1.0.0");
    fs::create_directories(root_.path() / "data" / "library");
    gateway::manage_states(app_);
  }
  void TearDown() override {
    app::ordered_shutdown(app_);
    CommandTest::TearDown();
  }
  tep_core::env::Env env() { return app::env_of(app_); }

  shell::testing::RecordingShell shell_;
  tep_core::testing::HomeSandbox home_{root_.path()};
};

TEST_F(GatewayCommands, ConfigurationStatusAndShutdownThroughTheTable) {
  auto status = value_or_error("gateway_status");
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["token"], "");
  EXPECT_EQ(value_or_error("set_gateway_config",
                           {{"enabled", true}, {"lan", false}, {"mode", "full"}, {"port", 70000}}),
            "!invalid args `port` for command `set_gateway_config`: expected a port number from 0 "
            "to 65535");
  auto started =
      value_or_error("set_gateway_config",
                     {{"enabled", true}, {"lan", false}, {"mode", "READ-ONLY"}, {"port", nullptr}});
  ASSERT_TRUE(started.is_object()) << started;
  EXPECT_EQ(started["running"], true);
  EXPECT_EQ(started["mode"], "full");
  EXPECT_EQ(started["configuredPort"], nullptr);
  const auto port = started["port"].get<std::uint16_t>();
  EXPECT_EQ(
      gw::testing::send_raw(port, gw::testing::request_text(port, "GET", "/v1/health")).status,
      200);
  auto regenerated = value_or_error("regenerate_gateway_token");
  EXPECT_NE(regenerated["token"], started["token"]);
  EXPECT_EQ(value_or_error("acp_server_script"), nullptr);

  // The exit sequence stops the server and keeps "enabled" for the next start-up, which
  // the library's start-up link performs.
  app::ordered_shutdown(app_);
  EXPECT_EQ(value_or_error("gateway_status")["running"], false);
  EXPECT_TRUE(gw::read_persisted(env()).enabled);
  app::link_subsystems(env(), &app_);
  env().links<tep_core::library::Links>()->gateway_autostart(env());
  EXPECT_EQ(value_or_error("gateway_status")["running"], true);
  EXPECT_TRUE(env().links<tep_core::library::Links>()->gateway_port_answering(env()));
}

TEST_F(GatewayCommands, SessionsChangedReachesEveryWindow) {
  auto state = app_.states().get<gw::GatewayState>();
  ASSERT_TRUE(state->on_sessions_changed);
  (*state->on_sessions_changed)();
  EXPECT_TRUE(shell_.wait_event("gateway:sessions-changed"));
}

TEST_F(GatewayCommands, PreviewUrls) {
  const fs::path base = root_.path() / "data" / "library";
  tep_core::testing::write_file(base / "plots" / "a b.png", "png");
  auto url = value_or_error("preview_url", {{"path", "plots/a b.png"}, {"root", "base"}});
  ASSERT_TRUE(url.is_string()) << url;
  EXPECT_EQ(url.get<std::string>().substr(url.get<std::string>().size() - 16), "/plots/a%20b.png");
  EXPECT_EQ(value_or_error("preview_url", {{"path", "../x"}}).get<std::string>().substr(0, 1), "!");
  auto detached = value_or_error("preview_detached_url",
                                 {{"directory", (base / "plots").string()}, {"path", "a b.png"}});
  ASSERT_TRUE(detached.is_string()) << detached;
  EXPECT_EQ(value_or_error("preview_detached_url", {{"directory", "/"}, {"path", "x"}})
                .get<std::string>()
                .substr(0, 1),
            "!");
}

}  // namespace
}  // namespace vexa_workbench::commands

#include "core/connectors/links.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "core/base/testing/temp_dir.hpp"
#include "core/cloud/broker.hpp"
#include "core/cloud/gate.hpp"
#include "core/connectors/composio.hpp"
#include "core/connectors/google_drive_mcp.hpp"
#include "core/env/env.hpp"

namespace tep_core::connectors {
namespace {

// Both tool servers through the application's own relay: the Drive path is answered by
// the linked Drive reader (no Google account here, so the connect-Google sentence), and
// the connected-services path is refused while the beta switch is off.
TEST(ConnectorsThroughTheRelay, TheServersReachTheLinkedAnswers) {
  tep_core::testing::TempDir dir("connectors-relay");
  env::Env env = env::Env::create(dir.path() / "data", dir.path() / "res", std::nullopt, "test");
  cloud::Links links;
  link_connectors(links);
  env.set_links(links);
  ASSERT_TRUE(cloud::set_enabled(env, cloud::Switch::On));
  auto relay = cloud::Broker::start("https://cloud.quamor.invalid",
                                    []() -> Result<std::optional<std::string>> {
                                      return std::optional<std::string>("device-token");
                                    });
  ASSERT_TRUE(relay) << relay.error().message();
  ASSERT_TRUE((*relay)->bind_profile(env));
  const auto file = dir.path() / "device.json";
  std::ofstream(file) << Json{{"access_token", (*relay)->capability()}}.dump();

  google_drive_mcp::Config config;
  config.server_url = (*relay)->local_url();
  config.device_file = file.string();
  config.drive_dir = dir.path();
  EXPECT_EQ(google_drive_mcp::call_tool(config, "list", Json::object()),
            (google_drive_mcp::ToolResult{true, google_drive_mcp::kConnectGoogle}));
  EXPECT_EQ(google_drive_mcp::call_tool(config, "read", Json{{"id", "abc"}}),
            (google_drive_mcp::ToolResult{true, google_drive_mcp::kConnectGoogle}));

  const composio::Relay services{(*relay)->local_url(), file.string()};
  auto refused = services.request(Json{{"action", "status"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Connect the account in Quamor Settings \u2192 Connectors, then try again.");
  (*relay)->invalidate();
}

}  // namespace
}  // namespace tep_core::connectors

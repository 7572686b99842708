/*
 * Runs the connector clients against a real local relay to check that requests get through it to
 * the right answer. Each test sets up an environment, starts a relay, binds it to that environment
 * and writes the relay's capability into a device file, from which the clients take their bearer.
 * One test ends inside the application, the other at a fake cloud server. Both invalidate the
 * relay at the end.
 */
#include "core/connectors/links.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "core/base/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/cloud/broker.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/testing/fake_cloud.hpp"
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
  // The links are filled before the environment receives them, and the environment is set up
  // before the relay is bound to it.
  link_connectors(links);
  env.set_links(links);
  ASSERT_TRUE(cloud::set_enabled(env, cloud::Switch::On));
  // Names under .invalid never resolve, so the expected answers below cannot have come from a
  // cloud server.
  auto relay = cloud::Broker::start("https://cloud.quamor.invalid",
                                    []() -> Result<std::optional<std::string>> {
                                      return std::optional<std::string>("device-token");
                                    });
  ASSERT_TRUE(relay) << relay.error().message();
  ASSERT_TRUE((*relay)->bind_profile(env));
  const auto file = dir.path() / "device.json";
  // The clients get the relay's capability, not the device token, which only the relay's callback
  // gives out.
  std::ofstream(file) << Json{{"access_token", (*relay)->capability()}}.dump();

  google_drive_mcp::Config config;
  config.server_url = (*relay)->local_url();
  config.device_file = file.string();
  config.drive_dir = dir.path();
  // Listing and reading must both end in the same sentence, which shows that neither needs a valid
  // file id to get there.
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

// With the beta switch on, the connected-services server's call goes through the relay to
// the cloud (the shared fake), with the relay's device token added there.
class ConnectorsThroughTheRelayToTheCloud : public cloud::testing::FakeCloudSuite {};

TEST_F(ConnectorsThroughTheRelayToTheCloud, ABetaSwitchOnForwardsTheCall) {
  tep_core::testing::TempDir dir("connectors-relay-cloud");
  // OpenSSL reads its trusted certificates from the file this variable names, so the fake's own
  // authority is accepted while the test runs.
  tep_core::testing::ScopedEnv trust("SSL_CERT_FILE", fake_->ca_file());
  env::Env env = env::Env::create(dir.path() / "data", dir.path() / "res", std::nullopt, "test");
  ASSERT_TRUE(cloud::set_enabled(env, cloud::Switch::On));
  // This file in the data directory is the beta switch; the test above does not write it and is
  // refused.
  ASSERT_TRUE(write_atomic(env.data_dir() / composio::kBetaFile, "true"));
  const std::string token = fake_->token();
  // The callback holds its own copy of the token, so it does not depend on the local variable.
  auto relay =
      cloud::Broker::start(fake_->https_url(), [token]() -> Result<std::optional<std::string>> {
        return std::optional<std::string>(token);
      });
  ASSERT_TRUE(relay) << relay.error().message();
  ASSERT_TRUE((*relay)->bind_profile(env));
  const auto file = dir.path() / "device.json";
  std::ofstream(file) << Json{{"access_token", (*relay)->capability()}}.dump();
  const composio::Relay services{(*relay)->local_url(), file.string()};
  auto answer = services.request(Json{{"action", "status"}});
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, (Json{{"ok", true}}));
  bool forwarded = false;
  // The answer alone would not show where it came from, so the fake's record is searched for the
  // exact path and body. The body must arrive as the same compact JSON.
  for (const auto& request : fake_->requests())
    if (request["target"] == "/api/desktop/lab/composio/agent" &&
        request["body"] == R"({"action":"status"})")
      forwarded = true;
  EXPECT_TRUE(forwarded) << fake_->requests().dump();
  (*relay)->invalidate();
}

}  // namespace
}  // namespace tep_core::connectors

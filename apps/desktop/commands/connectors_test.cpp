/*
 * Drives the Google commands through the fixture's page() and compares the whole JSON envelope
 * that comes back, `ok` or `error`. An in-memory credential store replaces the system's for each
 * test, so a test can plant an entry, make the next read fail and then look at what is left.
 */
#include "apps/desktop/commands/connectors.hpp"

#include <gtest/gtest.h>

#include "apps/desktop/commands/testing/fixture.hpp"
#include "core/connectors/google_auth.hpp"
#include "core/platform/credential_store.hpp"

namespace vexa_workbench::commands {
namespace {

namespace google_auth = tep_core::google_auth;
namespace platform = tep_core::platform;

class ConnectorsCommands : public testing::CommandTest {
 protected:
  void SetUp() override {
    manage_env(root_.path() / "data", root_.path() / "res", std::nullopt, "1.0.0");
    platform::set_credential_store_for_tests(memory_.factory());
  }
  void TearDown() override {
    // The base teardown runs while the memory store is still installed. The empty factory then
    // replaces the one tied to memory_, which dies with the fixture.
    CommandTest::TearDown();
    platform::set_credential_store_for_tests({});
  }
  platform::MemoryCredentials memory_;
};

TEST_F(ConnectorsCommands, StatusAndConnectAnswerUnconfigured) {
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(page("google_status"), (Json{{"ok", {{"configured", false}, {"email", nullptr}}}}));
  // This error is an object with a code and a status, where a failed disconnect answers with plain
  // text.
  EXPECT_EQ(page("google_connect"), (Json{{"error",
                                           {{"message", google_auth::kNotConfigured},
                                            {"code", "google_not_configured"},
                                            {"status", 0}}}}));
}

TEST_F(ConnectorsCommands, DisconnectForgetsTheEntryOrReportsTheStore) {
  // No entry: nothing to forget, null all the same.
  EXPECT_EQ(page("google_disconnect"), (Json{{"ok", nullptr}}));
  // An unreadable entry is deleted without a request to Google.
  memory_.put(google_auth::kService, google_auth::kAccount, "{not json");
  EXPECT_EQ(page("google_disconnect"), (Json{{"ok", nullptr}}));
  EXPECT_EQ(memory_.secret(google_auth::kService, google_auth::kAccount), std::nullopt);
  // A locked store keeps the entry and says so.
  memory_.put(google_auth::kService, google_auth::kAccount, "{not json");
  // The entry is the same text that was deleted above, so only the failed read explains why it
  // survives.
  memory_.fail_next(platform::MemoryCredentials::Op::Get, 1);
  EXPECT_EQ(page("google_disconnect"), (Json{{"error", google_auth::kStoreError}}));
  EXPECT_TRUE(memory_.secret(google_auth::kService, google_auth::kAccount));
}

}  // namespace
}  // namespace vexa_workbench::commands

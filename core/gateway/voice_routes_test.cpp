// The gateway's voice routes against the shared fake cloud: the status with and without a
// room, a session grant and its refusal, and read-only mode asking the cloud nothing.
#include <gtest/gtest.h>

#include "core/base/json.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/cloud/credentials.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/origin.hpp"
#include "core/cloud/testing/signed_in.hpp"
#include "core/gateway/testing/gateway_fixture.hpp"
#include "core/lab/voice.hpp"
#include "core/platform/credential_store.hpp"

namespace tep_core::gateway {
namespace {

// The harness's environment is the one that gets signed in, so the gateway under test and the fake
// cloud see the same account.
class VoiceRoutes : public cloud::testing::WithFakeCloud<> {
 protected:
  // Voice sessions are cleared before the base fixture is taken down, in the reverse order of
  // setup.
  void TearDown() override {
    h.env().voice_sessions().clear();
    WithFakeCloud::TearDown();
  }
  void sign_in_and_switch_on() { cloud_->sign_in(h.env(), {.lab_name = "Lab", .cloud_on = true}); }

  testing::GatewayHarness h;
};

TEST_F(VoiceRoutes, FullModeGrantsAndReportsTheRoomsLease) {
  ASSERT_NE(h.start(), 0);
  // Nobody is signed in yet: a grant is refused with 503, while the status route still answers
  // with a plain "not available" body.
  auto off = h.authed("POST", "/v1/voice/session", {}, "{}");
  EXPECT_EQ(off.status, 503);
  EXPECT_NE(off.body.find("Quamor Cloud is disabled."), std::string::npos) << off.body;
  EXPECT_EQ(h.authed("GET", "/v1/voice/status").body, R"({"available":false,"generation":null})");

  // The gateway is already running, so the switch must take effect without a restart.
  sign_in_and_switch_on();
  const Json status = json::parse(h.authed("GET", "/v1/voice/status").body).value_or(Json());
  ASSERT_EQ(status["available"], true) << status;
  auto granted = h.authed("POST", "/v1/voice/session", {}, "{}");
  ASSERT_EQ(granted.status, 200) << granted.body;
  const Json grant = json::parse(granted.body).value_or(Json());
  EXPECT_EQ(grant["room"], "room-1");
  EXPECT_EQ(grant["generation"], status["generation"]);
  // Compared as text: asking for the granted room must give the same bytes as asking without one,
  // while room-9 reads as unavailable.
  EXPECT_EQ(h.authed("GET", "/v1/voice/status?room=room-1").body, json::dump(status));
  EXPECT_EQ(h.authed("GET", "/v1/voice/status?room=room-9").body,
            R"({"available":false,"generation":null})");
}

TEST_F(VoiceRoutes, ReadOnlyModeAsksTheCloudNothing) {
  // Signing in before the start leaves the mode, and not a missing account, as the reason for the
  // refusals below.
  sign_in_and_switch_on();
  ASSERT_NE(h.start("read-only"), 0);
  // From here on the fake cloud's record holds just what the three route calls cause.
  fake_->reset();
  EXPECT_EQ(h.authed("GET", "/v1/voice/status").body, R"({"available":false,"generation":null})");
  EXPECT_EQ(h.authed("GET", "/v1/voice/status?room=room-1").body,
            R"({"available":false,"generation":null})");
  EXPECT_NE(h.authed("POST", "/v1/voice/session", {}, "{}").status, 200);
  EXPECT_EQ(fake_->requests(), Json::array());
}

}  // namespace
}  // namespace tep_core::gateway

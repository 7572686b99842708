// The gateway's agent-transcript routes against the shared fake cloud with a signed-in
// account: a web client reads, lists and copies a private transcript through the real
// routes, the copy landing in the base workspace's sessions folder with its handoff note.
#include <gtest/gtest.h>

#include "core/base/json.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/signin.hpp"
#include "core/cloud/testing/signed_in.hpp"
#include "core/gateway/testing/gateway_fixture.hpp"
#include "core/platform/credential_store.hpp"

namespace tep_core::gateway {
namespace {

namespace fs = std::filesystem;

// Brings the gateway harness and the fake cloud together in one fixture: the gateway starts in
// SetUp, and a test signs its account in by calling sign_in().
class GatewayTranscripts : public cloud::testing::WithFakeCloud<> {
 protected:
  void SetUp() override {
    WithFakeCloud::SetUp();
    // start() returns 0 when the gateway could not bind a port, so the test stops here instead of
    // sending requests to port 0.
    ASSERT_NE(h.start(), 0);
  }

  void sign_in() {
    cloud_->device_sign_in(h.env(), Json{{"lab_id", "lab-g"}, {"user_id", "user-g"}});
    ASSERT_TRUE(cloud::set_enabled(h.env(), cloud::Switch::On));
  }

  // A member of the derived class is destroyed before the base class's own members, and this one's
  // destructor stops the gateway.
  testing::GatewayHarness h;
};

TEST_F(GatewayTranscripts, ReadListAndCopyThroughTheRoutes) {
  sign_in();
  // The scope is the lab_id and user_id of sign_in() joined by a colon; the GET queries below
  // carry it as lab-g%3Auser-g because %3A is an encoded colon.
  fake_->control(
      "POST", "/module/history_transcript",
      Json{{"scope", "lab-g:user-g"},
           {"engine", "codex"},
           {"sessionId", "s-1"},
           {"answer", {{"title", "Port the parser"}, {"transcript", "The lexer first."}}}});
  auto read =
      h.authed("GET", "/v1/agent-transcripts?engine=codex&sessionId=s-1&scope=lab-g%3Auser-g");
  EXPECT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(json::parse(read.body).value()["title"], "Port the parser");
  auto listed = h.authed("GET", "/v1/agent-transcripts");
  EXPECT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(json::parse(listed.body).value()["transcripts"].size(), 1u);
  // The same session under another user's scope must be refused, even though the signed-in account
  // has just read it.
  auto other =
      h.authed("GET", "/v1/agent-transcripts?engine=codex&sessionId=s-1&scope=lab-g%3Aother");
  EXPECT_EQ(other.status, 400);
  EXPECT_EQ(other.body, R"({"error":"The signed-in account changed."})");

  auto copied =
      h.authed("POST", "/v1/agent-transcripts/copy", {},
               R"({"action":"copy","scope":"lab-g:user-g","engine":"codex","sessionId":"s-1"})");
  ASSERT_EQ(copied.status, 200) << copied.body;
  const Json answer = json::parse(copied.body).value();
  const fs::path source = answer["source"].get<std::string>();
  // The expected folder is resolved with canonical, so a temp folder reached through a symbolic
  // link still compares equal.
  EXPECT_EQ(source.parent_path(), fs::canonical(h.base() / "sessions"));
  EXPECT_TRUE(source.filename().string().starts_with("continued-"));
  EXPECT_TRUE(fs::is_regular_file(source / answer["handoff"].get<std::string>()));
  EXPECT_EQ(answer["title"], "Port the parser");
  for (const auto& entry : fake_->requests()) EXPECT_FALSE(entry.contains("rejected")) << entry;
}

}  // namespace
}  // namespace tep_core::gateway

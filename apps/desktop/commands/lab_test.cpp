// The cloud lab's commands through the real dispatcher against the shared fake cloud, with
// the credential store in memory: the order of every wrapped command's checks, and a sweep
// followed from the route choice to its answer.
#include "apps/desktop/commands/lab.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "apps/desktop/commands/testing/fixture.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/cloud/credentials.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/http_core.hpp"
#include "core/cloud/origin.hpp"
#include "core/cloud/testing/fake_cloud.hpp"
#include "core/cloud/texts.hpp"
#include "core/lab/texts.hpp"
#include "core/platform/credential_store.hpp"

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;
namespace cloud = tep_core::cloud;
using tep_core::testing::ScopedEnv;

constexpr char kBadId[] = "0123456789abcdef0123456789abcdef";

class LabCommands : public testing::CommandTest {
 protected:
  LabCommands() {
    fs::create_directories(root_.path() / "data");
    manage_env(root_.path() / "data", root_.path(), std::nullopt, "1.0.0");
  }
  static void SetUpTestSuite() { fake_ = new cloud::testing::FakeCloud(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(fake_->ready());
    fake_->reset();
    base_.emplace("QUAMOR_BASE_URL", fake_->https_url());
    trust_.emplace("SSL_CERT_FILE", fake_->ca_file());
    tep_core::platform::set_credential_store_for_tests(keychain_.factory());
  }
  void TearDown() override {
    CommandTest::TearDown();
    tep_core::platform::set_credential_store_for_tests({});
  }

  tep_core::env::Env env() { return app::env_of(app_); }
  void switch_on() { ASSERT_TRUE(cloud::set_enabled(env(), cloud::Switch::On)); }
  // Signs a device in for the fake's origin with a token the fake accepts.
  void sign_in() {
    cloud::Device device;
    device.user_id = "u-1";
    device.access_token = fake_->token();
    device.lab_id = "lab-1";
    device.lab_name = "Lab One";
    auto location = cloud::Location::create(env(), *cloud::validated_origin(fake_->https_url()));
    ASSERT_TRUE(location) << location.error().message();
    auto saved = location->save_current(device, std::nullopt);
    ASSERT_TRUE(saved) << saved.error().message();
  }
  static Json error(std::uint16_t status, const char* code, const char* message) {
    return Json{{"error", cloud::SweepError::make(status, code, message).to_json()}};
  }

  static inline cloud::testing::FakeCloud* fake_ = nullptr;
  tep_core::platform::MemoryCredentials keychain_;
  std::optional<ScopedEnv> base_;
  std::optional<ScopedEnv> trust_;
};

// Every wrapped command with an identifier the work refuses (the three without an id take
// a valid question): the gate answers first, then the device, and only then the work.
const std::pair<const char*, Json> kWrapped[] = {
    {"quamor_sweep_prepare", {{"question", "Q"}}},
    {"quamor_knowledge_route", {{"question", "Q"}}},
    {"quamor_sweep_start", {{"sweepId", kBadId}, {"pageIds", Json::array()}}},
    {"quamor_sweep_status", {{"sweepId", kBadId}}},
    {"quamor_sweep_compute", {{"sweepId", kBadId}, {"keep", Json::array()}}},
    {"quamor_sweep_cancel", {{"sweepId", kBadId}}},
};

TEST_F(LabCommands, TheGateThenTheDeviceThenTheIdentifierAndNoRequestBeforeIt) {
  for (const auto& [command, args] : kWrapped) {
    SCOPED_TRACE(command);
    EXPECT_EQ(page(command, args), error(0, "cloud_disabled", cloud::text::kCloudDisabled));
  }
  switch_on();
  for (const auto& [command, args] : kWrapped) {
    SCOPED_TRACE(command);
    EXPECT_EQ(page(command, args),
              error(401, "device_unauthorized", cloud::text::kDeviceUnauthorized));
  }
  sign_in();
  for (const auto& [command, args] : kWrapped) {
    if (!args.contains("sweepId")) continue;
    SCOPED_TRACE(command);
    EXPECT_EQ(page(command, args),
              error(400, "invalid_sweep_id", tep_core::lab::text::kInvalidSweepId));
  }
  EXPECT_EQ(fake_->requests(), Json::array());
}

TEST_F(LabCommands, ASweepFromTheRouteChoiceToItsAnswer) {
  switch_on();
  sign_in();
  EXPECT_EQ(page("quamor_knowledge_route", {{"question", "Every yield?"}, {"model", nullptr}}),
            (Json{{"ok", {{"mode", "exhaustive"}}}}));
  const Json prepared =
      page("quamor_sweep_prepare", {{"question", "Every yield?"}, {"projectId", "p-1"}});
  ASSERT_TRUE(prepared.contains("ok")) << prepared.dump();
  const std::string sweep = prepared["ok"]["sweepId"];
  EXPECT_EQ(prepared["ok"]["criterion"], "Pages that answer: Every yield?");
  EXPECT_EQ(prepared["ok"]["computation"], nullptr);

  EXPECT_EQ(page("quamor_sweep_start", {{"sweepId", sweep}, {"pageIds", {"page-1"}}}),
            (Json{{"ok", {{"sweepId", sweep}}}}));
  EXPECT_EQ(page("quamor_sweep_status", {{"sweepId", sweep}}),
            (Json{{"ok",
                   {{"status", "reading"},
                    {"read", 0},
                    {"readPageIds", Json::array()},
                    {"total", 1},
                    {"poolCapped", false}}}}));
  fake_->control("POST", "/module/lab_sweep",
                 Json{{"sweepId", sweep},
                      {"status",
                       {{"status", "done"},
                        {"read", 1},
                        {"readPageIds", {"page-1"}},
                        {"total", 1},
                        {"values", {{"rows", {{{"key", "k1"}, {"title", "Yield"}}}}}},
                        {"answer", "42 %"},
                        {"reading", nullptr}}}});
  const Json done = page("quamor_sweep_status", {{"sweepId", sweep}});
  ASSERT_TRUE(done.contains("ok")) << done.dump();
  EXPECT_EQ(done["ok"]["answer"], "42 %");
  EXPECT_FALSE(done["ok"].contains("reading"));
  EXPECT_EQ(page("quamor_sweep_compute", {{"sweepId", sweep}, {"keep", {"k1", "k1", ""}}}),
            (Json{{"ok", {{"sweepId", sweep}}}}));
  EXPECT_EQ(page("quamor_sweep_cancel", {{"sweepId", sweep}}),
            (Json{{"ok", {{"sweepId", sweep}}}}));
  for (const auto& entry : fake_->requests()) EXPECT_FALSE(entry.contains("rejected")) << entry;
}

}  // namespace
}  // namespace vexa_workbench::commands

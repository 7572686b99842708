// The biome commands through the real dispatcher, signed out with the cloud switch on: the
// answers the interface relies on before any account exists, and requests refused before
// any core work.
#include "apps/desktop/commands/biome.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "apps/desktop/commands/testing/fixture.hpp"
#include "core/cloud/gate.hpp"
#include "core/platform/credential_store.hpp"

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;

// The base fixture supplies app_ and root_; this class adds a managed environment, an in-memory
// credential store and the cloud switch. No test here signs in, so the answers are those of an
// application without an account.
class BiomeCommands : public testing::CommandTest {
 protected:
  BiomeCommands() {
    fs::create_directories(root_.path() / "data");
    manage_env(root_.path() / "data", root_.path(), std::nullopt, "1.0.0");
  }
  // The in-memory store goes in before the cloud switch is touched, so nothing from here on
  // depends on the credentials of the machine running the test.
  void SetUp() override {
    tep_core::platform::set_credential_store_for_tests(keychain_.factory());
    ASSERT_TRUE(tep_core::cloud::set_enabled(app::env_of(app_), tep_core::cloud::Switch::On));
  }
  // The base class tears down while the in-memory store is still installed. The override is
  // cleared last, before keychain_, which supplied the factory, is destroyed.
  void TearDown() override {
    CommandTest::TearDown();
    tep_core::platform::set_credential_store_for_tests({});
  }
  tep_core::platform::MemoryCredentials keychain_;
};

// value_or_error marks a failure with a leading "!", so "!signed_out" is an error while the
// unmarked results are ordinary values. Finishing a removal for an id that was never set up still
// answers true.
TEST_F(BiomeCommands, SignedOutAnswers) {
  EXPECT_EQ(value_or_error("sync_biomes"),
            Json::parse(R"({"changed":0,"writable":[],"removed":[],"deleted":[],"errors":[]})"));
  EXPECT_EQ(value_or_error("biome_cloud_consent"), Json::parse(R"({"needed":false,"biomes":[]})"));
  EXPECT_EQ(value_or_error("grant_biome_cloud_consent"), "!signed_out");
  EXPECT_EQ(value_or_error("biome_removals"), Json::array());
  EXPECT_EQ(value_or_error("finish_biome_removal", Json{{"id", "0123456789abcdef"}}), true);
  EXPECT_EQ(value_or_error("biome_cloud_status", Json{{"id", "0123456789abcdef"}}),
            "!project not found");
}

TEST_F(BiomeCommands, MalformedRequestsAreRefusedBeforeTheCall) {
  // The request member is left out entirely, and the error text has to name it.
  const Json missing = value_or_error("biome_request", Json{{"id", "0123456789abcdef"}});
  EXPECT_NE(missing.get<std::string>().find("request"), std::string::npos) << missing;
  const Json unknown = value_or_error(
      "biome_request", Json{{"id", "0123456789abcdef"}, {"request", {{"action", "Members"}}}});
  EXPECT_NE(unknown.get<std::string>().find("invalid args `request`"), std::string::npos)
      << unknown;
  EXPECT_NE(unknown.get<std::string>().find("unknown variant `Members`"), std::string::npos)
      << unknown;
}

}  // namespace
}  // namespace vexa_workbench::commands

/*
 * Sends the conversation mirror and cloud history commands through the dispatcher and checks the
 * JSON that comes back, with a fake engine holding the conversations and a fake cloud server
 * behind the cloud commands. The cloud fixture builds on the mirror one, so both read their
 * conversations from the same published engine. The tests follow one hash through several calls:
 * an export or push answers with it, and handing it back as `previousHash` must stop the next
 * write. Cloud calls need the switch on, and a push with something to send also needs a signed-in
 * device.
 */
#include "apps/desktop/commands/history.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "apps/desktop/commands/testing/fixture.hpp"
#include "apps/desktop/commands/testing/invoke.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/signin.hpp"
#include "core/cloud/testing/fake_cloud.hpp"
#include "core/cloud/texts.hpp"
#include "core/history/mirror.hpp"
#include "core/history/testing/fake_engine.hpp"
#include "core/platform/credential_store.hpp"

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;

class HistoryCommands : public testing::CommandTest {
 protected:
  // The env has to be managed first, because publishing the engine reads it back out of `app_`.
  // The members below are already built when this body runs, and `dir` can use `root_` because the
  // base class is constructed before them.
  HistoryCommands() {
    manage_env(root_ / "data", root_ / "resources", std::nullopt, "test");
    engine.publish(app::env_of(app_));
  }
  tep_core::testing::HomeSandbox sandbox{root_ / "home"};
  tep_core::history::testing::FakeEngine engine;
  const std::string dir = (root_ / "mirror").string();
};

TEST_F(HistoryCommands, ExportListImportThroughTheBridge) {
  engine.hold("ses_a", {"e0", "e1"});
  EXPECT_EQ(value_or_error("sync_check_dir", {{"dir", dir}}), Json(nullptr));
  auto first = value_or_error("sync_export_session", {{"sessionId", "ses_a"}, {"dir", dir}});
  ASSERT_TRUE(first.is_object()) << first;
  EXPECT_EQ(first["written"], true);
  EXPECT_EQ(first["path"], dir + "/ses_a.json");
  // The conversation has not changed since the first export, so its hash matches and nothing is
  // written.
  auto again =
      value_or_error("sync_export_session",
                     {{"sessionId", "ses_a"}, {"dir", dir}, {"previousHash", first["hash"]}});
  EXPECT_EQ(again["written"], false);
  // A null `previousHash` is accepted and counts as no hash at all, so the same content is written
  // again although the file is already there.
  EXPECT_EQ(
      value_or_error("sync_export_session",
                     {{"sessionId", "ses_a"}, {"dir", dir}, {"previousHash", nullptr}})["written"],
      true);
  // The repeated exports share the path `ses_a.json`, so the folder lists one conversation.
  auto listed = value_or_error("sync_list_mirror", {{"dir", dir}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["session_id"], "ses_a");

  // A copy the engine does not hold goes in as it is.
  EXPECT_EQ(value_or_error("sync_import_session", {{"dir", dir}, {"sessionId", "ses_b"}}),
            "!no such file: " + dir + "/ses_b.json");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the import opens the file.
  std::ofstream(fs::path(dir) / "ses_n.json")
      << tep_core::json::dump({{"info", {{"id", "ses_n"}}},
                               {"events", tep_core::history::testing::event_log("ses_n", {"n0"})}});
  EXPECT_EQ(value_or_error("sync_import_session", {{"dir", dir}, {"sessionId", "ses_n"}}),
            Json(nullptr));
  // The import answers null on success, so the engine itself is asked whether the events arrived.
  EXPECT_TRUE(engine.events("ses_n"));
  // A number where a string belongs fails while the arguments are read, before any export.
  // `rfind(prefix, 0)` gives 0 only when the text starts with that prefix.
  EXPECT_EQ(value_or_error("sync_export_session", {{"sessionId", 3}, {"dir", dir}})
                .get<std::string>()
                .rfind("!invalid args `sessionId`", 0),
            0u);
}

// One fake cloud serves the whole suite and is reset before each test, while the environment
// variables and the credential store are set up anew per test.
class CloudHistoryCommands : public HistoryCommands {
 protected:
  static void SetUpTestSuite() { fake_ = new tep_core::cloud::testing::FakeCloud(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(fake_->ready());
    fake_->reset();
    base_ = std::make_unique<tep_core::testing::ScopedEnv>("QUAMOR_BASE_URL", fake_->https_url());
    // OpenSSL reads its CA file from this variable, which lets the https connection to the fake be
    // verified against the fake's own certificate.
    trust_ = std::make_unique<tep_core::testing::ScopedEnv>("SSL_CERT_FILE", fake_->ca_file());
    tep_core::platform::set_credential_store_for_tests(keychain_.factory());
  }
  // The empty factory is installed while `keychain_` still exists, since members are destroyed
  // only after TearDown; the old factory would otherwise outlast the store it came from.
  void TearDown() override {
    CommandTest::TearDown();
    tep_core::platform::set_credential_store_for_tests({});
  }

  // Walks the device flow: start a sign-in, let the fake approve it, poll for the device and save
  // it. The function returns void because the ASSERT macros need that, and a failed one leaves
  // this function, not the calling test.
  void sign_in() {
    namespace cloud = tep_core::cloud;
    const auto env = app::env_of(app_);
    auto started = cloud::start("test computer");
    ASSERT_TRUE(started) << started.error().message();
    fake_->device("approve");
    // Read before the poll, so that the save below can tell whether the sign-in state changed in
    // the meantime.
    const auto generation = cloud::device_generation(env).value();
    auto outcome = cloud::poll(started->device_code);
    ASSERT_TRUE(outcome && std::holds_alternative<cloud::Device>(*outcome));
    ASSERT_TRUE(cloud::save_device_if_current(env, std::get<cloud::Device>(*outcome), generation));
  }
  // The answer of a command, or its error object.
  std::pair<bool, Json> answer(const std::string& command, Json args = Json::object()) {
    // A command that gives no answer within 30 seconds comes back as a failure with the value
    // "timeout", so the comparison in the test shows it.
    auto sent = testing::send(dispatcher_, command, std::move(args), std::chrono::seconds(30));
    EXPECT_TRUE(sent.handled) << command;
    if (!sent.answer) return {false, "timeout"};
    return {sent.answer->ok, sent.answer->value};
  }

  static inline tep_core::cloud::testing::FakeCloud* fake_ = nullptr;
  tep_core::platform::MemoryCredentials keychain_;
  std::unique_ptr<tep_core::testing::ScopedEnv> base_;
  std::unique_ptr<tep_core::testing::ScopedEnv> trust_;
};

TEST_F(CloudHistoryCommands, WithTheSwitchOffNothingIsSent) {
  engine.hold("ses_a", {"e0", "e1"});
  const Json disabled = {{"message", tep_core::cloud::text::kCloudDisabled},
                         {"code", "cloud_disabled"},
                         {"status", 0}};
  EXPECT_EQ(answer("cloud_history_list"), std::make_pair(false, disabled));
  EXPECT_EQ(answer("cloud_history_pull", {{"sessionId", "ses_a"}}),
            std::make_pair(false, disabled));
  EXPECT_EQ(answer("cloud_history_push", {{"sessionId", "ses_a"}}),
            std::make_pair(false, disabled));
  EXPECT_EQ(answer("cloud_history_forget", {{"sessionId", "ses_a"}}),
            std::make_pair(false, disabled));
  // This command does not go through `leased`, so its error is the bare sentence and not the
  // object with `code` and `status`.
  EXPECT_EQ(answer("agent_transcript", {{"request", {{"action", "list"}}}}),
            std::make_pair(false, Json(tep_core::cloud::text::kCloudDisabled)));
  // A request that does not read is refused before anything runs.
  const auto unread = answer("agent_transcript", {{"request", {{"action", "erase"}}}});
  EXPECT_FALSE(unread.first);
  EXPECT_EQ(
      unread.second.get<std::string>().rfind(
          "invalid args `request` for command `agent_transcript`: unknown variant `erase`", 0),
      0u)
      << unread.second;
  // Checked last, so it covers each call above, the refused request included.
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(CloudHistoryCommands, PushListPullAndForgetThroughTheBridge) {
  const auto env = app::env_of(app_);
  ASSERT_TRUE(tep_core::cloud::set_enabled(env, tep_core::cloud::Switch::On));
  engine.hold("ses_a", {"e0", "e1"}, "Buffers");
  // Signed out: a push with something to send says so with the service's error object.
  auto signed_out = answer("cloud_history_push", {{"sessionId", "ses_a"}});
  EXPECT_FALSE(signed_out.first);
  EXPECT_EQ(signed_out.second["code"], "signed_out");
  EXPECT_EQ(signed_out.second["status"], 401);
  sign_in();

  auto pushed = answer("cloud_history_push", {{"sessionId", "ses_a"}, {"previousHash", nullptr}});
  ASSERT_TRUE(pushed.first) << pushed.second;
  EXPECT_EQ(pushed.second["written"], true);
  // The hash from the first push matches the unchanged conversation, so the second push succeeds
  // without writing.
  auto again = answer("cloud_history_push",
                      {{"sessionId", "ses_a"}, {"previousHash", pushed.second["hash"]}});
  EXPECT_EQ(again.second["written"], false);

  auto listed = answer("cloud_history_list");
  ASSERT_TRUE(listed.first) << listed.second;
  ASSERT_EQ(listed.second.size(), 1u);
  EXPECT_EQ(listed.second[0]["session_id"], "ses_a");
  EXPECT_EQ(listed.second[0]["title"], "Buffers");
  EXPECT_EQ(listed.second[0]["hash"], pushed.second["hash"]);

  // The engine holds the pushed conversation already: the pull changes nothing and hands
  // back the hash the next push compares with.
  auto pulled = answer("cloud_history_pull", {{"sessionId", "ses_a"}});
  ASSERT_TRUE(pulled.first) << pulled.second;
  EXPECT_EQ(pulled.second, pushed.second["hash"]);

  // The value says whether a copy was deleted. Forgetting twice answers true and then false, and
  // both calls count as successes.
  EXPECT_EQ(answer("cloud_history_forget", {{"sessionId", "ses_a"}}),
            std::make_pair(true, Json(true)));
  EXPECT_EQ(answer("cloud_history_forget", {{"sessionId", "ses_a"}}),
            std::make_pair(true, Json(false)));
  EXPECT_EQ(answer("cloud_history_pull", {{"sessionId", 3}}).first, false);
}

}  // namespace
}  // namespace vexa_workbench::commands

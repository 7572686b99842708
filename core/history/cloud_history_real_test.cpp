// The cloud history between two computers with real engines: a conversation pushed from
// one data folder through the shared fake cloud and pulled into a second is listed there,
// the held hash is the hash of what the second engine then holds, and the conversation
// continues there with its context.
#include <gtest/gtest.h>

#include "core/base/json.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/cloud/signin.hpp"
#include "core/cloud/testing/signed_in.hpp"
#include "core/history/cloud_history.hpp"
#include "core/history/mirror.hpp"
#include "core/history/testing/real_computer.hpp"
#include "core/platform/credential_store.hpp"

namespace tep_core::history::cloud_history {
namespace {

namespace fs = std::filesystem;
using engine_api::Op;
using testing::Computer;

class CloudHistoryRealEngine : public cloud::testing::WithFakeCloud<> {
 protected:
  void SetUp() override {
    if (!fs::exists(engine_api::testing::placed_engine()))
      GTEST_SKIP() << "no engine placed beside the build: " << engine_api::testing::placed_engine();
    WithFakeCloud::SetUp();
  }

  ::testing::AssertionResult sign_in(const env::Env& env) {
    const cloud::Device device =
        cloud_->device_sign_in(env, Json{{"lab_id", "lab-r"}, {"user_id", "user-r"}});
    if (device.access_token.empty()) return ::testing::AssertionFailure() << "no device was saved";
    return ::testing::AssertionSuccess();
  }

  tep_core::testing::TempDir home_dir_{"cloud-real-home"};
  tep_core::testing::HomeSandbox home_{home_dir_.path()};
};

TEST_F(CloudHistoryRealEngine, APushedConversationContinuesOnAnotherComputer) {
  Computer here("cloud-here");
  Computer there("cloud-there");
  ASSERT_TRUE(here.start());
  ASSERT_TRUE(there.start());
  ASSERT_TRUE(sign_in(here.env));
  ASSERT_TRUE(sign_in(there.env));

  auto created = engine_api::call(here.at, Op::CreateSession,
                                  {.input = {{"directory", here.workspace.string()}}});
  ASSERT_TRUE(created) << created.error().message;
  const std::string id = created->value("id", "");
  ASSERT_TRUE(valid_session_id(id)) << id;
  ASSERT_TRUE(here.turn(id, "earlier turn words"));

  auto pushed = push(here.env, id, std::nullopt);
  ASSERT_TRUE(pushed) << pushed.error().message;
  ASSERT_TRUE(pushed->written);
  auto unchanged = push(here.env, id, pushed->hash);
  ASSERT_TRUE(unchanged) << unchanged.error().message;
  EXPECT_FALSE(unchanged->written);

  auto held = pull(there.env, id);
  ASSERT_TRUE(held) << held.error().message;
  auto listed = there.listed(id);
  ASSERT_TRUE(listed) << "the pulled conversation is not listed";
  EXPECT_EQ((*listed)["location"]["directory"], there.workspace.string()) << json::dump(*listed);
  // The import moved the conversation into this computer's folder, and the move is an event
  // the cloud copy lacks: the held hash is the cloud copy's, so the next push sends the
  // conversation with its move.
  EXPECT_EQ(*held, pushed->hash);
  EXPECT_NE(*held, conversation_hash(export_json(there.env, id).value()));
  auto moved = push(there.env, id, *held);
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_TRUE(moved->written);
  // Pulled again, the two copies are level: the held hash is what the next push computes.
  auto level = pull(there.env, id);
  ASSERT_TRUE(level) << level.error().message;
  EXPECT_EQ(*level, conversation_hash(export_json(there.env, id).value()));
  auto nothing = push(there.env, id, *level);
  ASSERT_TRUE(nothing) << nothing.error().message;
  EXPECT_FALSE(nothing->written);

  ASSERT_TRUE(there.turn(id, "later turn words"));
  bool carried = false;
  for (const auto& request : there.engine.model_requests()) {
    const std::string text = json::dump(request);
    if (text.find("later turn words") != std::string::npos)
      carried = text.find("earlier turn words") != std::string::npos;
  }
  EXPECT_TRUE(carried) << "the model request of the continued conversation lacks the earlier turn";
  auto onward = push(there.env, id, *level);
  ASSERT_TRUE(onward) << onward.error().message;
  EXPECT_TRUE(onward->written);
  for (const auto& entry : fake_->requests()) EXPECT_FALSE(entry.contains("rejected")) << entry;
}

}  // namespace
}  // namespace tep_core::history::cloud_history

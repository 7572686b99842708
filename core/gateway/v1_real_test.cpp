// The web client's conversation roads through the gateway's /v1 routes to the real pinned
// engine and its scripted fake model: a prompt reaches the model (the gateway itself waits
// for each folder's model), a permission reply lets a waiting command run (also for a
// conversation in another folder than the workspace), an open question is listed with its
// options, and a deleted conversation leaves the list.
#include <gtest/gtest.h>

#include "core/base/json.hpp"
#include "core/engine_api/testing/real_engine.hpp"
#include "core/gateway/testing/gateway_fixture.hpp"

namespace tep_core::gateway {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine_api::testing::eventually;
using testing::GatewayHarness;
using testing::Reply;

class RealEngineV1 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(engine_api::testing::placed_engine()))
      GTEST_SKIP() << "no engine placed beside the build";
    auto started = engine_.start(h.base());
    ASSERT_TRUE(started) << started.error().message();
    at_ = *started;
    {
      std::lock_guard lock(h.env().runtime().lifecycle_mutex);
      h.env().runtime().lifecycle.url = at_.base;
    }
    ASSERT_NE(h.start(), 0);
  }
  void TearDown() override {
    std::lock_guard lock(h.env().runtime().lifecycle_mutex);
    h.env().runtime().lifecycle.url.reset();
  }

  std::string created(const std::string& body) {
    Reply reply = h.authed("POST", "/v1/sessions", {}, body);
    EXPECT_EQ(reply.status, 200) << reply.raw;
    auto value = json::parse(reply.body);
    return value ? value->value("id", "") : "";
  }
  Reply prompt(const std::string& id, const Json& body) {
    return h.authed("POST", "/v1/sessions/" + id + "/prompt", {}, json::dump(body));
  }
  bool idle() {
    auto active = engine_api::call(at_, engine_api::Op::ActiveSessions);
    return active && active->empty();
  }
  // The first open request of `id` in a /v1 list.
  Json open_of(const std::string& route, const std::string& id) {
    Reply reply = h.authed("GET", route);
    if (reply.status != 200) return nullptr;
    auto list = json::parse(reply.body);
    if (!list || !list->is_array()) return nullptr;
    for (const auto& item : *list)
      if (item.value("sessionID", "") == id) return item;
    return nullptr;
  }

  GatewayHarness h;
  engine_api::testing::RealEngine engine_;
  engine_api::Endpoint at_;
};

TEST_F(RealEngineV1, PromptPermissionQuestionAndDelete) {
  const std::string id = created("{}");
  ASSERT_TRUE(id.starts_with("ses_")) << id;

  // The prompt reaches the model with its text.
  Reply prompted =
      prompt(id, {{"text", "SAY:through the gateway"}, {"id", "msg_gateway000000000001"}});
  ASSERT_EQ(prompted.status, 200) << prompted.raw;
  EXPECT_TRUE(
      eventually([&] { return engine_.model_requests_with("through the gateway") > 0; }, 60s))
      << "the prompt never reached the model";
  ASSERT_TRUE(eventually([&] { return idle(); }, 60s)) << "the turn did not end";
  EXPECT_EQ(prompt(id, {{"text", "x"}, {"id", "not-a-message"}}).status, 400);

  // A conversation in another folder than the workspace waits on a permission: the list
  // shows it, and the reply lets the command run.
  const fs::path elsewhere = h.base() / "projects" / "elsewhere";
  fs::create_directories(elsewhere);
  const std::string other = created(json::dump(Json{{"directory", elsewhere.string()}}));
  ASSERT_TRUE(other.starts_with("ses_")) << other;
  ASSERT_EQ(prompt(other, {{"text", "RUN:echo via-gateway"}}).status, 200);
  Json permission;
  ASSERT_TRUE(eventually(
      [&] {
        permission = open_of("/v1/permissions", other);
        return !permission.is_null();
      },
      60s))
      << "the permission request of the other folder's conversation was never listed";
  EXPECT_EQ(permission.value("permission", ""), "bash");
  EXPECT_EQ(h.authed("POST", "/v1/permissions/" + permission.value("id", "") + "/reply", {},
                     R"({"reply":"sometimes"})")
                .status,
            400);
  Reply replied = h.authed("POST", "/v1/permissions/" + permission.value("id", "") + "/reply", {},
                           R"({"reply":"once"})");
  ASSERT_EQ(replied.status, 200) << replied.raw;
  EXPECT_TRUE(eventually([&] { return engine_.model_requests_with("via-gateway\\n") > 0; }, 60s))
      << "the command did not run after the reply";
  EXPECT_TRUE(eventually([&] { return idle(); }, 60s));

  // The agent's question is listed with its text, header and options.
  ASSERT_EQ(prompt(id, {{"text", "ASK:Gateway question?"}}).status, 200);
  Json question;
  ASSERT_TRUE(eventually(
      [&] {
        question = open_of("/v1/questions", id);
        return !question.is_null();
      },
      60s))
      << "the open question was never listed";
  EXPECT_EQ(json::dump(question["questions"]),
            R"([{"question":"Gateway question?","header":"Choice","options":[)"
            R"({"label":"Yes","description":"Go on"},{"label":"No","description":"Stop here"}],)"
            R"("multiple":false,"custom":true}])");
  EXPECT_EQ(h.authed("POST", "/v1/sessions/" + id + "/abort", {}, "{}").status, 200);

  // Deleting answers 200 and the conversation is gone from the list.
  Reply deleted = h.authed("DELETE", "/v1/sessions/" + id);
  ASSERT_EQ(deleted.status, 200) << deleted.raw;
  EXPECT_EQ(h.authed("GET", "/v1/sessions").body.find(id), std::string::npos);
  EXPECT_EQ(h.authed("DELETE", "/v1/sessions/" + id).status, 404);
}

// An engine in a fresh data folder loads a folder's models some time after it first
// answers; a prompt sent before then ran with whatever model the engine had at hand and
// failed. The gateway's prompt waits for the model the turn will use.
TEST_F(RealEngineV1, FirstPromptOfAFreshEngineWaitsForItsModel) {
  const fs::path folder = h.base() / "projects" / "fresh";
  fs::create_directories(folder);
  const std::string id = created(json::dump(Json{{"directory", folder.string()}}));
  ASSERT_TRUE(id.starts_with("ses_")) << id;
  Reply prompted = prompt(id, {{"text", "SAY:first of a fresh engine"}});
  ASSERT_EQ(prompted.status, 200) << prompted.raw;
  EXPECT_TRUE(
      eventually([&] { return engine_.model_requests_with("first of a fresh engine") > 0; }, 90s))
      << "the first prompt never reached the configured model";
  ASSERT_TRUE(eventually([&] { return idle(); }, 60s)) << "the turn did not end";
  Reply status = h.authed("GET", "/v1/sessions/" + id + "/status");
  ASSERT_EQ(status.status, 200) << status.raw;
  auto value = json::parse(status.body);
  ASSERT_TRUE(value) << status.body;
  EXPECT_EQ((*value)["lastRole"], "assistant") << status.body;
  EXPECT_TRUE((*value)["lastError"].is_null()) << status.body;
}

}  // namespace
}  // namespace tep_core::gateway

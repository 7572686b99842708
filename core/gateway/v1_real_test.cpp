// The web client's conversation roads through the gateway's /v1 routes to the real pinned
// engine and its scripted fake model: a prompt reaches the model (the gateway itself waits
// for each folder's model) on the engine's root road, where a configured tool server's
// tool is offered and called; a permission reply lets a waiting command run (also for a
// conversation in another folder than the workspace), an open question is listed with its
// options, and a deleted conversation leaves the list.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/engine_api/testing/real_engine.hpp"
#include "core/gateway/testing/gateway_fixture.hpp"

namespace tep_core::gateway {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine_api::testing::eventually;
using testing::GatewayHarness;
using testing::Reply;

// A stdio tool server of the test suite with one tool, `echo`, that answers its text.
const fs::path kEchoServer =
    fs::path(FAKE_MODEL_SERVER).parent_path().parent_path() / "agent_tools" / "echo_server.mjs";
bool echo_installed() {
  return fs::exists(kEchoServer.parent_path() / "node_modules" / "@modelcontextprotocol" / "sdk");
}

// A browser's /v1 event stream, read on a thread of its own until the test is done.
class StreamReader {
 public:
  StreamReader(std::uint16_t port, const std::string& token) {
    fd_ = tep_core::testing::connect_loopback(port);
    const std::string request = fmt::format(
        "GET /v1/events HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n\r\n", port,
        token);
    if (fd_ >= 0) (void)::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    thread_ = std::thread([this] {
      char buffer[4096];
      while (!done_) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        std::lock_guard lock(mutex_);
        text_.append(buffer, static_cast<std::size_t>(n));
      }
    });
  }
  ~StreamReader() {
    done_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  int fd_ = -1;
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::string text_;
  std::thread thread_;
};

class RealEngineV1 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(engine_api::testing::placed_engine()))
      GTEST_SKIP() << "no engine placed beside the build";
    Json extra = Json::object();
    if (echo_installed())
      extra["mcp"] = {
          {"echo",
           {{"type", "local"}, {"command", {"node", kEchoServer.string()}}, {"enabled", true}}}};
    auto started = engine_.start(h.base(), extra);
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
  // No turn of either road runs, in the workspace or the other folder of these tests (the
  // /api family's running list does not show the root family's turns).
  bool idle() {
    auto active = engine_api::call(at_, engine_api::Op::ActiveSessions);
    if (!active || !active->empty()) return false;
    for (const auto& folder : {h.base(), elsewhere()}) {
      auto root = engine_api::call(at_, engine_api::Op::RootStatus,
                                   {.query = {{"directory", folder.string()}}});
      if (!root || !root->empty()) return false;
    }
    return true;
  }
  fs::path elsewhere() const { return h.base() / "projects" / "elsewhere"; }
  // The model requests that offered `tool` while their last message held `marker`.
  std::size_t offered(std::string_view tool, std::string_view marker) {
    std::size_t count = 0;
    for (const auto& request : engine_.model_requests()) {
      const Json* messages = json::member(request, "messages");
      if (messages == nullptr || !messages->is_array() || messages->empty()) continue;
      if (json::dump(messages->back()).find(marker) == std::string::npos) continue;
      if (json::dump(request.value("tools", Json::array())).find(tool) != std::string::npos)
        ++count;
    }
    return count;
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
  const fs::path elsewhere = this->elsewhere();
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

// The reason /v1 turns take the engine's root road: only there is a configured tool
// server's tool offered to the model. A turn through /v1 calls the echo server's tool, the
// tool's answer reaches the model, and the browser's /v1 event stream (opened before the
// engine prepared the folder, which ends every open stream) carries the call; the history
// shows it.
TEST_F(RealEngineV1, ATurnThroughV1CallsAToolServersTool) {
  if (!echo_installed()) GTEST_SKIP() << "tests/agent_tools has no node_modules";
  StreamReader stream(h.port, h.token);
  ASSERT_TRUE(eventually(
      [&] {
        auto servers = engine_api::send(
            at_,
            {.target = "/mcp?directory=" + form_encode(h.base().string()), .timeout_ms = 5000});
        return servers &&
               servers->body.find(R"("echo":{"status":"connected")") != std::string::npos;
      },
      90s))
      << "the echo tool server never connected";
  const std::string id = created("{}");
  ASSERT_TRUE(id.starts_with("ses_")) << id;
  Reply prompted = prompt(id, {{"text", R"(CALL:echo_echo {"text":"through-v1"})"}});
  ASSERT_EQ(prompted.status, 200) << prompted.raw;
  ASSERT_TRUE(eventually([&] { return engine_.model_requests_with("through-v1") > 0; }, 90s))
      << "the prompt never reached the model";
  // The engine's first request of a conversation writes its title and offers no tools.
  EXPECT_TRUE(eventually([&] { return offered("echo_echo", "through-v1") > 0; }, 60s))
      << "the turn was not offered the tool server's tool";
  EXPECT_TRUE(eventually(
      [&] {
        for (const auto& request : engine_.model_requests()) {
          const Json& last = request["messages"].back();
          if (last.value("role", "") == "tool" &&
              json::dump(last).find("through-v1") != std::string::npos)
            return true;
        }
        return false;
      },
      60s))
      << "the tool's answer never reached the model";
  ASSERT_TRUE(eventually([&] { return idle(); }, 60s)) << "the turn did not end";
  EXPECT_TRUE(eventually(
      [&] {
        const std::string seen = stream.text();
        return seen.find(R"("tool":"echo_echo")") != std::string::npos &&
               seen.find(R"("output":"through-v1")") != std::string::npos;
      },
      30s))
      << "the /v1 event stream did not carry the tool call:\n"
      << stream.text().substr(0, 4000);
  EXPECT_EQ(stream.text().rfind("HTTP/1.1 200 OK", 0), 0u);
  Reply messages = h.authed("GET", "/v1/sessions/" + id + "/messages");
  ASSERT_EQ(messages.status, 200) << messages.raw;
  EXPECT_NE(messages.body.find("echo_echo"), std::string::npos) << messages.body;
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

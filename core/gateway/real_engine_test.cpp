// The gateway in front of the real engine the build places beside the executable: no
// secret of the engine's configuration or sign-ins leaves through any GET path the engine
// lists in its /doc, in full or read-only mode, and the routes the engine serves behave.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/base/crypto.hpp"
#include "core/base/http_client.hpp"
#include "core/gateway/testing/gateway_fixture.hpp"
#include "core/library/store_relocation.hpp"
#include "core/library/testing/engine_fixture.hpp"

namespace tep_core::gateway {
namespace {

namespace fs = std::filesystem;
using testing::GatewayHarness;
using testing::Reply;

constexpr std::string_view kMarker = "MARKERSECRET";

class RealEngineGateway : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path program = library::testing::placed_engine();
    if (!fs::exists(program)) GTEST_SKIP() << "no engine placed beside the build: " << program;
    const fs::path home = engine_dir_.path();
    for (const char* folder : {"home", "config/opencode", "cache", "state", "data/opencode"})
      fs::create_directories(home / folder);
    // Marker secrets wherever the engine keeps keys: provider options, a tool server's
    // environment and headers, and the sign-in store.
    tep_core::testing::write_file(
        home / "config" / "opencode" / "opencode.json",
        fmt::format(R"({{"$schema":"https://opencode.ai/config.json",)"
                    R"("provider":{{"anthropic":{{"options":{{"apiKey":"{0}-1"}}}},)"
                    R"("custom":{{"npm":"@ai-sdk/openai-compatible","name":"Custom",)"
                    R"("options":{{"baseURL":"http://127.0.0.1:9/v1","apiKey":"{0}-2",)"
                    R"("headers":{{"X-Key":"{0}-3"}}}},"models":{{"m":{{"name":"M"}}}}}}}},)"
                    R"("mcp":{{"tool":{{"type":"remote","url":"http://127.0.0.1:9/{0}-4",)"
                    R"("enabled":false,"headers":{{"Authorization":"{0}-5"}}}}}}}})",
                    kMarker));
    tep_core::testing::write_file(
        home / "data" / "opencode" / "auth.json",
        fmt::format(R"({{"openai":{{"type":"api","key":"{}-6"}}}})", kMarker));
    const std::uint16_t port = env::free_port();
    process::Command command(program);
    command.add_args({"--pure", "serve", "--hostname", "127.0.0.1", "--port", std::to_string(port)})
        .current_dir(h.base());
    library::private_engine_env(command, home / "home", home, home / "data")
        .set_env("OPENCODE_SERVER_PASSWORD", env::runtime_password())
        .set_stdin(process::Stdio::Null)
        .set_stdout(process::Stdio::Null)
        .set_stderr(process::Stdio::Null);
    auto child = process::spawn(command);
    ASSERT_TRUE(child) << child.error().message();
    child_.emplace(std::move(*child));
    base_url_ = fmt::format("http://127.0.0.1:{}", port);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (;;) {
      auto health = direct("GET", "/global/health", 2000);
      if (health && health->status == 200) break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << "the engine did not become ready within 90 seconds";
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    {
      std::lock_guard lock(h.env().runtime().lifecycle_mutex);
      h.env().runtime().lifecycle.url = base_url_;
    }
    h.state().on_sessions_changed = std::make_shared<const std::function<void()>>([this] { ++changes_; });
  }
  void TearDown() override {
    {
      std::lock_guard lock(h.env().runtime().lifecycle_mutex);
      h.env().runtime().lifecycle.url.reset();
    }
    if (child_) [[maybe_unused]] auto ended = child_->kill_group(std::chrono::milliseconds(1000));
  }

  Result<HttpResponse> direct(const std::string& method, const std::string& path,
                              long timeout_ms = 15000) {
    HttpRequest call;
    call.method = method;
    call.url = base_url_ + path;
    call.use_system_proxy = false;
    call.timeout_ms = timeout_ms;
    call.headers.emplace_back("Authorization",
                              "Basic " + base64_encode("opencode:" + env::runtime_password()));
    return http_send(call);
  }

  GatewayHarness h;
  tep_core::testing::TempDir engine_dir_{"gateway-engine"};
  std::optional<process::Child> child_;
  std::string base_url_;
  std::atomic<int> changes_{0};
};

TEST_F(RealEngineGateway, NoMarkerSecretLeavesThroughAnyListedGetPath) {
  auto doc = direct("GET", "/doc");
  ASSERT_TRUE(doc && doc->status == 200) << "the engine serves no /doc";
  auto openapi = json::parse(doc->body);
  ASSERT_TRUE(openapi && openapi->contains("paths"));
  // The engine itself hands the keys out at some of these paths: the test is only
  // meaningful if at least one direct answer carries a marker.
  bool engine_leaks = false;
  std::vector<std::string> paths;
  for (const auto& [path, methods] : (*openapi)["paths"].items()) {
    if (!methods.contains("get")) continue;
    // Streams never end on their own; they are relayed, never filtered, and carry events.
    if (path.find("event") != std::string::npos) continue;
    const std::string concrete = std::regex_replace(path, std::regex("\\{[^}]*\\}"), "ses_none");
    paths.push_back(concrete);
    auto answer = direct("GET", concrete, 5000);
    if (answer && answer->body.find(kMarker) != std::string::npos) engine_leaks = true;
  }
  ASSERT_GT(paths.size(), 20u);
  EXPECT_TRUE(engine_leaks) << "no GET path of the engine shows a marker; the seeds did not take";

  for (const auto* mode : {"full", "read-only"}) {
    ASSERT_NE(h.start(mode), 0);
    for (const auto& path : paths) {
      for (const std::string& target : {path, "/api" + path}) {
        Reply reply = testing::send_raw(
            h.port, testing::request_text(h.port, "GET", target, {"Authorization: Bearer " + h.token}),
            std::chrono::seconds(8));
        EXPECT_EQ(reply.raw.find(kMarker), std::string::npos)
            << mode << " GET " << target << " answered a secret:\n" << reply.raw.substr(0, 400);
      }
    }
  }
}

TEST_F(RealEngineGateway, SessionRoutesAgainstThePinnedEngine) {
  ASSERT_NE(h.start(), 0);
  Reply created = h.authed("POST", "/v1/sessions", {}, R"({"title":"from the browser"})");
  ASSERT_EQ(created.status, 200) << created.raw;
  const std::string id = json::parse(created.body)->at("id").get<std::string>();
  EXPECT_EQ(changes_, 1);
  Reply listed = h.authed("GET", "/v1/sessions");
  ASSERT_EQ(listed.status, 200);
  EXPECT_NE(listed.body.find(id), std::string::npos);
  EXPECT_EQ(h.authed("GET", "/v1/sessions/" + id + "/messages").body, "[]");
  EXPECT_EQ(h.authed("GET", "/v1/sessions/" + id + "/status").body,
            R"({"state":"idle","messages":0,"lastRole":null,"lastError":null})");
  EXPECT_EQ(h.authed("GET", "/v1/permissions").status, 200);
  // The pinned engine does not serve the deletion: its web page must not count as done.
  Reply deleted = h.authed("DELETE", "/v1/sessions/" + id);
  EXPECT_EQ(deleted.status, 502) << deleted.raw;
  EXPECT_EQ(changes_, 1);
  // The root twin of the configuration cannot be rewritten through the proxy.
  Reply patched = h.authed("PATCH", "/config", {}, R"({"model":"x/y"})");
  EXPECT_EQ(patched.status, 403);
}

}  // namespace
}  // namespace tep_core::gateway

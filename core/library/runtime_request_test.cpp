#include "core/library/runtime_request.hpp"

#include <gtest/gtest.h>

#include "core/base/crypto.hpp"
#include "core/base/testing/http_server.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/env/coordinator.hpp"
#include "core/env/runtime_state.hpp"

namespace tep_core::library {
namespace {

namespace fs = std::filesystem;

// Answers every request on loopback with a canned reply and keeps what it received.
tep_core::testing::LoopbackHttpServer canned(std::string reply) {
  return tep_core::testing::LoopbackHttpServer(
      [reply = std::move(reply)](const tep_core::testing::SeenRequest&) {
        return tep_core::testing::Reply::raw(reply);
      });
}

// The request exactly as it arrived: head, blank line, body.
std::string as_received(const tep_core::testing::SeenRequest& request) {
  return request.head + "\r\n\r\n" + request.body;
}

class RuntimeRelay : public ::testing::Test {
 protected:
  void publish(const std::string& url) {
    std::lock_guard lock(env.runtime().lifecycle_mutex);
    env.runtime().lifecycle.url = url;
  }

  tep_core::testing::TempDir top{"relay"};
  env::Env env = env::Env::create(top / "data", top / "resources", std::nullopt, "test");
};

TEST_F(RuntimeRelay, RefusalsComeBeforeAnythingIsSent) {
  EXPECT_EQ(runtime_request(env, "POST", "http://127.0.0.1:9/session", {}, "").error().message(),
            "Runtime is not running");
  for (const char* method : {"GET", "post"})
    EXPECT_EQ(runtime_request(env, method, "http://127.0.0.1:9/x", {}, "").error().message(),
              "Unsupported runtime mutation");
  publish("http://127.0.0.1:4096");
  const std::string outside = "Request is outside this Quamor runtime";
  for (const char* url :
       {"http://localhost:4096/session", "http://127.0.0.1:4097/session", "https://127.0.0.1:4096/",
        "http://127.0.0.1:4096/session#", "http://127.0.0.1:4096/session#x",
        "http://me@127.0.0.1:4096/session", "http://:pw@127.0.0.1:4096/session"})
    EXPECT_EQ(runtime_request(env, "POST", url, {}, "").error().message(), outside) << url;
  EXPECT_EQ(runtime_request(env, "POST", "/session", {}, "").error().message(),
            "relative URL without a base");
  auto guard = (*env.library())->try_maintenance();
  ASSERT_TRUE(guard);
  EXPECT_EQ(runtime_request(env, "POST", "http://127.0.0.1:4096/s", {}, "").error().message(),
            "Library maintenance is in progress");
}

TEST_F(RuntimeRelay, ForwardsOnlyTheAllowedHeadersWithItsOwnAuthorisation) {
  auto server = canned(
      "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nX-Odd: caf\xc3\xa9\r\n"
      "Content-Length: 17\r\nConnection: close\r\n\r\n{\"error\":\"none\"}\n");
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  publish(base);
  auto answer = runtime_request(env, "POST", base + "/session?directory=%2Ftmp",
                                {{"Content-Type", "application/json"},
                                 {"Authorization", "Basic bWU6cHc="},
                                 {"X-Custom", "1"},
                                 {"x-opencode-directory", "/tmp/w"}},
                                "{\"a\":1}");
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->status, 404);
  EXPECT_EQ(answer->body, "{\"error\":\"none\"}\n");
  EXPECT_EQ(answer->headers.at("content-type"), "application/json");
  EXPECT_EQ(answer->headers.count("x-odd"), 0u);
  EXPECT_EQ(to_json(*answer).begin().key(), "status");

  ASSERT_EQ(server.requests().size(), 1u);
  const std::string request = as_received(server.last());
  EXPECT_EQ(request.rfind("POST /session?directory=%2Ftmp HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(request.find("\r\nx-opencode-directory: /tmp/w\r\n"), std::string::npos);
  EXPECT_EQ(request.find("X-Custom"), std::string::npos);
  EXPECT_EQ(request.find("bWU6cHc="), std::string::npos);
  EXPECT_NE(
      request.find("Authorization: Basic " + base64_encode("opencode:" + env::runtime_password())),
      std::string::npos);
  EXPECT_NE(request.find("\r\n\r\n{\"a\":1}"), std::string::npos);
}

TEST_F(RuntimeRelay, RedirectsAreAnswersAndLineBreaksNeverReachTheEngine) {
  auto server = canned(
      "HTTP/1.1 302 Found\r\nLocation: http://elsewhere.invalid/\r\nContent-Length: 0\r\n"
      "Connection: close\r\n\r\n");
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  publish(base);
  EXPECT_FALSE(runtime_request(env, "PUT", base + "/x",
                               {{"Accept", "a\r\nAuthorization: Basic bWU6cHc="}}, ""));
  auto answer = runtime_request(env, "DELETE", base + "/x", {{"accept", "*/*"}}, "");
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->status, 302);
  EXPECT_EQ(answer->headers.at("location"), "http://elsewhere.invalid/");
  // The refused PUT never reached the server: the DELETE is the only request it saw.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(as_received(server.last()).rfind("DELETE /x HTTP/1.1\r\n", 0), 0u);
}

}  // namespace
}  // namespace tep_core::library

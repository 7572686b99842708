#include "core/library/runtime_request.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "core/base/crypto.hpp"
#include "core/env/coordinator.hpp"
#include "core/env/runtime_state.hpp"

namespace tep_core::library {
namespace {

namespace fs = std::filesystem;

// Answers one request on loopback with a canned reply and keeps what it received.
class OneShotServer {
 public:
  explicit OneShotServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::listen(fd_, 1);
    thread_ = std::thread([this] {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      char buffer[4096];
      while (true) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        received_.append(buffer, static_cast<std::size_t>(n));
        const auto end = received_.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        std::size_t body = 0;
        const auto at = received_.find("Content-Length: ");
        if (at != std::string::npos && at < end) body = std::stoul(received_.substr(at + 16));
        if (received_.size() >= end + 4 + body) break;
      }
      ::write(client, reply_.data(), reply_.size());
      ::close(client);
    });
  }
  ~OneShotServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return port_; }
  const std::string& received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::string reply_;
  std::string received_;
  std::thread thread_;
};

class RuntimeRelay : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(top); }
  void publish(const std::string& url) {
    std::lock_guard lock(env.runtime().lifecycle_mutex);
    env.runtime().lifecycle.url = url;
  }

  fs::path top = fs::canonical(fs::temp_directory_path()) / ("relay-" + random_hex(6));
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
  OneShotServer server(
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

  const std::string& request = server.received();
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
  OneShotServer server(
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
  EXPECT_EQ(server.received().rfind("DELETE /x HTTP/1.1\r\n", 0), 0u);
}

}  // namespace
}  // namespace tep_core::library

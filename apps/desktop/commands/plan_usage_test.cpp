#include "apps/desktop/commands/plan_usage.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "apps/desktop/commands/testing/fixture.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "core/cloud/testing/fake_cloud.hpp"
#include "core/runtime/proxy.hpp"

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// The vendors' usage endpoints are routes of the shared fake cloud; the application's
// vendor hosts point at it and its throwaway authority is trusted through SSL_CERT_FILE.
class PlanUsageCommand : public testing::CommandTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud_.ready());
    for (const char* name : {"HOME", "SSL_CERT_FILE", "VEXA_CLAUDE_USAGE_ORIGIN",
                             "VEXA_CODEX_USAGE_ORIGIN", "HTTPS_PROXY", "https_proxy"})
      saved_.emplace_back(
          name, std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);
    home_ = root_.path() / "home";
    fs::create_directories(home_);
    fs::create_directories(root_.path() / "data");
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("SSL_CERT_FILE", cloud_.ca_file().c_str(), 1);
    ::setenv("VEXA_CLAUDE_USAGE_ORIGIN", cloud_.https_url().c_str(), 1);
    ::setenv("VEXA_CODEX_USAGE_ORIGIN", cloud_.https_url().c_str(), 1);
    ::unsetenv("HTTPS_PROXY");
    ::unsetenv("https_proxy");
    manage_env(root_.path() / "data", root_.path() / "res", std::nullopt, "1.0.0");
  }
  void TearDown() override {
    CommandTest::TearDown();
    for (const auto& [name, value] : saved_)
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  }
  void sign_in(bool account_id) {
    write(home_ / ".claude" / ".credentials.json",
          R"({"claudeAiOauth":{"accessToken":"claude-secret"}})");
    write(home_ / ".codex" / "auth.json",
          account_id ? R"({"tokens":{"access_token":"codex-secret","account_id":"acc-1"}})"
                     : R"({"tokens":{"access_token":"codex-secret"}})");
  }
  std::vector<Json> headers_of(const std::string& target) {
    std::vector<Json> out;
    for (const auto& request : cloud_.requests())
      if (request["target"] == target) out.push_back(request["headers"]);
    return out;
  }

  tep_core::cloud::testing::FakeCloud cloud_;
  fs::path home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(PlanUsageCommand, BothVendorsWithTheirExactHeaders) {
  sign_in(true);
  ::testing::internal::CaptureStderr();
  const Json answer = value_or_error("plan_usage", Json::object());
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  // The tokens reach only their issuer: not the answer, standard error or any file the
  // application wrote (its debug log among them).
  for (const char* secret : {"claude-secret", "codex-secret"}) {
    EXPECT_EQ(answer.dump().find(secret), std::string::npos);
    EXPECT_EQ(stderr_text.find(secret), std::string::npos);
    for (const auto& entry : fs::recursive_directory_iterator(root_.path() / "data"))
      if (entry.is_regular_file()) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text.find(secret), std::string::npos) << entry.path();
      }
  }
  ASSERT_TRUE(answer.is_object()) << answer;
  EXPECT_TRUE(answer["claudeError"].is_null()) << answer;
  EXPECT_TRUE(answer["codexError"].is_null()) << answer;
  ASSERT_EQ(answer["claude"].size(), 2u) << answer;
  EXPECT_EQ(answer["claude"][0]["usedPercent"], 12.5);
  EXPECT_EQ(answer["claude"][0]["windowMinutes"], 300);
  EXPECT_EQ(answer["claude"][0]["resetsAt"], 1893474000);  // ISO text, as seconds
  EXPECT_EQ(answer["claude"][1]["usedPercent"], 40);
  EXPECT_EQ(answer["claude"][1]["resetsAt"], 1893456000);  // seconds as given
  ASSERT_EQ(answer["codex"].size(), 2u) << answer;
  EXPECT_EQ(answer["codex"][0]["windowMinutes"], 300);  // sorted by length
  EXPECT_EQ(answer["codex"][0]["resetsAt"], 1893400000);
  EXPECT_EQ(answer["codex"][1]["resetsAt"], 1893456000);  // milliseconds divided
  EXPECT_EQ(answer["codex"][1]["planType"], "plus");

  const auto codex = headers_of("/backend-api/wham/usage");
  ASSERT_EQ(codex.size(), 1u);
  ASSERT_TRUE(codex[0].is_array()) << cloud_.requests().dump();
  bool account_header = false;
  for (const auto& pair : codex[0]) {
    if (pair[0] == "authorization") {
      EXPECT_EQ(pair[1], "Bearer codex-secret");
    }
    if (pair[0] == "chatgpt-account-id") account_header = pair[1] == "acc-1";
  }
  EXPECT_TRUE(account_header);

  cloud_.reset();
  sign_in(false);
  ASSERT_TRUE(value_or_error("plan_usage", Json::object())["codexError"].is_null());
  const auto again = headers_of("/backend-api/wham/usage");
  ASSERT_EQ(again.size(), 1u);
  for (const auto& pair : again[0]) EXPECT_NE(pair[0], "chatgpt-account-id");
}

TEST_F(PlanUsageCommand, FailuresStayOnTheirSide) {
  EXPECT_EQ(value_or_error("plan_usage", Json::object()),
            (Json{{"claude", Json::array()},
                  {"codex", Json::array()},
                  {"claudeError", "Claude Code is not signed in on this machine"},
                  {"codexError", "Codex is not signed in on this machine"}}));
  sign_in(true);
  struct Case {
    Json answer;
    std::string error;
  };
  const Case cases[] = {
      {{{"status", 401}, {"body", Json::object()}}, "signed out \u2014 sign in again in the CLI"},
      {{{"status", 403}, {"body", Json::object()}}, "signed out \u2014 sign in again in the CLI"},
      {{{"status", 500}, {"body", Json::object()}},
       "the provider answered 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    cloud_.reset();
    cloud_.script("GET", "/api/oauth/usage", c.answer);
    const Json answer = value_or_error("plan_usage", Json::object());
    EXPECT_EQ(answer["claudeError"], c.error) << c.answer;
    EXPECT_TRUE(answer["codexError"].is_null()) << answer;
    EXPECT_EQ(answer["codex"].size(), 2u);
  }
  // Nothing listens on port 1: the connection is refused.
  ::setenv("VEXA_CODEX_USAGE_ORIGIN", "https://127.0.0.1:1", 1);
  EXPECT_EQ(value_or_error("plan_usage", Json::object())["codexError"],
            "could not connect \u2014 check the proxy in Settings");
  write(home_ / ".codex" / "auth.json", R"({"nothing":1})");
  EXPECT_EQ(value_or_error("plan_usage", Json::object())["codexError"],
            "no Codex tokens on this machine");
  write(home_ / ".claude" / ".credentials.json", R"({"claudeAiOauth":{}})");
  EXPECT_EQ(value_or_error("plan_usage", Json::object())["claudeError"],
            "no Claude access token in ~/.claude");
}

TEST_F(PlanUsageCommand, AHangingVendorTimesOut) {
  sign_in(true);
  cloud_.script("GET", "/backend-api/wham/usage", Json{{"mode", "hang"}});
  EXPECT_EQ(value_or_error("plan_usage", Json::object(), std::chrono::seconds(40))["codexError"],
            "timed out \u2014 check the proxy in Settings");
}

// A loopback proxy that only tunnels (CONNECT, to loopback targets) and counts the tunnels
// it opened; anything else is answered 405.
class CountingConnectProxy {
 public:
  CountingConnectProxy() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port_ = ntohs(address.sin_port);
    accepting_ = std::thread([this] {
      for (;;) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        std::lock_guard lock(mutex_);
        tunnels_.emplace_back([this, client] { tunnel(client); });
      }
    });
  }
  ~CountingConnectProxy() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (accepting_.joinable()) accepting_.join();
    ::close(listener_);
    std::lock_guard lock(mutex_);
    for (auto& t : tunnels_) t.join();
  }
  int port() const { return port_; }
  int tunnels() const { return count_.load(); }

 private:
  static bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(fd, text.data(), text.size());
      if (n <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void tunnel(int client) {
    std::string head;
    char c = 0;
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192 &&
           ::read(client, &c, 1) == 1)
      head += c;
    int upstream = -1;
    const std::string prefix = "CONNECT 127.0.0.1:";
    if (head.rfind(prefix, 0) == 0) {
      sockaddr_in target{};
      target.sin_family = AF_INET;
      target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      target.sin_port = htons(static_cast<std::uint16_t>(std::atoi(head.c_str() + prefix.size())));
      upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(upstream, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        ::close(upstream);
        upstream = -1;
      }
    }
    if (upstream < 0) {
      write_all(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
      ::close(client);
      return;
    }
    count_ += 1;
    if (write_all(client, "HTTP/1.1 200 Connection established\r\n\r\n")) {
      pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
      char buffer[16384];
      while (!stopping_) {
        if (::poll(fds, 2, 100) < 0) break;
        bool open = true;
        for (int i = 0; i < 2 && open; ++i) {
          if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
          open = n > 0 && write_all(fds[1 - i].fd, std::string_view(buffer, n));
        }
        if (!open) break;
      }
    }
    ::close(upstream);
    ::close(client);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> count_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::thread accepting_;
  std::vector<std::thread> tunnels_;
};

TEST_F(PlanUsageCommand, RequestsGoThroughTheSavedProxyAndOtherwiseDirect) {
  sign_in(true);
  CountingConnectProxy proxy;
  ASSERT_NE(proxy.port(), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(proxy.port());
  ASSERT_TRUE(tep_core::runtime::set_proxy_setting(app::env_of(app_), "custom", url));
  Json answer = value_or_error("plan_usage", Json::object());
  EXPECT_TRUE(answer["claudeError"].is_null()) << answer;
  EXPECT_TRUE(answer["codexError"].is_null()) << answer;
  EXPECT_EQ(proxy.tunnels(), 2) << "one tunnel per vendor";

  // No saved proxy: direct, even with the system's proxy variable naming one.
  ASSERT_TRUE(tep_core::runtime::set_proxy_setting(app::env_of(app_), "none", ""));
  ::setenv("HTTPS_PROXY", url.c_str(), 1);
  answer = value_or_error("plan_usage", Json::object());
  ::unsetenv("HTTPS_PROXY");
  EXPECT_TRUE(answer["claudeError"].is_null()) << answer;
  EXPECT_TRUE(answer["codexError"].is_null()) << answer;
  EXPECT_EQ(proxy.tunnels(), 2) << "a request went through the proxy without a saved setting";
}

// A credential source with a keychain and files of its own.
class FakeCredentials final : public plan_usage::CredentialSource {
 public:
  std::optional<std::string> keychain;
  std::map<std::string, std::string> files;
  std::optional<std::string> claude_keychain_token() const override { return keychain; }
  tep_core::Result<std::optional<std::string>> home_file(
      const std::filesystem::path& relative) const override {
    auto it = files.find(relative.string());
    if (it == files.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
};

TEST_F(PlanUsageCommand, TheKeychainTokenComesBeforeTheCredentialsFile) {
  FakeCredentials credentials;
  credentials.files[".claude/.credentials.json"] =
      R"({"claudeAiOauth":{"accessToken":"file-secret"}})";
  struct Case {
    std::optional<std::string> keychain;
    std::string bearer;
  };
  const Case cases[] = {{"keychain-secret", "Bearer keychain-secret"},
                        {std::nullopt, "Bearer file-secret"}};
  for (const auto& c : cases) {
    cloud_.reset();
    credentials.keychain = c.keychain;
    ASSERT_TRUE(plan_usage::claude_windows(std::nullopt, credentials));
    const auto sent = headers_of("/api/oauth/usage");
    ASSERT_EQ(sent.size(), 1u);
    std::string bearer;
    for (const auto& pair : sent[0])
      if (pair[0] == "authorization") bearer = pair[1];
    EXPECT_EQ(bearer, c.bearer);
  }
  // Neither a keychain token nor a file: not signed in, and nothing was asked.
  credentials.keychain.reset();
  credentials.files.clear();
  cloud_.reset();
  EXPECT_EQ(plan_usage::claude_windows(std::nullopt, credentials).error().message(),
            "Claude Code is not signed in on this machine");
  EXPECT_TRUE(headers_of("/api/oauth/usage").empty());
}

TEST(PlanUsageReadings, ResetTimes) {
  struct Case {
    Json value;
    std::optional<std::int64_t> seconds;
  };
  const Case cases[] = {
      {"2030-01-01T00:00:00Z", 1893456000},
      {"not a date", std::nullopt},
      {1893456000, 1893456000},
      {10000000000, 10000000000},
      {10000000001, 10000000},
      {-5, -5},
      {1.5, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(plan_usage::reset_seconds(&c.value), c.seconds) << c.value;
}

}  // namespace
}  // namespace vexa_workbench::commands

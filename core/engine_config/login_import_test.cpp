#include "core/engine_config/login_import.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base/json.hpp"

namespace tep_core::engine_config {
namespace {

namespace fs = std::filesystem;

struct Seen {
  std::string method, path, head, body;
};

// A stand-in for the engine's HTTP interface on loopback: one connection at a time,
// raw answers, every request recorded.
class FakeEngine {
 public:
  using Handler = std::function<std::string(const Seen&)>;
  explicit FakeEngine(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) serve(c), ::close(c);
      }
    });
  }
  ~FakeEngine() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  const std::string& url() const { return url_; }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void serve(int c) {
    std::string data;
    char buf[4096];
    std::size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      data.append(buf, static_cast<std::size_t>(n));
    }
    Seen s;
    s.head = data.substr(0, end);
    const auto sp1 = s.head.find(' '), sp2 = s.head.find(' ', sp1 + 1);
    s.method = s.head.substr(0, sp1);
    s.path = s.head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t length = 0;
    if (auto cl = s.head.find("Content-Length: "); cl != std::string::npos)
      length = std::stoul(s.head.substr(cl + 16));
    s.body = data.substr(end + 4);
    while (s.body.size() < length) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      s.body.append(buf, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(s);
    }
    const std::string out = handler_(s);
    ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
  }
  Handler handler_;
  int fd_ = -1;
  std::string url_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

std::string answer(const std::string& status, const std::string& type, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         body;
}

const char* kIntegrations =
    R"({"data":[{"id":"anthropic","methods":[{"type":"api","id":"k"},{"type":"oauth","id":"claude-pro"}]},)"
    R"({"id":"openai","methods":[{"type":"api","id":"k"}]}]})";

class LoginImport : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tep_login_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& text) {
    const fs::path path = dir_ / "auth.json";
    std::ofstream(path) << text;
    return path;
  }
  fs::path dir_;
};

TEST_F(LoginImport, SendsUsableCredentialsAndCountsOnlyJsonAnswers) {
  FakeEngine engine([](const Seen& s) {
    if (s.path == "/api/integration") return answer("200 OK", "application/json", kIntegrations);
    return answer("200 OK", "application/json", "true");
  });
  const auto path =
      write(R"({"anthropic":{"type":"oauth","refresh":"r","access":"a","expires":-5},)"
            R"("openai":{"type":"oauth","refresh":"r","access":"a","expires":1},)"
            R"("frac":{"type":"oauth","refresh":"r","access":"a","expires":1.5},)"
            R"("other":{"type":"wellknown"},)"
            R"("mistral":{"type":"api","key":"sk-1"}})");
  auto imported = import_login_file(path, engine.url(), "pw");
  ASSERT_TRUE(imported) << imported.error().message();
  EXPECT_TRUE(*imported);
  const auto seen = engine.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_NE(seen[0].head.find("Authorization: Basic b3BlbmNvZGU6cHc="), std::string::npos);
  EXPECT_EQ(
      seen[1].body,
      R"({"integrationID":"anthropic","label":"Imported from OpenCode","value":{"type":"oauth",)"
      R"("methodID":"claude-pro","refresh":"r","access":"a","expires":-5},"activate":true})");
  EXPECT_EQ(
      seen[2].body,
      R"({"integrationID":"mistral","label":"Imported from OpenCode","value":{"type":"key","key":"sk-1"},)"
      R"("activate":true})");
}

// An engine version without the route answers its web page with status 200: that is
// not an accepted credential. A 409 (already stored) is.
TEST_F(LoginImport, HtmlPageIsNotAcceptance) {
  const auto path = write(R"({"mistral":{"type":"api","key":"sk-1"}})");
  {
    FakeEngine html(
        [](const Seen&) { return answer("200 OK", "text/html", "<!doctype html><html></html>"); });
    EXPECT_FALSE(*import_login_file(path, html.url(), "pw"));
  }
  {
    FakeEngine conflict([](const Seen& s) {
      if (s.path == "/api/integration") return answer("200 OK", "text/html", "<html>");
      return answer("409 Conflict", "application/json", R"({"error":"exists"})");
    });
    EXPECT_TRUE(*import_login_file(path, conflict.url(), "pw"));
  }
}

TEST_F(LoginImport, RefusalsAndEmptyFiles) {
  for (const char* empty : {"{}", "[1]"}) {
    EXPECT_FALSE(*import_login_file(write(empty), std::nullopt, "pw"));
  }
  auto stopped = import_login_file(write(R"({"a":{"type":"api","key":"k"}})"), std::nullopt, "pw");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "start the agent runtime first");
  auto bad = import_login_file(write("{oops"), std::nullopt, "pw");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().rfind((dir_ / "auth.json").string() + " is not readable: ", 0),
            0u);

  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  const std::string saved_xdg = xdg ? xdg : "", saved_home = home ? home : "";
  fs::create_directories(dir_ / "home/.local/share/opencode");
  std::ofstream(dir_ / "home/.local/share/opencode/auth.json") << "{}";
  setenv("XDG_DATA_HOME", "", 1);
  setenv("HOME", (dir_ / "home").c_str(), 1);
  EXPECT_EQ(user_auth_file(), dir_ / "home/.local/share/opencode/auth.json");
  xdg ? setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1) : unsetenv("XDG_DATA_HOME");
  home ? setenv("HOME", saved_home.c_str(), 1) : unsetenv("HOME");
}

}  // namespace
}  // namespace tep_core::engine_config

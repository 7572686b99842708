#include "core/base/http_client.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/base/testing/http_server.hpp"

namespace tep_core {
namespace {

using testing::LoopbackHttpServer;
using testing::Reply;
using testing::SeenRequest;

std::string answer(const std::string& status, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string chunked(const std::string& body, size_t piece) {
  std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  for (size_t i = 0; i < body.size(); i += piece) {
    const std::string part = body.substr(i, piece);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    out += size + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

const std::string kBig(100000, 'x');

std::string route(const SeenRequest& req) {
  if (req.path == "/hello") {
    return answer("200 OK", "Content-Type: text/plain\r\nX-Test:  Padded Value \r\n",
                  "hello world");
  }
  if (req.path == "/echo") return answer("201 Created", "", req.method + ":" + req.body);
  if (req.path == "/missing") return answer("404 Not Found", "", "nothing here");
  if (req.path == "/redirect") {
    return answer("302 Found", "Location: /hello\r\nX-Hop: first\r\n", "");
  }
  if (req.path == "/big") return answer("200 OK", "", kBig);
  if (req.path == "/big-chunked") return chunked(kBig, 4096);
  if (req.path == "/slow") {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return answer("200 OK", "", "late");
  }
  return answer("500 Internal Server Error", "", "");
}

// The routes answer raw text, so the tests control every byte the client receives.
Reply raw_route(const SeenRequest& req) { return Reply::raw(route(req)); }

HttpRequest make(const std::string& url) {
  HttpRequest r;
  r.url = url;
  // An HTTP proxy from the environment must not capture loopback traffic here.
  r.use_system_proxy = false;
  return r;
}

int refused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);  // Nothing listens there any more.
  return ntohs(addr.sin_port);
}

TEST(HttpClient, ReadsStatusHeadersAndBody) {
  LoopbackHttpServer server(raw_route);
  auto r = http_send(make(server.url("/hello")));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello world");
  EXPECT_EQ(r->header("x-test"), "Padded Value");
  EXPECT_EQ(r->header("CONTENT-TYPE"), "text/plain");
  EXPECT_EQ(r->header("x-absent"), std::nullopt);
  for (const auto& [name, value] : r->headers) {
    EXPECT_EQ(name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << name;
  }

  // Error statuses are answers, not failures.
  auto missing = http_send(make(server.url("/missing")));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "nothing here");
}

TEST(HttpClient, SendsMethodHeadersAndBody) {
  LoopbackHttpServer server(raw_route);
  const std::string body(3 << 20, 'b');  // Large enough that curl would ask for 100-continue.
  struct {
    const char* method;
    std::string body;
  } cases[] = {{"POST", "{\"a\":1}"}, {"PUT", body}, {"DELETE", ""}, {"POST", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    HttpRequest req = make(server.url("/echo"));
    req.method = c.method;
    req.body = c.body;
    req.headers = {{"Content-Type", "application/json"}, {"X-Empty", ""}};
    auto r = http_send(req);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->body, std::string(c.method) + ":" + c.body);
    EXPECT_NE(server.last().head.find("Content-Type: application/json"), std::string::npos);
    EXPECT_NE(server.last().head.find("X-Empty:"), std::string::npos);
    EXPECT_EQ(server.last().head.find("Expect:"), std::string::npos);
  }
}

TEST(HttpClient, RedirectsArePassedBackOrFollowed) {
  LoopbackHttpServer server(raw_route);
  auto plain = http_send(make(server.url("/redirect")));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 302);
  EXPECT_EQ(plain->header("location"), "/hello");

  HttpRequest req = make(server.url("/redirect"));
  req.follow_redirects = true;
  auto followed = http_send(req);
  ASSERT_TRUE(followed) << followed.error().message();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "hello world");
  // Only the final answer's headers are reported.
  EXPECT_EQ(followed->header("x-hop"), std::nullopt);
  EXPECT_EQ(followed->header("x-test"), "Padded Value");
}

TEST(HttpClient, PinnedResolutionReachesTheGivenAddress) {
  LoopbackHttpServer server(raw_route);
  const std::string port = std::to_string(server.port());
  HttpRequest req = make("http://pinned.invalid:" + port + "/hello");
  req.resolve = {"pinned.invalid:" + port + ":127.0.0.1"};
  auto r = http_send(req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "hello world");
  EXPECT_NE(server.last().head.find("Host: pinned.invalid:" + port), std::string::npos);
}

TEST(HttpClient, FailuresNameTheHostButNoSecret) {
  const std::string port = std::to_string(refused_port());
  HttpRequest req = make("http://user:SECRET1@127.0.0.1:" + port + "/path?token=SECRET2");
  req.headers = {{"Authorization", "Bearer SECRET3"}};
  auto r = http_send(req);
  ASSERT_FALSE(r);
  const std::string& m = r.error().message();
  EXPECT_EQ(m.rfind("Could not reach 127.0.0.1: ", 0), 0u) << m;
  EXPECT_NE(m.find("Failed to connect"), std::string::npos) << m;
  EXPECT_EQ(m.find("SECRET"), std::string::npos) << m;
  EXPECT_EQ(m.back(), '.');

  auto invalid = http_send(make("not a url ?token=SECRET"));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message().find("SECRET"), std::string::npos);

  auto scheme = http_send(make("file:///etc/passwd"));
  ASSERT_FALSE(scheme);

  LoopbackHttpServer server(raw_route);
  HttpRequest slow = make(server.url("/slow"));
  slow.timeout_ms = 100;
  auto timed_out = http_send(slow);
  ASSERT_FALSE(timed_out);
  EXPECT_NE(timed_out.error().message().find("timed out"), std::string::npos)
      << timed_out.error().message();
}

TEST(HttpClient, BodySizeLimit) {
  LoopbackHttpServer server(raw_route);
  for (const char* path : {"/big", "/big-chunked"}) {
    SCOPED_TRACE(path);
    HttpRequest req = make(server.url(path));
    req.max_body_bytes = 1000;
    auto r = http_send(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "The answer from 127.0.0.1 was larger than the limit of 1000 bytes, so it was "
              "not read.");
    // A body exactly at the limit is accepted.
    req.max_body_bytes = kBig.size();
    auto exact = http_send(req);
    ASSERT_TRUE(exact) << exact.error().message();
    EXPECT_EQ(exact->body.size(), kBig.size());
  }
}

TEST(HttpClient, StreamsTheBodyInPiecesAndCanStop) {
  LoopbackHttpServer server(raw_route);
  std::string collected;
  int pieces = 0;
  std::optional<std::string> announced;
  long head_status = 0;
  auto r = http_send(
      make(server.url("/big")),
      [&](std::string_view chunk) {
        collected.append(chunk);
        ++pieces;
        return true;
      },
      [&](long status, const HttpHeaders& headers) {
        head_status = status;
        for (const auto& [k, v] : headers) {
          if (k == "content-length") announced = v;
        }
        return true;
      });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(collected, kBig);
  EXPECT_GT(pieces, 1);
  EXPECT_TRUE(r->body.empty());
  EXPECT_EQ(head_status, 200);
  EXPECT_EQ(announced, std::to_string(kBig.size()));

  size_t seen = 0;
  auto stopped = http_send(make(server.url("/big-chunked")), [&](std::string_view chunk) {
    seen += chunk.size();
    return false;
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(),
            "The transfer from 127.0.0.1 was stopped before it finished.");
  EXPECT_LT(seen, kBig.size());

  // The head handler is called even when there is no body, and can refuse.
  auto refused = http_send(
      make(server.url("/redirect")), [](std::string_view) { return true; },
      [](long status, const HttpHeaders&) { return status == 200; });
  ASSERT_FALSE(refused);
}

// A server that keeps its connections open between answers (the shared test server closes
// each after one), counting how many it accepted: it shows whether a client reuses them.
class KeepAliveServer {
 public:
  KeepAliveServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      std::abort();
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~KeepAliveServer() {
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int accepted() const { return accepted_; }

 private:
  void run() {
    std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
    std::vector<std::string> pending{""};
    while (!stop_) {
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) break;
        ++accepted_;
        fds.push_back({fd, POLLIN, 0});
        pending.emplace_back();
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) {
          ::close(fds[i].fd);
          fds[i].fd = -1;  // poll skips it from now on
          continue;
        }
        pending[i].append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending[i].find("\r\n\r\n")) != std::string::npos;) {
          pending[i].erase(0, end + 4);
          const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
          (void)!::write(fds[i].fd, reply.data(), reply.size());
        }
      }
    }
    for (size_t i = 1; i < fds.size(); ++i)
      if (fds[i].fd >= 0) ::close(fds[i].fd);
  }

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

TEST(HttpClient, AClientKeepsItsConnectionsForWakingTransfers) {
  const HttpWaker waker{-1, std::chrono::milliseconds(25), [] { return false; }};
  {
    KeepAliveServer server;
    for (int i = 0; i < 3; ++i) {
      auto alone = http_send_waking(make(server.url("/a")), waker);
      ASSERT_TRUE(alone) << alone.error().message();
      EXPECT_EQ(alone->body, "ok");
    }
    // Without a client every transfer has its own connection.
    EXPECT_EQ(server.accepted(), 3);
  }
  KeepAliveServer server;
  auto client = HttpClient::create();
  ASSERT_TRUE(client);
  for (int i = 0; i < 3; ++i) {
    auto shared = client->send_waking(make(server.url("/b")), waker);
    ASSERT_TRUE(shared) << shared.error().message();
    EXPECT_EQ(shared->body, "ok");
  }
  EXPECT_EQ(server.accepted(), 1);

  // A stopped transfer is reported as such and leaves the client usable.
  HttpFailure failure = HttpFailure::None;
  const HttpWaker stopping{-1, std::chrono::milliseconds(25), [] { return true; }};
  auto stopped = client->send_waking(make(server.url("/c")), stopping, &failure);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(failure, HttpFailure::Stopped);
  auto after = client->send_waking(make(server.url("/d")), waker, &failure);
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(after->body, "ok");
  EXPECT_EQ(failure, HttpFailure::None);
}

}  // namespace
}  // namespace tep_core

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "core/agent_tools/test_support.hpp"

namespace tep_core::acp_tools {
namespace {

using testing::HostTest;
using testing::http_exchange;
using testing::parse_reply;

class EndpointTest : public HostTest {};

TEST_F(EndpointTest, RequestsAreCheckedStrictlyInOrder) {
  const std::string token = prepare(args());
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  const std::string list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  auto head = [&](const std::string& line, const std::string& headers) {
    return line + "\r\n" + headers + "\r\n";
  };
  auto std_headers = [&](const std::string& extra = "", const std::string& body = "") {
    return "Host: " + host + "\r\nAuthorization: Bearer " + token +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra;
  };
  struct Case {
    const char* what;
    std::string bytes;
    int status;
    std::string error;  // empty: the body is a JSON-RPC answer
    bool close_after = false;
  };
  const std::vector<Case> cases = {
      {"GET with a valid token", head("GET /mcp HTTP/1.1", std_headers()), 404, "Not found"},
      {"trailing slash", head("POST /mcp/ HTTP/1.1", std_headers()) + list, 404, "Not found"},
      {"query string", head("POST /mcp?x=1 HTTP/1.1", std_headers()) + list, 404, "Not found"},
      {"lower-case method", head("post /mcp HTTP/1.1", std_headers()), 404, "Not found"},
      {"HTTP/1.0", head("POST /mcp HTTP/1.0", std_headers("", list)) + list, 400,
       "Invalid request"},
      {"malformed request line", head("POST  /mcp HTTP/1.1", std_headers()), 400,
       "Invalid request"},
      {"header without colon", head("POST /mcp HTTP/1.1", std_headers("Broken\r\n")), 400,
       "Invalid request"},
      {"localhost authority",
       head("POST /mcp HTTP/1.1", "Host: localhost:" + std::to_string(port_) +
                                      "\r\nAuthorization: Bearer " + token +
                                      "\r\nContent-Length: 0\r\n"),
       400, "Invalid request"},
      {"two Host headers", head("POST /mcp HTTP/1.1", std_headers("Host: " + host + "\r\n")), 400,
       "Invalid request"},
      {"empty Origin", head("POST /mcp HTTP/1.1", std_headers("Origin:\r\n")), 400,
       "Invalid request"},
      {"Transfer-Encoding",
       head("POST /mcp HTTP/1.1", std_headers("Transfer-Encoding: chunked\r\n")), 400,
       "Invalid request"},
      {"Expect", head("POST /mcp HTTP/1.1", std_headers("Expect: 100-continue\r\n")), 400,
       "Invalid request"},
      {"lower-case scheme",
       head("POST /mcp HTTP/1.1",
            "Host: " + host + "\r\nAuthorization: bearer " + token + "\r\nContent-Length: 0\r\n"),
       401, "Quamor tools permission expired"},
      {"two spaces after Bearer",
       head("POST /mcp HTTP/1.1",
            "Host: " + host + "\r\nAuthorization: Bearer  " + token + "\r\nContent-Length: 0\r\n"),
       401, "Quamor tools permission expired"},
      {"unknown token",
       head("POST /mcp HTTP/1.1", "Host: " + host + "\r\nAuthorization: Bearer " +
                                      std::string(64, 'a') + "\r\nContent-Length: 0\r\n"),
       401, "Quamor tools permission expired"},
      {"neither token nor length", head("POST /mcp HTTP/1.1", "Host: " + host + "\r\n"), 401,
       "Quamor tools permission expired"},
      {"two credentials",
       head("POST /mcp HTTP/1.1", std_headers("Authorization: Bearer " + token + "\r\n")), 401,
       "Quamor tools permission expired"},
      {"no length",
       head("POST /mcp HTTP/1.1", "HOST: " + host + "\r\nauthorization: Bearer " + token + "\r\n"),
       400, "Invalid request size"},
      {"negative length",
       head("POST /mcp HTTP/1.1",
            "Host: " + host + "\r\nAuthorization: Bearer " + token + "\r\nContent-Length: -1\r\n"),
       400, "Invalid request size"},
      {"two numbers",
       head("POST /mcp HTTP/1.1",
            "Host: " + host + "\r\nAuthorization: Bearer " + token + "\r\nContent-Length: 1,1\r\n"),
       400, "Invalid request size"},
      {"65537 bytes",
       head("POST /mcp HTTP/1.1", "Host: " + host + "\r\nAuthorization: Bearer " + token +
                                      "\r\nContent-Length: 65537\r\n"),
       413, "Request too large"},
      {"plus sign",
       head("POST /mcp HTTP/1.1", "Host: " + host + "\r\nAuthorization: Bearer " + token +
                                      "\r\nContent-Length: +" + std::to_string(list.size()) +
                                      "\r\n") +
           list,
       200, ""},
      {"empty body", head("POST /mcp HTTP/1.1", std_headers()), 400, "Invalid JSON"},
      {"incomplete body",
       head("POST /mcp HTTP/1.1",
            "Host: " + host + "\r\nAuthorization: Bearer " + token + "\r\nContent-Length: 10\r\n") +
           "{\"a\"",
       400, "Incomplete request", true},
      {"array body", head("POST /mcp HTTP/1.1", std_headers("", "[1]")) + "[1]", 200, ""},
  };
  for (const auto& c : cases) {
    auto reply = parse_reply(http_exchange(port_, c.bytes, c.close_after));
    EXPECT_EQ(reply.status, c.status) << c.what;
    if (!c.error.empty()) {
      EXPECT_EQ(reply.json(), (Json{{"error", c.error}})) << c.what;
    }
  }
  // A JSON array is valid JSON: the dispatcher answers it.
  auto array =
      parse_reply(http_exchange(port_, head("POST /mcp HTTP/1.1", std_headers("", "[1]")) + "[1]"));
  EXPECT_EQ(
      array.json(),
      Json::parse(
          R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})"));
}

TEST_F(EndpointTest, ResponsesHaveTheFixedShape) {
  const std::string token = prepare(args());
  const std::string raw = http_exchange(
      port_, testing::request_text(port_, token, R"({"jsonrpc":"2.0","id":"a","method":"ping"})"));
  const std::string body =
      R"({"jsonrpc":"2.0","id":"a","error":{"code":-32601,"message":"Method not available"}})";
  EXPECT_EQ(raw, "HTTP/1.1 200 Response\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(body.size()) +
                     "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body);
}

TEST_F(EndpointTest, AConnectionKeptOpenCarriesSeveralCalls) {
  const std::string token = prepare(args());
  const std::string list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  std::string kept = testing::request_text(port_, token, list);
  kept.insert(kept.find("\r\n") + 2, "Connection: keep-alive\r\n");
  const int fd = testing::connect_to(port_);
  ASSERT_GE(fd, 0);
  // One whole answer: its head, then as many bytes as it announces.
  auto answer = [&]() {
    std::string got;
    char buffer[4096];
    for (;;) {
      const auto end = got.find("\r\n\r\n");
      if (end != std::string::npos) {
        const auto at = got.find("Content-Length: ");
        const std::size_t length = std::stoul(got.substr(at + 16));
        if (got.size() >= end + 4 + length) return got;
      }
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return got;
      got.append(buffer, static_cast<std::size_t>(n));
    }
  };
  for (int call = 0; call < 3; ++call) {
    ASSERT_EQ(::send(fd, kept.data(), kept.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(kept.size()));
    const std::string raw = answer();
    EXPECT_EQ(parse_reply(raw).status, 200) << "call " << call << ": " << raw;
    EXPECT_NE(raw.find("\r\nConnection: keep-alive\r\n"), std::string::npos) << raw;
  }
  // A request that does not ask to keep the connection is its last.
  const std::string last = testing::request_text(port_, token, list);
  ::send(fd, last.data(), last.size(), MSG_NOSIGNAL);
  const std::string raw = answer();
  EXPECT_NE(raw.find("\r\nConnection: close\r\n"), std::string::npos) << raw;
  char byte;
  EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "the connection stayed open after its last call";
  ::close(fd);
}

TEST_F(EndpointTest, HeadLengthBoundary) {
  const std::string token = prepare(args());
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  // A head padded with one filler header so that its empty line ends at `total` bytes.
  auto padded = [&](std::size_t total) {
    const std::string start = "POST /mcp HTTP/1.1\r\nHost: " + host + "\r\nAuthorization: Bearer " +
                              token + "\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nX-Fill: ";
    const std::size_t fill = total - start.size() - 4;
    return start + std::string(fill, 'f') + "\r\n\r\n";
  };
  EXPECT_EQ(parse_reply(http_exchange(port_, padded(8192) + body)).status, 200);
  // 8192 bytes and no end of head yet.
  EXPECT_EQ(parse_reply(http_exchange(port_, padded(9000).substr(0, 8192))).json(),
            (Json{{"error", "Request too large"}}));
}

// The threads of this process, as the kernel counts them.
int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// Waits up to `bound` for the peer to close `fd`; answers what it sent before closing, or
// nothing when it was still open at the end.
std::optional<std::string> until_closed(int fd, std::chrono::milliseconds bound,
                                        const std::function<void()>& between = {}) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    if (between) between();
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      got.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return got;
  }
  return std::nullopt;
}

class EndpointLoad : public EndpointTest {
 protected:
  void TearDown() override {
    for (int fd : held_) ::close(fd);
    EndpointTest::TearDown();
  }
  // A connection that has sent `bytes` and stays open.
  int hold(const std::string& bytes) {
    const int fd = testing::connect_to(port_);
    EXPECT_GE(fd, 0);
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    held_.push_back(fd);
    return fd;
  }
  // One more byte of a head that never ends, on every held connection.
  void trickle() {
    for (int fd : held_) ::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  // A head with the token that announces a body of 10 bytes and sends none of it yet.
  std::string waiting_for_body(const std::string& token) {
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
           "\r\nAuthorization: Bearer " + token + "\r\nContent-Length: 10\r\n\r\n";
  }
  std::vector<int> held_;
};

TEST_F(EndpointLoad, TheSeventeenthAdmittedRequestIsBusyUntilOneEnds) {
  const std::string token = prepare(args());
  const std::string list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  for (int i = 0; i < 16; ++i) hold(waiting_for_body(token));
  // The held requests take their permits once the host has read their heads; wait for that.
  testing::Reply busy;
  for (int i = 0; i < 300 && busy.status != 503; ++i) {
    busy = parse_reply(http_exchange(port_, testing::request_text(port_, token, list)));
    if (busy.status != 503) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(busy.status, 503) << "sixteen requests in progress never made the host busy";
  EXPECT_EQ(busy.json(), (Json{{"error", "Quamor tools are busy"}}));
  // A request without a credential needs no connection thread: it is refused as usual.
  EXPECT_EQ(parse_reply(http_exchange(port_, "GET /mcp HTTP/1.1\r\n\r\n")).status, 404);
  // Closing one held request ends it ("Incomplete request"), and its slot serves the next.
  ::close(held_.back());
  held_.pop_back();
  int status = 0;
  for (int i = 0; i < 300 && status != 200; ++i) {
    status = parse_reply(http_exchange(port_, testing::request_text(port_, token, list))).status;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(status, 200) << "a freed slot was never given to the next request";
}

TEST_F(EndpointLoad, SlowClientsWithoutATokenDoNotLockOutTheAgents) {
  const std::string token = prepare(args());
  // More slow clients than there are connection threads, and more than the heads the host
  // reads at once; each has sent the start of a request line.
  for (int i = 0; i < 100; ++i) hold("P");
  trickle();
  const auto reply = parse_reply(http_exchange(
      port_,
      testing::request_text(port_, token, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})")));
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(reply.json().contains("result")) << reply.body;
  // A client that keeps sending a byte now and then still has only a few seconds for its
  // whole head; it is closed without an answer.
  const int newest = held_.back();
  const auto closed = until_closed(newest, std::chrono::seconds(20), [&] { trickle(); });
  ASSERT_TRUE(closed.has_value()) << "a trickling client kept its connection past the deadline";
  EXPECT_EQ(*closed, "");
}

TEST_F(EndpointLoad, RefusedClientsHoldNoConnectionThreads) {
  const std::string token = prepare(args());
  (void)rpc(token, Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}});
  const int before = thread_count();
  ASSERT_GT(before, 0);
  // Forty refused requests whose clients stay and keep sending: once answered, none of them
  // may keep a thread (there are at most 16, and they are for admitted requests).
  const std::string refused =
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
  std::vector<int> clients;
  for (int i = 0; i < 40; ++i) clients.push_back(hold(refused));
  for (int fd : clients) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) {
        trickle();
        continue;
      }
      char buffer[512];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    ASSERT_EQ(parse_reply(got).status, 401) << "a refused client was not answered";
  }
  trickle();
  EXPECT_LE(thread_count(), before + 16);
}

TEST_F(EndpointLoad, AdmittedRequestsRunOnSixteenThreadsAtMost) {
  const std::string token = prepare(args());
  (void)rpc(token, Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}});
  const int before = thread_count();
  ASSERT_GT(before, 0);
  // Forty admitted requests that wait for their bodies: sixteen run, the rest are busy, and
  // no request ever has a thread of its own beside the sixteen.
  for (int i = 0; i < 40; ++i) hold(waiting_for_body(token));
  testing::Reply busy;
  for (int i = 0; i < 300 && busy.status != 503; ++i) {
    busy = parse_reply(http_exchange(port_, testing::request_text(port_, token, "{}")));
    if (busy.status != 503) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(busy.status, 503) << "forty requests in progress never made the host busy";
  EXPECT_LE(thread_count(), before + 16);
}

}  // namespace
}  // namespace tep_core::acp_tools

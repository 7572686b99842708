#include <gtest/gtest.h>

#include <chrono>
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

TEST_F(EndpointTest, TheSeventeenthConnectionIsBusyUntilOneEnds) {
  prepare(args());
  std::vector<int> held;
  for (int i = 0; i < 16; ++i) {
    const int fd = testing::connect_to(port_);
    ASSERT_GE(fd, 0);
    ::send(fd, "POST /mcp HTTP/1.1\r\n", 20, MSG_NOSIGNAL);
    held.push_back(fd);
  }
  // Each held connection is being served once the host has taken its permit; wait for that.
  std::string busy;
  for (int i = 0; i < 200; ++i) {
    busy = http_exchange(port_, "POST /mcp HTTP/1.1\r\n\r\n");
    if (parse_reply(busy).status == 503) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(parse_reply(busy).json(), (Json{{"error", "Quamor tools are busy"}}));
  ::close(held.back());
  held.pop_back();
  int status = 0;
  for (int i = 0; i < 200 && status != 404; ++i) {
    status = parse_reply(http_exchange(port_, "GET /mcp HTTP/1.1\r\n\r\n")).status;
    if (status != 404) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(status, 404) << "a freed slot was never given to the next connection";
  for (int fd : held) ::close(fd);
}

}  // namespace
}  // namespace tep_core::acp_tools

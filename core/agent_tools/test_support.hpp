/*
 * Starts a real tools host on a temporary workspace for each test and talks to it over plain
 * loopback sockets. The fixture prepares a prompt to get a token, puts it into a handwritten HTTP
 * request, and cuts the raw response into a status and a JSON body. Results that the host hands to
 * its sink are collected under a mutex, and tests read them as a copy. The host has to be shut
 * down before the fixture's members go away, since the sink writes into them.
 */
#pragma once
// Shared fixture of the tools host's tests: a private data folder and workspace, a running
// host whose sink records what it is given, and raw HTTP exchanges with its endpoint.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/agent_tools/host.hpp"
#include "core/base/json.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace tep_core::acp_tools::testing {

namespace fs = std::filesystem;

inline void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  // The temporary stream is closed at the end of the statement, so the file is complete when the
  // function returns. Binary mode keeps the bytes as given.
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const fs::path& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The port of an endpoint "http://127.0.0.1:{port}/mcp".
inline int port_of(const std::string& endpoint) {
  // stoi stops at the first character that is no digit, so "4312/mcp" gives 4312.
  return std::stoi(endpoint.substr(std::string("http://127.0.0.1:").size()));
}

// Answers a connected socket that the caller must close, or -1 with nothing left open.
inline int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // Bounds each receive to ten seconds, so a silent host makes a test fail instead of hang.
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

// Sends `bytes` (then shuts the sending side when `close_after`), answers everything the
// host wrote before closing.
inline std::string http_exchange(int port, std::string_view bytes, bool close_after = false) {
  int fd = connect_to(port);
  if (fd < 0) return "connect failed";
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
    // closed by the host into an error instead of a SIGPIPE that would end the test program.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    // Gives up sending but still goes on to read, so an answer sent before the whole request was
    // taken can be seen.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  if (close_after) ::shutdown(fd, SHUT_WR);
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Ends on close, error or timeout alike; what arrived until then is answered.
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// The status code and the body of a response.
struct Reply {
  int status = 0;
  std::string body;
  Json json() const {
    auto parsed = json::parse(body);
    // A body that is no JSON becomes a plain string, so a comparison with the expected object
    // fails visibly.
    return parsed ? *parsed : Json("unparsable");
  }
};

inline Reply parse_reply(const std::string& raw) {
  Reply r;
  // Text that is no HTTP/1.1 response, such as "connect failed", leaves the status at 0.
  if (raw.rfind("HTTP/1.1 ", 0) != 0) return r;
  // "HTTP/1.1 " is 9 characters long, so the three digits of the status start at index 9.
  r.status = std::stoi(raw.substr(9, 3));
  const auto end = raw.find("\r\n\r\n");
  if (end != std::string::npos) r.body = raw.substr(end + 4);
  return r;
}

inline std::string request_text(int port, const std::string& token, const std::string& body) {
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nAuthorization: Bearer " + token +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = temp_.path() / "data";
    workspace_ = temp_.path() / "ws";
    fs::create_directories(workspace_);
    // Comes after the folder is created because canonical needs an existing path. It resolves
    // symbolic links in the temporary path, so tests compare against the real location.
    workspace_ = fs::canonical(workspace_);
    env_.emplace(env::Env::create(data_, temp_.path(), std::nullopt, "1"));
    auto started = ToolsHost::start(*env_, [this](const ToolResult& r) {
      // The lock allows the sink to run on another thread while the test reads the results.
      std::lock_guard lock(results_mutex_);
      results_.push_back(r);
    });
    // Leaves SetUp with `tools_` still null, which is why TearDown checks it.
    ASSERT_TRUE(started) << started.error().message();
    tools_ = *started;
    port_ = port_of(tools_->endpoint());
  }
  void TearDown() override {
    // Must happen here and not in the destructor: the results and their mutex are declared after
    // `tools_` and so are destroyed before it.
    if (tools_) tools_->shutdown();
    tools_.reset();
  }

  PrepareArgs args(std::string key = "prompt-1") {
    PrepareArgs a;
    a.key = std::move(key);
    a.directory = workspace_.string();
    return a;
  }
  // Prepares and answers the token; a refusal fails the test.
  std::string prepare(PrepareArgs a) {
    auto r = tools_->prepare(std::move(a));
    EXPECT_TRUE(r) << r.error().message();
    // The second of the pair is the token. EXPECT_TRUE does not stop the test, so a refusal
    // answers an empty string.
    return r ? r->second : std::string();
  }
  std::string outcome(const Result<std::pair<std::string, std::string>>& r) {
    return r ? "ok" : r.error().message();
  }

  // One JSON-RPC message over the endpoint.
  Reply rpc(const std::string& token, const Json& message) {
    return parse_reply(http_exchange(port_, request_text(port_, token, json::dump(message))));
  }
  // A tools/call: the result's text, prefixed with "!" when it is an error.
  std::string call(const std::string& token, const std::string& tool, Json arguments) {
    Reply r =
        rpc(token, Json{{"jsonrpc", "2.0"},
                        {"id", 1},
                        {"method", "tools/call"},
                        {"params", Json{{"name", tool}, {"arguments", std::move(arguments)}}}});
    Json j = r.json();
    const Json* result = json::member(j, "result");
    // Without a result the whole body is answered behind "rpc: ", which keeps protocol errors
    // apart from tool errors marked with "!".
    if (!result) return "rpc: " + r.body;
    const std::string text = (*result)["content"][0]["text"].get<std::string>();
    return (*result)["isError"].get<bool>() ? "!" + text : text;
  }

  std::vector<ToolResult> results() {
    std::lock_guard lock(results_mutex_);
    return results_;
  }

  // Declared first because the sandbox takes its path on construction; it is also destroyed last,
  // after everything that uses the folder.
  tep_core::testing::TempDir temp_{"agent-tools"};
  tep_core::testing::HomeSandbox sandbox_{temp_.path()};
  fs::path data_, workspace_;
  std::optional<env::Env> env_;
  std::shared_ptr<ToolsHost> tools_;
  int port_ = 0;
  std::mutex results_mutex_;
  std::vector<ToolResult> results_;
};

}  // namespace tep_core::acp_tools::testing

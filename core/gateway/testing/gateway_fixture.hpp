#pragma once
// Test support for the gateway: an Env in a sandbox with its base workspace, a running
// gateway on a free port, a raw loopback client (so tests can send what no well-behaved
// client sends) and the stand-in engine of tests/fake_engine/fake_gateway_engine.py.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "core/base/json.hpp"
#include "core/base/process.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/http_server.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/env/env.hpp"
#include "core/env/runtime_state.hpp"
#include "core/gateway/gateway.hpp"

namespace tep_core::gateway::testing {

namespace fs = std::filesystem;

struct Reply {
  int status = 0;                              // 0: the connection closed without an answer
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string raw;
};

using tep_core::testing::connect_loopback;

// The length of the first whole answer in `raw` when the server keeps the connection open
// after it (its head has no "Connection: close"): the head and the Content-Length bytes
// after it, or the head alone for an answer to HEAD. Nothing while it is not whole, or
// when the answer closes its connection (it is then read until the close).
inline std::optional<std::size_t> kept_open_answer_end(std::string_view raw, bool head_request) {
  const auto end = raw.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  std::string head(raw.substr(0, end + 2));
  for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (head.find("\r\nconnection: close\r\n") != std::string::npos) return std::nullopt;
  const auto length = head.find("\r\ncontent-length: ");
  if (length == std::string::npos) return std::nullopt;
  const std::size_t body =
      head_request ? 0
                   : std::stoul(head.substr(length + std::string("\r\ncontent-length: ").size()));
  if (raw.size() < end + 4 + body) return std::nullopt;
  return end + 4 + body;
}

// Reads until the peer closes (or `wait` passes), or until the answer is whole when the
// server keeps the connection open, and splits the answer.
inline Reply read_reply(int fd, std::chrono::milliseconds wait = std::chrono::seconds(20),
                        bool head_request = false) {
  Reply reply;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  char buffer[65536];
  for (;;) {
    if (kept_open_answer_end(reply.raw, head_request)) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    reply.raw.append(buffer, static_cast<std::size_t>(got));
  }
  const auto end = reply.raw.find("\r\n\r\n");
  if (reply.raw.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return reply;
  reply.status = std::stoi(reply.raw.substr(9, 3));
  std::size_t line = reply.raw.find("\r\n") + 2;
  while (line < end) {
    const std::size_t next = reply.raw.find("\r\n", line);
    const std::string text = reply.raw.substr(line, next - line);
    const auto colon = text.find(':');
    std::string name = text.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply.headers[name] = text.substr(colon + 2);
    line = next + 2;
  }
  reply.body = reply.raw.substr(end + 4);
  return reply;
}

// Sends the bytes as they are and reads the answer.
inline Reply send_raw(std::uint16_t port, std::string_view bytes,
                      std::chrono::milliseconds wait = std::chrono::seconds(20)) {
  const int fd = connect_loopback(port);
  if (fd < 0) return {};
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  Reply reply = read_reply(fd, wait, bytes.substr(0, 5) == "HEAD ");
  ::close(fd);
  return reply;
}

// Opens `count` downloads, one after the other, that send `request` and then never read
// again: each has its answer's head under way (the server is past reading its request)
// before the next is opened, and its small receive buffer stalls the body. The open
// sockets are returned; a socket that could not be opened or saw nothing within 10 s is
// returned as -1.
inline std::vector<int> stalled_downloads(std::uint16_t port, std::string_view request, int count) {
  std::vector<int> out;
  for (int i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    pollfd entry{fd, POLLIN, 0};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size()) ||
        ::poll(&entry, 1, 10000) != 1) {
      ::close(fd);
      out.push_back(-1);
      continue;
    }
    out.push_back(fd);
  }
  return out;
}

// A well-formed request with a Host header for the port and the given extra head lines.
inline std::string request_text(std::uint16_t port, std::string_view method,
                                std::string_view target, const std::vector<std::string>& head = {},
                                std::string_view body = {}) {
  std::string text = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n", method, target, port);
  for (const auto& line : head) text += line + "\r\n";
  if (!body.empty()) text += fmt::format("Content-Length: {}\r\n", body.size());
  text += "\r\n";
  text += body;
  return text;
}

// An Env in a sandbox whose base workspace ({data}/library) exists, and a gateway state.
class GatewayHarness {
 public:
  GatewayHarness()
      : home_(root_.path()),
        env_(env::Env::create(root_.path() / "data", root_.path() / "resources", std::nullopt,
                              "1.0.0")) {
    fs::create_directories(base() / "projects");
    fs::create_directories(base() / "sessions");
    fs::create_directories(root_.path() / "resources");
  }

  const env::Env& env() const { return env_; }
  fs::path base() const { return root_.path() / "data" / "library"; }
  fs::path root() const { return root_.path(); }
  GatewayState& state() { return state_; }

  // Starts a gateway on a free port with a fixed token.
  std::uint16_t start(std::string mode = "full", bool lan = false) {
    Persisted settings;
    settings.enabled = true;
    settings.lan = lan;
    settings.mode = mode;
    settings.token = token;
    auto bound = start_at(env_, state_, settings, std::uint16_t{0});
    port = bound ? *bound : 0;
    return port;
  }
  std::shared_ptr<Shared> shared() {
    std::lock_guard lock(state_.mutex);
    return state_.running ? state_.running->shared : nullptr;
  }

  Reply send(std::string_view method, std::string_view target, std::vector<std::string> head = {},
             std::string_view body = {}) {
    return send_raw(port, request_text(port, method, target, head, body));
  }
  Reply authed(std::string_view method, std::string_view target, std::vector<std::string> head = {},
               std::string_view body = {}) {
    head.push_back("Authorization: Bearer " + token);
    return send(method, target, std::move(head), body);
  }

  ~GatewayHarness() { stop(env_, state_); }

  std::string token = std::string(48, 'a');
  std::uint16_t port = 0;

 private:
  tep_core::testing::TempDir root_{"gateway"};
  tep_core::testing::HomeSandbox home_;
  env::Env env_;
  GatewayState state_;
};

#ifdef FAKE_GATEWAY_ENGINE
// The stand-in engine, published as the running engine of the Env.
class FakeEngine {
 public:
  explicit FakeEngine(const env::Env& env) : env_(env) {
    process::Command command;
    command.program = "python3";
    command.search_path(process::PathSearch::Yes)
        .arg(FAKE_GATEWAY_ENGINE)
        .arg(dir_.path().string())
        .arg(env::runtime_password())
        .set_stdout(process::Stdio::Pipe)
        .set_stderr(process::Stdio::Inherit);
    auto child = process::spawn(command);
    if (!child) return;
    child_.emplace(std::move(*child));
    std::string line;
    char c = 0;
    while (::read(child_->stdout_pipe().get(), &c, 1) == 1 && c != '\n') line.push_back(c);
    if (line.rfind("port ", 0) != 0) return;
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
    // It serves from the moment it prints its port, so it is published as serving.
    std::lock_guard lock(env_.runtime().lifecycle_mutex);
    env_.runtime().lifecycle.url = fmt::format("http://127.0.0.1:{}", port_);
    env_.runtime().lifecycle.serving_generation = env_.runtime().lifecycle.generation;
  }
  ~FakeEngine() {
    {
      std::lock_guard lock(env_.runtime().lifecycle_mutex);
      env_.runtime().lifecycle.url.reset();
    }
    if (child_) [[maybe_unused]]
      auto ended = child_->kill_group(std::chrono::milliseconds(200));
  }
  bool ready() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  void set_mode(const Json& mode) {
    tep_core::testing::write_file(dir_.path() / "mode.json", json::dump(mode));
  }
  // Every request the engine received, oldest first.
  std::vector<Json> requests() const {
    std::vector<Json> out;
    const fs::path log = dir_.path() / "requests.jsonl";
    if (!fs::exists(log)) return out;
    const std::string text = tep_core::testing::read_file(log);
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      if (auto value = json::parse(text.substr(start, end - start))) out.push_back(*value);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  }
  void clear_requests() { fs::remove(dir_.path() / "requests.jsonl"); }

 private:
  env::Env env_;
  tep_core::testing::TempDir dir_{"fake-engine"};
  std::optional<process::Child> child_;
  std::uint16_t port_ = 0;
};
#endif

}  // namespace tep_core::gateway::testing

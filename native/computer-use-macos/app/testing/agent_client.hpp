#pragma once
// The tests' side of the agent socket: the real helper started in agent mode, and a client
// that sends request lines and reads answers with bounded waits.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/process.hpp"
#include "core/base/result.hpp"

namespace tep_computer_use::testing {

using tep_core::Json;

// A connection to the agent socket.
class AgentClient {
 public:
  AgentClient() = default;
  AgentClient(AgentClient&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ~AgentClient() { close(); }

  // Connects, answering false when nobody listens at the path.
  bool connect(const std::string& path) {
    close();
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close();
      return false;
    }
    return true;
  }
  // Waits up to ten seconds for the helper to listen.
  bool connect_when_listening(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (connect(path)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t wrote = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (wrote <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
  }
  bool send(const Json& request) { return send_raw(tep_core::json::to_line(request)); }

  // The next answer line, or nothing when the helper closed the connection or ten seconds
  // passed without a full line.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      if (auto newline = pending_.find('\n'); newline != std::string::npos) {
        std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buffer[4096];
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) {
        closed_ = true;
        return std::nullopt;
      }
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
  }
  std::optional<Json> read_answer() {
    auto line = read_line();
    if (!line) return std::nullopt;
    auto parsed = tep_core::json::parse(*line);
    if (!parsed) return std::nullopt;
    return *parsed;
  }
  // Sends and reads one answer.
  std::optional<Json> call(const Json& request) {
    if (!send(request)) return std::nullopt;
    return read_answer();
  }
  // Whether the helper ended the connection (read_line saw the end of the stream).
  bool closed_by_helper() {
    if (!closed_) (void)read_line();
    return closed_;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string pending_;
  bool closed_ = false;
};

// The error code and message of an answer, as "code: message".
inline std::string error_of(const Json& answer) {
  if (answer.value("ok", true)) return "ok";
  return answer["error"].value("code", "") + ": " + answer["error"].value("message", "");
}

}  // namespace tep_computer_use::testing

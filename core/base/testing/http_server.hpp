#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests that need something to talk to: a stand-in
// for the engine, a cloud service, a connector or a peer on the network. It serves one
// connection at a time, closes each after one answer, records every request it read and
// lets the test decide every answer, down to the raw bytes when a test checks how a client
// copes with odd ones.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tep_core::testing {

// A socket listening on an unused 127.0.0.1 port, with that port in `port`. A failure
// aborts with `who` in the message: no test can run without its server.
inline int listen_loopback(std::uint16_t& port, const char* who) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::fprintf(stderr, "%s could not listen\n", who);
    std::abort();
  }
  port = ntohs(address.sin_port);
  return fd;
}

// A client socket connected to 127.0.0.1:`port`, or -1 when nothing listens there.
inline int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request as the server read it.
struct SeenRequest {
  std::string method;
  std::string path;  // the request target as sent, query included
  std::string head;  // the request line and the header lines, without the blank line
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;

  // The first header of that name (compared without regard to case), or nothing.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (std::equal(key.begin(), key.end(), name.begin(), name.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
          }))
        return value;
    }
    return std::nullopt;
  }
};

// What the server sends back. A reply made with `raw` is sent byte for byte; otherwise the
// status line, the headers, Content-Length, "Connection: close" and the body.
struct Reply {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> raw_bytes;

  static Reply raw(std::string bytes) {
    Reply reply;
    reply.raw_bytes = std::move(bytes);
    return reply;
  }
  static Reply text(int status, std::string reason, std::string body,
                    std::string content_type = "text/plain") {
    Reply reply;
    reply.status = status;
    reply.reason = std::move(reason);
    reply.headers.emplace_back("Content-Type", std::move(content_type));
    reply.body = std::move(body);
    return reply;
  }

  std::string bytes() const {
    if (raw_bytes) return *raw_bytes;
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    for (const auto& [key, value] : headers) out += key + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    return out + body;
  }
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<Reply(const SeenRequest&)>;

  // Listens on an unused loopback port at once; requests are served on a thread of the
  // server's own until `stop`. A failure to listen aborts: no test can run without it.
  explicit LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = listen_loopback(port_, "the loopback test server");
    thread_ = std::thread([this] { run(); });
  }
  ~LoopbackHttpServer() { stop(); }
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // Every request read so far, in order.
  std::vector<SeenRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The latest request read; empty when there was none.
  SeenRequest last() const {
    std::lock_guard lock(mutex_);
    return requests_.empty() ? SeenRequest{} : requests_.back();
  }

  // Stops accepting, finishes the answer under way and closes the port. Later calls do
  // nothing.
  void stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
    listen_fd_ = -1;
  }

 private:
  void run() {
    while (!stop_) {
      pollfd waiting{listen_fd_, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      serve(client);
      ::close(client);
    }
  }

  // Reads until `ready` says enough arrived; false when the peer went away or the server
  // is stopping.
  template <class Ready>
  bool read_until(int client, std::string& data, Ready ready) {
    char buffer[4096];
    while (!ready()) {
      pollfd waiting{client, POLLIN, 0};
      const int polled = ::poll(&waiting, 1, 50);
      if (stop_) return false;
      if (polled <= 0) continue;
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  void serve(int client) {
    std::string data;
    std::size_t head_end = std::string::npos;
    if (!read_until(client, data,
                    [&] { return (head_end = data.find("\r\n\r\n")) != std::string::npos; }))
      return;
    SeenRequest request;
    request.head = data.substr(0, head_end);
    const std::size_t first_space = request.head.find(' ');
    const std::size_t second_space = request.head.find(' ', first_space + 1);
    request.method = request.head.substr(0, first_space);
    request.path = request.head.substr(first_space + 1, second_space - first_space - 1);
    std::size_t length = 0;
    for (std::size_t at = request.head.find("\r\n"); at != std::string::npos;) {
      const std::size_t next = request.head.find("\r\n", at + 2);
      const std::string line = request.head.substr(at + 2, next - at - 2);
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t") + 1);
        request.headers.emplace_back(line.substr(0, colon), value);
      }
      at = next;
    }
    if (auto declared = request.header("Content-Length")) length = std::stoul(*declared);
    request.body = data.substr(head_end + 4);
    if (!read_until(client, request.body, [&] { return request.body.size() >= length; })) return;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    const std::string answer = handler_(request).bytes();
    std::size_t sent = 0;
    while (sent < answer.size()) {
      // The client may hang up early (limits, aborts): no SIGPIPE.
      const ssize_t n = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<SeenRequest> requests_;
};

}  // namespace tep_core::testing

#include "native/computer-use-macos/app/socket_listener.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

#include "core/base/json.hpp"
#include "native/computer-use-macos/app/line_reader.hpp"
#include "native/computer-use-macos/core/constants.hpp"
#include "native/computer-use-macos/core/hangup_monitor.hpp"
#include "native/computer-use-macos/core/socket_path_safety.hpp"

namespace tep_computer_use {

namespace {

// The peer's process id from the kernel, or 0 when it cannot be asked.
std::int32_t peer_pid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return 0;
  return credentials.pid;
}

}  // namespace

int bind_private(int fd, const sockaddr_un& address) {
  // The socket file is created by bind with the process's umask applied; under 077 it is
  // private from its first moment, so no other user can connect in the window before the
  // chmod that follows. The helper has no other thread yet that creates files.
  const mode_t previous = ::umask(077);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int bind_errno = errno;
  ::umask(previous);
  errno = bind_errno;
  return bound;
}

SocketListener::SocketListener(std::string socket_path, std::optional<std::string> token,
                               std::int32_t authorized_pid, std::unique_ptr<Provider> provider,
                               Callbacks callbacks)
    : socket_path_(std::move(socket_path)),
      token_(std::move(token)),
      authorized_pid_(authorized_pid),
      provider_(std::move(provider)),
      callbacks_(std::move(callbacks)) {}

SocketListener::~SocketListener() { stop(); }

Provided<void> SocketListener::bind_socket() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return provider_error("accessibility_error", "failed to create computer-use socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (!socket_path_fits(socket_path_)) {
    ::close(fd);
    return provider_error("invalid_argument", "computer-use socket path is too long");
  }
  std::memcpy(address.sun_path, socket_path_.data(), socket_path_.size());
  const int bound = bind_private(fd, address);
  const int bind_errno = errno;
  if (bound != 0) {
    ::close(fd);
    struct stat existing {};
    std::optional<std::uint32_t> mode;
    if (::lstat(socket_path_.c_str(), &existing) == 0) mode = existing.st_mode;
    if (should_reject_existing_path_after_bind_failure(bind_errno, mode))
      return provider_error("invalid_argument",
                            "refusing to replace non-socket file at computer-use socket path");
    return provider_error("accessibility_error",
                          "failed to bind computer-use socket: " + system_text(bind_errno));
  }
  (void)::chmod(socket_path_.c_str(), 0600);
  if (::listen(fd, 8) != 0) {
    const int error = errno;
    ::close(fd);
    return provider_error("accessibility_error",
                          "failed to listen on computer-use socket: " + system_text(error));
  }
  socket_fd_ = fd;
  return {};
}

void SocketListener::start_accepting() {
  std::weak_ptr<SocketListener> weak = weak_from_this();
  std::thread([weak] {
    if (auto self = weak.lock()) self->accept_loop();
  }).detach();
}

void SocketListener::stop() {
  stopped_ = true;
  const int fd = socket_fd_.exchange(-1);
  if (fd >= 0) {
    // Wakes an accept that is waiting on it.
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
}

void SocketListener::accept_loop() {
  while (!stopped_) {
    const int listening = socket_fd_;
    if (listening < 0) return;
    const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (stopped_) return;
      if (error == EINTR || error == ECONNABORTED) continue;
      if (error == ENOMEM || error == ENFILE || error == EMFILE || error == ENOBUFS) {
        std::fprintf(stderr, "computer-use socket accept deferred: %s\n",
                     system_text(error).c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      std::fprintf(stderr, "computer-use socket accept failed, no longer listening: %s\n",
                   system_text(error).c_str());
      return;
    }
    ConnectionId id;
    {
      std::lock_guard guard(session_lock_);
      if (last_connection_id_ == std::numeric_limits<std::uint64_t>::max()) {
        id.raw = 0;
      } else {
        id.raw = ++last_connection_id_;
      }
    }
    if (id.raw == 0) {
      std::fprintf(stderr, "computer-use socket exhausted connection identities\n");
      ::close(fd);
      continue;
    }
    std::weak_ptr<SocketListener> weak = weak_from_this();
    std::thread([weak, fd, id] {
      if (auto self = weak.lock()) {
        self->handle_connection(fd, id);
      } else {
        ::close(fd);
      }
    }).detach();
  }
}

void SocketListener::disconnect(ConnectionId id) {
  bool closed;
  {
    std::lock_guard guard(session_lock_);
    closed = ownership_.disconnect(id);
  }
  if (closed && callbacks_.on_session_closed) callbacks_.on_session_closed();
}

SocketListener::Answer SocketListener::handle_request(const Request& request, AuthorizedPeer peer) {
  if (token_) {
    if (!request.token || !tokens_equal(*token_, *request.token))
      return {
          failure_answer(request.id, {"permission_denied", "invalid computer-use agent token"})};
    if (peer != AuthorizedPeer::Yes)
      return {failure_answer(request.id,
                             {"permission_denied", "computer-use agent peer is not authorized"})};
  }
  if (request.method == "terminate") return {success_answer(request.id, Json{{"ok", true}}), true};
  Provided<Json> result = provider_error("accessibility_error", "the method did not answer");
  {
    std::lock_guard guard(provider_lock_);
    try {
      result = provider_->handle(request.method, request.params);
    } catch (const std::exception& error) {
      result = provider_error("accessibility_error", error.what());
    } catch (...) {
      result = provider_error("accessibility_error", "an unknown error occurred");
    }
  }
  if (!result) return {failure_answer(request.id, result.error())};
  return {success_answer(request.id, std::move(*result))};
}

void SocketListener::handle_connection(int fd, ConnectionId id) {
  const std::int32_t pid = peer_pid(fd);
  const AuthorizedPeer peer =
      pid > 0 && pid == authorized_pid_ ? AuthorizedPeer::Yes : AuthorizedPeer::No;
  std::unique_ptr<HangupMonitor> monitor;
  bool registered = false;
  LineReader reader(fd, kMaxRequestLineBytes);
  while (auto line = reader.next()) {
    auto request = decode_request(*line);
    if (!request) continue;
    if (!registered && is_authenticated_agent_session(token_, request->token, peer)) {
      std::weak_ptr<SocketListener> weak = weak_from_this();
      auto created = HangupMonitor::create(fd, {[weak, id] {
                                                  if (auto self = weak.lock()) self->disconnect(id);
                                                },
                                                {},
                                                {}});
      if (!created) {
        std::fprintf(stderr, "computer-use owner monitor failed: %s\n",
                     system_text(created.error()).c_str());
        break;
      }
      Registration registration;
      {
        std::lock_guard guard(session_lock_);
        registration = ownership_.register_connection(id, Authenticated::Yes);
      }
      if (registration == Registration::Rejected) {
        (*created)->cancel();
        break;
      }
      monitor = std::move(*created);
      monitor->start();
      registered = true;
      if (registration == Registration::Claimed && callbacks_.on_session_claimed)
        callbacks_.on_session_claimed();
    }
    auto answer = handle_request(*request, peer);
    // An answer the writer cannot encode is not sent; a failed write is ignored and the
    // connection goes on reading, as the client may still be sending.
    (void)write_all(fd, tep_core::json::to_line(answer.object));
    if (answer.terminate && callbacks_.on_terminate) callbacks_.on_terminate();
  }
  if (monitor) monitor->cancel();
  if (registered) disconnect(id);
  ::close(fd);
}

}  // namespace tep_computer_use

#pragma once
// The agent socket: binding it privately, the accept thread, one thread per connection,
// the per-connection authentication and the session's ownership. Background threads hold
// the listener weakly, so a thread that outlives it does nothing.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <sys/un.h>

#include "native/computer-use-macos/app/provider.hpp"
#include "native/computer-use-macos/core/protocol.hpp"
#include "native/computer-use-macos/core/session_ownership.hpp"

namespace tep_computer_use {

// Binds `fd` to `address` so that the socket file is private (no access for group or
// others) from the moment it exists; answers bind's result and leaves errno as bind set it.
int bind_private(int fd, const sockaddr_un& address);

class SocketListener : public std::enable_shared_from_this<SocketListener> {
 public:
  struct Callbacks {
    // Once, when the first authenticated connection claims the session.
    std::function<void()> on_session_claimed;
    // Once, when the last authenticated connection of a claimed session has gone.
    std::function<void()> on_session_closed;
    // A client asked the helper to end; called after its answer was written.
    std::function<void()> on_terminate;
  };

  SocketListener(std::string socket_path, std::optional<std::string> token,
                 std::int32_t authorized_pid, std::unique_ptr<Provider> provider,
                 Callbacks callbacks);
  ~SocketListener();

  // Creates, binds and listens; the socket is private (0600) from the moment it exists.
  Provided<void> bind_socket();
  // Starts the accept thread.
  void start_accepting();
  // Stops accepting and closes the listening socket; connections are not waited for.
  void stop();

  // The answer to one request of a connection whose peer is (or is not) the client.
  struct Answer {
    Json object;
    bool terminate = false;
  };
  Answer handle_request(const Request& request, AuthorizedPeer peer);

 private:
  void accept_loop();
  void handle_connection(int fd, ConnectionId id);
  void disconnect(ConnectionId id);

  const std::string socket_path_;
  const std::optional<std::string> token_;
  const std::int32_t authorized_pid_;
  std::unique_ptr<Provider> provider_;
  Callbacks callbacks_;
  std::mutex provider_lock_;
  std::mutex session_lock_;
  SessionOwnership ownership_;
  std::uint64_t last_connection_id_ = 0;
  std::atomic<int> socket_fd_{-1};
  std::atomic<bool> stopped_{false};
};

}  // namespace tep_computer_use

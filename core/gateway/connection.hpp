#pragma once
// The connection layer both local servers share (the gateway and the preview server).
//
// Both read bytes from the network before they know who sent them, so everything before
// the credential is bounded here: a request line or header line of at most 8 KiB, at most
// 100 headers, a head of at most 64 KiB, 30 seconds to send the whole head, 30 seconds
// without progress for any later read or write, 10 minutes for the whole life of a
// connection, and at most 512 connections at once. At the cap the connection that has gone
// longest without moving a byte is closed to make room: one still waiting for its head
// counts from the moment it was accepted (trickling a head earns nothing), one past its
// head from the last bytes it read or took. So neither idle sockets nor stalled or slow
// downloads can keep real requests out.
//
// The accept thread waits in poll on the listener and on an eventfd that `stop` signals,
// so a stop takes effect at once and an idle server costs nothing. Each accepted
// connection is served on a detached thread of its own; one request, one answer, close.
//
// Threads: one accept thread per server, one thread per connection. The tracker's mutex
// is a leaf: it is held only to add, remove or evict an entry, never during input/output.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/os_error.hpp"
#include "core/base/result.hpp"

namespace tep_core::gateway {

struct Limits {
  std::size_t max_line = 8192;
  std::size_t max_headers = 100;
  std::size_t max_head = 65536;
  std::chrono::milliseconds head_time{30000};
  std::chrono::milliseconds write_time{30000};
  std::size_t max_connections = 512;
  // The whole life of a connection, from accept to close: a reader that takes a byte now
  // and then, or an endless stream, cannot keep its slot for ever.
  std::chrono::milliseconds life_time{600000};
  // How long a relayed event stream may stay silent before it is ended.
  std::chrono::milliseconds stream_idle{30000};
};

// Why a read gave no line or no bytes.
enum class ReadFault { Closed, TooLong, TimedOut, Failed };

// Where the request head comes from: a live connection, or bytes in memory (the fuzz
// target and the table tests).
class LineSource {
 public:
  virtual ~LineSource() = default;
  // One line up to and including "\n", or what is left when the stream ends without one.
  // A line longer than `max` bytes (without its "\n") is TooLong; an ended stream with
  // nothing left is Closed.
  virtual tl::expected<std::string, ReadFault> read_line(std::size_t max) = 0;
};

// A line source over bytes in memory.
class StringLineSource final : public LineSource {
 public:
  explicit StringLineSource(std::string_view bytes) : bytes_(bytes) {}
  tl::expected<std::string, ReadFault> read_line(std::size_t max) override;
  std::string_view rest() const { return bytes_.substr(position_); }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

class Tracker;
struct Slot;

// One accepted connection. Reads go through an 8 KiB buffer; the head must arrive before
// the head deadline, and every later read or write may wait at most `write_time` for
// progress. Closing (the destructor) takes the connection out of its server's tracker
// before the descriptor is closed, so an eviction never reaches a reused descriptor.
class Connection final : public LineSource {
 public:
  Connection(UniqueFd fd, const Limits& limits, std::shared_ptr<Tracker> tracker,
             std::shared_ptr<Slot> slot, std::uint64_t id);
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd() const { return fd_.get(); }
  const Limits& limits() const { return limits_; }

  tl::expected<std::string, ReadFault> read_line(std::size_t max) override;
  // Up to `size` bytes: buffered ones first, else one read from the socket.
  tl::expected<std::size_t, ReadFault> read_some(char* buffer, std::size_t size);
  // Exactly `count` bytes appended to `out`, or the fault that stopped the reading.
  tl::expected<void, ReadFault> read_exact(std::string& out, std::size_t count);

  // The head has been read: the connection is no longer one that waits for its head, and
  // later reads get the progress limit instead of the head deadline.
  void head_done();

  // From now on only the head of the answer goes out: the bytes up to and including the
  // blank line that ends it. A HEAD request is answered so, by the same code as its GET.
  void set_head_only();

  // Writes everything; false when the peer went away, made no progress in time, the
  // connection's life ended, or (head only) the bytes belong to the body, which is dropped.
  bool write_all(std::string_view bytes);
  // Sends `count` bytes of the open file from `offset` with sendfile; false as above or
  // when the file could not be read.
  bool send_file(int file_fd, off_t offset, std::uint64_t count);
  // Whether the peer has closed or reset its side (checked without waiting).
  bool peer_gone() const;
  // Whether the connection has reached the end of its life (or was evicted): a long
  // relay stops when this turns true.
  bool expired() const;

 private:
  // One read from the socket, bypassing the buffer.
  tl::expected<std::size_t, ReadFault> receive(char* buffer, std::size_t size);
  bool wait_for(short events, std::chrono::steady_clock::time_point deadline) const;
  std::chrono::steady_clock::time_point read_deadline() const;
  std::chrono::steady_clock::time_point progress_deadline() const;
  // Bytes moved after the head: the tracker learns this connection is still alive.
  void made_progress();
  bool send_bytes(std::string_view bytes);

  UniqueFd fd_;
  Limits limits_;
  std::shared_ptr<Tracker> tracker_;
  std::shared_ptr<Slot> slot_;
  std::uint64_t id_;
  std::chrono::steady_clock::time_point head_deadline_;
  std::chrono::steady_clock::time_point life_deadline_;
  bool head_done_ = false;
  bool head_only_ = false;
  // Head only: how many bytes of "\r\n\r\n" the written bytes have matched so far, and
  // whether the head has gone out whole.
  int head_end_matched_ = 0;
  bool head_sent_ = false;
  std::string buffer_;
  std::size_t buffer_pos_ = 0;
};

// A listening server: the accept thread and the tracker of its open connections.
class Server {
 public:
  using Handler = std::function<void(Connection&)>;

  // Takes the bound, listening socket and starts the accept thread. Fails with the
  // system's sentence when the stop eventfd or the thread cannot be made (the listener
  // is then closed).
  [[nodiscard]] static Result<std::unique_ptr<Server>> start(UniqueFd listener, Limits limits,
                                                             Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Signals the accept thread, waits for it and closes the listener; connections
  // already accepted run to their end. Idempotent.
  void stop();
  // Connections open right now (accepted and not yet closed).
  std::size_t open_connections() const;

 private:
  Server() = default;
  void accept_loop();

  UniqueFd listener_;
  UniqueFd stop_event_;
  Limits limits_;
  Handler handler_;
  std::shared_ptr<Tracker> tracker_;
  std::thread thread_;
  std::atomic<bool> stopped_{false};
};

// Binds a TCP listener on an IPv4 address and port (0: the system chooses), close-on-exec
// and non-blocking, with address reuse for quick restarts. Fails with the system's
// sentence.
[[nodiscard]] Result<UniqueFd> bind_listener(const std::string& address, std::uint16_t port);
// The port a bound socket listens on.
[[nodiscard]] Result<std::uint16_t> bound_port(int fd);

}  // namespace tep_core::gateway

#pragma once
// The one HTTP server core every local listener runs on: the gateway, its preview server
// and the tools host.
//
// Each server reads bytes from the network before it knows who sent them, so everything
// before the credential is bounded here, by the server's own `Limits`: the length of a
// request line or header line, the number of headers, the size of the whole head, the
// time to send the whole head, the time without progress for any later read or write, the
// whole life of a connection, and the connections open at once. At the cap the connection
// that has gone longest without moving a byte is closed to make room: one still waiting
// for its head counts from the moment it was accepted (trickling a head earns nothing),
// one past its head from the last bytes it read or took. So neither idle sockets nor
// stalled or slow downloads can keep real requests out.
//
// The accept thread waits in poll on the listener, on an eventfd that `stop` signals and,
// for a server with a screen, on every connection whose head is still coming, so a stop
// takes effect at once and an idle server costs nothing. Requests are served by a fixed
// pool of worker threads, started as they are first needed and kept until the server
// stops; no thread is made per connection.
//
// Two ways in. Without a screen a connection goes to a worker as soon as it is accepted
// and its handler reads the head itself (`read_head`). With a screen the accept thread
// reads every head itself, many at once and none able to hold a worker, and asks the
// screen what to do with each whole head: refuse it at once (the answer is written and the
// rest of the input drained for a moment), look again shortly, or serve it on a worker.
// When every worker is busy the server's busy answer is written instead. A handler may
// keep its connection open for another request; the connection then waits for its next
// head on the accept thread again, holding no worker.
//
// Threads: one accept thread per server and at most `Limits::workers` workers. The
// tracker's mutex and the pool's mutex are leaves: each is held only to add, remove or
// evict an entry or to queue and take a connection, never during input/output or a handler.
#include <sys/types.h>

#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/os_error.hpp"
#include "core/base/result.hpp"

namespace tep_core::http_server {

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
  // The worker threads at most; a connection accepted while all are busy waits for one
  // (or, with a screen, gets the busy answer).
  std::size_t workers = 512;
  // How long a kept-open connection may wait for its next request before it is closed.
  std::chrono::milliseconds keep_idle{30000};
  // Servers whose handlers read their own heads: how long the worker that answered a
  // kept-open connection waits for the next request on it before handing the connection
  // back to the accept thread. A client that asks again at once is served by the same
  // worker, without the two hand-overs between threads; zero hands it back at once.
  std::chrono::microseconds keep_linger{0};
  // After a refusal, what the client still sends is read and dropped for at most this long
  // and this much, so that closing does not reset the connection under the answer.
  std::chrono::milliseconds drain_time{1000};
  std::size_t drain_bytes = 73728;
};

// Why a read gave no line or no bytes. `Pending`: no more bytes have arrived yet (only a
// source over a head still arriving says so).
enum class ReadFault { Closed, TooLong, TimedOut, Failed, Pending };

// Where the request head comes from: a live connection, or bytes in memory (the fuzz
// target, the table tests and the accept thread's look at a head still arriving).
class LineSource {
 public:
  virtual ~LineSource() = default;
  // One line up to and including "\n", or what is left when the stream ends without one.
  // A line longer than `max` bytes (without its "\n") is TooLong; an ended stream with
  // nothing left is Closed.
  virtual tl::expected<std::string, ReadFault> read_line(std::size_t max) = 0;
};

// A line source over bytes in memory. With `more_to_come`, the bytes are what has arrived
// of a longer stream: a line without its "\n" is Pending rather than the end.
class StringLineSource final : public LineSource {
 public:
  explicit StringLineSource(std::string_view bytes, bool more_to_come = false)
      : bytes_(bytes), more_to_come_(more_to_come) {}
  tl::expected<std::string, ReadFault> read_line(std::size_t max) override;
  std::string_view rest() const { return bytes_.substr(position_); }
  std::size_t position() const { return position_; }

 private:
  std::string_view bytes_;
  bool more_to_come_;
  std::size_t position_ = 0;
};

// One parsed request head (and, once a handler has read it, the body).
struct Request {
  std::string method;
  std::string target;  // as sent: the path and, after "?", the query
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  // The count the last "content-length" header named (0 without one or when unreadable).
  std::uint64_t content_length = 0;
  // Whether the head keeps to the strict form: "METHOD SP TARGET SP HTTP/1.d" with a token
  // method and a target without controls or blanks, every line ended by CR LF, every
  // header line a token name, a colon and a value without controls, and an empty last
  // line. A server that takes only such heads refuses the others.
  bool strict = false;
  // The "d" of "HTTP/1.d" in a strict head; -1 otherwise.
  int minor_version = -1;

  // The value of the first header of that (lower-case) name.
  std::optional<std::string> header(std::string_view name) const;
  // How many headers of that (lower-case) name the head has.
  std::size_t header_count(std::string_view name) const;
  // The decoded value of the first query pair of that name.
  static std::optional<std::string> query_get(std::string_view query, std::string_view name);
  std::optional<std::string> query_get(std::string_view name) const {
    return query_get(query, name);
  }
};

// Why a head could not be read. `Silent` closes the connection without an answer (the
// peer sent nothing, went away or let the head deadline pass); `BadRequest` is a head of
// the wrong form or with too many headers; `TooLarge` broke the line or head size;
// `Pending` (a source over a head still arriving only) needs more bytes.
enum class HeadFailure { Silent, BadRequest, TooLarge, Pending };

// Reads the request line and the header lines (not the body) within the limits: each line
// at most `max_line` bytes, at most `max_headers` headers, the whole head at most
// `max_head` bytes. Invalid UTF-8 or fewer than two words on the request line is
// BadRequest. The one request-head parser of every local server.
[[nodiscard]] tl::expected<Request, HeadFailure> read_head(LineSource& source,
                                                           const Limits& limits);

// Query and path decoding into bytes: "+" is a blank, "%" and two characters that read as
// a hexadecimal number (a plus sign may stand first: "%+A" is byte 10) are that byte, any
// other "%" stays as it is.
std::string form_decode(std::string_view text);

// A decimal count with an optional leading "+"; nothing for anything else or overflow.
std::optional<std::uint64_t> parse_count(std::string_view text);

// Byte-wise comparison whose time does not depend on where the texts differ.
bool same_secret(std::string_view a, std::string_view b);

class Tracker;
struct Slot;
struct Pool;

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

  // What a screen handed to the handler with this request (see `Screening`).
  std::any& ticket() { return ticket_; }

 private:
  friend class Server;
  friend struct Pool;
  // One read from the socket, bypassing the buffer.
  tl::expected<std::size_t, ReadFault> receive(char* buffer, std::size_t size);
  bool wait_for(short events, std::chrono::steady_clock::time_point deadline) const;
  std::chrono::steady_clock::time_point read_deadline() const;
  std::chrono::steady_clock::time_point progress_deadline() const;
  // Bytes moved after the head: the tracker learns this connection is still alive.
  void made_progress();
  bool send_bytes(std::string_view bytes);
  // The accept thread's side. Reads what has arrived without waiting; false when the
  // peer closed or the read failed (then `ended_` is set).
  bool take_available();
  // Ready for the next request on the same connection: a fresh head deadline from now.
  void begin_next(std::chrono::milliseconds wait);
  // Whether bytes of the next request are buffered or arrive within `linger` (or the peer
  // closed meanwhile, which the handler's read then reports); the head then has the head
  // time from now.
  bool next_request_within(std::chrono::microseconds linger);

  UniqueFd fd_;
  Limits limits_;
  std::shared_ptr<Tracker> tracker_;
  std::shared_ptr<Slot> slot_;
  std::uint64_t id_;
  std::chrono::steady_clock::time_point head_deadline_;
  std::chrono::steady_clock::time_point life_deadline_;
  bool head_done_ = false;
  bool head_only_ = false;
  bool ended_ = false;
  // Head only: how many bytes of "\r\n\r\n" the written bytes have matched so far, and
  // whether the head has gone out whole.
  int head_end_matched_ = 0;
  bool head_sent_ = false;
  std::string buffer_;
  std::size_t buffer_pos_ = 0;
  std::any ticket_;
  // Screened servers: the head the accept thread parsed, handed to the handler.
  std::optional<Request> request_;
};

// What a screen decides about one whole head, on the accept thread.
struct Screening {
  enum class Kind { Serve, Refuse, Later };
  Kind kind = Kind::Serve;
  // Refuse: the whole answer, written before the input is drained and the connection
  // closed. Empty: closed without an answer.
  std::string answer;
  // Serve: handed to the handler as the connection's ticket.
  std::any ticket;
};

// What a handler leaves its connection to.
enum class After { Close, KeepOpen };

// A listening server: the accept thread, the worker pool and the tracker of its open
// connections.
class Server {
 public:
  // Runs on a worker with the request the handler is to answer. Without a screen the
  // handler reads the head itself from the connection and `request` is empty.
  using Handler = std::function<After(Connection&, std::optional<Request>& request)>;
  // Runs on the accept thread with a whole, parsed head and the bytes after it so far.
  // It must not wait: a lock it cannot take at once is a reason to look again (Later).
  using Screen = std::function<Screening(const Request& head, std::string_view rest)>;
  // The answer (empty: none) to a head that could not be read, on the accept thread.
  using HeadRefusal = std::function<std::string(HeadFailure)>;

  struct Options {
    Limits limits;
    Screen screen;             // empty: heads are read by the handlers
    HeadRefusal head_refusal;  // screened servers only
    std::string busy_answer;   // screened servers only: all workers are busy
  };

  // Takes the bound, listening socket and starts the accept thread. Fails with the
  // system's sentence when the stop eventfd or the thread cannot be made (the listener
  // is then closed).
  [[nodiscard]] static Result<std::unique_ptr<Server>> start(
      UniqueFd listener, Limits limits, std::function<void(Connection&)> handler);
  [[nodiscard]] static Result<std::unique_ptr<Server>> start(UniqueFd listener, Options options,
                                                             Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Signals the accept thread, waits for it and closes the listener and every connection
  // still waiting for its head; requests already on a worker run to their end, and the
  // workers end after them. Idempotent.
  void stop();
  // Connections open right now (accepted and not yet closed).
  std::size_t open_connections() const;

 private:
  Server() = default;
  void accept_loop();

  UniqueFd listener_;
  UniqueFd stop_event_;
  Options options_;
  std::shared_ptr<Tracker> tracker_;
  std::shared_ptr<Pool> pool_;
  std::thread thread_;
  std::atomic<bool> stopped_{false};
};

// Binds a TCP listener on an IPv4 address and port (0: the system chooses), close-on-exec
// and non-blocking, with address reuse for quick restarts. Fails with the system's
// sentence.
[[nodiscard]] Result<UniqueFd> bind_listener(const std::string& address, std::uint16_t port);
// The port a bound socket listens on.
[[nodiscard]] Result<std::uint16_t> bound_port(int fd);

}  // namespace tep_core::http_server

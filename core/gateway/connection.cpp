#include "core/gateway/connection.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>

#include "core/base/process.hpp"

namespace tep_core::gateway {

using Clock = std::chrono::steady_clock;

tl::expected<std::string, ReadFault> StringLineSource::read_line(std::size_t max) {
  if (position_ >= bytes_.size()) return tl::unexpected(ReadFault::Closed);
  const std::size_t end = bytes_.find('\n', position_);
  const std::size_t stop = end == std::string_view::npos ? bytes_.size() : end + 1;
  const std::size_t length = (end == std::string_view::npos ? bytes_.size() : end) - position_;
  if (length > max) return tl::unexpected(ReadFault::TooLong);
  std::string line(bytes_.substr(position_, stop - position_));
  position_ = stop;
  return line;
}

// What the tracker and a connection's own thread share about one connection: its socket
// (for the eviction) and when it last moved bytes. The thread writes the time without the
// tracker's lock; the tracker reads it under its lock when it must choose whom to evict.
struct Slot {
  int fd;
  std::atomic<std::int64_t> progress;  // steady clock, nanoseconds since its epoch
  std::atomic<bool> evicted{false};
};

namespace {

std::int64_t ticks(Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

}  // namespace

// The open connections of one server. At the cap the connection with the oldest progress
// is evicted: the eviction shuts its socket down, which wakes the connection's own thread,
// and the entry stays until that thread closes the connection.
class Tracker {
 public:
  // Registers a new connection; at the cap, first evicts the one that has gone longest
  // without progress. Nothing when the cap is reached and every entry is already being
  // evicted.
  std::shared_ptr<Slot> admit(std::uint64_t id, int fd, std::size_t cap) {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= cap) {
      Slot* stalest = nullptr;
      std::int64_t oldest = 0;
      for (auto& [key, slot] : entries_) {
        if (slot->evicted.load(std::memory_order_relaxed)) continue;
        const std::int64_t at = slot->progress.load(std::memory_order_relaxed);
        if (!stalest || at < oldest) {
          stalest = slot.get();
          oldest = at;
        }
      }
      if (!stalest) return nullptr;
      stalest->evicted.store(true, std::memory_order_relaxed);
      ::shutdown(stalest->fd, SHUT_RDWR);
    }
    auto slot = std::make_shared<Slot>();
    slot->fd = fd;
    slot->progress.store(ticks(Clock::now()), std::memory_order_relaxed);
    entries_.emplace(id, slot);
    return slot;
  }
  void remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    entries_.erase(id);
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<Slot>> entries_;
};

Connection::Connection(UniqueFd fd, const Limits& limits, std::shared_ptr<Tracker> tracker,
                       std::shared_ptr<Slot> slot, std::uint64_t id)
    : fd_(std::move(fd)),
      limits_(limits),
      tracker_(std::move(tracker)),
      slot_(std::move(slot)),
      id_(id),
      head_deadline_(Clock::now() + limits.head_time),
      life_deadline_(Clock::now() + limits.life_time) {
  head_deadline_ = std::min(head_deadline_, life_deadline_);
  buffer_.reserve(8192);
}

Connection::~Connection() {
  // Out of the tracker first: an eviction must never shut down a reused descriptor.
  if (tracker_) tracker_->remove(id_);
  fd_.reset();
}

void Connection::head_done() {
  head_done_ = true;
  made_progress();
}

void Connection::set_head_only() { head_only_ = true; }

void Connection::made_progress() {
  if (slot_ && head_done_) slot_->progress.store(ticks(Clock::now()), std::memory_order_relaxed);
}

bool Connection::expired() const {
  return Clock::now() >= life_deadline_ ||
         (slot_ && slot_->evicted.load(std::memory_order_relaxed));
}

Clock::time_point Connection::progress_deadline() const {
  return std::min(Clock::now() + limits_.write_time, life_deadline_);
}

Clock::time_point Connection::read_deadline() const {
  return head_done_ ? progress_deadline() : head_deadline_;
}

bool Connection::wait_for(short events, Clock::time_point deadline) const {
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    pollfd entry{fd_.get(), events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    if (ready == 0) continue;
    return true;  // ready, or an error or hang-up the next call reports
  }
}

tl::expected<std::size_t, ReadFault> Connection::read_some(char* out, std::size_t size) {
  if (buffer_pos_ < buffer_.size()) {
    const std::size_t n = std::min(size, buffer_.size() - buffer_pos_);
    std::memcpy(out, buffer_.data() + buffer_pos_, n);
    buffer_pos_ += n;
    return n;
  }
  return receive(out, size);
}

tl::expected<std::size_t, ReadFault> Connection::receive(char* out, std::size_t size) {
  const auto deadline = read_deadline();
  for (;;) {
    if (Clock::now() >= life_deadline_) return tl::unexpected(ReadFault::TimedOut);
    const ssize_t got = ::recv(fd_.get(), out, size, 0);
    if (got > 0) {
      made_progress();
      return static_cast<std::size_t>(got);
    }
    if (got == 0) return tl::unexpected(ReadFault::Closed);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return tl::unexpected(ReadFault::Failed);
    if (!wait_for(POLLIN, deadline)) return tl::unexpected(ReadFault::TimedOut);
  }
}

tl::expected<std::string, ReadFault> Connection::read_line(std::size_t max) {
  std::string line;
  for (;;) {
    if (buffer_pos_ < buffer_.size()) {
      const std::string_view pending(buffer_.data() + buffer_pos_, buffer_.size() - buffer_pos_);
      const std::size_t end = pending.find('\n');
      const std::size_t take = end == std::string_view::npos ? pending.size() : end + 1;
      const std::size_t content = line.size() + (end == std::string_view::npos ? take : end);
      if (content > max) return tl::unexpected(ReadFault::TooLong);
      line.append(pending.substr(0, take));
      buffer_pos_ += take;
      if (end != std::string_view::npos) return line;
    }
    buffer_.resize(8192);
    buffer_pos_ = 0;
    auto got = receive(buffer_.data(), buffer_.size());
    if (!got) {
      buffer_.clear();
      if (got.error() == ReadFault::Closed && !line.empty()) return line;
      return tl::unexpected(got.error());
    }
    buffer_.resize(*got);
  }
}

tl::expected<void, ReadFault> Connection::read_exact(std::string& out, std::size_t count) {
  const std::size_t start = out.size();
  out.resize(start + count);
  std::size_t have = 0;
  while (have < count) {
    auto got = read_some(out.data() + start + have, count - have);
    if (!got) {
      out.resize(start + have);
      return tl::unexpected(got.error());
    }
    have += *got;
  }
  return {};
}

bool Connection::write_all(std::string_view bytes) {
  if (!head_only_) return send_bytes(bytes);
  if (head_sent_) return false;
  // Find the blank line that ends the head, which may span several writes.
  static constexpr std::string_view kEnd = "\r\n\r\n";
  std::size_t cut = bytes.size();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == kEnd[static_cast<std::size_t>(head_end_matched_)]) {
      ++head_end_matched_;
    } else {
      head_end_matched_ = bytes[i] == '\r' ? 1 : 0;
    }
    if (head_end_matched_ == 4) {
      cut = i + 1;
      head_sent_ = true;
      break;
    }
  }
  return send_bytes(bytes.substr(0, cut));
}

bool Connection::send_bytes(std::string_view bytes) {
  std::size_t sent = 0;
  auto deadline = progress_deadline();
  while (sent < bytes.size()) {
    if (Clock::now() >= life_deadline_) return false;
    const ssize_t n = ::send(fd_.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      made_progress();
      deadline = progress_deadline();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(POLLOUT, deadline)) return false;
      continue;
    }
    return false;
  }
  return true;
}

bool Connection::send_file(int file_fd, off_t offset, std::uint64_t count) {
  if (head_only_) return false;  // a body, which a head-only answer drops
  auto deadline = progress_deadline();
  while (count > 0) {
    if (Clock::now() >= life_deadline_) return false;
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(count, 1u << 30));
    const ssize_t n = ::sendfile(fd_.get(), file_fd, &offset, chunk);
    if (n > 0) {
      count -= static_cast<std::uint64_t>(n);
      made_progress();
      deadline = progress_deadline();
      continue;
    }
    if (n == 0) return false;  // the file ended early (it shrank)
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_for(POLLOUT, deadline)) return false;
      continue;
    }
    return false;
  }
  return true;
}

bool Connection::peer_gone() const {
  pollfd entry{fd_.get(), POLLRDHUP, 0};
  if (::poll(&entry, 1, 0) <= 0) return false;
  return (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

Result<std::unique_ptr<Server>> Server::start(UniqueFd listener, Limits limits, Handler handler) {
  // sendfile has no MSG_NOSIGNAL: a client that leaves in the middle of a file must not end
  // the process. The application ignores SIGPIPE anyway; a server started elsewhere (a
  // test, a benchmark) gets the same.
  process::ignore_sigpipe();
  std::unique_ptr<Server> server(new Server());
  server->listener_ = std::move(listener);
  server->stop_event_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!server->stop_event_) return fail(os_error_text(errno));
  server->limits_ = limits;
  server->handler_ = std::move(handler);
  server->tracker_ = std::make_shared<Tracker>();
  try {
    server->thread_ = std::thread([raw = server.get()] { raw->accept_loop(); });
  } catch (const std::system_error& error) {
    return fail(error.what());
  }
  return server;
}

Server::~Server() { stop(); }

void Server::stop() {
  if (stopped_.exchange(true)) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(stop_event_.get(), &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  listener_.reset();
}

std::size_t Server::open_connections() const { return tracker_->size(); }

void Server::accept_loop() {
  std::uint64_t next_id = 1;
  for (;;) {
    pollfd entries[2] = {{listener_.get(), POLLIN, 0}, {stop_event_.get(), POLLIN, 0}};
    const int ready = ::poll(entries, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (entries[1].revents != 0) return;
    if ((entries[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      // Out of descriptors or a connection reset before it was taken: wait a moment for
      // the stop signal, so the loop neither spins nor ends.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        pollfd stop_entry{stop_event_.get(), POLLIN, 0};
        if (::poll(&stop_entry, 1, 50) > 0) return;
      }
      continue;
    }
    UniqueFd accepted(fd);
    // Answers are a head followed by a body written separately (sendfile): without this the
    // body waits for the client's delayed acknowledgement of the head.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::uint64_t id = next_id++;
    auto slot = tracker_->admit(id, fd, limits_.max_connections);
    if (!slot) continue;  // closes it
    auto connection =
        std::make_unique<Connection>(std::move(accepted), limits_, tracker_, std::move(slot), id);
    try {
      std::thread([connection = std::move(connection), handler = handler_]() mutable {
        handler(*connection);
      }).detach();
    } catch (const std::system_error&) {
      // No thread for it: the connection is closed unanswered (the lambda that owned it
      // was destroyed), which the client sees as a refused request.
    }
  }
}

Result<UniqueFd> bind_listener(const std::string& address, std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fail(os_error_text(errno));
  const int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1)
    return fail("invalid listening address " + address);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&where), sizeof where) != 0)
    return fail(os_error_text(errno));
  if (::listen(fd.get(), 1024) != 0) return fail(os_error_text(errno));
  return fd;
}

Result<std::uint16_t> bound_port(int fd) {
  sockaddr_in where{};
  socklen_t length = sizeof where;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length) != 0)
    return fail(os_error_text(errno));
  return ntohs(where.sin_port);
}

}  // namespace tep_core::gateway

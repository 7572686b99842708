#include "core/base/http_server.hpp"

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
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>

#include "core/base/process.hpp"
#include "core/base/text.hpp"

namespace tep_core::http_server {

using Clock = std::chrono::steady_clock;

tl::expected<std::string, ReadFault> StringLineSource::read_line(std::size_t max) {
  const std::size_t end = bytes_.find('\n', position_);
  if (end == std::string_view::npos && more_to_come_) {
    if (bytes_.size() - position_ > max) return tl::unexpected(ReadFault::TooLong);
    return tl::unexpected(ReadFault::Pending);
  }
  if (position_ >= bytes_.size()) return tl::unexpected(ReadFault::Closed);
  const std::size_t stop = end == std::string_view::npos ? bytes_.size() : end + 1;
  const std::size_t length = (end == std::string_view::npos ? bytes_.size() : end) - position_;
  if (length > max) return tl::unexpected(ReadFault::TooLong);
  std::string line(bytes_.substr(position_, stop - position_));
  position_ = stop;
  return line;
}

namespace {

// Two characters read as a hexadecimal number the way an unsigned-integer parser reads
// them, which also takes a plus sign as the first one ("+A" is 10).
int hex_pair(char a, char b) {
  if (a == '+') return hex_value(b);
  const int high = hex_value(a);
  const int low = hex_value(b);
  if (high < 0 || low < 0) return -1;
  return high * 16 + low;
}

}  // namespace

std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size()) {
      const int value = hex_pair(text[i + 1], text[i + 2]);
      if (value < 0) {
        out.push_back('%');
      } else {
        out.push_back(static_cast<char>(value));
        i += 2;
      }
    } else {
      out.push_back(c);
    }
  }
  return out;
}

namespace {

std::string_view strip_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

bool token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != '\0' && std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A line ended by CR LF with no other CR or LF in it.
bool crlf_line(std::string_view line) {
  if (line.size() < 2 || line.substr(line.size() - 2) != "\r\n") return false;
  return line.substr(0, line.size() - 2).find_first_of("\r\n") == std::string_view::npos;
}

// "METHOD SP TARGET SP HTTP/1.d": a token method, a target without blanks or controls.
bool strict_request_line(std::string_view line, int& minor_version) {
  const auto sp1 = line.find(' ');
  if (sp1 == std::string_view::npos || sp1 == 0) return false;
  const auto sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || sp2 == sp1 + 1) return false;
  for (const char c : line.substr(0, sp1))
    if (!token_char(c)) return false;
  for (const char c : line.substr(sp1 + 1, sp2 - sp1 - 1))
    if (static_cast<unsigned char>(c) <= 32 || c == 127) return false;
  const auto version = line.substr(sp2 + 1);
  if (version.size() != 8 || version.substr(0, 7) != "HTTP/1." || version[7] < '0' ||
      version[7] > '9')
    return false;
  minor_version = version[7] - '0';
  return true;
}

// A token name, a colon, and a value without controls other than tab (line end removed).
bool strict_header_line(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (const char c : text.substr(0, colon))
    if (!token_char(c)) return false;
  for (const char c : text.substr(colon + 1)) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 32 && c != '\t') || u == 127) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return std::nullopt;
}

std::size_t Request::header_count(std::string_view name) const {
  std::size_t count = 0;
  for (const auto& [key, value] : headers)
    if (key == name) ++count;
  return count;
}

std::optional<std::string> Request::query_get(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == name)
      return to_valid_utf8(form_decode(piece.substr(eq + 1)));
    if (end == query.size()) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

tl::expected<Request, HeadFailure> read_head(LineSource& source, const Limits& limits) {
  Request request;
  std::size_t head_bytes = 0;
  auto next = [&](bool first) -> tl::expected<std::optional<std::string>, HeadFailure> {
    auto line = source.read_line(limits.max_line);
    if (!line) {
      switch (line.error()) {
        case ReadFault::TooLong:
          return tl::unexpected(HeadFailure::BadRequest);
        case ReadFault::Pending:
          return tl::unexpected(HeadFailure::Pending);
        case ReadFault::Closed:
          // An empty connection is closed unanswered; a head cut short ends at the cut.
          if (first) return tl::unexpected(HeadFailure::Silent);
          return std::optional<std::string>();
        default:
          return tl::unexpected(HeadFailure::Silent);
      }
    }
    head_bytes += line->size();
    if (head_bytes > limits.max_head) return tl::unexpected(HeadFailure::BadRequest);
    if (!is_valid_utf8(*line)) return tl::unexpected(HeadFailure::BadRequest);
    return std::move(*line);
  };

  auto first = next(true);
  if (!first) return tl::unexpected(first.error());
  if (!*first) return tl::unexpected(HeadFailure::Silent);
  bool strict = true;
  const std::string_view request_line = strip_line_end(**first);
  strict = crlf_line(**first) && strict_request_line(request_line, request.minor_version);
  const auto parts = words(request_line);
  if (parts.size() < 2) return tl::unexpected(HeadFailure::BadRequest);
  request.method = std::string(parts[0]);
  const std::string_view target = parts[1];
  request.target = std::string(target);
  const std::size_t question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));

  bool saw_end = false;
  for (;;) {
    auto line = next(false);
    if (!line) return tl::unexpected(line.error());
    if (!*line) break;
    saw_end = strip_line_end(**line).find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
    std::string_view text = **line;
    const bool line_strict = crlf_line(text);
    if (!line_strict) strict = false;
    if (line_strict && text.size() == 2) break;  // the empty line that ends the head
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    if (text.empty()) {
      strict = false;
      break;
    }
    if (!strict_header_line(text)) strict = false;
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) continue;
    if (request.headers.size() >= limits.max_headers)
      return tl::unexpected(HeadFailure::BadRequest);
    std::string name = to_lower_ascii(trim(text.substr(0, colon)));
    std::string value = trim(text.substr(colon + 1));
    if (name == "content-length") request.content_length = parse_count(value).value_or(0);
    request.headers.emplace_back(std::move(name), std::move(value));
  }
  // A head that ended without its empty line (cut short) is not of the strict form.
  if (!saw_end) strict = false;
  request.strict = strict;
  if (!strict) request.minor_version = -1;
  return request;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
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

bool Connection::take_available() {
  // Bounded: a head larger than the limit is refused once the limit is passed, so more
  // than that (and a little of the body behind it) is never kept here.
  const std::size_t cap = limits_.max_head + 8192;
  if (buffer_pos_ > 0 && buffer_pos_ == buffer_.size()) {
    buffer_.clear();
    buffer_pos_ = 0;
  }
  while (buffer_.size() - buffer_pos_ < cap) {
    char chunk[8192];
    const ssize_t got = ::recv(fd_.get(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (got > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(got));
      made_progress();
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    ended_ = true;
    return false;
  }
  return true;
}

void Connection::begin_next(std::chrono::milliseconds wait) {
  head_done_ = false;
  head_only_ = false;
  head_end_matched_ = 0;
  head_sent_ = false;
  request_.reset();
  ticket_.reset();
  head_deadline_ = std::min(Clock::now() + wait, life_deadline_);
  if (buffer_pos_ > 0) {
    buffer_.erase(0, buffer_pos_);
    buffer_pos_ = 0;
  }
}

bool Connection::next_request_within(std::chrono::microseconds linger) {
  bool arrived = buffer_pos_ < buffer_.size();
  if (!arrived && linger.count() > 0) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(linger);
    const timespec wait{static_cast<time_t>(seconds.count()),
                        static_cast<long>((linger - seconds).count() * 1000)};
    pollfd entry{fd_.get(), POLLIN, 0};
    int ready = 0;
    do {
      ready = ::ppoll(&entry, 1, &wait, nullptr);
    } while (ready < 0 && errno == EINTR);
    arrived = ready > 0;
  }
  if (arrived) head_deadline_ = std::min(Clock::now() + limits_.head_time, life_deadline_);
  return arrived;
}

// The workers of one server and the connections queued for them. Workers are started as
// they are first needed, up to the cap, and wait for work until the server stops; each
// holds the pool, so requests still running when the server is dropped end normally.
struct Pool {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::unique_ptr<Connection>> queue;
  // Kept-open connections going back to the accept thread, which `wake` tells.
  std::vector<std::unique_ptr<Connection>> returned;
  UniqueFd wake;
  Server::Handler handler;
  std::size_t cap = 1;
  std::size_t threads = 0;
  std::size_t idle = 0;
  std::chrono::milliseconds keep_idle{0};
  // Whether the handlers read their own heads. Only then may a worker serve a kept
  // connection's next request itself: a screened server's every head is screened on the
  // accept thread.
  bool handlers_read_heads = false;
  std::chrono::microseconds keep_linger{0};
  bool stopping = false;

  // Queues the connection for a worker. With `only_if_free`, only when a worker can take
  // it at once; otherwise the connection is given back.
  std::unique_ptr<Connection> give(std::shared_ptr<Pool> self, std::unique_ptr<Connection> c,
                                   bool only_if_free) {
    std::unique_lock lock(mutex);
    const bool free_worker = idle > queue.size() || threads < cap;
    if (only_if_free && !free_worker) return c;
    queue.push_back(std::move(c));
    if (idle < queue.size() && threads < cap) {
      try {
        std::thread([self = std::move(self)] { self->work(); }).detach();
        ++threads;
      } catch (const std::system_error&) {
        // No thread now: the connection waits for a running worker, or (none running) is
        // closed unanswered, which the client sees as a refused request.
        if (threads == 0) queue.pop_back();
      }
    }
    lock.unlock();
    ready.notify_one();
    return nullptr;
  }

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      ready.wait(lock, [this] { return !queue.empty() || stopping; });
      --idle;
      if (queue.empty()) {
        --threads;
        return;
      }
      std::unique_ptr<Connection> connection = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      std::optional<Request> request = std::move(connection->request_);
      connection->request_.reset();
      bool keep = false;
      for (;;) {
        After after = After::Close;
        try {
          after = handler(*connection, request);
        } catch (...) {
          // A request that failed abnormally is dropped; the worker goes on.
          after = After::Close;
        }
        keep = after == After::KeepOpen && !connection->expired() && !connection->ended_;
        if (!keep) break;
        connection->begin_next(keep_idle);
        if (!handlers_read_heads || !connection->next_request_within(keep_linger)) break;
        request.reset();  // the handler reads the next head itself
      }
      if (!keep) connection.reset();  // closes it
      lock.lock();
      // Handed back and counted idle under one lock: the accept thread, woken by the
      // connection's next request, finds this worker free for it.
      if (keep && !stopping) {
        returned.push_back(std::move(connection));
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake.get(), &one, sizeof one);
      }
      if (connection) {
        lock.unlock();
        connection.reset();
        lock.lock();
      }
    }
  }
};

Result<std::unique_ptr<Server>> Server::start(UniqueFd listener, Limits limits,
                                              std::function<void(Connection&)> handler) {
  Options options;
  options.limits = limits;
  return start(std::move(listener), std::move(options),
               [handler = std::move(handler)](Connection& connection, std::optional<Request>&) {
                 handler(connection);
                 return After::Close;
               });
}

Result<std::unique_ptr<Server>> Server::start(UniqueFd listener, Options options, Handler handler) {
  // sendfile has no MSG_NOSIGNAL: a client that leaves in the middle of a file must not end
  // the process. The application ignores SIGPIPE anyway; a server started elsewhere (a
  // test, a benchmark) gets the same.
  process::ignore_sigpipe();
  std::unique_ptr<Server> server(new Server());
  server->listener_ = std::move(listener);
  server->stop_event_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!server->stop_event_) return fail(os_error_text(errno));
  server->pool_ = std::make_shared<Pool>();
  server->pool_->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!server->pool_->wake) return fail(os_error_text(errno));
  server->pool_->handler = std::move(handler);
  server->pool_->cap = std::max<std::size_t>(1, options.limits.workers);
  server->pool_->keep_idle = options.limits.keep_idle;
  server->pool_->handlers_read_heads = !options.screen;
  server->pool_->keep_linger = options.limits.keep_linger;
  server->options_ = std::move(options);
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
  std::vector<std::unique_ptr<Connection>> returned;
  {
    std::lock_guard lock(pool_->mutex);
    pool_->stopping = true;
    returned = std::move(pool_->returned);
  }
  pool_->ready.notify_all();
  returned.clear();  // closes them
}

std::size_t Server::open_connections() const { return tracker_->size(); }

namespace {

// A connection of a screened server while the accept thread has it: its head still
// coming, its head whole but waiting for the screen, or its refusal written and its input
// being drained.
struct Waiting {
  std::unique_ptr<Connection> connection;
  bool draining = false;
  bool look_again = false;  // the screen said Later, or bytes wait in the buffer
  std::size_t drained = 0;
  Clock::time_point drain_deadline{};
};

}  // namespace

void Server::accept_loop() {
  const Limits& limits = options_.limits;
  const bool screened = static_cast<bool>(options_.screen);
  std::uint64_t next_id = 1;
  std::vector<Waiting> waiting;
  std::vector<pollfd> polled;

  // Writes the refusal, ends the sending side and turns the connection to draining; false
  // when there is nothing left to keep.
  auto refuse = [&](Waiting& w, const std::string& answer) {
    if (answer.empty() || !w.connection->write_all(answer)) return false;
    ::shutdown(w.connection->fd(), SHUT_WR);
    w.draining = true;
    w.look_again = false;
    w.drain_deadline = Clock::now() + limits.drain_time;
    return true;
  };
  auto refusal = [&](HeadFailure failure) {
    return options_.head_refusal ? options_.head_refusal(failure) : std::string();
  };

  // One look at a waiting connection; false once it is done with (closed or handed over).
  auto advance = [&](Waiting& w, bool readable) -> bool {
    Connection& c = *w.connection;
    if (w.draining) {
      char chunk[4096];
      for (;;) {
        const ssize_t n = ::recv(c.fd(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        if (n == 0) return false;
        w.drained += static_cast<std::size_t>(n);
        if (w.drained >= limits.drain_bytes) return false;
      }
    }
    if (c.slot_ && c.slot_->evicted.load(std::memory_order_relaxed)) return false;
    if (readable) c.take_available();
    if (!screened) {
      // A kept-open connection of a server whose handlers read their own heads: once bytes
      // of its next request are here, a worker takes it (and reads the head itself).
      if (c.buffer_pos_ >= c.buffer_.size()) return !c.ended_;
      c.head_deadline_ = std::min(Clock::now() + limits.head_time, c.life_deadline_);
      (void)pool_->give(pool_, std::move(w.connection), false);
      return false;
    }
    const std::string_view pending =
        std::string_view(c.buffer_).substr(std::min(c.buffer_pos_, c.buffer_.size()));
    StringLineSource source(pending, true);
    auto head = read_head(source, limits);
    if (!head) {
      switch (head.error()) {
        case HeadFailure::Pending:
          if (pending.size() >= limits.max_head) return refuse(w, refusal(HeadFailure::TooLarge));
          // A client that closed before its head ended is closed unanswered.
          return !c.ended_;
        case HeadFailure::Silent:
          return false;
        default:
          return refuse(w, refusal(head.error()));
      }
    }
    const std::string_view rest = pending.substr(source.position());
    Screening screening = options_.screen(*head, rest);
    switch (screening.kind) {
      case Screening::Kind::Later:
        w.look_again = true;
        return true;
      case Screening::Kind::Refuse:
        return refuse(w, screening.answer);
      case Screening::Kind::Serve:
        break;
    }
    c.buffer_pos_ += source.position();
    c.request_ = std::move(*head);
    c.ticket_ = std::move(screening.ticket);
    c.head_done();
    auto back = pool_->give(pool_, std::move(w.connection), true);
    if (!back) return false;
    w.connection = std::move(back);
    return refuse(w, options_.busy_answer);
  };

  for (;;) {
    polled.clear();
    polled.push_back(pollfd{listener_.get(), POLLIN, 0});
    polled.push_back(pollfd{stop_event_.get(), POLLIN, 0});
    polled.push_back(pollfd{pool_->wake.get(), POLLIN, 0});
    auto now = Clock::now();
    int timeout = -1;
    auto bound_by = [&](Clock::time_point at) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - now).count();
      const int ms = static_cast<int>(std::max<long long>(0, left));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    };
    for (const auto& w : waiting) {
      polled.push_back(pollfd{w.connection->fd(), POLLIN, 0});
      if (w.look_again)
        bound_by(now + std::chrono::milliseconds(2));
      else
        bound_by(w.draining ? w.drain_deadline : w.connection->head_deadline_);
    }
    const int ready = ::poll(polled.data(), polled.size(), timeout);
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0 && polled[1].revents != 0) return;
    now = Clock::now();

    if (ready > 0 && polled[2].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] auto got = ::read(pool_->wake.get(), &count, sizeof count);
      std::lock_guard lock(pool_->mutex);
      for (auto& c : pool_->returned) {
        // Bytes of the next request may already be in the buffer.
        const bool buffered = c->buffer_pos_ < c->buffer_.size();
        waiting.push_back(Waiting{std::move(c), false, buffered});
      }
      pool_->returned.clear();
    }

    std::size_t kept = 0;
    const std::size_t looked = polled.size() - 3;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      Waiting& w = waiting[i];
      const bool readable = i < looked && ready > 0 && polled[i + 3].revents != 0;
      bool keep = true;
      if (readable || w.look_again) keep = advance(w, readable);
      // A head not whole by its deadline, or a drain that ran out, ends without an answer.
      // A whole head that waits for the screen is no client's doing and is kept.
      if (keep && !w.look_again &&
          now >= (w.draining ? w.drain_deadline : w.connection->head_deadline_))
        keep = false;
      if (keep) {
        if (kept != i) waiting[kept] = std::move(w);
        ++kept;
      }
    }
    waiting.resize(kept);

    if (ready <= 0 || (polled[0].revents & POLLIN) == 0) continue;
    for (;;) {
      const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        // Out of descriptors or a connection reset before it was taken: wait a moment for
        // the stop signal, so the loop neither spins nor ends.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
          pollfd stop_entry{stop_event_.get(), POLLIN, 0};
          if (::poll(&stop_entry, 1, 50) > 0) return;
        }
        break;
      }
      UniqueFd accepted(fd);
      // Answers are a head followed by a body written separately (sendfile): without this
      // the body waits for the client's delayed acknowledgement of the head.
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      const std::uint64_t id = next_id++;
      auto slot = tracker_->admit(id, fd, limits.max_connections);
      if (!slot) continue;  // closes it
      auto connection =
          std::make_unique<Connection>(std::move(accepted), limits, tracker_, std::move(slot), id);
      if (screened) {
        waiting.push_back(Waiting{std::move(connection)});
      } else {
        (void)pool_->give(pool_, std::move(connection), false);
      }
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

}  // namespace tep_core::http_server

// The loopback endpoint: the listener, its accept thread, and the strict handling of the
// one request each connection carries.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>
#include <variant>

#include "core/agent_tools/host.hpp"
#include "core/base/json.hpp"
#include "core/base/os_error.hpp"
#include "core/base/text.hpp"

namespace tep_core::acp_tools {
namespace {

constexpr std::size_t kHeadRead = 2048;
constexpr std::size_t kHeadLimit = 8192;
constexpr std::size_t kHeaderLines = 32;
constexpr std::uint64_t kBodyLimit = 65536;

struct Header {
  std::string name;   // as sent
  std::string value;  // without the white space around it
};

struct RequestHead {
  std::string method;
  std::string target;
  int minor_version = -1;
  std::vector<Header> headers;
};

bool token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// A strict HTTP/1.x request head: request line, at most 32 header lines, each line ended
// by CR LF, no folded lines. `head` holds everything up to and including CR LF CR LF.
std::optional<RequestHead> parse_head(std::string_view head) {
  RequestHead out;
  std::size_t at = 0;
  auto next_line = [&](std::string_view& line) -> bool {
    const auto end = head.find("\r\n", at);
    if (end == std::string_view::npos) return false;
    line = head.substr(at, end - at);
    at = end + 2;
    return true;
  };
  std::string_view line;
  if (!next_line(line)) return std::nullopt;
  const auto sp1 = line.find(' ');
  if (sp1 == std::string_view::npos || sp1 == 0) return std::nullopt;
  const auto sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || sp2 == sp1 + 1) return std::nullopt;
  out.method = std::string(line.substr(0, sp1));
  for (char c : out.method)
    if (!token_char(c)) return std::nullopt;
  out.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  for (char c : out.target)
    if (static_cast<unsigned char>(c) <= 32 || c == 127) return std::nullopt;
  const auto version = line.substr(sp2 + 1);
  if (version.size() != 8 || version.substr(0, 7) != "HTTP/1." || version[7] < '0' ||
      version[7] > '9')
    return std::nullopt;
  out.minor_version = version[7] - '0';
  for (;;) {
    if (!next_line(line)) return std::nullopt;
    if (line.empty()) break;
    if (out.headers.size() == kHeaderLines) return std::nullopt;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    Header h;
    h.name = std::string(line.substr(0, colon));
    for (char c : h.name)
      if (!token_char(c)) return std::nullopt;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    for (char c : value) {
      const auto u = static_cast<unsigned char>(c);
      if ((u < 32 && c != '\t') || u == 127) return std::nullopt;
    }
    h.value = std::string(value);
    out.headers.push_back(std::move(h));
  }
  return out;
}

std::vector<const std::string*> values_of(const RequestHead& head, std::string_view name) {
  std::vector<const std::string*> out;
  for (const auto& h : head.headers)
    if (to_lower_ascii(h.name) == name) out.push_back(&h.value);
  return out;
}

// Equal lengths are compared without an early exit, so the time taken does not tell how
// much of a guessed token was right.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool plain_unsigned(std::string_view text, std::uint64_t& out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

Json error_body(std::string_view message) { return Json{{"error", std::string(message)}}; }

// Reads once, retrying on interruption: the count, 0 at the end, -1 on error.
ssize_t read_some(int fd, char* buffer, std::size_t size, int flags = 0) {
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, size, flags);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

using Clock = std::chrono::steady_clock;

// A client has this long to send its whole head, however it spreads the bytes out: a
// client that trickles one byte at a time must not keep its connection for ever.
constexpr auto kHeadDeadline = std::chrono::seconds(5);
// Heads being read at once. When more clients wait, the oldest is dropped: a real client
// sends its head as soon as it has connected, so the newest are the ones worth waiting for.
constexpr std::size_t kWaitingHeads = 64;
// After a refusal, what the client still sends is read and dropped for at most this long
// and this much, so that closing does not reset the connection under the answer.
constexpr auto kDrainDeadline = std::chrono::seconds(1);
constexpr std::size_t kDrainLimit = kBodyLimit + kHeadLimit;

enum class HeadScan { More, Complete, TooLarge };

// Where the head ends in what has arrived so far.
HeadScan scan_head(const std::string& buffer, std::size_t& head_end) {
  if (buffer.size() < 4) return HeadScan::More;
  const auto found = buffer.find("\r\n\r\n");
  if (found != std::string::npos) {
    head_end = found + 4;
    return HeadScan::Complete;
  }
  return buffer.size() > kHeadLimit - 1 ? HeadScan::TooLarge : HeadScan::More;
}

struct Refusal {
  unsigned status;
  const char* message;
};

// The scopes are held by a tool that runs under them; the head is judged again shortly.
struct Deferred {};

// Every check the head alone can decide, in their order: the request's form, its host,
// its credential and its declared length. The admission carries the prompt's key and a
// copy of its scope.
std::variant<Refusal, Host::Admitted, Deferred> judge_head(Host& host, const std::string& buffer,
                                                           std::size_t head_end) {
  if (head_end > kHeadLimit) return Refusal{400, "Invalid request"};
  auto head = parse_head(std::string_view(buffer).substr(0, head_end));
  if (!head) return Refusal{400, "Invalid request"};
  if (head->method != "POST" || head->target != "/mcp") return Refusal{404, "Not found"};

  const std::string authority = host.endpoint.substr(7, host.endpoint.size() - 7 - 4);
  const auto hosts = values_of(*head, "host");
  if (head->minor_version != 1 || hosts.size() != 1 || *hosts[0] != authority)
    return Refusal{400, "Invalid request"};
  if (!values_of(*head, "origin").empty() || !values_of(*head, "transfer-encoding").empty() ||
      !values_of(*head, "expect").empty())
    return Refusal{400, "Invalid request"};

  std::optional<Host::Admitted> found;
  const auto credentials = values_of(*head, "authorization");
  if (credentials.size() == 1 && is_valid_utf8(*credentials[0]) && credentials[0]->size() >= 7 &&
      credentials[0]->compare(0, 7, "Bearer ") == 0) {
    const std::string_view token = std::string_view(*credentials[0]).substr(7);
    // The accept thread never waits for the lock: a grant-locked tool holds it while it
    // runs, and every other client would wait with it.
    std::unique_lock lock(host.scopes_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return Deferred{};
    if (!host.scopes_poisoned.load()) {
      for (const auto& [key, scope] : host.scopes) {
        if (same_secret(scope.token, token)) {
          found.emplace(Host::Admitted{key, scope});
          break;
        }
      }
    }
  }
  if (!found || !host.open.load()) return Refusal{401, "Quamor tools permission expired"};

  const auto lengths = values_of(*head, "content-length");
  std::uint64_t length = 0;
  if (lengths.size() != 1 || !is_valid_utf8(*lengths[0]) || !plain_unsigned(*lengths[0], length))
    return Refusal{400, "Invalid request size"};
  if (length > kBodyLimit) return Refusal{413, "Request too large"};
  found->length = length;
  found->body_start = buffer.substr(head_end, static_cast<std::size_t>(length));
  return std::move(*found);
}

// A connection whose head is still being read, or whose refusal has been written and whose
// remaining input is being dropped.
struct Waiting {
  UniqueFd fd;
  std::string buffer;
  Clock::time_point deadline;
  bool draining = false;
  std::size_t drained = 0;
  // Where the head ends once it is whole but waits for the scopes; 0 while it is read.
  std::size_t head_end = 0;
};

// Takes one of the host's 16 permits without waiting.
bool take_permit(Host& host) {
  int free = host.permits.load();
  while (free > 0) {
    if (host.permits.compare_exchange_weak(free, free - 1)) return true;
  }
  return false;
}

// Writes the refusal and turns the connection to draining. The socket is new and the
// answer small, so the write does not wait even though the socket does not block.
void refuse(Waiting& w, unsigned status, const char* message, Clock::time_point now) {
  if (!http_reply(w.fd.get(), status, error_body(message))) {
    w.fd = UniqueFd();
    return;
  }
  ::shutdown(w.fd.get(), SHUT_WR);
  w.draining = true;
  w.head_end = 0;
  w.buffer.clear();
  w.buffer.shrink_to_fit();
  w.deadline = now + kDrainDeadline;
}

// One readable waiting connection; false once it is done with (closed or handed over).
bool advance(const std::shared_ptr<Host>& host, Waiting& w, Clock::time_point now) {
  char chunk[kHeadRead];
  if (w.draining) {
    for (;;) {
      const ssize_t n = read_some(w.fd.get(), chunk, sizeof chunk, MSG_DONTWAIT);
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
      if (n == 0) return false;
      w.drained += static_cast<std::size_t>(n);
      if (w.drained >= kDrainLimit) return false;
    }
  }
  if (w.head_end == 0) {
    const ssize_t n = read_some(w.fd.get(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0) return false;  // the client closed before its head ended
    w.buffer.append(chunk, static_cast<std::size_t>(n));
    switch (scan_head(w.buffer, w.head_end)) {
      case HeadScan::More:
        return true;
      case HeadScan::TooLarge:
        refuse(w, 413, "Request too large", now);
        return w.fd.get() >= 0;
      case HeadScan::Complete:
        break;
    }
  }
  auto judged = judge_head(*host, w.buffer, w.head_end);
  if (std::holds_alternative<Deferred>(judged)) return true;
  if (auto* refusal = std::get_if<Refusal>(&judged)) {
    refuse(w, refusal->status, refusal->message, now);
    return w.fd.get() >= 0;
  }
  // Only a request with a valid credential takes one of the connection threads.
  if (!take_permit(*host)) {
    refuse(w, 503, "Quamor tools are busy", now);
    return w.fd.get() >= 0;
  }
  std::thread([host, c = std::move(w.fd),
               a = std::move(std::get<Host::Admitted>(judged))]() mutable {
    try {
      (void)host->serve(c.release(), std::move(a));
    } catch (...) {
      // A request that failed abnormally is simply dropped; the permit comes back.
    }
    // Returned only now that the answer is written and the connection closed, so that no
    // more than 16 connection threads ever exist.
    host->permits.fetch_add(1);
  }).detach();
  return false;
}

// The accept thread: it accepts without waiting, reads every head itself (many at once,
// none of them able to hold a thread) and hands each admitted request to a connection
// thread of its own.
void accept_loop(std::weak_ptr<Host> weak, UniqueFd listener) {
  std::deque<Waiting> waiting;  // oldest first
  std::vector<pollfd> polled;
  for (;;) {
    {
      auto host = weak.lock();
      if (!host || !host->open.load()) break;
    }
    polled.clear();
    polled.push_back(pollfd{listener.get(), POLLIN, 0});
    auto now = Clock::now();
    // Waiting on the sockets rather than sleeping between tries: every tool call is a new
    // connection, and a fixed pause would be added to each of them.
    auto timeout = std::chrono::milliseconds(20);
    for (const auto& w : waiting) {
      polled.push_back(pollfd{w.fd.get(), POLLIN, 0});
      const auto left = w.head_end != 0
                            ? std::chrono::milliseconds(2)
                            : std::chrono::ceil<std::chrono::milliseconds>(w.deadline - now);
      timeout = std::max(std::chrono::milliseconds(0), std::min(timeout, left));
    }
    const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(timeout.count()));
    if (ready < 0 && errno != EINTR) break;
    auto host = weak.lock();
    if (!host || !host->open.load()) break;
    now = Clock::now();
    std::deque<Waiting> kept;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      Waiting& w = waiting[i];
      bool keep = true;
      if (w.head_end != 0 || (ready > 0 && polled[i + 1].revents != 0))
        keep = advance(host, w, now);
      // A head not whole by its deadline, or a drain that ran out, ends without an answer.
      // A whole head that waits for the scopes is no client's doing and is kept.
      if (keep && w.head_end == 0 && now >= w.deadline) keep = false;
      if (keep) kept.push_back(std::move(w));
    }
    waiting = std::move(kept);
    if (ready <= 0 || (polled[0].revents & POLLIN) == 0) continue;
    bool failed = false;
    for (;;) {
      const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        failed =
            !(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED);
        break;
      }
      if (waiting.size() >= kWaitingHeads) waiting.pop_front();
      waiting.push_back(Waiting{UniqueFd(fd), {}, Clock::now() + kHeadDeadline});
    }
    if (failed) break;
  }
}

}  // namespace

Status http_reply(int fd, unsigned status, const Json& body) {
  const std::string text = json::dump(body);
  std::string out = "HTTP/1.1 " + std::to_string(status) +
                    " Response\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(text.size()) +
                    "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + text;
  std::size_t sent = 0;
  while (sent < out.size()) {
    const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(os_error_text(errno));
    sent += static_cast<std::size_t>(n);
  }
  return {};
}

Status Host::serve(int raw_fd, Admitted request) {
  UniqueFd fd(raw_fd);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0)
    return fail("The connection could not be prepared.");
  timeval timeout{5, 0};
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) < 0 ||
      ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) < 0)
    return fail("The connection could not be prepared.");
  auto answer = [&](unsigned status, const Json& body) {
    return http_reply(fd.get(), status, body);
  };

  // The body is read to its declared end and no further, so nothing the client sent is
  // left unread when the connection closes.
  std::string body = std::move(request.body_start);
  while (body.size() < request.length) {
    char chunk[kHeadRead];
    const std::size_t want = std::min<std::size_t>(sizeof chunk, request.length - body.size());
    const ssize_t n = read_some(fd.get(), chunk, want);
    if (n < 0) return fail("The request could not be read.");
    if (n == 0) return answer(400, error_body("Incomplete request"));
    body.append(chunk, static_cast<std::size_t>(n));
  }
  auto message = json::parse(body);
  if (!message) return answer(400, error_body("Invalid JSON"));
  return answer(200, dispatch(request.key, request.scope, *message));
}

Result<std::shared_ptr<ToolsHost>> ToolsHost::start(env::Env env, ResultSink sink) {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return fail("Could not start Quamor tools");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
      ::listen(listener.get(), 128) < 0)
    return fail("Could not start Quamor tools");
  const int flags = ::fcntl(listener.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) < 0)
    return fail("Could not start Quamor tools");
  socklen_t size = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) < 0)
    return fail("Could not bind Quamor tools");
  auto host = std::make_shared<Host>(std::move(env));
  host->endpoint = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/mcp";
  host->sink = std::move(sink);
  std::thread(accept_loop, std::weak_ptr<Host>(host), std::move(listener)).detach();
  return std::shared_ptr<ToolsHost>(new ToolsHost(std::move(host)));
}

ToolsHost::~ToolsHost() { shutdown(); }

void ToolsHost::shutdown() {
  Host& host = *host_;
  host.open.store(false);
  std::lock_guard lock(host.scopes_mutex);
  if (host.scopes_poisoned.load()) return;
  for (auto& [key, scope] : host.scopes) scope.revoked->store(true);
  host.scopes.clear();
}

}  // namespace tep_core::acp_tools

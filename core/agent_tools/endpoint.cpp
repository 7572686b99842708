// The loopback endpoint: the listener, its accept thread, and the strict handling of the
// one request each connection carries.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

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
ssize_t read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

void accept_loop(std::weak_ptr<Host> weak, UniqueFd listener) {
  for (;;) {
    {
      auto host = weak.lock();
      if (!host || !host->open.load()) break;
    }
    // Waiting on the listener rather than sleeping between tries: every tool call is a new
    // connection, and a fixed pause would be added to each of them.
    pollfd p{listener.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, 20);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    auto host = weak.lock();
    if (!host || !host->open.load()) break;
    const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
        continue;
      break;
    }
    UniqueFd connection(fd);
    int free = host->permits.load();
    bool taken = false;
    while (free > 0 && !(taken = host->permits.compare_exchange_weak(free, free - 1))) {
    }
    if (!taken) {
      (void)http_reply(connection.get(), 503, error_body("Quamor tools are busy"));
      // What the client already sent is dropped without waiting, so closing does not reset
      // the connection under the answer; the accept thread never waits for a client.
      ::shutdown(connection.get(), SHUT_WR);
      char sink[4096];
      for (int i = 0; i < 16 && ::recv(connection.get(), sink, sizeof sink, MSG_DONTWAIT) > 0;
           ++i) {
      }
      continue;
    }
    std::thread([host = std::move(host), c = std::move(connection)]() mutable {
      auto returned = std::make_shared<std::atomic<bool>>(false);
      auto give_back = [host, returned] {
        if (!returned->exchange(true)) host->permits.fetch_add(1);
      };
      try {
        (void)host->serve(c.release(), give_back);
      } catch (...) {
        // A request that failed abnormally is simply dropped; the permit comes back.
      }
      give_back();
    }).detach();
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

namespace {

// Closing a socket whose input was not all read makes the kernel reset the connection,
// and a reset can destroy the response before the client reads it (a refused request often
// leaves its body unread). So the answer is followed by the end of our side and a short,
// bounded discard of what the client still sends; nothing of it is looked at.
void close_after_answer(int fd) {
  ::shutdown(fd, SHUT_WR);
  timeval brief{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief);
  char sink[4096];
  std::size_t discarded = 0;
  while (discarded < 256 * 1024) {
    const ssize_t n = read_some(fd, sink, sizeof sink);
    if (n <= 0) break;
    discarded += static_cast<std::size_t>(n);
  }
}

}  // namespace

Status Host::serve(int raw_fd, std::function<void()> answering) {
  UniqueFd fd(raw_fd);
  // The permit also comes back when no answer is written at all.
  struct Release {
    std::function<void()>& fn;
    void operator()() {
      if (fn) std::exchange(fn, nullptr)();
    }
    ~Release() { (*this)(); }
  } release{answering};
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0)
    return fail("The connection could not be prepared.");
  timeval timeout{5, 0};
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) < 0 ||
      ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) < 0)
    return fail("The connection could not be prepared.");
  auto answer = [&](unsigned status, const Json& body) {
    release();
    auto written = http_reply(fd.get(), status, body);
    // A served request was read to its declared end; only a refusal may leave bytes unread.
    if (written && status != 200) close_after_answer(fd.get());
    return written;
  };

  std::string buffer;
  std::size_t head_end = 0;
  for (;;) {
    char chunk[kHeadRead];
    const ssize_t n = read_some(fd.get(), chunk, sizeof chunk);
    if (n < 0) return fail("The request could not be read.");
    if (n == 0) return fail("The client closed the connection.");
    buffer.append(chunk, static_cast<std::size_t>(n));
    if (buffer.size() >= 4) {
      const auto found = buffer.find("\r\n\r\n");
      if (found != std::string::npos) {
        head_end = found + 4;
        break;
      }
      if (buffer.size() > kHeadLimit - 1) return answer(413, error_body("Request too large"));
    }
  }
  if (head_end > kHeadLimit) return answer(400, error_body("Invalid request"));
  auto head = parse_head(std::string_view(buffer).substr(0, head_end));
  if (!head) return answer(400, error_body("Invalid request"));
  if (head->method != "POST" || head->target != "/mcp") return answer(404, error_body("Not found"));

  const std::string authority = endpoint.substr(7, endpoint.size() - 7 - 4);
  const auto hosts = values_of(*head, "host");
  if (head->minor_version != 1 || hosts.size() != 1 || *hosts[0] != authority)
    return answer(400, error_body("Invalid request"));
  if (!values_of(*head, "origin").empty() || !values_of(*head, "transfer-encoding").empty() ||
      !values_of(*head, "expect").empty())
    return answer(400, error_body("Invalid request"));

  std::optional<std::pair<std::string, Scope>> found;
  const auto credentials = values_of(*head, "authorization");
  if (credentials.size() == 1 && is_valid_utf8(*credentials[0]) && credentials[0]->size() >= 7 &&
      credentials[0]->compare(0, 7, "Bearer ") == 0) {
    const std::string_view token = std::string_view(*credentials[0]).substr(7);
    std::lock_guard lock(scopes_mutex);
    if (!scopes_poisoned.load()) {
      for (const auto& [key, scope] : scopes) {
        if (same_secret(scope.token, token)) {
          found.emplace(key, scope);
          break;
        }
      }
    }
  }
  if (!found || !open.load()) return answer(401, error_body("Quamor tools permission expired"));

  const auto lengths = values_of(*head, "content-length");
  std::uint64_t length = 0;
  if (lengths.size() != 1 || !is_valid_utf8(*lengths[0]) || !plain_unsigned(*lengths[0], length))
    return answer(400, error_body("Invalid request size"));
  if (length > kBodyLimit) return answer(413, error_body("Request too large"));

  std::string body = buffer.substr(head_end, static_cast<std::size_t>(length));
  while (body.size() < length) {
    char chunk[kHeadRead];
    const std::size_t want = std::min<std::size_t>(sizeof chunk, length - body.size());
    const ssize_t n = read_some(fd.get(), chunk, want);
    if (n < 0) return fail("The request could not be read.");
    if (n == 0) return answer(400, error_body("Incomplete request"));
    body.append(chunk, static_cast<std::size_t>(n));
  }
  auto message = json::parse(body);
  if (!message) return answer(400, error_body("Invalid JSON"));
  return answer(200, dispatch(found->first, found->second, *message));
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

#include "core/cloud/broker.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <thread>
#include <vector>

#include "core/base/crypto.hpp"
#include "core/base/http_client.hpp"
#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/cloud/composio_beta.hpp"
#include "core/cloud/links.hpp"
#include "core/cloud/origin.hpp"
#include "core/cloud/texts.hpp"
#include "core/cloud/tokens.hpp"

namespace tep_core::cloud {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kHeadPiece = 4096;
constexpr std::size_t kHeadLimit = 32768;
constexpr std::size_t kBodyPiece = 8192;
constexpr std::uint64_t kBodyLimit = 67108864;  // 64 MiB
constexpr std::size_t kMaxFields = 64;
constexpr std::chrono::milliseconds kAcceptPause{20};
constexpr std::chrono::milliseconds kDriveWait{100};
constexpr std::chrono::seconds kIoTimeout{15};

constexpr std::string_view kDriveTarget = "/api/google/drive";
constexpr std::string_view kConnectorTarget = "/api/desktop/lab/composio/agent";

// The requests the relay serves; anything else is refused with 403.
bool allowed(std::string_view method, std::string_view target) {
  static constexpr std::pair<std::string_view, std::string_view> kAllowed[] = {
      {"POST", "/api/llm/v1/chat/completions"},
      {"POST", "/api/llm/v1/responses"},
      {"GET", "/api/llm/v1/models"},
      {"POST", "/api/desktop/lab/search"},
      {"POST", kConnectorTarget},
      {"POST", kDriveTarget},
  };
  for (const auto& [m, t] : kAllowed) {
    if (m == method && t == target) return true;
  }
  return false;
}

std::string error_body(std::string_view code, std::string_view message) {
  Json inner = Json::object();
  inner["code"] = code;
  inner["message"] = message;
  Json body = Json::object();
  body["error"] = std::move(inner);
  return json::dump(body);
}

// Writes all of `bytes` (blocking, within the socket's send time-out); false on failure.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string answer_head(int status, std::string_view reason, std::string_view type,
                        std::optional<std::size_t> length, bool no_store) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  head += "Content-Type: " + std::string(type) + "\r\n";
  if (length) head += "Content-Length: " + std::to_string(*length) + "\r\n";
  if (no_store) head += "Cache-Control: no-store\r\n";
  head += "Connection: close\r\n\r\n";
  return head;
}

// A refusal: device_unauthorized for 401, private_relay_unavailable for anything else.
void reject(int fd, int status) {
  const std::string body = status == 401
                               ? error_body("device_unauthorized", text::kReconnectFromSettings)
                               : error_body("private_relay_unavailable", text::kRelayRequestFailed);
  (void)write_all(fd, answer_head(status, "Error", "application/json", body.size(), false) + body);
}

// The 413 for a declared body over the limit; the rest of that body is read and dropped
// so that the client, still sending, gets to see the answer.
void too_large(int fd, std::uint64_t remaining) {
  const std::string body = error_body("request_too_large", text::kRelayTooLarge);
  if (!write_all(fd, answer_head(413, "Error", "application/json", body.size(), false) + body)) {
    return;
  }
  char sink[kBodyPiece];
  while (remaining > 0) {
    const ssize_t n = ::recv(fd, sink, std::min<std::uint64_t>(sizeof sink, remaining), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    remaining -= static_cast<std::uint64_t>(n);
  }
}

// Ends a connection so that the client reads the whole answer: closing a socket with
// unread request bytes would send a reset, and the client could lose the answer with it.
// What is still on the way is read and dropped, for at most a second and 1 MiB.
void close_politely(UniqueFd fd) {
  if (::shutdown(fd.get(), SHUT_WR) != 0) return;
  const auto deadline = std::chrono::steady_clock::now() + 1s;
  std::size_t dropped = 0;
  char sink[kBodyPiece];
  while (dropped < (1u << 20)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return;
    pollfd waiting{fd.get(), POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return;
    const ssize_t n = ::recv(fd.get(), sink, sizeof sink, MSG_DONTWAIT);
    if (n <= 0) return;
    dropped += static_cast<std::size_t>(n);
  }
}

// The client has gone when a peek without waiting finds the orderly close or an error;
// no byte yet, or bytes waiting, mean it is still there.
bool client_gone(int fd) {
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return false;
  if (n == 0) return true;
  return !(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_value_char(unsigned char c) { return c == '\t' || c == ' ' || (c >= 0x21 && c != 0x7F); }

struct Head {
  std::string method;
  std::string target;
  int minor_version = 1;
  std::vector<std::pair<std::string, std::string>> fields;  // names lower-cased

  std::vector<std::string_view> all(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& [key, value] : fields) {
      if (key == name) out.push_back(value);
    }
    return out;
  }
};

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Reads a request head (everything up to and including the blank line) strictly: a
// request line of a token method, a target of visible characters and HTTP/1.0 or 1.1,
// then at most 64 "name: value" fields with token names, each line ended by CR LF.
std::optional<Head> parse_head(std::string_view text) {
  Head head;
  auto next_line = [&]() -> std::optional<std::string_view> {
    const std::size_t end = text.find("\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 2);
    return line;
  };
  auto request_line = next_line();
  if (!request_line) return std::nullopt;
  std::string_view line = *request_line;
  const std::size_t first = line.find(' ');
  if (first == 0 || first == std::string_view::npos) return std::nullopt;
  head.method = std::string(line.substr(0, first));
  for (unsigned char c : head.method) {
    if (!is_token_char(c)) return std::nullopt;
  }
  line.remove_prefix(first + 1);
  const std::size_t second = line.find(' ');
  if (second == 0 || second == std::string_view::npos) return std::nullopt;
  head.target = std::string(line.substr(0, second));
  for (unsigned char c : head.target) {
    if (c < 0x21 || c == 0x7F) return std::nullopt;
  }
  const std::string_view version = line.substr(second + 1);
  if (version == "HTTP/1.1") {
    head.minor_version = 1;
  } else if (version == "HTTP/1.0") {
    head.minor_version = 0;
  } else {
    return std::nullopt;
  }
  for (;;) {
    auto field = next_line();
    if (!field) return std::nullopt;
    if (field->empty()) break;
    if (head.fields.size() == kMaxFields) return std::nullopt;
    const std::size_t colon = field->find(':');
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    const std::string_view name = field->substr(0, colon);
    for (unsigned char c : name) {
      if (!is_token_char(c)) return std::nullopt;
    }
    const std::string_view value = trim_blanks(field->substr(colon + 1));
    for (unsigned char c : value) {
      if (!is_value_char(c)) return std::nullopt;
    }
    head.fields.emplace_back(to_lower_ascii(name), std::string(value));
  }
  return head;
}

// An unsigned decimal length, digits only with one leading "+" allowed.
std::optional<std::uint64_t> parse_length(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The upstream content type when it is only visible ASCII and tabs, else JSON.
std::string forwarded_type(const HttpHeaders& headers) {
  for (const auto& [name, value] : headers) {
    if (name != "content-type") continue;
    for (unsigned char c : value) {
      if (!(c == '\t' || (c >= 0x20 && c < 0x7F))) return "application/json";
    }
    return value;
  }
  return "application/json";
}

// Deletes `file` when it still holds `capability`; a file that a newer relay wrote, or
// anything unreadable, is left alone.
void remove_if_ours(const fs::path& file, const std::string& capability) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  auto value = json::parse(text);
  if (!value || !value->is_object()) return;
  auto found = value->find("access_token");
  if (found == value->end() || !found->is_string()) return;
  if (!constant_time_equal(found->get<std::string>(), capability)) return;
  std::error_code ignored;
  fs::remove(file, ignored);
}

std::mutex brokers_mutex;
std::map<std::string, std::weak_ptr<Broker>>& brokers() {
  static std::map<std::string, std::weak_ptr<Broker>> registry;
  return registry;
}

// The accept loop: holds the relay only weakly between connections, so that dropping
// its last reference ends it; waits on the listener (and the invalidation signal) for
// at most 20 ms at a time.
void accept_loop(std::weak_ptr<Broker> weak, SharedCancel invalidated, UniqueFd listener,
                 std::function<void(std::shared_ptr<Broker>, UniqueFd)> hand_over) {
  for (;;) {
    {
      auto relay = weak.lock();
      if (!relay || !relay->active()) return;
    }
    pollfd fds[2] = {{listener.get(), POLLIN, 0}, {invalidated->wake_fd(), POLLIN, 0}};
    const int ready =
        ::poll(fds, invalidated->wake_fd() >= 0 ? 2 : 1, static_cast<int>(kAcceptPause.count()));
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0 || !(fds[0].revents & POLLIN)) continue;
    UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
        continue;
      }
      return;
    }
    auto relay = weak.lock();
    if (!relay) return;
    hand_over(std::move(relay), std::move(connection));
  }
}

}  // namespace

Result<std::shared_ptr<Broker>> Broker::start(std::string_view origin, TokenSource token_source) {
  std::string valid = TRY(validated_origin(origin));
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) return fail(text::kRelayNotStarted);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), SOMAXCONN) != 0) {
    return fail(text::kRelayNotStarted);
  }
  socklen_t length = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail(text::kRelayNotBound);
  }
  std::shared_ptr<Broker> relay(new Broker());
  relay->local_url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  relay->capability_ = std::string(kRelayCapabilityPrefix) + random_hex(32);
  relay->origin_ = std::move(valid);
  relay->token_source_ = std::move(token_source);

  auto hand_over = [](std::shared_ptr<Broker> self, UniqueFd connection) {
    if (!self->try_take_permit()) {
      timeval timeout{static_cast<time_t>(kIoTimeout.count()), 0};
      (void)::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
      reject(connection.get(), 503);
      return;
    }
    try {
      std::thread([self, fd = std::move(connection)]() mutable {
        self->serve(fd.get());
        close_politely(std::move(fd));
        self->give_back_permit();
      }).detach();
    } catch (const std::system_error&) {
      // No thread for this connection: it gets the answer of a full relay.
      self->give_back_permit();
    }
  };
  try {
    std::thread(accept_loop, std::weak_ptr<Broker>(relay), relay->invalidated_, std::move(listener),
                hand_over)
        .detach();
  } catch (const std::system_error&) {
    return fail(text::kRelayNotStarted);
  }
  return relay;
}

Result<std::shared_ptr<Broker>> Broker::shared(const std::string& key, std::string_view origin,
                                               TokenSource token_source) {
  std::lock_guard<std::mutex> registry(brokers_mutex);
  auto& map = brokers();
  if (auto found = map.find(key); found != map.end()) {
    if (auto relay = found->second.lock(); relay && relay->active()) return relay;
  }
  // Started under the registry's mutex, so two callers with one key share one relay.
  auto relay = TRY(start(origin, std::move(token_source)));
  map[key] = relay;
  return relay;
}

std::shared_ptr<Broker> invalidate(const std::string& key) {
  std::lock_guard<std::mutex> registry(brokers_mutex);
  auto& map = brokers();
  auto found = map.find(key);
  if (found == map.end()) return nullptr;
  auto relay = found->second.lock();
  map.erase(found);
  if (relay) relay->invalidate();
  return relay;
}

Broker::~Broker() { invalidate(); }

Status Broker::bind_profile(env::Env env) {
  std::lock_guard<std::mutex> lock(profile_mutex_);
  profile_ = std::move(env);
  return {};
}

Status Broker::write_capability(const fs::path& file, const CapabilityWriter& write) {
  std::lock_guard<std::mutex> lock(capability_file_mutex_);
  if (!active()) return fail(text::kRelayInactive);
  TRY_STATUS(write(capability_));
  capability_file_ = file;
  return {};
}

void Broker::invalidate() {
  active_.store(false, std::memory_order_release);
  invalidated_->set();
  std::lock_guard<std::mutex> lock(capability_file_mutex_);
  if (capability_file_) remove_if_ours(*capability_file_, capability_);
}

bool Broker::try_take_permit() {
  std::lock_guard<std::mutex> lock(permits_mutex_);
  if (draining_ || permits_in_use_ >= kPermits) return false;
  ++permits_in_use_;
  return true;
}

void Broker::give_back_permit() {
  std::lock_guard<std::mutex> lock(permits_mutex_);
  --permits_in_use_;
  permits_changed_.notify_all();
}

Status Broker::wait_idle() {
  std::unique_lock<std::mutex> lock(permits_mutex_);
  // While the drain waits it holds every free permit, as it were: a new connection is
  // answered as by a full relay, so a stream of them cannot keep the drain waiting.
  draining_ = true;
  permits_changed_.wait(lock, [&] { return permits_in_use_ == 0; });
  draining_ = false;
  return {};
}

void Broker::serve(int fd) {
  timeval timeout{static_cast<time_t>(kIoTimeout.count()), 0};
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
    return;
  }
  if (!active()) return reject(fd, 401);

  // The head, read in pieces of at most 4096 bytes and limited to 32 KiB.
  std::string buffer;
  std::size_t head_end = 0;
  for (;;) {
    if (buffer.size() >= 4) {
      const std::size_t blank = buffer.find("\r\n\r\n");
      if (blank != std::string::npos) {
        head_end = blank + 4;
        break;
      }
      if (buffer.size() > kHeadLimit - 1) return reject(fd, 413);
    }
    char piece[kHeadPiece];
    const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    buffer.append(piece, static_cast<std::size_t>(n));
    if (!active()) return reject(fd, 401);
  }
  if (head_end > kHeadLimit) return reject(fd, 413);
  const std::optional<Head> head = parse_head(std::string_view(buffer).substr(0, head_end));
  if (!head) return reject(fd, 400);

  // The capability, compared in constant time so that the answer's timing tells nothing
  // about how much of a guess was right.
  const auto authorization = head->all("authorization");
  const std::string expected = "Bearer " + capability_;
  if (authorization.size() != 1 || !constant_time_equal(authorization[0], expected) || !active()) {
    return reject(fd, 401);
  }

  std::optional<env::Env> profile;
  {
    std::lock_guard<std::mutex> lock(profile_mutex_);
    profile = profile_;
  }
  if (head->target == kConnectorTarget && (!profile || !composio::beta_enabled(*profile))) {
    return reject(fd, 403);
  }
  // The operation is begun before the target is compared, so that a relay whose cloud
  // switch was turned off ends at its first request, whatever the request is.
  std::optional<Operation> operation;
  SharedCancel cancel;
  if (profile) {
    auto begun = Operation::begin(*profile);
    if (!begun) {
      invalidate();
      return reject(fd, 401);
    }
    operation.emplace(std::move(*begun));
    cancel = operation->cancel();
  } else {
    cancel = std::make_shared<CancelFlag>();
  }
  if (!allowed(head->method, head->target)) return reject(fd, 403);

  const std::string host = local_url_.substr(std::string_view("http://").size());
  const auto hosts = head->all("host");
  if (hosts.size() != 1 || hosts[0] != host || head->minor_version != 1 ||
      !head->all("transfer-encoding").empty() || !head->all("expect").empty()) {
    return reject(fd, 400);
  }
  std::string body = buffer.substr(head_end);
  std::uint64_t declared = 0;
  const auto lengths = head->all("content-length");
  if (lengths.size() > 1) return reject(fd, 400);
  if (lengths.size() == 1) {
    const auto length = is_valid_utf8(lengths[0]) ? parse_length(lengths[0]) : std::nullopt;
    if (!length) return reject(fd, 400);
    if (*length > kBodyLimit) {
      return too_large(fd, *length > body.size() ? *length - body.size() : 0);
    }
    declared = *length;
  }
  if (body.size() > declared) return reject(fd, 400);
  while (body.size() < declared) {
    if (!active()) return reject(fd, 401);
    char piece[kBodyPiece];
    const std::size_t want = std::min<std::uint64_t>(sizeof piece, declared - body.size());
    const ssize_t n = ::recv(fd, piece, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return reject(fd, 400);
    if (n < 0) return;
    body.append(piece, static_cast<std::size_t>(n));
  }

  if (head->target == kDriveTarget) {
    // Answered here by the profile's Drive reader on a worker that is not waited for:
    // when the relay ends first, its answer is dropped.
    const std::shared_ptr<const Links> links =
        profile ? profile->links<Links>() : std::make_shared<const Links>();
    if (!links->drive_request) return reject(fd, 502);
    auto promise = std::make_shared<std::promise<DriveAnswer>>();
    std::future<DriveAnswer> answer = promise->get_future();
    try {
      std::thread([links, promise, body = std::move(body)]() {
        try {
          promise->set_value(links->drive_request(body));
        } catch (...) {
          // A broken promise tells the connection that no answer came.
        }
      }).detach();
    } catch (const std::system_error&) {
      return reject(fd, 502);
    }
    for (;;) {
      if (cancel->is_set()) invalidate();
      if (!active()) return reject(fd, 401);
      if (answer.wait_for(kDriveWait) != std::future_status::ready) continue;
      DriveAnswer drive;
      try {
        drive = answer.get();
      } catch (...) {
        return reject(fd, 502);
      }
      if (!active()) return reject(fd, 401);
      (void)write_all(fd,
                      answer_head(drive.status, "OK", drive.content_type, drive.body.size(), true) +
                          drive.body);
      return;
    }
  }

  auto token = token_source_ ? token_source_() : Result<std::optional<std::string>>();
  if (!token) return reject(fd, 503);
  if (!*token) return reject(fd, 401);
  if (!active()) return reject(fd, 401);
  if (invalidated_->is_set()) return reject(fd, 401);

  // One descriptor that becomes readable when the operation is cancelled, the relay is
  // invalidated or the client hangs up, so the transfer below wakes at once for any.
  UniqueFd wake(::epoll_create1(EPOLL_CLOEXEC));
  if (!wake) return;
  for (int watched : {cancel->wake_fd(), invalidated_->wake_fd()}) {
    if (watched < 0) continue;
    epoll_event event{};
    event.events = EPOLLIN;
    if (::epoll_ctl(wake.get(), EPOLL_CTL_ADD, watched, &event) != 0) return;
  }
  {
    epoll_event event{};
    event.events = EPOLLRDHUP;
    if (::epoll_ctl(wake.get(), EPOLL_CTL_ADD, fd, &event) != 0) return;
  }

  HttpRequest request;
  request.method = head->method;
  request.url = origin_ + head->target;
  request.headers.emplace_back("authorization", "Bearer " + **token);
  request.headers.emplace_back("content-type", "application/json");
  request.body = std::move(body);
  request.follow_redirects = false;
  request.connect_timeout_ms = 10000;
  request.timeout_ms = 300000;

  // What ends the forward before the answer's head has been written; once it has been
  // written, every ending only closes the connection (the client sees a cut body).
  enum class Ending { None, Unauthorized, BadGateway, Silent };
  Ending ending = Ending::None;
  bool head_written = false;
  auto end_with = [&](Ending before_head) { ending = head_written ? Ending::Silent : before_head; };

  HttpWaker waker;
  waker.wake_fd = wake.get();
  waker.interval = 25ms;
  waker.stop = [&]() {
    if (cancel->is_set()) {
      invalidate();
      end_with(Ending::Unauthorized);
      return true;
    }
    if (invalidated_->is_set() || !active()) {
      end_with(Ending::Unauthorized);
      return true;
    }
    if (client_gone(fd)) {
      ending = Ending::Silent;
      return true;
    }
    return false;
  };
  const HttpHeadHandler on_head = [&](long status, const HttpHeaders& headers) {
    if (status >= 300 && status <= 399) {
      ending = Ending::BadGateway;
      return false;
    }
    if (!active()) {
      ending = Ending::Unauthorized;
      return false;
    }
    if (!write_all(fd, answer_head(static_cast<int>(status), "OK", forwarded_type(headers),
                                   std::nullopt, true))) {
      ending = Ending::Silent;
      return false;
    }
    head_written = true;
    return true;
  };
  const HttpBodyHandler on_body = [&](std::string_view chunk) {
    if (!active() || !write_all(fd, chunk)) {
      ending = Ending::Silent;
      return false;
    }
    return true;
  };
  auto result = http_send_waking(request, waker, nullptr, on_body, on_head);
  if (head_written) return;
  switch (ending) {
    case Ending::Unauthorized:
      return reject(fd, 401);
    case Ending::BadGateway:
      return reject(fd, 502);
    case Ending::Silent:
      return;
    case Ending::None:
      if (!result) return reject(fd, 502);
      return;
  }
}

}  // namespace tep_core::cloud

// The loopback endpoint: the tools host's routes on the shared HTTP server core, and the
// strict handling of each request. The core's accept thread reads every head and asks
// `judge_head` about it there, so a request without a valid credential is answered without
// ever taking one of the 16 workers; an admitted request runs on a worker. A relay that
// asks for it keeps its connection open between calls.
#include <algorithm>
#include <chrono>
#include <variant>

#include "core/agent_tools/host.hpp"
#include "core/base/http_server.hpp"
#include "core/base/json.hpp"
#include "core/base/text.hpp"

namespace tep_core::acp_tools {
namespace {

namespace hs = http_server;

constexpr std::size_t kHeadLimit = 8192;
constexpr std::size_t kHeaderLines = 32;
constexpr std::uint64_t kBodyLimit = 65536;
// The workers, and so the requests served at once; one more admitted request is busy.
constexpr std::size_t kWorkers = 16;
// Connections open at once: the heads being read (a real client sends its head as soon as
// it has connected) and the workers' own.
constexpr std::size_t kConnections = 64 + kWorkers;

Json error_body(std::string_view message) { return Json{{"error", std::string(message)}}; }

bool plain_unsigned(std::string_view text, std::uint64_t& out) {
  auto value = hs::parse_count(text);
  if (!value) return false;
  out = *value;
  return true;
}

// The values of every header of that (lower-case) name.
std::vector<const std::string*> values_of(const hs::Request& head, std::string_view name) {
  std::vector<const std::string*> out;
  for (const auto& [key, value] : head.headers)
    if (key == name) out.push_back(&value);
  return out;
}

// Whether the client asked to keep its connection for further requests.
bool wants_keep_alive(const hs::Request& head) {
  for (const std::string* value : values_of(head, "connection"))
    if (to_lower_ascii(*value) == "keep-alive") return true;
  return false;
}

std::string reply_text(unsigned status, const Json& body, hs::After after) {
  const std::string text = json::dump(body);
  return "HTTP/1.1 " + std::to_string(status) +
         " Response\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(text.size()) + "\r\nCache-Control: no-store\r\nConnection: " +
         (after == hs::After::KeepOpen ? "keep-alive" : "close") + "\r\n\r\n" + text;
}

std::string refusal(unsigned status, const char* message) {
  return reply_text(status, error_body(message), hs::After::Close);
}

// Every check the head alone can decide, in their order: the request's form, its host,
// its credential and its declared length. The admission carries the prompt's key and a
// copy of its scope. Runs on the accept thread, which never waits for the scopes' lock: a
// grant-locked tool holds it while it runs, and every other client would wait with it.
hs::Screening judge_head(Host& host, const hs::Request& head) {
  auto refuse = [](unsigned status, const char* message) {
    return hs::Screening{hs::Screening::Kind::Refuse, refusal(status, message), {}};
  };
  if (!head.strict) return refuse(400, "Invalid request");
  if (head.method != "POST" || head.target != "/mcp") return refuse(404, "Not found");

  const std::string authority = host.endpoint.substr(7, host.endpoint.size() - 7 - 4);
  const auto hosts = values_of(head, "host");
  if (head.minor_version != 1 || hosts.size() != 1 || *hosts[0] != authority)
    return refuse(400, "Invalid request");
  if (!values_of(head, "origin").empty() || !values_of(head, "transfer-encoding").empty() ||
      !values_of(head, "expect").empty())
    return refuse(400, "Invalid request");

  std::optional<Host::Admitted> found;
  const auto credentials = values_of(head, "authorization");
  if (credentials.size() == 1 && is_valid_utf8(*credentials[0]) && credentials[0]->size() >= 7 &&
      credentials[0]->compare(0, 7, "Bearer ") == 0) {
    const std::string_view token = std::string_view(*credentials[0]).substr(7);
    std::unique_lock lock(host.scopes_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return hs::Screening{hs::Screening::Kind::Later, {}, {}};
    if (!host.scopes_poisoned.load()) {
      for (const auto& [key, scope] : host.scopes) {
        if (hs::same_secret(scope.token, token)) {
          found.emplace(Host::Admitted{key, scope});
          break;
        }
      }
    }
  }
  if (!found || !host.open.load()) return refuse(401, "Quamor tools permission expired");

  const auto lengths = values_of(head, "content-length");
  std::uint64_t length = 0;
  if (lengths.size() != 1 || !is_valid_utf8(*lengths[0]) || !plain_unsigned(*lengths[0], length))
    return refuse(400, "Invalid request size");
  if (length > kBodyLimit) return refuse(413, "Request too large");
  found->length = length;
  found->keep_alive = wants_keep_alive(head);
  return hs::Screening{hs::Screening::Kind::Serve, {}, std::move(*found)};
}

}  // namespace

hs::After Host::serve(hs::Connection& connection, Admitted request) {
  auto answer = [&](unsigned status, const Json& body, hs::After after) {
    return connection.write_all(reply_text(status, body, after)) ? after : hs::After::Close;
  };
  // The body is read to its declared end and no further, so nothing the client sent is
  // left unread when the connection closes, and a kept connection starts at the next head.
  std::string body;
  body.reserve(static_cast<std::size_t>(request.length));
  if (!connection.read_exact(body, static_cast<std::size_t>(request.length))) {
    (void)answer(400, error_body("Incomplete request"), hs::After::Close);
    return hs::After::Close;
  }
  const hs::After after = request.keep_alive ? hs::After::KeepOpen : hs::After::Close;
  auto message = json::parse(body);
  if (!message) return answer(400, error_body("Invalid JSON"), after);
  return answer(200, dispatch(request.key, request.scope, *message), after);
}

Result<std::shared_ptr<ToolsHost>> ToolsHost::start(env::Env env, ResultSink sink) {
  auto listener = hs::bind_listener("127.0.0.1", 0);
  if (!listener) return fail("Could not start Quamor tools");
  auto port = hs::bound_port(listener->get());
  if (!port) return fail("Could not bind Quamor tools");
  auto host = std::make_shared<Host>(std::move(env));
  host->endpoint = "http://127.0.0.1:" + std::to_string(*port) + "/mcp";
  host->sink = std::move(sink);

  hs::Server::Options options;
  hs::Limits& limits = options.limits;
  // No line limit of its own: the head's limit bounds every line, and a head that has not
  // ended within it is too large.
  limits.max_line = kHeadLimit * 4;
  limits.max_headers = kHeaderLines;
  limits.max_head = kHeadLimit;
  // A client has this long to send its whole head, however it spreads the bytes out, and
  // a body or an answer may stall this long.
  limits.head_time = std::chrono::seconds(5);
  limits.write_time = std::chrono::seconds(5);
  limits.max_connections = kConnections;
  // A tool may run for a long time; a connection is bounded by its idle and stall times.
  limits.life_time = std::chrono::hours(24);
  limits.workers = kWorkers;
  limits.keep_idle = std::chrono::seconds(30);
  limits.drain_time = std::chrono::seconds(1);
  limits.drain_bytes = kBodyLimit + kHeadLimit;
  std::weak_ptr<Host> weak = host;
  options.screen = [weak](const hs::Request& head, std::string_view) {
    auto alive = weak.lock();
    if (!alive) return hs::Screening{hs::Screening::Kind::Refuse, {}, {}};
    return judge_head(*alive, head);
  };
  options.head_refusal = [](hs::HeadFailure failure) {
    switch (failure) {
      case hs::HeadFailure::TooLarge:
        return refusal(413, "Request too large");
      case hs::HeadFailure::BadRequest:
        return refusal(400, "Invalid request");
      default:
        return std::string();
    }
  };
  options.busy_answer = refusal(503, "Quamor tools are busy");
  auto server = hs::Server::start(std::move(*listener), std::move(options),
                                  [weak](hs::Connection& connection, std::optional<hs::Request>&) {
                                    auto alive = weak.lock();
                                    auto* admitted =
                                        std::any_cast<Host::Admitted>(&connection.ticket());
                                    if (!alive || !admitted) return hs::After::Close;
                                    return alive->serve(connection, std::move(*admitted));
                                  });
  if (!server) return fail("Could not start Quamor tools");
  return std::shared_ptr<ToolsHost>(new ToolsHost(std::move(host), std::move(*server)));
}

ToolsHost::~ToolsHost() { shutdown(); }

void ToolsHost::shutdown() {
  Host& host = *host_;
  host.open.store(false);
  if (server_) server_->stop();
  std::lock_guard lock(host.scopes_mutex);
  if (host.scopes_poisoned.load()) return;
  for (auto& [key, scope] : host.scopes) scope.revoked->store(true);
  host.scopes.clear();
}

}  // namespace tep_core::acp_tools

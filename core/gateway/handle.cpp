#include "core/gateway/handle.hpp"

#include <functional>
#include <thread>

#include <fmt/core.h>

#include "core/base/crypto.hpp"
#include "core/base/http_client.hpp"
#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/env/coordinator.hpp"
#include "core/env/runtime_state.hpp"
#include "core/gateway/engine_client.hpp"
#include "core/gateway/files.hpp"
#include "core/gateway/proxy.hpp"
#include "core/gateway/v1.hpp"

namespace tep_core::gateway {

namespace {

constexpr std::string_view kUnauthorized = R"({"error":"unauthorized"})";
constexpr std::string_view kReadOnly = R"({"error":"token is read-only"})";
constexpr std::string_view kBadRequest = R"({"error":"bad request"})";
constexpr std::string_view kNotFound = R"({"error":"not found"})";

// Reads the announced body, at most 8 MiB; false after answering 400.
bool read_body(Connection& connection, Request& request) {
  if (request.content_length > kBodyLimit) {
    respond_json(connection, 400, kBadRequest);
    return false;
  }
  if (request.content_length == 0) return true;
  if (!connection.read_exact(request.body, static_cast<std::size_t>(request.content_length))) {
    respond_json(connection, 400, kBadRequest);
    return false;
  }
  return true;
}

std::string first_segment(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path.substr(0, path.find('/')));
}

bool client_route(std::string_view path) {
  static constexpr std::string_view kRoutes[] = {
      "live",     "runs",     "files",     "agents",     "skills",     "example",
      "projects", "settings", "notebooks", "experiment", "experiments"};
  const std::string first = first_segment(path);
  for (const auto route : kRoutes)
    if (first == route) return true;
  return false;
}

void route(Connection& connection, Request& request, const Ctx& ctx) {
  const bool get = request.method == "GET";
  const std::string& path = request.path;
  if (get && path == "/v1/health") {
    return respond_json(connection, 200, R"({"ok":true,"service":"tepwork-gateway"})");
  }
  if (get && path == "/v1/fs/read") {
    if (auto ticket = request.query_get("ticket")) {
      auto entry = redeem_ticket(*ctx.shared, *ticket);
      if (!entry) return respond_json(connection, 403, R"({"error":"ticket expired"})");
      auto verified = redeem_verify(ctx.env, *entry);
      if (!verified) return respond_json(connection, 403, R"({"error":"file changed"})");
      return send_file(connection, *verified);
    }
  }
  const std::string token = ctx.token();
  if (path.rfind("/v1/", 0) == 0) {
    if (!authed(request, token)) return respond_json(connection, 401, kUnauthorized);
    if (ctx.shared->read_only && !get) return respond_json(connection, 403, kReadOnly);
    const std::string_view rest = std::string_view(path).substr(4);
    if (request.method == "POST" && rest == "fs/import") {
      auto name = import_project_entry(ctx, request, connection);
      if (!name) return respond_json(connection, 400, err_json(name.error().message()));
      return respond_json(connection, 200, json::dump(Json{{"name", *name}}));
    }
    if (request.method == "POST" && (rest == "fs/trash" || rest == "fs/move")) {
      auto changed = change_project_entry(ctx, request.query, rest == "fs/move");
      if (!changed) return respond_json(connection, 400, err_json(changed.error().message()));
      return respond_json(connection, 200, R"({"ok":true})");
    }
    if (!read_body(connection, request)) return;
    if (rest == "sources" || rest.rfind("sources/", 0) == 0) {
      auto answer = biome_sources_route(ctx, request, rest);
      if (!answer) return respond_json(connection, 400, err_json(answer.error().message()));
      return respond_json(connection, 200, *answer);
    }
    return v1(connection, request, ctx, rest);
  }
  if (get && (path == "/" || path == "/index.html"))
    return serve_index(connection, ctx.assets.get());
  if (get && looks_static(path)) {
    if (!serve_asset(connection, ctx.assets.get(), path)) respond_json(connection, 404, kNotFound);
    return;
  }
  if (get && client_route(path)) return serve_index(connection, ctx.assets.get());

  if (!authed(request, token)) return respond_json(connection, 401, kUnauthorized);
  if (ctx.shared->read_only && !get) return respond_json(connection, 403, kReadOnly);
  if (auto refusal = desktop_only(request.method, path))
    return respond_json(connection, 403, err_json(*refusal));
  if (get && path == "/api/event") return events(connection, ctx.env, "/api/event");
  if (get && path == "/event") return root_events(connection, request, ctx.env);
  if (!read_body(connection, request)) return;
  proxy_opencode(connection, request, ctx.env);
}

}  // namespace

bool canonical_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.find_first_of("#%\\") != std::string_view::npos) return false;
  if (path.find("//") != std::string_view::npos) return false;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

std::optional<std::string> foreign_origin(const Request& request, std::uint16_t port, bool lan) {
  const auto host = request.header("host");
  // A request without a Host names no address at all; a loopback gateway cannot tell it
  // from a page of another site whose name now points here, and refuses it likewise.
  if (!lan && (!host || !loopback_host(*host, port)))
    return "this gateway answers only requests addressed to this computer";
  if (auto origin = request.header("origin")) {
    if (!host || *origin != "http://" + *host)
      return "requests from pages of other sites are not accepted";
  }
  return std::nullopt;
}

std::string expected_basic(std::string_view token) {
  return base64_encode("opencode:" + std::string(token));
}

bool authed(const Request& request, std::string_view token) {
  if (auto value = request.header("authorization")) {
    std::string_view text = *value;
    if (text.rfind("Bearer ", 0) == 0 && same_secret(trim(text.substr(7)), token)) return true;
    if (text.rfind("Basic ", 0) == 0 && same_secret(trim(text.substr(6)), expected_basic(token)))
      return true;
  }
  if (auto query = request.query_get("token"); query && same_secret(*query, token)) return true;
  if (auto query = request.query_get("auth_token");
      query && same_secret(*query, expected_basic(token)))
    return true;
  return false;
}

bool looks_static(std::string_view path) {
  if (path.rfind("/assets/", 0) == 0) return true;
  const std::string_view last = path.substr(path.rfind('/') + 1);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return false;
  static constexpr std::string_view kExtensions[] = {
      "js",  "mjs", "css",  "map",  "svg",  "png",  "jpg",  "gif",  "ico",  "ttf",
      "otf", "txt", "jpeg", "webp", "woff", "json", "wasm", "html", "woff2"};
  const std::string_view extension = last.substr(dot + 1);
  for (const auto known : kExtensions)
    if (extension == known) return true;
  return false;
}

void serve_index(Connection& connection, const Assets* assets) {
  auto index = assets ? assets->get("index.html") : std::nullopt;
  if (!index) {
    return respond(connection, 503, "text/plain; charset=utf-8",
                   "This build carries no web client. The /v1 API is still served here.");
  }
  std::string page = to_valid_utf8(index->first);
  const std::size_t at = page.find("<head>");
  if (at != std::string::npos)
    page.replace(at, 6, "<head><script>window.__TW_WEB__=true;</script>");
  respond(connection, 200, "text/html; charset=utf-8", page);
}

bool serve_asset(Connection& connection, const Assets* assets, std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  auto file = assets ? assets->get(path) : std::nullopt;
  if (!file) return false;
  respond(connection, 200, file->second, file->first);
  return true;
}

void root_events(Connection& connection, const Request& request, const env::Env& env) {
  // The root family's stream is one folder's: its query is checked as a proxied request's
  // is, and only the checked `directory` goes on (the gateway's own token stays here).
  auto checked = checked_request(env, "GET", "/event", request.query, "");
  if (!checked)
    return respond_json(connection, checked.error().status, err_json(checked.error().message));
  if (request.query_get("location[directory]"))
    return respond_json(connection, 403, err_json("not available over the gateway"));
  std::string target = "/event";
  if (auto directory = request.query_get("directory"))
    target += "?directory=" + form_encode(*directory);
  events(connection, env, target);
}

namespace {

constexpr std::string_view kStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
    "Cache-Control: no-store\r\nConnection: close\r\n\r\n";

// How one upstream stream ended.
enum class StreamEnd {
  Ended,    // the engine closed it (or the transport broke) after its head
  Stopped,  // the browser went, the connection's life ended or the stream stayed silent
  NoHead,   // no head came: the engine could not be reached or refused the stream
};

// Relays one engine stream to the browser. `head_sent` says whether the browser already has
// the stream's head; `on_open` runs once the engine's head arrives, before its first piece,
// and may write to the browser itself. `last_data` is the relay's silence clock.
StreamEnd relay_stream(Connection& connection, const std::string& url, bool& head_sent,
                       std::chrono::steady_clock::time_point& last_data, bool refuse_failed_heads,
                       const std::function<bool()>& on_open, std::string* failure) {
  HttpRequest request;
  request.url = url;
  request.timeout_ms = 0;  // a stream has no total limit; silence is limited below
  request.use_system_proxy = false;
  request.headers.emplace_back("Authorization", engine_api::authorization(env::runtime_password()));
  const auto idle = connection.limits().stream_idle;
  bool opened = false;
  bool stopped = false;
  bool client_failed = false;
  request.cancelled = [&] {
    stopped = client_failed || connection.peer_gone() || connection.expired() ||
              std::chrono::steady_clock::now() - last_data >= idle;
    return stopped;
  };
  auto on_head = [&](long status, const HttpHeaders&) {
    // A reopened stream that the engine refuses is not relayed: it is asked for again.
    if (refuse_failed_heads && (status < 200 || status > 299)) return false;
    opened = true;
    if (!head_sent) {
      head_sent = true;
      if (!connection.write_all(kStreamHead)) client_failed = true;
    }
    if (!client_failed && on_open && !on_open()) client_failed = true;
    return !client_failed;
  };
  auto on_body = [&](std::string_view piece) {
    last_data = std::chrono::steady_clock::now();
    if (!connection.write_all(piece)) client_failed = true;
    return !client_failed;
  };
  auto outcome = http_send(request, on_body, on_head);
  if (client_failed || stopped) return StreamEnd::Stopped;
  if (!opened) {
    if (failure)
      *failure =
          outcome ? std::string("the runtime refused the event stream") : outcome.error().message();
    return StreamEnd::NoHead;
  }
  return StreamEnd::Ended;
}

}  // namespace

void events(Connection& connection, const env::Env& env, std::string_view target) {
  auto base = env::sidecar_url(env.runtime());
  if (!base) return respond_json(connection, 503, R"({"error":"runtime not started"})");
  // A stream opened before the engine serves would stay silent until the idle limit.
  if (auto refused = unready(env))
    return respond_json(connection, refused->status, err_json(refused->message));
  bool head_sent = false;
  auto last_data = std::chrono::steady_clock::now();
  std::string failure;
  if (relay_stream(connection, *base + std::string(target), head_sent, last_data, false, {},
                   &failure) == StreamEnd::NoHead &&
      !head_sent)
    respond_json(connection, 502, err_json(failure));
}

void folder_events(Connection& connection, const env::Env& env, const std::string& folder,
                   const StreamRetry& retry) {
  auto base = env::sidecar_url(env.runtime());
  if (!base) return respond_json(connection, 503, R"({"error":"runtime not started"})");
  if (auto refused = unready(env))
    return respond_json(connection, refused->status, err_json(refused->message));
  std::string target = "/event";
  if (!folder.empty()) target += "?directory=" + form_encode(folder);
  bool head_sent = false;
  auto last_data = std::chrono::steady_clock::now();
  std::size_t lost = 0;      // streams the engine ended under this relay
  std::size_t in_a_row = 0;  // attempts since the last stream that lasted
  for (;;) {
    const auto began = std::chrono::steady_clock::now();
    std::string failure;
    // After a loss the browser is told, in the engine's own framing, that the events sent
    // in between are missing, so that it reads again what it shows.
    auto gap = [&] {
      if (lost == 0) return true;
      return connection.write_all(fmt::format(
          "data: {{\"type\":\"{}\",\"properties\":{{\"lost\":{}}}}}\n\n", kStreamReopened, lost));
    };
    const StreamEnd end =
        relay_stream(connection, *base + target, head_sent, last_data, head_sent, gap, &failure);
    // The engine answers a folder's stream only once it has prepared the folder; one that
    // stayed silent past the relay's limit before its head is said so.
    if (end == StreamEnd::Stopped && !head_sent && !connection.peer_gone() && !connection.expired())
      return respond_json(
          connection, 504,
          err_json(fmt::format(
              "the agent runtime did not open the folder's event stream within "
              "{} s; try again in a moment",
              std::chrono::duration_cast<std::chrono::seconds>(connection.limits().stream_idle)
                  .count())));
    if (end == StreamEnd::Stopped) return;
    if (end == StreamEnd::NoHead && !head_sent)
      return respond_json(connection, 502, err_json(failure));
    if (end == StreamEnd::Ended) ++lost;
    const bool lasted = end == StreamEnd::Ended &&
                        std::chrono::steady_clock::now() - began >= std::chrono::seconds(5);
    in_a_row = lasted ? 0 : in_a_row + 1;
    // An engine that keeps ending or refusing the stream at once (it is stopping, or gone)
    // is given up on; the browser's stream then ends as the engine's did.
    if (in_a_row >= retry.attempts) return;
    if (!env::sidecar_url(env.runtime())) return;
    const auto pause = retry.delay(in_a_row);
    const auto until = std::chrono::steady_clock::now() + pause;
    while (std::chrono::steady_clock::now() < until) {
      if (connection.peer_gone() || connection.expired()) return;
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
          std::chrono::milliseconds(50), std::chrono::duration_cast<std::chrono::milliseconds>(
                                             until - std::chrono::steady_clock::now())));
    }
  }
}

void handle(Connection& connection, const std::shared_ptr<Ctx>& ctx) {
  auto head = read_head(connection, ctx->limits);
  if (!head) {
    if (head.error() == HeadFailure::BadRequest) respond_json(connection, 400, kBadRequest);
    return;
  }
  connection.head_done();
  Request& request = *head;
  // HEAD is answered exactly as GET is, by the same route, with the body dropped at the
  // connection: its status, type and length are those a GET would get, on every route.
  if (request.method == "HEAD") {
    request.method = "GET";
    connection.set_head_only();
  }
  if (auto foreign = foreign_origin(request, ctx->port, ctx->lan))
    return respond_json(connection, 403, err_json(*foreign));
  if (!canonical_path(request.path))
    return respond_json(connection, 400, R"({"error":"non-canonical path"})");
  auto coordinator = ctx->env.library();
  if (!coordinator) return respond_json(connection, 503, err_json(coordinator.error().message()));
  auto admission = (*coordinator)->try_write();
  if (!admission) return respond_json(connection, 503, err_json(admission.error().message()));
  // A GET only needs the check; other methods keep library maintenance out until answered.
  std::optional<env::WriteAdmission> held;
  if (request.method == "GET") {
    auto released = std::move(*admission);
  } else {
    held.emplace(std::move(*admission));
  }
  route(connection, request, *ctx);
}

}  // namespace tep_core::gateway

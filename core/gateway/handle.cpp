#include "core/gateway/handle.hpp"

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

void events(Connection& connection, const env::Env& env, std::string_view target) {
  auto base = env::sidecar_url(env.runtime());
  if (!base) return respond_json(connection, 503, R"({"error":"runtime not started"})");
  // A stream opened before the engine serves would stay silent until the idle limit.
  if (auto refused = unready(env))
    return respond_json(connection, refused->status, err_json(refused->message));
  HttpRequest request;
  request.url = *base + std::string(target);
  request.timeout_ms = 0;  // a stream has no total limit; silence is limited below
  request.use_system_proxy = false;
  request.headers.emplace_back("Authorization", engine_api::authorization(env::runtime_password()));
  const auto idle = connection.limits().stream_idle;
  auto last_data = std::chrono::steady_clock::now();
  bool head_written = false;
  bool client_failed = false;
  request.cancelled = [&] {
    return client_failed || connection.peer_gone() || connection.expired() ||
           std::chrono::steady_clock::now() - last_data >= idle;
  };
  auto on_head = [&](long, const HttpHeaders&) {
    head_written = true;
    if (!connection.write_all("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                              "Cache-Control: no-store\r\nConnection: close\r\n\r\n"))
      client_failed = true;
    return !client_failed;
  };
  auto on_body = [&](std::string_view piece) {
    last_data = std::chrono::steady_clock::now();
    if (!connection.write_all(piece)) client_failed = true;
    return !client_failed;
  };
  auto outcome = http_send(request, on_body, on_head);
  if (!outcome && !head_written) respond_json(connection, 502, err_json(outcome.error().message()));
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

/*
 * Keeps the gateway's settings file and the one running server in step. Settings are read from and
 * written to disk as a whole, while GatewayState holds the live server behind its mutex. start_at
 * stops the old server, binds, builds a fresh Shared and Ctx for the connection handlers,
 * publishes the result and records the port; stop undoes this. Configuration changes are saved
 * first and then either restart the server or update its Shared in place. Functions that lock the
 * state themselves, such as start_at, stop and status_of, must be called with that mutex free.
 */
#include "core/gateway/gateway.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/core.h>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/env/layout.hpp"
#include "core/gateway/handle.hpp"
#include "core/gateway/http.hpp"
#include "core/library/migration_driver.hpp"

namespace tep_core::gateway {

namespace fs = std::filesystem;

namespace {

std::optional<std::uint16_t> parse_port(std::string_view value) {
  auto count = parse_count(value);
  // The range is tested before the cast, which would otherwise turn 70000 into 4464.
  if (!count || *count > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*count);
}

// The address other machines reach this one on: the local end of a UDP socket "connected"
// to a public address (nothing is sent), or nothing without a route.
std::optional<std::string> lan_address() {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(80);
  ::inet_pton(AF_INET, "1.1.1.1", &remote.sin_addr);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
    return std::nullopt;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0)
    return std::nullopt;
  char text[INET_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) return std::nullopt;
  return std::string(text);
}

// A requested port is taken or the call fails, with no fallback. Without a request kDefaultPort is
// tried first, then port 0, for which the system picks a free port; the caller must therefore ask
// the socket which port it got.
Result<UniqueFd> bind_gateway(const std::string& address, std::optional<std::uint16_t> port) {
  if (port) {
    auto bound = bind_listener(address, *port);
    if (!bound)
      return fail(fmt::format("port {} is not available: {}", *port, bound.error().message()));
    return bound;
  }
  if (auto bound = bind_listener(address, kDefaultPort)) return bound;
  auto chosen = bind_listener(address, 0);
  if (!chosen) return fail("gateway bind failed: " + chosen.error().message());
  return chosen;
}

}  // namespace

std::string normalize_mode(std::string_view mode) {
  return mode == "read-only" ? "read-only" : "full";
}

Persisted parse_persisted(std::string_view text) {
  Persisted settings;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(start, end - start);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string line = trim(raw);
    const std::size_t blank = line.find(' ');
    // A line without a blank carries no value and is skipped, so the field keeps its default. If a
    // key is repeated the last line wins: "port 5000" followed by "port 70000" leaves the port
    // unset.
    if (blank != std::string::npos) {
      const std::string key = line.substr(0, blank);
      const std::string value = line.substr(blank + 1);
      if (key == "enabled")
        settings.enabled = value == "1";
      else if (key == "lan")
        settings.lan = value == "1";
      else if (key == "mode")
        settings.mode = normalize_mode(value);
      else if (key == "token")
        settings.token = value;
      else if (key == "port")
        settings.port = parse_port(value);
      else if (key == "preferredPort")
        settings.preferred_port = parse_port(value);
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return settings;
}

// An unset port is written as its key and a blank with nothing after it, which parse_persisted
// reads back as unset. Values are not escaped, so none may contain a line break.
std::string render_persisted(const Persisted& s) {
  auto port_text = [](const std::optional<std::uint16_t>& port) {
    return port ? std::to_string(*port) : std::string();
  };
  return fmt::format("enabled {}\nlan {}\nmode {}\ntoken {}\nport {}\npreferredPort {}\n",
                     s.enabled ? "1" : "0", s.lan ? "1" : "0", s.mode, s.token, port_text(s.port),
                     port_text(s.preferred_port));
}

fs::path settings_file(const fs::path& runtime_root) { return runtime_root / "gateway.txt"; }

Persisted read_persisted(const env::Env& env) {
  auto root = env::runtime_root(env);
  if (!root) return {};
  auto text = read_small_file(settings_file(*root));
  // A read error, a missing file and invalid UTF-8 all end in the defaults: disabled and without a
  // token, so autostart does nothing.
  if (!text || !*text || !is_valid_utf8(**text)) return {};
  return parse_persisted(**text);
}

Status write_persisted(const env::Env& env, const Persisted& settings) {
  const fs::path root = TRY(env::runtime_root(env));
  const fs::path file = settings_file(root);
  TRY_STATUS(ensure_dirs(file.parent_path()));
  // The temporary sibling is created 0600, so the token is never readable by others, not
  // even between the write and the rename.
  TRY_STATUS(write_atomic(file, render_persisted(settings), FileMode::Private));
  tighten_private(file);
  return {};
}

bool recorded_port_answering(const env::Env& env) {
  const Persisted settings = read_persisted(env);
  return settings.port && library::port_is_answering(*settings.port);
}

// Returns a copy made under the lock, because a configuration change can replace the string while
// connection threads are reading it.
std::string Ctx::token() const {
  std::lock_guard lock(shared->token_mutex);
  return shared->token;
}

Json to_json(const GatewayStatus& s) {
  return Json{{"enabled", s.enabled},
              {"lan", s.lan},
              {"mode", s.mode},
              {"running", s.running},
              {"port", json::or_null(s.port)},
              {"configuredPort", json::or_null(s.configured_port)},
              {"loopbackUrl", json::or_null(s.loopback_url)},
              {"lanUrl", json::or_null(s.lan_url)},
              {"token", s.token}};
}

Result<std::uint16_t> start_at(const env::Env& env, GatewayState& state, const Persisted& settings,
                               std::optional<std::uint16_t> port) {
  // Tested before stop, so a call without a token leaves a running server untouched.
  if (settings.token.empty()) return fail("gateway token is not set");
  // The old server goes first so that its port can be bound again. If a later step fails, no
  // server is left running from before this call.
  stop(env, state);
  const std::string address = settings.lan ? "0.0.0.0" : "127.0.0.1";
  UniqueFd listener = TRY(bind_gateway(address, port));
  const std::uint16_t bound = TRY(bound_port(listener.get()));

  auto shared = std::make_shared<Shared>();
  shared->token = settings.token;
  shared->read_only = settings.mode == "read-only";
  Limits limits;
  {
    std::lock_guard lock(state.mutex);
    limits = state.limits;
  }
  auto ctx = std::make_shared<Ctx>(
      Ctx{env, shared, state.assets, state.on_sessions_changed, bound, settings.lan, limits});
  // The handler holds its own reference to ctx, which keeps the settings, tickets and token alive
  // for as long as a connection may use them.
  std::shared_ptr<Server> server = TRY(Server::start(
      std::move(listener), limits, [ctx](Connection& connection) { handle(connection, ctx); }));

  std::shared_ptr<Server> displaced;
  {
    std::lock_guard lock(state.mutex);
    // Another thread may have started a server since the stop above. The later one wins, and the
    // displaced one is stopped after the lock is released, because that can wait for a thread.
    if (state.running) displaced = state.running->server;
    state.running = Running{server, shared, bound, settings.lan};
  }
  if (displaced) displaced->stop();

  // Record the port, unless the file names another port that something answers on: that
  // is taken to be the gateway of another instance of this data folder.
  const Persisted current = read_persisted(env);
  // Example: with 5001 bound and 5000 in the file, the file stays as it is while something answers
  // on 5000; otherwise it becomes 5001. A failed write is ignored, as the server is already up.
  if (!(current.port && *current.port != bound && library::port_is_answering(*current.port))) {
    Persisted updated = read_persisted(env);
    updated.port = bound;
    [[maybe_unused]] auto written = write_persisted(env, updated);
  }
  return bound;
}

void stop(const env::Env& env, GatewayState& state) {
  std::optional<Running> running;
  {
    std::lock_guard lock(state.mutex);
    // Taking the server out under the lock makes one caller its owner: a second stop at the same
    // moment finds nothing and returns.
    running = std::exchange(state.running, std::nullopt);
  }
  if (!running) return;
  running->server->stop();
  Persisted settings = read_persisted(env);
  // Only this server's own port is erased; a different number may have been recorded by another
  // instance and stays.
  if (settings.port && *settings.port == running->port) {
    settings.port.reset();
    [[maybe_unused]] auto written = write_persisted(env, settings);
  }
}

void shutdown(const env::Env& env, GatewayState& state) { stop(env, state); }

void autostart(const env::Env& env, GatewayState& state) {
  // Every page that prepares the library asks for this (a reload, a second window): a
  // gateway already running stays as it is, with its port and its clients' connections.
  {
    std::lock_guard lock(state.mutex);
    if (state.running) return;
  }
  const Persisted settings = read_persisted(env);
  if (!settings.enabled || settings.token.empty()) return;
  // Runs after the lock above is released, since start_at takes the same mutex.
  [[maybe_unused]] auto started = start_at(env, state, settings, settings.preferred_port);
}

// Combines two sources: the choices and token come from the file, the running flag and actual port
// from the state. configured_port is the wish and port the result, so they can differ.
GatewayStatus status_of(const env::Env& env, GatewayState& state) {
  // The settings are read under the state's lock, which a new token's write and its swap
  // into the running server share, so no status names a token the server does not take yet.
  Persisted settings;
  std::optional<std::uint16_t> port;
  {
    std::lock_guard lock(state.mutex);
    settings = read_persisted(env);
    if (state.running) port = state.running->port;
  }
  GatewayStatus status;
  status.enabled = settings.enabled;
  status.lan = settings.lan;
  status.mode = settings.mode;
  status.configured_port = settings.preferred_port;
  status.token = settings.token;
  status.running = port.has_value();
  if (port) {
    status.port = port;
    status.loopback_url = fmt::format("http://127.0.0.1:{}", *port);
    // The address lookup runs outside the lock. Without a route lan_url stays empty while
    // loopback_url is still given.
    if (settings.lan) {
      if (auto address = lan_address())
        status.lan_url = fmt::format("http://{}:{}", *address, *port);
    }
  }
  return status;
}

Result<GatewayStatus> set_gateway_config(const env::Env& env, GatewayState& state, bool enabled,
                                         bool lan, std::string_view mode,
                                         std::optional<std::uint16_t> port) {
  Persisted settings = read_persisted(env);
  settings.enabled = enabled;
  settings.lan = lan;
  settings.mode = normalize_mode(mode);
  // Port 0 means no preference, the same as an absent one.
  settings.preferred_port = port && *port != 0 ? port : std::nullopt;
  // A token is made only when enabling without one, so switching the gateway off and on keeps
  // existing clients' token valid.
  if (settings.enabled && settings.token.empty()) settings.token = random_hex(24);
  // Saved before the server is touched: if the start below fails, the new settings are already on
  // disk.
  TRY_STATUS(write_persisted(env, settings));
  if (!settings.enabled) {
    stop(env, state);
    return status_of(env, state);
  }
  bool restart = false;
  {
    std::lock_guard lock(state.mutex);
    // A changed lan flag needs another bind address and a changed port another socket, so both
    // force a restart. Dropping the preference does not: a server on 5000 stays there when no port
    // is given.
    if (!state.running || state.running->lan != settings.lan ||
        (settings.preferred_port && *settings.preferred_port != state.running->port)) {
      restart = true;
    } else {
      // Kept and updated in place: new requests see the new token and mode at once.
      std::lock_guard token_lock(state.running->shared->token_mutex);
      state.running->shared->token = settings.token;
      state.running->shared->read_only = settings.mode == "read-only";
    }
  }
  // The restart waits until the block above has released the state's mutex; start_at locks it
  // again, and std::mutex is not recursive.
  if (restart) TRY(start_at(env, state, settings, settings.preferred_port));
  return status_of(env, state);
}

Result<GatewayStatus> regenerate_gateway_token(const env::Env& env, GatewayState& state) {
  {
    std::lock_guard lock(state.mutex);
    Persisted settings = read_persisted(env);
    settings.token = random_hex(24);
    // Written before the swap: if the write fails the function returns here, and the running
    // server goes on accepting the old token that the file still holds.
    TRY_STATUS(write_persisted(env, settings));
    if (state.running) {
      std::lock_guard token_lock(state.running->shared->token_mutex);
      state.running->shared->token = settings.token;
    }
  }
  // Outside the block because status_of takes the same mutex.
  return status_of(env, state);
}

std::optional<std::string> acp_server_script(const env::Env& env) {
  auto found = env.resource("acp-server/acp-server.mjs");
  if (!found) return std::nullopt;
  // The result is the script's path, not its content, converted because a native path need not be
  // valid UTF-8.
  return to_valid_utf8(found->native());
}

}  // namespace tep_core::gateway

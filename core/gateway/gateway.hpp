#pragma once
// The local gateway as a service: its settings file `gateway.txt` in the runtime folder,
// the managed state `GatewayState`, starting and stopping the server, the status the
// interface shows, and the configuration and token changes.
//
// Locks: `GatewayState::mutex` (the running server) is always taken before the token
// mutex of that server's `Shared`, never the other way; the ticket map has its own mutex.
// None of them is held during network or file work, and `stop` waits for the accept thread
// only after it released `GatewayState::mutex`.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/gateway/connection.hpp"

namespace tep_core::gateway {

inline constexpr std::uint16_t kDefaultPort = 4098;

// The content of `gateway.txt`.
struct Persisted {
  bool enabled = false;
  bool lan = false;
  std::string mode = "full";
  std::string token;
  std::optional<std::uint16_t> port;
  std::optional<std::uint16_t> preferred_port;
};

// "read-only" for exactly that text, else "full".
std::string normalize_mode(std::string_view mode);
// The file's lines read leniently (any order, CR LF, blank lines, unknown keys).
Persisted parse_persisted(std::string_view text);
// The six lines in their fixed order.
std::string render_persisted(const Persisted& settings);
std::filesystem::path settings_file(const std::filesystem::path& runtime_root);
// The settings; the defaults whenever the file is missing or unreadable.
Persisted read_persisted(const env::Env& env);
// Replaces the file; it is private (0600) from the moment it exists.
[[nodiscard]] Status write_persisted(const env::Env& env, const Persisted& settings);
// Whether the port recorded in `gateway.txt` is answered by some server (the library
// migration's check for another local server on the gateway port), probed with the
// library's `port_is_answering` (200 ms).
bool recorded_port_answering(const env::Env& env);

// The web client's files: the content and MIME type of a path relative to the client's
// root, or nothing.
class Assets {
 public:
  virtual ~Assets() = default;
  virtual std::optional<std::pair<std::string, std::string>> get(std::string_view path) const = 0;
};

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

struct Ticket {
  std::chrono::steady_clock::time_point issued;
  std::filesystem::path path;
};

// Per server start; shared by every connection thread of that server.
// How a lost folder stream is asked for again: the pause before attempt n (from 0) since
// the last stream that lasted at least 5 s (250 ms, 1, 2, then 3 s), and the attempt at
// which the relay gives up. Tests put a short fixed pause here.
struct StreamRetry {
  std::size_t attempts = 8;
  std::optional<std::chrono::milliseconds> fixed{};
  std::chrono::milliseconds delay(std::size_t attempt) const {
    static constexpr long kMs[] = {250, 1000, 2000, 3000};
    if (fixed) return *fixed;
    return std::chrono::milliseconds(kMs[attempt < 3 ? attempt : 3]);
  }
};

struct Shared {
  std::mutex tickets_mutex;
  std::map<std::string, Ticket> tickets;
  std::mutex token_mutex;
  std::string token;
  std::atomic<bool> read_only{false};
  // The monotonic clock of the ticket lifetimes; tests put their own here.
  MonotonicClock clock = [] { return std::chrono::steady_clock::now(); };
  // How long a prompt waits for the engine to list its turn's model in the conversation's
  // folder (tests shorten it), and the engine, folder and model pairs already seen ready,
  // so that only the first prompt of each asks.
  std::atomic<std::int64_t> model_wait_ms{120000};
  std::mutex models_mutex;
  std::set<std::string> ready_models;
  StreamRetry stream_retry;
  // The folders the /v1 API sent root-family turns to besides the workspace: their open
  // permission requests and questions are asked for there (the root family keeps them per
  // folder and names no folder of its own). Guarded by `folders_mutex`, a leaf.
  std::mutex folders_mutex;
  std::set<std::string> turn_folders;
};

// The request context every connection receives.
struct Ctx {
  env::Env env;
  std::shared_ptr<Shared> shared;
  std::shared_ptr<const Assets> assets;
  std::shared_ptr<const std::function<void()>> on_sessions_changed;
  std::uint16_t port = 0;
  bool lan = false;
  Limits limits;

  std::string token() const;
};

struct Running {
  std::shared_ptr<Server> server;
  std::shared_ptr<Shared> shared;
  std::uint16_t port = 0;
  bool lan = false;
};

// The managed state of the gateway, kept for the whole run.
struct GatewayState {
  std::mutex mutex;
  std::optional<Running> running;
  std::shared_ptr<const Assets> assets;
  std::shared_ptr<const std::function<void()>> on_sessions_changed;
  // The connection limits of servers started from now on (tests lower them).
  Limits limits;
};

struct GatewayStatus {
  bool enabled = false;
  bool lan = false;
  std::string mode = "full";
  bool running = false;
  std::optional<std::uint16_t> port;
  std::optional<std::uint16_t> configured_port;
  std::optional<std::string> loopback_url;
  std::optional<std::string> lan_url;
  std::string token;
};
Json to_json(const GatewayStatus& status);

// Starts a server with these settings (stopping this process's running one first) and
// records its port; the bound port, or the sentence why not.
[[nodiscard]] Result<std::uint16_t> start_at(const env::Env& env, GatewayState& state,
                                             const Persisted& settings,
                                             std::optional<std::uint16_t> port);
void stop(const env::Env& env, GatewayState& state);
void shutdown(const env::Env& env, GatewayState& state);
// Starts the saved gateway when it is enabled, has a token and none runs yet; errors are
// dropped.
void autostart(const env::Env& env, GatewayState& state);
GatewayStatus status_of(const env::Env& env, GatewayState& state);
[[nodiscard]] Result<GatewayStatus> set_gateway_config(const env::Env& env, GatewayState& state,
                                                       bool enabled, bool lan,
                                                       std::string_view mode,
                                                       std::optional<std::uint16_t> port);
[[nodiscard]] Result<GatewayStatus> regenerate_gateway_token(const env::Env& env,
                                                             GatewayState& state);
// The agent protocol server script among the resources, as text.
std::optional<std::string> acp_server_script(const env::Env& env);

}  // namespace tep_core::gateway

#pragma once
// The agent engine's process-wide state, owned by the shared environment.
//
// Lock order: when two of these mutexes are held at once, the lifecycle mutex is always
// taken first, before the relay slot or the standard-error tail.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/process.hpp"

namespace tep_core::cloud {
class Broker;
}

namespace tep_core::env {

// The record of the current engine process.
struct RuntimeLifecycle {
  std::optional<process::Child> child;
  std::optional<std::string> url;
  std::optional<std::uint16_t> port;
  std::uint64_t generation = 0;
  // The generation whose engine has answered its health check. The engine accepts
  // connections before it serves them and may never answer a request that came too early,
  // so callers that reach it through a client of their own wait for this first.
  std::optional<std::uint64_t> serving_generation;
  std::optional<std::uint64_t> started_at_ms;
  std::optional<std::string> last_failure;
  std::uint64_t exit_count = 0;
};

class RuntimeState {
 public:
  // How many of the engine's last standard-error lines are kept.
  static constexpr std::size_t kStderrTailLines = 8;

  // The lifecycle, under its mutex.
  std::mutex lifecycle_mutex;
  RuntimeLifecycle lifecycle;

  // The cloud relay slot, under its mutex.
  std::mutex relay_mutex;
  std::shared_ptr<cloud::Broker> relay;

  // Adds a standard-error line, dropping the oldest beyond the last eight.
  void push_stderr_line(std::string line);
  // Empties the tail for the engine of a new start. Lines pushed for another generation
  // are dropped from then on, so a reader of a replaced engine cannot lend its lines to
  // the failure report of the new one.
  void restart_stderr_tail(std::uint64_t generation);
  void push_stderr_line(std::uint64_t generation, std::string line);
  // A copy of the kept lines, oldest first.
  std::vector<std::string> stderr_lines() const;
  void clear_stderr();

 private:
  mutable std::mutex stderr_mutex_;
  std::deque<std::string> stderr_tail_;
  std::uint64_t tail_generation_ = 0;
};

// What any layer may know about the engine without depending on the engine module: where
// a program beside the executable is, the published URL and the password of the running
// engine, and a free loopback port. The engine module (core/engine) starts and stops it.

// The port used when no loopback port can be bound.
inline constexpr std::uint16_t kFallbackPort = 43917;

// `name` in the folder of the running executable when something exists there.
std::optional<std::filesystem::path> sidecar_bin(std::string_view name);

// The published engine URL, or nothing when no engine is published.
std::optional<std::string> sidecar_url(RuntimeState& state);

// A loopback port the system reports free right now, or kFallbackPort.
std::uint16_t free_port();

// The engine password: 32 lower-case hexadecimal digits, made once per process and never
// written to disk. The engine accepts HTTP Basic authentication as "opencode" with it.
std::string runtime_password();

// The engine's session id rule: 5 to 128 bytes, "ses_" (case as written), then only ASCII
// letters, digits and "_". It sits here, below every layer that turns an id into a file
// name, an engine path or a command-line argument (the library export, the conversation
// mirror), so that all of them pass the same gate.
bool valid_session_id(std::string_view id);

}  // namespace tep_core::env

/*
 * Keeps the tail of the engine's standard error under its own mutex and answers small questions
 * about the engine: its neighbouring programs, URL, port, password and session ids. A new start
 * calls restart_stderr_tail first, and readers then push with their generation so that late lines
 * can be told apart.
 */
#include "core/env/runtime_state.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "core/base/crypto.hpp"
#include "core/base/os_error.hpp"

namespace tep_core::env {

void RuntimeState::push_stderr_line(std::string line) {
  std::lock_guard lock(stderr_mutex_);
  stderr_tail_.push_back(std::move(line));
  while (stderr_tail_.size() > kStderrTailLines) stderr_tail_.pop_front();
}

std::vector<std::string> RuntimeState::stderr_lines() const {
  std::lock_guard lock(stderr_mutex_);
  return {stderr_tail_.begin(), stderr_tail_.end()};
}

void RuntimeState::restart_stderr_tail(std::uint64_t generation) {
  std::lock_guard lock(stderr_mutex_);
  // Clearing and changing the generation happen under one lock, so no line of the old engine can
  // slip in between them.
  stderr_tail_.clear();
  tail_generation_ = generation;
}

void RuntimeState::push_stderr_line(std::uint64_t generation, std::string line) {
  std::lock_guard lock(stderr_mutex_);
  // After a restart with generation 5, a line pushed for 4 is dropped here and one for 5 is kept.
  if (generation != tail_generation_) return;
  stderr_tail_.push_back(std::move(line));
  while (stderr_tail_.size() > kStderrTailLines) stderr_tail_.pop_front();
}

void RuntimeState::clear_stderr() {
  std::lock_guard lock(stderr_mutex_);
  stderr_tail_.clear();
}

std::optional<std::filesystem::path> sidecar_bin(std::string_view name) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  const std::filesystem::path candidate = self.parent_path() / std::filesystem::path(name);
  // symlink_status does not follow links, so a dangling link beside the executable still counts as
  // existing.
  if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error))) {
    return std::nullopt;
  }
  return candidate;
}

std::optional<std::string> sidecar_url(RuntimeState& state) {
  std::lock_guard lock(state.lifecycle_mutex);
  return state.lifecycle.url;
}

bool valid_session_id(std::string_view id) {
  constexpr std::string_view prefix = "ses_";
  // Five bytes is the prefix plus one character: "ses_a" passes, the bare "ses_" does not.
  if (id.size() < 5 || id.size() > 128 || !id.starts_with(prefix)) return false;
  for (char c : id.substr(prefix.size())) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!allowed) return false;
  }
  return true;
}

std::uint16_t free_port() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return kFallbackPort;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname then reads back which one it was.
  address.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return kFallbackPort;
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return kFallbackPort;
  }
  return ntohs(address.sin_port);
}

std::string runtime_password() {
  // A local static is initialised once even when several threads make the first call together, so
  // they all get the same password.
  static const std::string password = random_hex(16);
  return password;
}

}  // namespace tep_core::env

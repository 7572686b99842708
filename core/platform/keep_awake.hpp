#pragma once
// Keeping the computer awake while long work runs: a child process that holds the
// session's idle and sleep inhibition for as long as it lives. On Linux it is
// `systemd-inhibit … sleep infinity` in a process group of its own.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/process.hpp"
#include "core/base/result.hpp"

namespace tep_core::platform {

// The holder program and its arguments (the program first).
std::vector<std::string> default_inhibitor();

class KeepAwake {
 public:
  explicit KeepAwake(std::vector<std::string> argv = default_inhibitor());
  ~KeepAwake();
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;

  // Turns the hold on or off and answers whether it is held afterwards. Turning it on
  // while held keeps the one process. A holder that cannot start is "could not start
  // caffeinate: " and the system's reason, and nothing is held.
  [[nodiscard]] Result<bool> hold(bool on);
  // Whether a holder is kept. A holder that ended by itself still counts until it is
  // released: the switch the person turned on stays on.
  bool active();
  // Kills the holder's whole group and reaps it; nothing when none is held.
  void release();

 private:
  void release_locked();

  std::mutex mutex_;
  std::vector<std::string> argv_;
  std::optional<process::Child> child_;
};

}  // namespace tep_core::platform

/*
 * Spawns the helper with no input and both outputs piped, then polls it without blocking. The exit
 * status is kept once seen, and both waiting and the text getters empty the pipes into growing
 * strings.
 */
#pragma once
// The real helper executable, started by a test with its standard error captured.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/base/process.hpp"

namespace tep_computer_use::testing {

class HelperProcess {
 public:
  // A failed spawn leaves `child_` empty and throws nothing here. The other calls dereference it,
  // so check started() first.
  explicit HelperProcess(std::vector<std::string> arguments) {
    tep_core::process::Command command(COMPUTER_USE_HELPER);
    command.add_args(arguments)
        .set_stdin(tep_core::process::Stdio::Null)
        .set_stdout(tep_core::process::Stdio::Pipe)
        .set_stderr(tep_core::process::Stdio::Pipe);
    auto child = tep_core::process::spawn(command);
    if (child) child_.emplace(std::move(*child));
  }
  ~HelperProcess() {
    // A recorded status means the process has already ended, so only a helper not yet seen to exit
    // is killed.
    if (child_ && !status_) (void)child_->kill_group(std::chrono::milliseconds(100));
  }
  bool started() const { return child_.has_value(); }
  int pid() const { return child_->pid(); }

  // The exit code, or nothing when the helper is still running after `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      auto ended = child_->try_wait();
      if (ended && *ended) {
        status_ = **ended;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      // Emptied on each round: a helper that fills a pipe would block in its write and not exit.
      drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Picks up what was written between the last round and the exit.
    drain();
    // An end without an exit code is reported as -1, which keeps it apart from the empty result of
    // a timeout.
    return status_->code ? status_->code : std::optional<int>(-1);
  }
  bool running() {
    if (status_) return false;
    auto ended = child_->try_wait();
    if (ended && *ended) status_ = **ended;
    return !status_;
  }
  // Everything the helper wrote to standard error so far.
  const std::string& stderr_text() {
    drain();
    return stderr_;
  }
  const std::string& stdout_text() {
    drain();
    return stdout_;
  }

 private:
  void drain() {
    auto take = [](tep_core::UniqueFd& fd, std::string& into) {
      if (!fd) return;
      ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
      char buffer[4096];
      ssize_t got;
      // With O_NONBLOCK an empty pipe makes read return -1, which ends the loop instead of waiting
      // for more output.
      while ((got = ::read(fd.get(), buffer, sizeof buffer)) > 0)
        into.append(buffer, static_cast<std::size_t>(got));
    };
    take(child_->stderr_pipe(), stderr_);
    take(child_->stdout_pipe(), stdout_);
  }
  std::optional<tep_core::process::Child> child_;
  std::optional<tep_core::process::ExitStatus> status_;
  std::string stderr_;
  std::string stdout_;
};

}  // namespace tep_computer_use::testing

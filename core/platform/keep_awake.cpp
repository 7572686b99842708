#include "core/platform/keep_awake.hpp"

#include <signal.h>

namespace tep_core::platform {

std::vector<std::string> default_inhibitor() {
  return {"systemd-inhibit",
          "--what=idle:sleep",
          "--mode=block",
          "--who=Quamor",
          "--why=Quamor keeps the computer awake while long work runs",
          "sleep",
          "infinity"};
}

KeepAwake::KeepAwake(std::vector<std::string> argv) : argv_(std::move(argv)) {}

KeepAwake::~KeepAwake() { release(); }

Result<bool> KeepAwake::hold(bool on) {
  std::lock_guard lock(mutex_);
  if (!on) {
    release_locked();
    return false;
  }
  if (child_) return true;
  process::Command command(argv_.front());
  command.add_args(std::vector<std::string>(argv_.begin() + 1, argv_.end()))
      .search_path(process::PathSearch::Yes)
      .set_stdin(process::Stdio::Null)
      .set_stdout(process::Stdio::Null)
      .set_stderr(process::Stdio::Null);
  auto child = process::spawn(command);
  if (!child) {
    // The process utility words its failure "Could not start {program}: {reason}"; the
    // interface's sentence names the tool the switch stands for and keeps the reason.
    const std::string& text = child.error().message();
    const auto colon = text.rfind(": ");
    return fail("could not start caffeinate: " +
                (colon == std::string::npos ? text : text.substr(colon + 2)));
  }
  child_ = std::move(*child);
  return true;
}

bool KeepAwake::active() {
  std::lock_guard lock(mutex_);
  return child_.has_value();
}

void KeepAwake::release() {
  std::lock_guard lock(mutex_);
  release_locked();
}

void KeepAwake::release_locked() {
  if (!child_) return;
  // The whole group goes: systemd-inhibit holds the inhibition only while its own
  // child runs, and that child must not outlive the switch either.
  (void)child_->signal_group(SIGKILL);
  (void)child_->wait();
  child_.reset();
}

}  // namespace tep_core::platform

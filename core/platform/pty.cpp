/*
 * Opens pseudo-terminal pairs and works them through the master descriptor: input, size and the
 * foreground group all go through it, while the slave is kept as a path and handed to a spawned
 * command as its controlling terminal. Failures come back as the system's error text.
 */
#include "core/platform/pty.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tep_core::platform {

namespace {

winsize window_size(PtySize size) {
  winsize ws{};
  ws.ws_row = size.rows < 1 ? 1 : size.rows;
  ws.ws_col = size.cols < 1 ? 1 : size.cols;
  return ws;
}

Status system_failure(int error) { return fail(os_error_text(error)); }

}  // namespace

Result<Pty> Pty::open(PtySize size) {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return fail(os_error_text(errno));
  // The slave cannot be opened until unlockpt has run, so both calls come before the path is given
  // out.
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
    return fail(os_error_text(errno));
  char name[128];
  // ptsname_r is checked by its return value, which is the error number itself.
  if (int rc = ::ptsname_r(master.get(), name, sizeof name)) return fail(os_error_text(rc));
  const winsize ws = window_size(size);
  if (::ioctl(master.get(), TIOCSWINSZ, &ws) != 0) return fail(os_error_text(errno));
  return Pty(std::move(master), std::filesystem::path(name));
}

Result<process::Child> Pty::spawn(process::Command command) const {
  command.controlling_terminal(slave_);
  return process::spawn(command);
}

Result<UniqueFd> Pty::duplicate_master() const {
  // 3 is the lowest number the copy may take, which keeps it clear of the standard streams.
  UniqueFd copy(::fcntl(master_.get(), F_DUPFD_CLOEXEC, 3));
  if (!copy) return fail(os_error_text(errno));
  return copy;
}

Status Pty::write_all(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t written = ::write(master_.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return system_failure(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Status Pty::resize(PtySize size) const {
  const winsize ws = window_size(size);
  if (::ioctl(master_.get(), TIOCSWINSZ, &ws) != 0) return system_failure(errno);
  return {};
}

std::optional<int> Pty::foreground_group() const {
  const pid_t group = ::tcgetpgrp(master_.get());
  if (group <= 0) return std::nullopt;
  return static_cast<int>(group);
}

}  // namespace tep_core::platform

#pragma once
// Pseudo-terminals: a master side the application reads and writes, and a slave side
// that a child process receives as its controlling terminal.
//
// On Linux the pair comes from the kernel's multiplexer (/dev/ptmx through posix_openpt).
// The master is opened close-on-exec, so no other child of the application inherits a
// terminal. A child started with `Pty::spawn` leads a session of its own with the slave as
// its controlling terminal and standard streams (see process::Command::terminal); every
// other rule of the process utility applies unchanged.
//
// End of output: once every holder of the slave side has gone, Linux answers a read of
// the master with EIO rather than a read of 0 bytes; both mean the end.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/base/os_error.hpp"
#include "core/base/process.hpp"
#include "core/base/result.hpp"

namespace tep_core::platform {

// Rows and columns of a terminal. A 0 becomes 1 when the size is applied; pixel sizes are
// always 0.
struct PtySize {
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
};

class Pty {
 public:
  // Opens a pair of the given size. Fails with the system's sentence.
  [[nodiscard]] static Result<Pty> open(PtySize size);

  Pty(Pty&&) noexcept = default;
  Pty& operator=(Pty&&) noexcept = default;

  int master() const { return master_.get(); }
  const std::filesystem::path& slave_path() const { return slave_; }

  // Starts the command on the slave side (its controlling terminal and standard streams).
  [[nodiscard]] Result<process::Child> spawn(process::Command command) const;
  // A second close-on-exec descriptor of the master side, so that a reader keeps its own.
  [[nodiscard]] Result<UniqueFd> duplicate_master() const;
  // Writes every byte to the master side (the terminal's input), retrying short writes.
  [[nodiscard]] Status write_all(std::string_view bytes) const;
  [[nodiscard]] Status resize(PtySize size) const;
  // The terminal's foreground process group; nothing unless the kernel reports one above 0.
  std::optional<int> foreground_group() const;

 private:
  Pty(UniqueFd master, std::filesystem::path slave)
      : master_(std::move(master)), slave_(std::move(slave)) {}

  UniqueFd master_;
  std::filesystem::path slave_;
};

}  // namespace tep_core::platform

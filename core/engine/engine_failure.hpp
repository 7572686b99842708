#pragma once
// How the agent engine's end is told to the interface: its standard-error reader, the
// short description of its exit and the reason taken from its last standard-error lines.
//
// The reader keeps memory bounded whatever the engine writes: a line is cut at 64 KiB
// and only the last eight lines are kept (in the runtime state's tail).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/process.hpp"

namespace tep_core::env {
class Env;
}

namespace tep_core::engine {

// "code={n}", "signal={n}" or "status unavailable".
std::string describe_exit(const std::optional<process::ExitStatus>& status);

// The reason an engine ended, from its last standard-error lines (oldest first): the
// newest line starting with "error" (any letter case) and every line after it, or the
// newest line alone when none does; joined by spaces, cut to 500 characters plus "…".
std::optional<std::string> reason_from_stderr(const std::vector<std::string>& lines);

// Splits a byte stream into lines: a carriage return or a line feed ends a line (so
// "\r\n" gives an empty line), and a line is cut when it reaches kMaxLineBytes.
class StderrLineSplitter {
 public:
  static constexpr std::size_t kMaxLineBytes = 65536;
  using Sink = std::function<void(std::string_view)>;

  void feed(std::string_view bytes, const Sink& sink);
  // Ends the unfinished line, even an empty one.
  void finish(const Sink& sink);

 private:
  std::string line_;
};

// One raw line as it reaches the log and the tail: decoded as UTF-8 with replacement
// characters, trimmed, stripped of terminal control sequences and trimmed again; nothing
// when that leaves it empty.
std::optional<std::string> clean_stderr_line(std::string_view raw);

// Reads the engine's standard error until it closes, or until the engine process ends
// when `exit_fd` (a pidfd, or -1) is given: an engine's own children may keep the pipe
// open after it died. Each cleaned line goes to the debug log as "[opencode] {line}" and
// into the runtime state's tail for `generation` (a tail of a newer start ignores it).
void drain_stderr(const env::Env& env, int stderr_fd, int exit_fd, std::uint64_t generation);

}  // namespace tep_core::engine

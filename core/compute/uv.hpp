#pragma once
// The one way the application runs `uv`, the program shipped beside its executable that
// builds its Python environments: one command, its output turned into "setup-progress"
// lines, the last twelve lines kept for the failure sentence, and a limit on silence
// rather than on the run's length. On top of it, virtual-environment creation with a
// fallback from the system's Python to one `uv` downloads and manages itself.
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/env/env.hpp"

namespace tep_core::compute {

// Sends one "setup-progress" payload ({"task", "line"}); failures are the sender's to
// ignore.
using ProgressSink = std::function<void(const Json& payload)>;

// What every run of one setup shares.
struct UvContext {
  env::Env env;
  std::string task;  // "jupyter" or "science"
  ProgressSink progress;
  // How long `uv` may stay silent before it is killed. The product always uses ten
  // minutes; tests shorten it.
  std::chrono::milliseconds silence_limit = std::chrono::minutes(10);
  // The program to run; nothing means `uv` beside the executable.
  std::optional<std::filesystem::path> program{};
};

// The last twelve lines of a run's output.
class UvTail {
 public:
  static constexpr std::size_t kLines = 12;
  void push(std::string line);
  // The lines joined by line feeds, oldest first, or "(no output)".
  std::string last() const;

 private:
  std::deque<std::string> lines_;
};

// Turns what a run reports into progress lines and the kept tail. Output chunks are split
// at every carriage return and line feed; each trimmed, non-empty piece is kept and sent
// as progress. An error note of the reader is kept unchanged and never sent.
class UvOutput {
 public:
  UvOutput(std::string task, ProgressSink progress)
      : task_(std::move(task)), progress_(std::move(progress)) {}
  void chunk(std::string_view bytes);
  void error_note(std::string text);
  const UvTail& tail() const { return tail_; }

 private:
  std::string task_;
  ProgressSink progress_;
  UvTail tail_;
};

// "uv" beside the executable, or "uv sidecar not found: {reason}".
[[nodiscard]] Result<std::filesystem::path> uv_program(const UvContext& context);

// Runs `uv` with `args` and the variables of uv_network_env. `label` names the step in
// failure sentences ("uv venv", "uv pip install", …).
[[nodiscard]] Status run_uv(const UvContext& context, const std::string& label,
                            const std::vector<std::string>& args);

// A Python 3.12 virtual environment in `dir` (keeping what is there); when the system
// Python cannot be used, the folder is emptied and made again with a managed Python.
[[nodiscard]] Status create_venv(const UvContext& context, const std::filesystem::path& dir);

}  // namespace tep_core::compute

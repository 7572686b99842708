/*
 * Describes the environment of a run. capture_env picks an interpreter from the command text or
 * the fallback, asks it for its version and package freeze, stores the freeze as a lockfile in the
 * workspace, and adds platform and hardware. The interpreter answers sit in two mutex-guarded maps
 * and the hardware in one static value, so later calls reuse them, while the lockfile is checked
 * again on each capture that has a freeze. Failures along the way become absent fields rather than
 * errors.
 */
#include "core/provenance/capture.hpp"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "core/base/files.hpp"
#include "core/base/process.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/provenance/store.hpp"

namespace tep_core::provenance {

namespace fs = std::filesystem;

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\v';
}

std::string_view trim_view(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Yields at least one piece: a text without the separator comes back whole, and neighbouring
// separators give empty pieces. The pieces are views into the text, which must outlive them.
void split_into(std::string_view text, std::string_view separator,
                std::vector<std::string_view>& out) {
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return;
    }
    out.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

std::vector<std::string_view> split_all(std::vector<std::string_view> pieces,
                                        std::string_view separator) {
  std::vector<std::string_view> out;
  for (auto piece : pieces) split_into(piece, separator, out);
  return out;
}

// The length of a leading "NAME=value" followed by white space, or 0.
std::size_t assignment_length(std::string_view piece) {
  auto name_start = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
  auto name_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  if (piece.empty() || !name_start(piece[0])) return 0;
  std::size_t i = 1;
  while (i < piece.size() && name_char(piece[i])) ++i;
  if (i >= piece.size() || piece[i] != '=') return 0;
  ++i;
  // The value runs to the next white space and may be empty: "FOO=1 x" gives 5 and "BAR= x" gives
  // 4. Quotes have no special meaning here.
  while (i < piece.size() && piece[i] != ' ' && piece[i] != '\t' && piece[i] != '\n' &&
         piece[i] != '\f' && piece[i] != '\r') {
    ++i;
  }
  if (i >= piece.size()) return 0;  // the piece ends inside the assignment
  return i;
}

// A quoted token is returned without its quotes and may hold spaces. When the closing quote is
// absent, the text is cut at white space with the quote left on: "my env/python x.py with one
// opening quote gives "my, which has no slash and so names no interpreter.
std::string_view first_token(std::string_view piece) {
  for (char quote : {'"', '\''}) {
    if (!piece.empty() && piece.front() == quote) {
      std::size_t close = piece.find(quote, 1);
      if (close != std::string_view::npos) return piece.substr(1, close - 1);
    }
  }
  std::size_t end = 0;
  while (end < piece.size() && !is_space(piece[end])) ++end;
  return piece.substr(0, end);
}

// A bare "python3" is refused because it has no folder to check for a file. The base name is
// compared by prefix and case: bin/python3.12-config passes, x/Python3 does not. Backslashes count
// as separators too, so C:\py\python.EXE passes.
bool names_interpreter(std::string_view token) {
  std::size_t slash = token.find_last_of("/\\");
  if (slash == std::string_view::npos) return false;
  std::string_view base = token.substr(slash + 1);
  if (base.ends_with(".exe") || base.ends_with(".EXE")) base.remove_suffix(4);
  return base.starts_with("python");
}

// Runs an interpreter probe: nothing when it cannot start or does not end in time.
std::optional<process::Output> run_probe(const std::string& program, std::vector<std::string> args,
                                         std::chrono::milliseconds limit) {
  process::Command command(program);
  command.add_args(args)
      .search_path(process::PathSearch::Yes)
      .set_stdin(process::Stdio::Null)
      .set_stdout(process::Stdio::Pipe)
      .set_stderr(process::Stdio::Pipe);
  auto output = process::run_capture(std::move(command), limit);
  // The exit status is left to the callers, which treat it differently.
  if (!output || output->timed_out) return std::nullopt;
  return std::move(*output);
}

// The lock is released while the probe runs, so a freeze lasting minutes does not hold up lookups
// of other interpreters. Two threads asking for the same new interpreter may both probe it, and
// the later result stays. An absent result is stored as well, so a failed probe is not repeated.
template <class Probe>
std::optional<std::string> cached(std::mutex& mutex,
                                  std::map<std::string, std::optional<std::string>>& cache,
                                  const std::string& interpreter, Probe probe) {
  {
    std::lock_guard lock(mutex);
    if (auto it = cache.find(interpreter); it != cache.end()) return it->second;
  }
  std::optional<std::string> value = probe();
  std::lock_guard lock(mutex);
  cache[interpreter] = value;
  return value;
}

}  // namespace

// Looks at the first word of each simple command, in order, and lets the first one that is a path
// to a Python decide the outcome. In "cd src && ./venv/bin/python train.py" the piece "cd src" is
// passed over and the second piece gives the path.
InterpreterSearch python_in_command(std::string_view command, const fs::path& workspace) {
  std::vector<std::string_view> pieces;
  split_into(command, "\n", pieces);
  pieces = split_all(std::move(pieces), "&&");
  pieces = split_all(std::move(pieces), ";");
  // Splitting at "|" turns "||" into an empty piece, which is skipped later, and leaves the "&" of
  // "|&" at the front of the next piece, where the loop below strips it.
  pieces = split_all(std::move(pieces), "|");
  for (std::string_view piece : pieces) {
    piece = trim_view(piece);
    // Repeats because prefixes can follow one another: "& FOO=1 BAR= /p/python" loses the "&",
    // then both assignments.
    while (true) {
      if (!piece.empty() && piece.front() == '&') {
        piece = trim_view(piece.substr(1));
        continue;
      }
      if (std::size_t length = assignment_length(piece)) {
        piece = trim_view(piece.substr(length));
        continue;
      }
      break;
    }
    piece = trim_view(piece);
    std::string_view token = first_token(piece);
    if (token.empty() || !names_interpreter(token)) continue;
    // Relative paths are joined to the workspace, not to the folder of an earlier "cd", and are
    // not normalised: ./venv/bin/python becomes <workspace>/./venv/bin/python.
    fs::path candidate = token.front() == '/' ? fs::path(token) : workspace / fs::path(token);
    std::error_code error;
    if (fs::is_regular_file(candidate, error)) {
      return InterpreterFound{to_valid_utf8(candidate.native())};
    }
    // A named but absent Python ends the search; later pieces are not tried.
    return InterpreterMissing{};
  }
  return NoInterpreter{};
}

std::optional<std::string> probe_python_version(const std::string& interpreter,
                                                std::chrono::milliseconds limit) {
  auto output = run_probe(interpreter, {"--version"}, limit);
  if (!output) return std::nullopt;
  std::string text = trim_white_space(to_valid_utf8(output->stdout_text));
  // Old Python versions print the version on stderr. The exit status is not checked, so a program
  // that starts but prints nothing gives an empty text, not an absent one.
  if (text.empty()) text = trim_white_space(to_valid_utf8(output->stderr_text));
  if (text.starts_with("Python ")) text.erase(0, 7);
  return text;
}

std::optional<std::string> probe_pip_freeze(const std::string& interpreter,
                                            std::chrono::milliseconds limit) {
  auto output = run_probe(interpreter, {"-m", "pip", "freeze"}, limit);
  // Unlike the version probe this one demands success, so the output of a failed pip is not
  // recorded as the package list.
  if (!output || !output->status.success()) return std::nullopt;
  std::string text = trim_white_space(to_valid_utf8(output->stdout_text));
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> python_version(const std::string& interpreter) {
  static std::mutex mutex;
  static std::map<std::string, std::optional<std::string>> cache;
  // The key is the interpreter text as given, so two spellings of one path are probed separately.
  return cached(mutex, cache, interpreter,
                [&] { return probe_python_version(interpreter, kVersionProbeLimit); });
}

std::optional<std::string> pip_freeze(const std::string& interpreter) {
  static std::mutex mutex;
  static std::map<std::string, std::optional<std::string>> cache;
  return cached(mutex, cache, interpreter,
                [&] { return probe_pip_freeze(interpreter, kFreezeProbeLimit); });
}

std::optional<PackageSnapshot> save_lockfile(const fs::path& workspace, const std::string& freeze) {
  std::uint32_t count = 0;
  std::size_t start = 0;
  // Counts the lines that are not blank: "a==1\n\nb==2" gives 2. The last line needs no newline,
  // since end then becomes the size and start moves past it, which ends the loop.
  while (start <= freeze.size()) {
    std::size_t end = freeze.find('\n', start);
    if (end == std::string::npos) end = freeze.size();
    if (!is_blank(std::string_view(freeze).substr(start, end - start))) ++count;
    start = end + 1;
  }
  PackageSnapshot snapshot{count, content_hash(freeze)};
  fs::path folder = workspace / ".tepwork" / "env";
  if (!ensure_dirs(folder)) return std::nullopt;
  fs::path file = folder / lockfile_name(snapshot.hash);
  std::error_code error;
  // The name comes from the content hash, so an existing entry stands for the same text and is not
  // rewritten. symlink_status does not follow links, so a dangling link also counts as existing.
  if (fs::exists(fs::symlink_status(file, error))) return snapshot;
  // Written through a temporary sibling and a rename: a crash never leaves a partial
  // lockfile under its final name.
  if (!write_atomic(file, freeze)) return std::nullopt;
  return snapshot;
}

EnvInfo capture_env(const fs::path& workspace, std::string_view app,
                    const std::optional<std::string>& command,
                    const std::optional<std::string>& python) {
  std::optional<std::string> interpreter = python;
  if (command) {
    auto search = python_in_command(*command, workspace);
    if (auto* found = std::get_if<InterpreterFound>(&search)) {
      interpreter = found->path;
    } else if (std::holds_alternative<InterpreterMissing>(search)) {
      // The command named a Python that is not there, so the fallback is dropped rather than
      // recorded for a run that did not name it. With no interpreter in the command the fallback
      // stays.
      interpreter.reset();
    }
  }
  EnvInfo env;
  if (interpreter) {
    env.python = python_version(*interpreter);
    // Even a cached freeze passes through save_lockfile, so a deleted lockfile is written again
    // and other workspaces get their own.
    if (auto freeze = pip_freeze(*interpreter)) env.packages = save_lockfile(workspace, *freeze);
  }
  env.platform = std::string(platform_text());
  env.app = std::string(app);
  env.hardware = hardware_info();
  return env;
}

std::optional<std::uint32_t> mem_gb_from_text(std::string_view text) {
  std::string_view digits = trim_view(text);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // The largest 64-bit value has 20 digits, so this bound keeps the 128-bit sum from overflowing,
  // and the exact range check can wait until after the loop.
  if (digits.empty() || digits.size() > 20) return std::nullopt;
  unsigned __int128 value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > UINT64_MAX) return std::nullopt;
  // Shifting by 30 divides by 1 GiB and rounds down: 17179869184 gives 16, 1073741823 gives 0.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) >> 30);
}

HardwareSources linux_hardware_sources() {
  return HardwareSources{
      .cores = []() -> std::optional<std::uint32_t> {
        cpu_set_t set;
        CPU_ZERO(&set);
        // The affinity mask counts the processors this process may run on. The call fails when the
        // kernel's mask is larger than cpu_set_t; the count of online processors then stands in.
        if (::sched_getaffinity(0, sizeof set, &set) == 0) {
          return static_cast<std::uint32_t>(CPU_COUNT(&set));
        }
        long online = ::sysconf(_SC_NPROCESSORS_ONLN);
        if (online <= 0) return std::nullopt;
        return static_cast<std::uint32_t>(online);
      },
      .cpuinfo = []() -> std::optional<std::string> {
        auto text = read_whole_file("/proc/cpuinfo");
        // Both a read error and an empty optional inside the result end here.
        if (!text || !*text) return std::nullopt;
        return std::move(**text);
      },
      .memory_bytes = []() -> std::optional<std::string> {
        long pages = ::sysconf(_SC_PHYS_PAGES);
        long page_size = ::sysconf(_SC_PAGE_SIZE);
        if (pages <= 0 || page_size <= 0) return std::nullopt;
        return std::to_string(static_cast<std::uint64_t>(pages) *
                              static_cast<std::uint64_t>(page_size));
      },
  };
}

HardwareInfo probe_hardware(const HardwareSources& sources) {
  HardwareInfo info;
  // An unset source is skipped and leaves its field absent.
  if (sources.cores) info.cores = sources.cores();
  if (auto text = sources.cpuinfo ? sources.cpuinfo() : std::nullopt) {
    // The first "model name" line; its value after the colon, trimmed.
    std::string_view rest = *text;
    while (!rest.empty()) {
      std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos || trim_view(line.substr(0, colon)) != "model name") {
        continue;
      }
      std::string value = trim_white_space(to_valid_utf8(line.substr(colon + 1)));
      if (!value.empty()) info.cpu = value;
      // The first "model name" line settles the matter, even when its value is blank.
      break;
    }
  }
  if (auto text = sources.memory_bytes ? sources.memory_bytes() : std::nullopt) {
    info.mem_gb = mem_gb_from_text(*text);
  }
  process::Command smi("nvidia-smi");
  smi.add_args({"--query-gpu=name", "--format=csv,noheader"})
      .search_path(process::PathSearch::Yes)
      .set_stdin(process::Stdio::Null)
      .set_stdout(process::Stdio::Pipe)
      .set_stderr(process::Stdio::Pipe);
  auto output = process::run_capture(std::move(smi), kVersionProbeLimit);
  // A missing, slow or failing nvidia-smi leaves the GPU list empty; names printed before a
  // failing exit are not used.
  if (output && !output->timed_out && output->status.success()) {
    std::string_view rest = output->stdout_text;
    while (!rest.empty()) {
      std::size_t end = rest.find('\n');
      std::string name = trim_white_space(to_valid_utf8(rest.substr(0, end)));
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
      if (!name.empty()) info.gpu.push_back(std::move(name));
    }
  }
  info.accelerator = info.gpu.empty() ? "cpu" : "cuda";
  return info;
}

HardwareInfo hardware_info() {
  // Initialised once, even with concurrent first callers, who wait for the probe to end. Hardware
  // changes after that are not seen.
  static const HardwareInfo probed = probe_hardware();
  return probed;
}

}  // namespace tep_core::provenance

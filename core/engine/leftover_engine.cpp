/*
 * Keeps a JSON record of a spawned engine and later decides from /proc whether the process at the
 * recorded id may be killed. Writing stores the id, group, port, program and start time; reading
 * rejects a record with a missing or out-of-range value. The ending step reads that record, pins
 * the process with a pidfd, runs the identity checks, looks at the group leader, and only then
 * signals and waits. The record file stays in place afterwards.
 */
#include "core/engine/leftover_engine.hpp"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/os_error.hpp"

namespace tep_core::engine {

namespace fs = std::filesystem;

namespace {

// Returns an empty string when the file cannot be opened, for example because the process is gone,
// so callers treat empty text as no match. The stream is read to its end because files in /proc
// report a size of zero.
std::string proc_file(int pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The NUL-separated entries of /proc/<pid>/cmdline or /proc/<pid>/environ.
std::vector<std::string> nul_separated(const std::string& text) {
  // An empty argument keeps its place and the final NUL adds no entry: "a\0\0b\0" gives "a", "",
  // "b". A last entry without a NUL is still taken.
  std::vector<std::string> items;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    items.emplace_back(text, at, end - at);
    at = end + 1;
  }
  return items;
}

// The fields of /proc/<pid>/stat after the command name, which may itself hold spaces
// and parentheses: [0] is the state, [2] the process group, [19] the start time.
struct ProcStat {
  char state = '?';
  int pgid = 0;
  std::uint64_t started = 0;
};

std::optional<ProcStat> proc_stat(int pid) {
  const std::string text = proc_file(pid, "stat");
  // The last parenthesis is the one that closes the command name. For "42 (a) b) S 1 40 ..." the
  // values begin at "S", so values[2] is the group 40.
  const std::size_t paren = text.rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(paren + 1));
  std::vector<std::string> values;
  for (std::string value; fields >> value;) values.push_back(value);
  // Index 19 is read below, so at least 20 values must be present.
  if (values.size() < 20 || values[0].size() != 1) return std::nullopt;
  try {
    return ProcStat{values[0][0], std::stoi(values[2]), std::stoull(values[19])};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Gives an empty string when the path does not resolve, which the caller must not take for a
// match.
std::string canonical_text(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  return error ? std::string() : resolved.string();
}

// The process runs `program`: its executable is that file, or, for a script, the
// interpreter was handed that file as its first argument.
bool runs_program(int pid, const std::vector<std::string>& argv, const std::string& program) {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  const std::string resolved = canonical_text(program);
  // The kernel's exe link names the resolved file, so the program path is resolved before
  // comparing; the argv comparisons below use the recorded text unchanged.
  if (!error && !resolved.empty() && exe.string() == resolved) return true;
  if (!argv.empty() && argv[0] == program) return true;
  return argv.size() > 1 && argv[1] == program;
}

bool serves_port(const std::vector<std::string>& argv, std::uint16_t port) {
  // Testing i + 1 keeps the lookup of the value in bounds when "--port" is the last argument, and
  // skips an empty argv.
  for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
    if (argv[i] == "--port" && argv[i + 1] == std::to_string(port)) return true;
  }
  return false;
}

bool uses_data_folder(int pid, const fs::path& runtime_root) {
  const std::string wanted = "XDG_DATA_HOME=" + (runtime_root / "xdg-data").string();
  for (const std::string& entry : nul_separated(proc_file(pid, "environ"))) {
    // The whole entry must match as text, so the runtime folder has to be spelled as it was when
    // the engine was spawned.
    if (entry == wanted) return true;
  }
  return false;
}

// A pidfd becomes readable once its process has terminated, even before it is reaped; the zero
// timeout makes this a check without waiting.
bool ended(int pidfd) {
  pollfd ready{pidfd, POLLIN, 0};
  return ::poll(&ready, 1, 0) == 1;
}

}  // namespace

fs::path engine_record_file(const fs::path& runtime_root) {
  return runtime_root / "engine-process.json";
}

Status write_engine_record(const fs::path& runtime_root, const process::Child& child,
                           std::uint16_t port, const fs::path& program) {
  // The start time comes from /proc, so the child must not have been reaped yet; otherwise no
  // record is written.
  auto stat = proc_stat(child.pid());
  if (!stat) return fail("Could not read the engine's process details.");
  const Json record = {{"pid", child.pid()},
                       {"pgid", child.pgid()},
                       {"port", port},
                       {"program", program.string()},
                       {"started", stat->started}};
  return write_atomic(engine_record_file(runtime_root), json::dump(record), FileMode::Private);
}

std::optional<EngineRecord> read_engine_record(const fs::path& runtime_root) {
  auto text = read_whole_file(engine_record_file(runtime_root));
  if (!text || !*text) return std::nullopt;
  auto parsed = json::parse(**text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& value = *parsed;
  auto whole = [&value](const char* key) -> std::optional<std::int64_t> {
    auto found = value.find(key);
    // A number stored as a string, such as "12", counts as missing.
    if (found == value.end() || !found->is_number_integer()) return std::nullopt;
    return found->get<std::int64_t>();
  };
  auto pid = whole("pid");
  auto pgid = whole("pgid");
  auto port = whole("port");
  auto started = whole("started");
  auto program = value.find("program");
  // A process id of 1 or less would make a group signal reach far more than one engine.
  if (!pid || !pgid || !port || !started || *pid <= 1 || *pgid <= 1 || *pid > INT32_MAX ||
      *pgid > INT32_MAX || *port <= 0 || *port > 65535 || *started < 0 || program == value.end() ||
      !program->is_string()) {
    return std::nullopt;
  }
  // The range checks above keep these narrowing casts from changing a value.
  return EngineRecord{static_cast<int>(*pid), static_cast<int>(*pgid),
                      static_cast<std::uint16_t>(*port), program->get<std::string>(),
                      static_cast<std::uint64_t>(*started)};
}

bool is_recorded_engine(const EngineRecord& record, const fs::path& runtime_root) {
  auto stat = proc_stat(record.pid);
  // A zombie keeps its id and start time, so its state is tested separately.
  if (!stat || stat->state == 'Z' || stat->started != record.started) return false;
  const std::vector<std::string> argv = nul_separated(proc_file(record.pid, "cmdline"));
  return runs_program(record.pid, argv, record.program) && serves_port(argv, record.port) &&
         uses_data_folder(record.pid, runtime_root);
}

LeftoverOutcome end_leftover_engine(const fs::path& runtime_root, std::chrono::milliseconds limit) {
  auto record = read_engine_record(runtime_root);
  if (!record) return {};
  // The descriptor names this very process from here on, so a process that takes over
  // its id after the checks can never receive the signal meant for the engine.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, record->pid, 0)));
  if (!pidfd) return {Leftover::None, record->pid};
  if (!is_recorded_engine(*record, runtime_root)) {
    // The checks also fail when the engine ends midway, so the descriptor tells an ended process
    // from a foreign one.
    return {ended(pidfd.get()) ? Leftover::None : Leftover::NotOurs, record->pid};
  }
  auto stat = proc_stat(record->pid);
  if (!stat) return {Leftover::None, record->pid};
  // An engine leading its own group has no separate guard. With engine 420 in group 415, a running
  // 415 stops the kill, while a missing or zombie 415 lets it proceed.
  if (stat->pgid != record->pid) {
    auto leader = proc_stat(stat->pgid);
    if (leader && leader->state != 'Z') return {Leftover::Guarded, record->pid};
  }
  // The engine's group holds what it started beside it. It is signalled while the
  // engine, a member, still holds the group id.
  if (stat->pgid == record->pgid && !ended(pidfd.get())) ::kill(-record->pgid, SIGKILL);
  ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
  pollfd ready{pidfd.get(), POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // An interrupted wait resumes with the time remaining: with a limit of 5000 ms and a signal
    // after 2000, the next poll gets about 3000. Only the engine is awaited, not the other group
    // members.
    const int result = ::poll(&ready, 1, left > 0 ? static_cast<int>(left) : 0);
    if (result == 1) return {Leftover::Ended, record->pid};
    if (result == 0) return {Leftover::Survived, record->pid};
    if (errno != EINTR) return {Leftover::Survived, record->pid};
  }
}

}  // namespace tep_core::engine

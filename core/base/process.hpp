#pragma once
// The one utility through which the workbench starts every child process.
//
// A child is started with posix_spawn in a process group of its own (its group id is its
// process id), so that stopping it also stops whatever it started in turn. Every
// descriptor the parent opens for it is close-on-exec; the child's ends of its pipes
// become its standard streams and nothing else is inherited through them. There is no
// SIGCHLD handler: children are reaped by wait, try_wait or kill_group.
//
// A child may also be made to end with this process (ParentDeath::EndGroup): a small
// guard process leads the child's group and waits on a pipe that only this process holds
// open. However this process ends, even by SIGKILL, the kernel closes the pipe, and the
// guard kills the whole group, itself included. The pipe, unlike a parent-death signal,
// is tied to the process and not to the thread that spawned the child, and the guard
// reaches what the child started in its group as well.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/os_error.hpp"
#include "core/base/result.hpp"

namespace tep_core::process {

// What a standard stream of the child is connected to.
enum class Stdio { Inherit, Null, Pipe };

// Whether the program name is looked up in PATH (only when it holds no slash).
enum class PathSearch { No, Yes };

// Whether the child's process group is ended when this process ends, however it ends.
enum class ParentDeath { Outlive, EndGroup };

// One change to the child's environment. The changes are applied in order to a copy of
// the parent's environment taken when the child starts.
struct EnvOp {
  enum class Kind { Set, Remove, Clear };
  Kind kind;
  std::string name;
  std::string value;
};

// Everything needed to start a child. Built with the chaining setters below; a fresh
// Command runs the program with no arguments, the parent's environment, folder and
// streams.
struct Command {
  std::filesystem::path program;
  std::vector<std::string> args;  // without the program name (argv[0] is the program)
  std::vector<EnvOp> env_ops;
  std::optional<std::filesystem::path> cwd;
  Stdio stdin_mode = Stdio::Inherit;
  Stdio stdout_mode = Stdio::Inherit;
  Stdio stderr_mode = Stdio::Inherit;
  PathSearch search = PathSearch::No;
  // With EndGroup the child's group is led by a guard (see above); not with a terminal.
  ParentDeath parent_death = ParentDeath::Outlive;
  // The slave side of a pseudo-terminal that becomes the child's controlling terminal and
  // its three standard streams (the stream modes above are then ignored). The child then
  // leads a session of its own instead of only a process group; its group id is still its
  // process id.
  std::optional<std::filesystem::path> terminal;
  // Further descriptors the child receives: each (parent descriptor, child descriptor)
  // pair gives the child a copy of the parent's descriptor under the child's number
  // (3 or above), without close-on-exec; number 0 replaces the child's standard input
  // when that is not a pipe (Inherit or Null) and no terminal is given. Every other
  // descriptor above the standard streams is still closed in the child.
  std::vector<std::pair<int, int>> passed_fds;

  Command() = default;
  explicit Command(std::filesystem::path program_path) : program(std::move(program_path)) {}

  Command& arg(std::string value);
  Command& add_args(const std::vector<std::string>& values);
  Command& set_env(std::string name, std::string value);
  Command& remove_env(std::string name);
  Command& clear_env();
  Command& current_dir(std::filesystem::path folder);
  Command& set_stdin(Stdio mode);
  Command& set_stdout(Stdio mode);
  Command& set_stderr(Stdio mode);
  Command& search_path(PathSearch mode);
  Command& on_parent_death(ParentDeath mode);
  Command& controlling_terminal(std::filesystem::path slave);
  Command& pass_fd(int parent_fd, int child_fd);
};

// How a child ended.
struct ExitStatus {
  std::optional<int> code;    // set when it exited normally
  std::optional<int> signal;  // set when a signal ended it

  bool success() const { return code && *code == 0; }
  // In English: "exited with status 3" or "was killed by signal 9 (Killed)".
  std::string describe() const;
  static ExitStatus from_wait_status(int status);
};

// A started child. Move-only. Destroying a child that has not been reaped stops its whole
// group at once (SIGKILL) and reaps it, so no child outlives its owner unnoticed; call
// detach() to let it run on instead. A child spawned with ParentDeath::EndGroup takes the
// rest of its group along when it is reaped, and its guard is reaped with it.
class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  int pid() const { return pid_; }
  // The child's process group: the one it leads (equal to its pid), or, with
  // ParentDeath::EndGroup, the one its guard leads.
  int pgid() const { return pgid_; }

  // The parent's ends of the pipes asked for; invalid when the stream is not a pipe or
  // has been taken.
  UniqueFd& stdin_pipe() { return stdin_; }
  UniqueFd& stdout_pipe() { return stdout_; }
  UniqueFd& stderr_pipe() { return stderr_; }

  // Blocks until the child ends and reaps it. Later calls return the same status.
  Result<ExitStatus> wait();
  // Reaps the child if it has ended; nothing when it still runs.
  Result<std::optional<ExitStatus>> try_wait();
  // Asks the whole group to stop (SIGTERM), gives the leader up to `grace` to end, then
  // kills what is left of the group (SIGKILL) and reaps the leader. The SIGKILL is sent
  // while the leader is still unreaped, so the group id cannot have been reused.
  Result<ExitStatus> kill_group(std::chrono::milliseconds grace);
  // Sends `signal` to the whole group.
  Status signal_group(int signal);
  // Gives up ownership: the child runs on and is never reaped by this object. A guarded
  // child stays guarded: its guard's pipe stays open until this process ends.
  void detach();

  // The status once the child has been reaped.
  const std::optional<ExitStatus>& status() const { return status_; }

 private:
  friend Result<Child> spawn(const Command& command);
  Child() = default;
  // Spawns into the process group `group`, or into a new one led by the child when 0.
  static Result<Child> start(const Command& command, int group);
  void stop_if_owned();
  // Once the child is reaped: closes the guard's pipe, so that the guard kills what is
  // left of the group, and reaps the guard.
  void release_guard();

  int pid_ = -1;
  int pgid_ = -1;
  std::unique_ptr<Child> guard_;
  bool owned_ = false;
  std::optional<ExitStatus> status_;
  UniqueFd stdin_;
  UniqueFd stdout_;
  UniqueFd stderr_;
};

// Starts the command. Fails with "Could not start {program}: {system error}".
[[nodiscard]] Result<Child> spawn(const Command& command);

// What run_capture collected.
struct Output {
  ExitStatus status;
  std::string stdout_text;
  std::string stderr_text;
  bool timed_out = false;  // the time limit passed and the group was killed
};

// Runs the command to its end with standard output and standard error captured (both
// pipes are drained together, so a child filling one of them never stalls). A piped
// standard input is closed at once; Inherit and Null are kept as given. With a time
// limit, a child still running when it passes is killed with its group and the output
// gathered so far is returned with `timed_out` set.
[[nodiscard]] Result<Output> run_capture(Command command,
                                         std::optional<std::chrono::milliseconds> timeout);

// Ignores SIGPIPE for the whole process, so writing to a closed pipe or socket returns
// EPIPE instead of ending the program. Called once at start-up; children get the default
// disposition back.
void ignore_sigpipe();

}  // namespace tep_core::process

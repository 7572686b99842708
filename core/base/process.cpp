#include "core/base/process.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <thread>

extern char** environ;

namespace tep_core::process {

namespace {

using Clock = std::chrono::steady_clock;

// Variables that enable and authenticate the end-to-end test bridge. They reach this
// process only, never a child: an engine, an agent or a tool server holding the token
// could drive the whole application through the bridge.
constexpr std::string_view kNeverInherited[] = {"VEXA_TEST_BRIDGE", "VEXA_TEST_BRIDGE_TOKEN"};

bool names(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
         entry[name.size()] == '=';
}

// The environment the child receives: a copy of ours without the variables above, with
// the changes applied in order (so a caller may still set them on purpose).
std::vector<std::string> child_environment(const std::vector<EnvOp>& ops) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    bool kept = true;
    for (std::string_view name : kNeverInherited) kept = kept && !names(text, name);
    if (kept) entries.emplace_back(text);
  }
  auto drop = [&entries](const std::string& name) {
    std::erase_if(entries, [&name](const std::string& entry) { return names(entry, name); });
  };
  for (const EnvOp& op : ops) {
    switch (op.kind) {
      case EnvOp::Kind::Set:
        drop(op.name);
        entries.push_back(op.name + "=" + op.value);
        break;
      case EnvOp::Kind::Remove:
        drop(op.name);
        break;
      case EnvOp::Kind::Clear:
        entries.clear();
        break;
    }
  }
  return entries;
}

// Releases the posix_spawn attribute objects however spawn ends.
struct SpawnState {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  bool actions_ready = false;
  bool attributes_ready = false;
  ~SpawnState() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attributes_ready) posix_spawnattr_destroy(&attributes);
  }
};

// Waits for the pid, retrying when a signal interrupts the wait.
int wait_blocking(int pid, int& status) {
  int result;
  do {
    result = ::waitpid(pid, &status, 0);
  } while (result < 0 && errno == EINTR);
  return result;
}

}  // namespace

Command& Command::arg(std::string value) {
  args.push_back(std::move(value));
  return *this;
}
Command& Command::add_args(const std::vector<std::string>& values) {
  args.insert(args.end(), values.begin(), values.end());
  return *this;
}
Command& Command::set_env(std::string name, std::string value) {
  env_ops.push_back({EnvOp::Kind::Set, std::move(name), std::move(value)});
  return *this;
}
Command& Command::remove_env(std::string name) {
  env_ops.push_back({EnvOp::Kind::Remove, std::move(name), {}});
  return *this;
}
Command& Command::clear_env() {
  env_ops.push_back({EnvOp::Kind::Clear, {}, {}});
  return *this;
}
Command& Command::current_dir(std::filesystem::path folder) {
  cwd = std::move(folder);
  return *this;
}
Command& Command::set_stdin(Stdio mode) {
  stdin_mode = mode;
  return *this;
}
Command& Command::set_stdout(Stdio mode) {
  stdout_mode = mode;
  return *this;
}
Command& Command::set_stderr(Stdio mode) {
  stderr_mode = mode;
  return *this;
}
Command& Command::search_path(PathSearch mode) {
  search = mode;
  return *this;
}
Command& Command::on_parent_death(ParentDeath mode) {
  parent_death = mode;
  return *this;
}
Command& Command::pass_fd(int parent_fd, int child_fd) {
  passed_fds.emplace_back(parent_fd, child_fd);
  return *this;
}

Command& Command::controlling_terminal(std::filesystem::path slave) {
  terminal = std::move(slave);
  return *this;
}

std::string ExitStatus::describe() const {
  if (code) return "exited with status " + std::to_string(*code);
  if (signal) {
    const char* name = ::strsignal(*signal);
    return "was killed by signal " + std::to_string(*signal) + " (" +
           (name ? name : "unknown signal") + ")";
  }
  return "ended in an unknown way";
}

ExitStatus ExitStatus::from_wait_status(int status) {
  ExitStatus result;
  if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pgid_(std::exchange(other.pgid_, -1)),
      guard_(std::move(other.guard_)),
      owned_(std::exchange(other.owned_, false)),
      status_(std::move(other.status_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    stop_if_owned();
    pid_ = std::exchange(other.pid_, -1);
    pgid_ = std::exchange(other.pgid_, -1);
    guard_ = std::move(other.guard_);
    owned_ = std::exchange(other.owned_, false);
    status_ = std::move(other.status_);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

Child::~Child() { stop_if_owned(); }

void Child::stop_if_owned() {
  if (owned_ && !status_ && pid_ > 0) {
    ::kill(-pgid_, SIGKILL);
    int status = 0;
    wait_blocking(pid_, status);
  }
  owned_ = false;
  release_guard();
}

void Child::release_guard() {
  if (!guard_) return;
  guard_->stdin_.reset();
  (void)guard_->wait();
  guard_.reset();
}

Result<ExitStatus> Child::wait() {
  if (status_) return *status_;
  if (!owned_) return fail("The process is not owned by this handle.");
  int status = 0;
  if (wait_blocking(pid_, status) < 0) return fail(os_error_text(errno));
  status_ = ExitStatus::from_wait_status(status);
  release_guard();
  return *status_;
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) return status_;
  if (!owned_) return fail("The process is not owned by this handle.");
  int status = 0;
  int result;
  do {
    result = ::waitpid(pid_, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return fail(os_error_text(errno));
  if (result == 0) return std::optional<ExitStatus>();
  status_ = ExitStatus::from_wait_status(status);
  release_guard();
  return status_;
}

Status Child::signal_group(int signal) {
  if (!owned_ || status_) return fail("The process has already ended.");
  if (::kill(-pgid_, signal) < 0 && errno != ESRCH) return fail(os_error_text(errno));
  return {};
}

Result<ExitStatus> Child::kill_group(std::chrono::milliseconds grace) {
  if (status_) return *status_;
  if (!owned_) return fail("The process is not owned by this handle.");
  ::kill(-pgid_, SIGTERM);
  const auto deadline = Clock::now() + grace;
  for (;;) {
    // WNOWAIT leaves the leader a zombie: its pid, and with it the group id, stays taken
    // until the SIGKILL below has reached the rest of the group.
    siginfo_t info{};
    int result = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (result < 0 && errno == EINTR) continue;
    if (result < 0 || info.si_pid != 0) break;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(-pgid_, SIGKILL);
  int status = 0;
  if (wait_blocking(pid_, status) < 0) return fail(os_error_text(errno));
  status_ = ExitStatus::from_wait_status(status);
  release_guard();
  return *status_;
}

void Child::detach() {
  if (guard_) {
    // The pipe is left open on purpose: the guard still ends the group with this process.
    (void)guard_->stdin_.release();
    guard_->detach();
    guard_.reset();
  }
  owned_ = false;
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
}

Result<Child> spawn(const Command& command) {
  if (command.parent_death == ParentDeath::Outlive) return Child::start(command, 0);
  if (command.terminal) return fail("A child on a terminal cannot be tied to this process.");
  // The guard leads the group and is started first, so that there is no moment in which
  // the child runs unguarded: should this process end between the two spawns, the guard
  // finds its pipe closed and ends the group before the child exists in it.
  Command guard(std::filesystem::path("/bin/sh"));
  // It ignores the signals a terminal or a polite stop sends, so that it cannot go before
  // the child it guards; only the end of the pipe or SIGKILL ends it.
  guard.add_args({"-c", "trap '' HUP INT TERM; read -r line; kill -s KILL 0"})
      .clear_env()
      .current_dir("/")
      .set_stdin(Stdio::Pipe)
      .set_stdout(Stdio::Null)
      .set_stderr(Stdio::Null);
  Child guard_child = TRY(Child::start(guard, 0));
  // A failed spawn drops the guard, which stops its group and reaps it.
  Child child = TRY(Child::start(command, guard_child.pid()));
  child.pgid_ = guard_child.pid();
  child.guard_ = std::make_unique<Child>(std::move(guard_child));
  return child;
}

Result<Child> Child::start(const Command& command, int group) {
  const std::string program = command.program.string();
  auto failure = [&program](int error) {
    return fail("Could not start " + program + ": " + os_error_text(error));
  };

  SpawnState state;
  if (int rc = posix_spawn_file_actions_init(&state.actions)) return failure(rc);
  state.actions_ready = true;
  if (int rc = posix_spawnattr_init(&state.attributes)) return failure(rc);
  state.attributes_ready = true;

  // The parent's ends stay with the Child; the child's ends are closed here once the
  // child has its copies.
  std::array<UniqueFd, 3> parent_ends;
  std::array<UniqueFd, 3> child_ends;
  const std::array<Stdio, 3> modes = {command.stdin_mode, command.stdout_mode, command.stderr_mode};
  for (int target = 0; target < 3 && !command.terminal; ++target) {
    switch (modes[target]) {
      case Stdio::Inherit:
        break;
      case Stdio::Null: {
        int flags = target == 0 ? O_RDONLY : O_WRONLY;
        if (int rc =
                posix_spawn_file_actions_addopen(&state.actions, target, "/dev/null", flags, 0)) {
          return failure(rc);
        }
        break;
      }
      case Stdio::Pipe: {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) < 0) return failure(errno);
        // Standard input: the child reads, the parent writes. Output: the reverse.
        UniqueFd read_end(fds[0]);
        UniqueFd write_end(fds[1]);
        if (target == 0) {
          child_ends[target] = std::move(read_end);
          parent_ends[target] = std::move(write_end);
        } else {
          child_ends[target] = std::move(write_end);
          parent_ends[target] = std::move(read_end);
        }
        if (int rc = posix_spawn_file_actions_adddup2(&state.actions, child_ends[target].get(),
                                                      target)) {
          return failure(rc);
        }
        break;
      }
    }
  }
  // Descriptors that libraries open without close-on-exec (curl's internal socket
  // pairs, for one) must not leak into children either: close everything above the
  // standard streams.
  // Passed descriptors are first copied above every descriptor involved, so that placing
  // one under its child number can never overwrite another that is still to be placed.
  int highest_child_fd = 2;
  if (!command.passed_fds.empty()) {
    int above = 10;
    for (const auto& [parent_fd, child_fd] : command.passed_fds) {
      // Standard input may come from a passed descriptor (a file the parent prepared, read
      // by a child that takes its input only there); the other standard streams may not.
      const bool as_stdin = child_fd == 0 && command.stdin_mode != Stdio::Pipe && !command.terminal;
      if (child_fd < 3 && !as_stdin) {
        return fail("A passed descriptor must be numbered 3 or above, or 0 for standard input.");
      }
      above = std::max({above, parent_fd + 1, child_fd + 1});
      highest_child_fd = std::max(highest_child_fd, child_fd);
    }
    for (std::size_t i = 0; i < command.passed_fds.size(); ++i) {
      if (int rc = posix_spawn_file_actions_adddup2(&state.actions, command.passed_fds[i].first,
                                                    above + static_cast<int>(i))) {
        return failure(rc);
      }
    }
    for (std::size_t i = 0; i < command.passed_fds.size(); ++i) {
      if (int rc = posix_spawn_file_actions_adddup2(&state.actions, above + static_cast<int>(i),
                                                    command.passed_fds[i].second)) {
        return failure(rc);
      }
    }
    for (int fd = 3; fd <= highest_child_fd; ++fd) {
      bool passed = std::any_of(command.passed_fds.begin(), command.passed_fds.end(),
                                [fd](const auto& pair) { return pair.second == fd; });
      if (!passed) posix_spawn_file_actions_addclose(&state.actions, fd);
    }
  }
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&state.actions, highest_child_fd + 1))
    return failure(rc);
  if (command.terminal) {
    // The child has just become the leader of a new session (posix_spawn runs setsid
    // before the file actions), so opening the slave without O_NOCTTY makes it the
    // child's controlling terminal; it then serves as all three standard streams.
    if (int rc = posix_spawn_file_actions_addopen(&state.actions, 0, command.terminal->c_str(),
                                                  O_RDWR, 0)) {
      return failure(rc);
    }
    for (int target : {1, 2}) {
      if (int rc = posix_spawn_file_actions_adddup2(&state.actions, 0, target)) {
        return failure(rc);
      }
    }
  }
  if (command.cwd) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&state.actions, command.cwd->c_str())) {
      return failure(rc);
    }
  }

  // Own process group; an empty signal mask; every signal back to its default, because an
  // ignored signal (SIGPIPE in this process) would otherwise stay ignored across exec.
  sigset_t empty_mask, all_signals;
  sigemptyset(&empty_mask);
  sigfillset(&all_signals);
  posix_spawnattr_setpgroup(&state.attributes, group);
  posix_spawnattr_setsigmask(&state.attributes, &empty_mask);
  posix_spawnattr_setsigdefault(&state.attributes, &all_signals);
  // A child on a terminal leads a session of its own, which also makes it the leader of
  // its own process group.
  const short grouping = command.terminal ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
  if (int rc = posix_spawnattr_setflags(
          &state.attributes, grouping | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) {
    return failure(rc);
  }

  std::vector<std::string> env_entries = child_environment(command.env_ops);
  std::vector<char*> envp;
  envp.reserve(env_entries.size() + 1);
  for (std::string& entry : env_entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::string argv0 = program;
  std::vector<std::string> arg_copies = command.args;
  std::vector<char*> argv;
  argv.reserve(arg_copies.size() + 2);
  argv.push_back(argv0.data());
  for (std::string& value : arg_copies) argv.push_back(value.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = command.search == PathSearch::Yes
               ? ::posix_spawnp(&pid, program.c_str(), &state.actions, &state.attributes,
                                argv.data(), envp.data())
               : ::posix_spawn(&pid, program.c_str(), &state.actions, &state.attributes,
                               argv.data(), envp.data());
  if (rc != 0) return failure(rc);

  Child child;
  child.pid_ = pid;
  child.pgid_ = group == 0 ? pid : group;
  child.owned_ = true;
  child.stdin_ = std::move(parent_ends[0]);
  child.stdout_ = std::move(parent_ends[1]);
  child.stderr_ = std::move(parent_ends[2]);
  return child;
}

Result<Output> run_capture(Command command, std::optional<std::chrono::milliseconds> timeout) {
  command.stdout_mode = Stdio::Pipe;
  command.stderr_mode = Stdio::Pipe;
  Child child = TRY(spawn(command));
  child.stdin_pipe().reset();

  const auto deadline = timeout ? std::optional(Clock::now() + *timeout) : std::nullopt;
  auto remaining_ms = [&deadline]() -> int {
    if (!deadline) return -1;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
  };

  Output output;
  std::array<UniqueFd*, 2> pipes = {&child.stdout_pipe(), &child.stderr_pipe()};
  std::array<std::string*, 2> sinks = {&output.stdout_text, &output.stderr_text};
  char buffer[65536];
  while (pipes[0]->valid() || pipes[1]->valid()) {
    std::array<pollfd, 2> fds{};
    nfds_t count = 0;
    std::array<int, 2> which{};
    for (int i = 0; i < 2; ++i) {
      if (!pipes[i]->valid()) continue;
      fds[count] = {pipes[i]->get(), POLLIN, 0};
      which[count++] = i;
    }
    int wait_ms = remaining_ms();
    if (deadline && wait_ms == 0) {
      output.timed_out = true;
      break;
    }
    int ready = ::poll(fds.data(), count, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      (void)child.kill_group(std::chrono::milliseconds(0));
      return fail(os_error_text(error));
    }
    for (nfds_t k = 0; k < count; ++k) {
      if (fds[k].revents == 0) continue;
      int i = which[k];
      ssize_t n = ::read(pipes[i]->get(), buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        pipes[i]->reset();
      }
    }
  }

  while (!output.timed_out) {
    auto done = TRY(child.try_wait());
    if (done) {
      output.status = *done;
      return output;
    }
    if (deadline && remaining_ms() == 0) {
      output.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  output.status = TRY(child.kill_group(std::chrono::milliseconds(0)));
  return output;
}

void ignore_sigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace tep_core::process

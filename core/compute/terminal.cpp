#include "core/compute/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/base/os_error.hpp"
#include "core/base/process.hpp"
#include "core/base/text.hpp"
#include "core/compute/terminal_env.hpp"
#include "core/env/coordinator.hpp"
#include "core/platform/pty.hpp"
#include "core/runtime/proxy.hpp"

namespace tep_core::compute {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadSize = 8192;
// How long close_all waits for the readers it woke; each ends at once, so this bounds
// only a reader stuck in delivering an event.
constexpr auto kReaderGrace = std::chrono::seconds(5);

struct Terminal {
  platform::Pty pty;
  process::Child shell;
  UniqueFd wake;  // an eventfd the reader waits on beside the master
  std::uint64_t generation = 0;
};

bool has_ended(int pid) {
  // WNOWAIT leaves an ended shell unreaped, so its group id stays taken until the wait.
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc < 0 && errno == EINTR);
  return rc < 0 || info.si_pid == pid;
}

// Hangs up every shell's process group, gives them about 200 ms (five checks 50 ms apart,
// the first at once), kills the groups still running and reaps every shell.
void end_shells(const std::vector<process::Child*>& shells) {
  for (process::Child* shell : shells)
    if (!shell->status()) ::kill(-shell->pid(), SIGHUP);
  for (int check = 0; check < 5; ++check) {
    if (check > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    bool all_ended = true;
    for (process::Child* shell : shells)
      all_ended = all_ended && (shell->status() || has_ended(shell->pid()));
    if (all_ended) break;
  }
  for (process::Child* shell : shells) {
    if (shell->status()) continue;
    if (!has_ended(shell->pid())) ::kill(-shell->pid(), SIGKILL);
    (void)shell->wait();
  }
}

void signal_wake(const UniqueFd& wake) {
  const std::uint64_t one = 1;
  ssize_t rc;
  do {
    rc = ::write(wake.get(), &one, sizeof one);
  } while (rc < 0 && errno == EINTR);
}

bool is_directory(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_executable_file(const char* path) {
  struct stat info {};
  return path && *path && ::stat(path, &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path, X_OK) == 0;
}

const passwd* account() { return ::getpwuid(::getuid()); }

// The user's shell: SHELL when it is set and valid text, else /bin/bash.
fs::path shell_program() {
  const char* shell = std::getenv("SHELL");
  if (shell && *shell && is_valid_utf8(shell)) return shell;
  return "/bin/bash";
}

// The folder a shell starts in when the interface names none (or no folder): the home
// folder, as a login would give it.
std::optional<std::string> home_folder() {
  if (const char* home = std::getenv("HOME"); home && is_directory(home)) return home;
  if (const passwd* entry = account(); entry && entry->pw_dir && is_directory(entry->pw_dir))
    return std::string(entry->pw_dir);
  return std::nullopt;
}

}  // namespace

struct Terminals::Shared {
  explicit Shared(TerminalEventSink event_sink) : sink(std::move(event_sink)) {}

  bool send(
      const std::string& name, const Json& payload, TerminalDelivered delivered = [] {}) {
    if (!is_sendable_event_name(name)) return false;
    try {
      return sink(name, payload, std::move(delivered));
    } catch (...) {
      return false;
    }
  }

  void reader_started() {
    std::lock_guard lock(readers_mutex);
    ++readers;
  }
  void reader_ended() {
    std::lock_guard lock(readers_mutex);
    --readers;
    readers_changed.notify_all();
  }

  TerminalEventSink sink;
  mutable std::mutex mutex;  // guards table and next_generation
  std::map<std::string, std::unique_ptr<Terminal>> table;
  std::uint64_t next_generation = 1;

  std::mutex readers_mutex;
  std::condition_variable readers_changed;
  int readers = 0;
};

namespace {

// How much of one reader's output is sent but not yet delivered. Delivery callbacks may
// run after the reader ended, so they share this rather than the reader's stack.
struct Backlog {
  std::atomic<std::size_t> bytes{0};
  UniqueFd delivered{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};  // signalled per delivery
};

bool readable_now(int fd) {
  pollfd one{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&one, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && one.revents != 0;
}

// The reader thread of one terminal. What the master side holds at once is joined into one
// data event (up to kTerminalEventLimit bytes, cut at a character boundary); while the
// terminal's undelivered events hold kTerminalBacklogLimit bytes or more, it reads nothing
// and waits for deliveries, so the program's writes block instead of memory growing. The
// end of output, a failed delivery or the close signal ends it, and the exit event follows
// once. It then removes its own terminal, if that is still the entry under the id, and
// reaps the shell.
void read_terminal(const std::shared_ptr<Terminals::Shared>& shared, const std::string& id,
                   std::uint64_t generation, UniqueFd master, UniqueFd wake,
                   std::shared_ptr<Backlog> backlog) {
  const TerminalEventNames names = terminal_event_names(id);
  std::string pending;
  char buffer[kReadSize];
  bool ended = false;
  while (!ended) {
    const bool room = backlog->bytes.load() < kTerminalBacklogLimit;
    // A negative descriptor is left out of the poll: without room only the close signal
    // and deliveries are awaited.
    pollfd fds[3] = {{wake.get(), POLLIN, 0},
                     {backlog->delivered.get(), POLLIN, 0},
                     {room ? master.get() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 3, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    if (fds[1].revents != 0) {
      std::uint64_t count = 0;
      (void)!::read(backlog->delivered.get(), &count, sizeof count);
    }
    if (room && fds[2].revents != 0) {
      const ssize_t count = ::read(master.get(), buffer, sizeof buffer);
      if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (count <= 0) {
        ended = true;  // EIO once the slave side is gone, on Linux
      } else {
        pending.append(buffer, static_cast<std::size_t>(count));
      }
      // Join what else is readable right now, so a flood becomes a few large events rather
      // than one per read.
      while (!ended && pending.size() + kReadSize <= kTerminalEventLimit &&
             readable_now(master.get())) {
        const ssize_t more = ::read(master.get(), buffer, sizeof buffer);
        if (more < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (more <= 0) {
          ended = true;
          break;
        }
        pending.append(buffer, static_cast<std::size_t>(more));
      }
    }
    // Output goes out at once while nothing is in flight, so a key's echo never waits.
    // While earlier events are still on their way to the pane it is held until the event
    // is full or the last of them is delivered: the pseudo-terminal hands over a few
    // kilobytes per read, and a flood sent as it comes would cost the page one event per
    // read.
    if (pending.empty()) continue;
    if (!ended && backlog->bytes.load() > 0 && pending.size() + kReadSize <= kTerminalEventLimit) {
      continue;
    }
    std::string text = take_utf8(pending);
    if (text.empty()) continue;
    const std::size_t size = text.size();
    backlog->bytes += size;
    const bool sent = shared->send(names.data, Json(std::move(text)), [backlog, size] {
      backlog->bytes -= size;
      const std::uint64_t one = 1;
      (void)!::write(backlog->delivered.get(), &one, sizeof one);
    });
    if (!sent) break;
  }
  shared->send(names.exit, Json(nullptr));

  std::unique_ptr<Terminal> own;
  {
    std::lock_guard lock(shared->mutex);
    auto it = shared->table.find(id);
    if (it != shared->table.end() && it->second->generation == generation) {
      own = std::move(it->second);
      shared->table.erase(it);
    }
  }
  if (own) end_shells({&own->shell});
  own.reset();
  shared->reader_ended();
}

}  // namespace

TerminalEventNames terminal_event_names(std::string_view id) {
  const std::string prefix = "terminal://" + std::string(id);
  return {prefix + "/data", prefix + "/exit"};
}

bool is_sendable_event_name(std::string_view name) {
  if (name.empty()) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  const std::int32_t length = static_cast<std::int32_t>(name.size());
  std::int32_t at = 0;
  while (at < length) {
    UChar32 c;
    U8_NEXT(bytes, at, length, c);
    if (c < 0) return false;
    if (c == '-' || c == '/' || c == ':' || c == '_') continue;
    if (c < 0x80) {
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
        return false;
      continue;
    }
    const auto type = u_charType(c);
    const bool number =
        type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    if (!number && !u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return false;
  }
  return true;
}

std::string take_utf8(std::string& pending) {
  const std::size_t size = pending.size();
  std::size_t held = 0;
  for (std::size_t distance = 1; distance <= 4 && distance <= size; ++distance) {
    const auto byte = static_cast<unsigned char>(pending[size - distance]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t length = 1;
    if (byte >= 0xC0 && byte <= 0xDF)
      length = 2;
    else if (byte >= 0xE0 && byte <= 0xEF)
      length = 3;
    else if (byte >= 0xF0 && byte <= 0xF7)
      length = 4;
    if (length > distance) held = distance;
    break;
  }
  std::string text = to_valid_utf8(std::string_view(pending).substr(0, size - held));
  pending.erase(0, size - held);
  return text;
}

Terminals::Terminals(TerminalEventSink sink) : shared_(std::make_shared<Shared>(std::move(sink))) {}

Terminals::~Terminals() { close_all(); }

Status Terminals::open(const env::Env& env, const TerminalOpen& request) {
  auto* library = TRY(env.library());
  auto admission = TRY(library->try_write());

  std::lock_guard lock(shared_->mutex);
  if (shared_->table.contains(request.id)) return {};

  auto pty = TRY(platform::Pty::open({.rows = request.rows, .cols = request.cols}));
  const fs::path program = shell_program();
  process::Command command(program);
  if (request.cwd && is_directory(*request.cwd))
    command.current_dir(*request.cwd);
  else if (auto home = home_folder())
    command.current_dir(*home);
  command.set_env("TERM", "xterm-256color").set_env("COLORTERM", "truecolor");
  if (!std::getenv("LANG")) command.set_env("LANG", "en_US.UTF-8");
  for (const auto& [name, value] : runtime::sidecar_proxy_env(env)) command.set_env(name, value);
  // A shell and its programs expect SHELL to name an executable; the account record's
  // shell stands in for an inherited value that names none.
  if (!is_executable_file(std::getenv("SHELL"))) {
    if (const passwd* entry = account(); entry && entry->pw_shell && *entry->pw_shell)
      command.set_env("SHELL", entry->pw_shell);
  }
  prepare(env.data_dir(), program, request.id, command);

  auto shell = TRY(pty.spawn(std::move(command)));
  // From here a failure drops `shell`, which kills its group and reaps it.
  auto reader_master = TRY(pty.duplicate_master());
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
  if (!wake) return fail(os_error_text(errno));
  UniqueFd reader_wake(::fcntl(wake.get(), F_DUPFD_CLOEXEC, 3));
  if (!reader_wake) return fail(os_error_text(errno));

  auto backlog = std::make_shared<Backlog>();
  if (!backlog->delivered) return fail(os_error_text(errno));

  const std::uint64_t generation = shared_->next_generation++;
  shared_->reader_started();
  try {
    std::thread(read_terminal, shared_, request.id, generation, std::move(reader_master),
                std::move(reader_wake), std::move(backlog))
        .detach();
  } catch (const std::system_error& e) {
    shared_->reader_ended();
    return fail(std::string("Could not start the terminal's reader: ") + e.what());
  }
  auto terminal = std::make_unique<Terminal>(
      Terminal{std::move(pty), std::move(shell), std::move(wake), generation});
  shared_->table.emplace(request.id, std::move(terminal));
  return {};
}

Status Terminals::write(const std::string& id, std::string_view data) {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->table.find(id);
  if (it == shared_->table.end()) return fail("no such terminal");
  return it->second->pty.write_all(data);
}

Status Terminals::resize(const std::string& id, std::uint16_t cols, std::uint16_t rows) {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->table.find(id);
  if (it == shared_->table.end()) return {};
  return it->second->pty.resize({.rows = rows, .cols = cols});
}

void Terminals::close(const env::Env& env, const std::string& id) {
  {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->table.find(id);
    if (it != shared_->table.end()) {
      std::unique_ptr<Terminal> terminal = std::move(it->second);
      shared_->table.erase(it);
      signal_wake(terminal->wake);
      end_shells({&terminal->shell});
    }
  }
  forget(env.data_dir(), id);
}

void Terminals::close_all() {
  std::map<std::string, std::unique_ptr<Terminal>> taken;
  {
    std::lock_guard lock(shared_->mutex);
    taken.swap(shared_->table);
  }
  std::vector<process::Child*> shells;
  for (auto& [id, terminal] : taken) {
    signal_wake(terminal->wake);
    shells.push_back(&terminal->shell);
  }
  end_shells(shells);
  taken.clear();
  std::unique_lock lock(shared_->readers_mutex);
  shared_->readers_changed.wait_for(lock, kReaderGrace, [this] { return shared_->readers == 0; });
}

std::map<std::string, std::uint32_t> Terminals::pids() const {
  std::map<std::string, std::uint32_t> answer;
  std::lock_guard lock(shared_->mutex);
  for (const auto& [id, terminal] : shared_->table)
    answer.emplace(id, static_cast<std::uint32_t>(terminal->shell.pid()));
  return answer;
}

std::vector<TerminalTarget> Terminals::targets() const {
  std::vector<TerminalTarget> answer;
  std::lock_guard lock(shared_->mutex);
  for (const auto& [id, terminal] : shared_->table)
    answer.push_back({id, terminal->shell.pid(), terminal->pty.foreground_group()});
  return answer;
}

}  // namespace tep_core::compute

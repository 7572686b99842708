// The agent account commands and the process handling behind them. Every official agent
// command runs in a process group of its own inside a private profile; it is ended with
// its whole tree whatever the outcome. Exits are detected without reaping (waitid with
// WNOWAIT), so the process id cannot be recycled before the group is killed and the
// registries are cleared first.
#include "apps/desktop/commands/agent_accounts.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>
#include <boost/url/parse.hpp>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <set>
#include <thread>

#include "apps/desktop/commands/acp.hpp"
#include "apps/desktop/commands/blocking_task.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "apps/desktop/handle/shutdown.hpp"
#include "apps/desktop/shell/window_shell.hpp"
#include "core/agent_accounts/patches.hpp"
#include "core/base/files.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/env/which.hpp"
#include "core/platform/process_info.hpp"
#include "core/runtime/proxy.hpp"

namespace vexa_workbench::agent_accounts {

namespace fs = std::filesystem;
namespace core = tep_core::agent_accounts;
using tep_core::fail;
using tep_core::Json;
using tep_core::Result;
using tep_core::Status;

namespace {

// Runs the official Claude and Codex commands against private account profiles: sign-in, sign-out,
// identity checks, connector installation and the connector's launch command. Short commands go
// through output_within, while a sign-in stays registered in AccountsState as its reader threads
// look for the link and finish_login waits for the end. The logins and installs registries each
// have a mutex, and through them cancel, exit and the worker threads learn of one another. A saved
// account is compared with the identity the agent reports before its connector command is built.
// The command functions at the end parse their arguments and mostly hand the slow work to a
// blocking task.
constexpr std::size_t kOutputCap = 524'288;
// This budget is per stream: stdout and stderr of a sign-in each have a read_lines call of their
// own.
constexpr std::size_t kLoginStreamCap = 65'536;
// output_within sleeps this long between two looks, so the end of a command can be noticed about
// 50 ms late.
constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr auto kIdentityLimit = std::chrono::seconds(20);
constexpr auto kLogoutLimit = std::chrono::seconds(20);
constexpr auto kInstallLimit = std::chrono::seconds(180);
constexpr auto kLoginLimit = std::chrono::seconds(600);
constexpr auto kLoginPoll = std::chrono::milliseconds(200);

constexpr const char* kTimedOut = "The command timed out. Retry when the connection is available.";
constexpr const char* kCommandFailed =
    "The official command failed. Check its installation and connection.";
constexpr const char* kShuttingDown = "Quamor is shutting down";

AccountsState& state_of(app::AppHandle& app) { return *app.states().get<AccountsState>(); }

// Whether the child has ended, without reaping it: its process id stays reserved until
// the caller reaps it, so killing its group afterwards cannot reach another process.
// A failed query counts as ended (nothing can be learnt by waiting).
enum class Poll { Running, Exited, Failed };
Poll poll_unreaped(const process::Child& child) {
  if (child.status()) return Poll::Exited;
  // The zeroed struct matters: with WNOHANG, waitid also returns 0 when the child is still running
  // and then leaves si_pid at 0, which is how the two cases are told apart below.
  siginfo_t info{};
  const int rc = tep_core::retry_eintr(
      [&] { return ::waitid(P_PID, child.pid(), &info, WEXITED | WNOHANG | WNOWAIT); });
  if (rc != 0) return Poll::Failed;
  return info.si_pid == 0 ? Poll::Running : Poll::Exited;
}

// Drains a descriptor to its end, keeping at most `cap` bytes; the rest is read and
// dropped so that the writer never blocks on a full pipe.
std::string drain(int fd, std::size_t cap) {
  std::string kept;
  char buffer[65536];
  for (;;) {
    const ssize_t n = tep_core::retry_eintr([&] { return ::read(fd, buffer, sizeof buffer); });
    if (n <= 0) break;
    // With the 524,288-byte cap, eight full reads of 65,536 bytes fill kept, and a ninth is read
    // and dropped.
    if (kept.size() < cap)
      kept.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), cap - kept.size()));
  }
  return kept;
}

// Counts a sign-in thread for as long as it runs.
struct ThreadCount {
  // The constructor does not add to the count. The starter does that before it creates the thread,
  // so the number cannot read zero between the creation of a thread and its first statement.
  explicit ThreadCount(std::atomic<int>& count) : count_(count) {}
  ~ThreadCount() { count_.fetch_sub(1); }
  std::atomic<int>& count_;
};

// This is called from detached threads, where an escaping exception would end the whole process;
// hence the catch for everything.
void emit(app::AppHandle& app, const std::string& event, const Json& payload) {
  if (!app.has_shell()) return;
  try {
    app.shell().emit(event, payload);
  } catch (...) {
    // A window that cannot take the event misses it.
  }
}

// The account's running agent is stopped before its profile changes; without a host
// there is nothing to stop.
Status stop_account_agent(app::AppHandle& app, AgentKind kind, const std::string& account_id) {
  if (!app.states().try_get<acp::AcpState>()) return {};
  return acp::stop_agent(app, core::account_agent_id(kind, account_id));
}

// The package and target names of the native Codex program for this machine.
std::pair<std::string, std::string> codex_native_names() {
#if defined(__aarch64__)
  return {"linux-arm64", "aarch64-unknown-linux-musl"};
#else
  return {"linux-x64", "x86_64-unknown-linux-musl"};
#endif
}

void set_proxy(process::Command& command, app::AppHandle& app) {
  for (const auto& [name, value] : tep_core::runtime::sidecar_proxy_env(app::env_of(app)))
    command.set_env(name, value);
}

}  // namespace

void manage_states(app::AppHandle& app) {
  app.states().manage(std::make_shared<AccountsState>());
  app::on_shutdown(app, app::ShutdownStage::StopSignIns, [](app::AppHandle& a) { shutdown(a); });
}

fs::path data_dir(app::AppHandle& app) { return app::env_of(app).data_dir(); }

// The pinned version is part of the path, so a changed pin points to a folder of its own and the
// connector counts as not installed until that folder is filled.
fs::path adapter_dir(const fs::path& data, AgentKind kind) {
  return data / "agent-adapters" / std::string(core::kind_text(kind)) /
         std::string(core::adapter_pin(kind).version);
}

// Freezes the tree before killing it. A stopped process cannot start children, so the list read
// after stopping it stays complete while the walk goes on. The walk begins with the process
// itself, when it is a direct child of this one, and with the members of its group; from there it
// follows children, which also reaches those that moved to another group.
void kill_group(std::uint32_t pid_value) {
  const int pid = static_cast<int>(pid_value);
  const int self = ::getpid();
  // The id is negated further down to address a group. For 1 that would be kill(-1), which signals
  // every process the user may reach, and for 0 it would be this program's own group, so both are
  // turned away first.
  if (pid <= 1 || pid == self) return;
  std::vector<int> work;
  for (int child : tep_core::platform::children(self))
    if (child == pid) work.push_back(pid);
  if (::kill(-pid, SIGSTOP) == 0)
    for (int member : tep_core::platform::group_members(pid)) work.push_back(member);
  std::vector<int> visited;
  std::set<int> seen;
  while (!work.empty()) {
    const int next = work.back();
    work.pop_back();
    // A process can be reached twice, as a group member and as somebody's child; seen keeps it
    // from being walked again. This program itself is never stopped.
    if (next <= 1 || next == self || seen.count(next)) continue;
    if (::kill(next, SIGSTOP) != 0) continue;
    seen.insert(next);
    visited.push_back(next);
    for (int child : tep_core::platform::children(next)) work.push_back(child);
  }
  // Going backwards, a process that was found through its parent is killed before that parent.
  // SIGKILL also works on stopped processes, so none has to be continued first. The last signal to
  // the group takes members that the walk did not list.
  for (auto it = visited.rbegin(); it != visited.rend(); ++it) ::kill(*it, SIGKILL);
  ::kill(-pid, SIGKILL);
}

// A child that was already reaped is left alone, because its id may belong to another process by
// now. Otherwise the tree is killed and the child reaped, after which child.status() holds its
// exit status; for a child that had already ended, that is still its own status and not the kill.
void kill_child(process::Child& child) {
  if (child.status() || child.pid() <= 0) return;
  kill_group(static_cast<std::uint32_t>(child.pid()));
  ::kill(child.pid(), SIGKILL);
  (void)child.wait();
}

// Searches the same enriched path that the commands built here receive as PATH, so a program and
// the helpers it starts are looked up in the same places. The error text is meant for the user and
// names the program to install.
Result<fs::path> executable(const std::string& name) {
  const std::string path = tep_core::env::enriched_path();
  if (auto found = tep_core::which::find_on_path(name, path)) return *found;
  return fail(fmt::format("Install {} first, then retry.", name));
}

// For Codex the native program inside the connector's node_modules comes first, on x86-64 the one
// below @openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl. Only when that file is absent is
// codex taken from the path. Claude comes from the path in either case.
Result<fs::path> official_executable(app::AppHandle& app, AgentKind kind) {
  if (kind == AgentKind::Claude) return executable("claude");
  const auto [package, target] = codex_native_names();
  const fs::path native = adapter_dir(data_dir(app), kind) / "node_modules" /
                          ("@openai/codex-" + package) / "vendor" / target / "bin" / "codex";
  std::error_code ec;
  if (fs::is_regular_file(native, ec)) return native;
  return executable("codex");
}

// Points the agent at its private folder and removes variables through which an inherited key,
// token, endpoint or provider could take the place of the profile's own sign-in.
void profile_env(process::Command& command, AgentKind kind, const fs::path& home) {
  if (kind == AgentKind::Claude) {
    command.set_env("CLAUDE_CONFIG_DIR", home.string());
    for (const char* name :
         {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_BASE_URL", "ANTHROPIC_PROFILE",
          "CLAUDE_CODE_OAUTH_TOKEN", "AWS_BEARER_TOKEN_BEDROCK", "CLAUDE_CODE_USE_BEDROCK",
          "CLAUDE_CODE_USE_VERTEX", "CLAUDE_CODE_USE_FOUNDRY", "CLAUDECODE"})
      command.remove_env(name);
  } else {
    command.set_env("CODEX_HOME", home.string());
    for (const char* name :
         {"OPENAI_API_KEY", "CODEX_API_KEY", "CODEX_ACCESS_TOKEN", "OPENAI_BASE_URL",
          "CODEX_CONFIG", "MODEL_PROVIDER", "DEFAULT_AUTH_REQUEST", "INITIAL_AGENT_MODE"})
      command.remove_env(name);
  }
}

// Common start of the identity, sign-in and sign-out commands; the caller adds the arguments. The
// profile's configuration is written before anything can run, and when that fails no command is
// handed out.
Result<process::Command> agent_command(app::AppHandle& app, AgentKind kind, const fs::path& home) {
  TRY_STATUS(core::write_profile_config(kind, home));
  const fs::path program = TRY(official_executable(app, kind));
  process::Command command(program);
  command.set_env("PATH", tep_core::env::enriched_path());
  command.current_dir(home);
  set_proxy(command, app);
  profile_env(command, kind, home);
  return command;
}

// Runs a command to its end and returns its stdout, provided it exits with 0 in time. With
// install_kind the run is tied to the entry in installs, which must exist beforehand; identity
// checks and sign-outs pass none and touch no registry.
Result<std::string> output_within(process::Command command, std::chrono::milliseconds limit,
                                  std::optional<AgentKind> install_kind, app::AppHandle& app) {
  command.set_stdin(process::Stdio::Null)
      .set_stdout(process::Stdio::Pipe)
      .set_stderr(process::Stdio::Null);
  AccountsState* state = install_kind ? &state_of(app) : nullptr;
  std::optional<process::Child> started;
  {
    std::unique_lock<std::mutex> lock;
    if (state) {
      // The check, the spawn and the recording of the pid happen under one hold of the lock.
      // Shutdown raises its flag and then takes the same lock, so either it finds the pid here, or
      // this run sees the flag and starts nothing.
      lock = std::unique_lock(state->installs_mutex);
      if (state->shutting_down.load() || !state->installs.count(*install_kind))
        return fail("Installation cancelled");
    }
    auto child = process::spawn(command);
    if (!child) return fail(child.error());
    started.emplace(std::move(*child));
    if (state) state->installs[*install_kind] = static_cast<std::uint32_t>(started->pid());
  }
  process::Child& child = *started;
  // From here on the child is ended with its tree on every road out.
  auto forget_pid = [&] {
    if (!state) return;
    std::lock_guard lock(state->installs_mutex);
    auto it = state->installs.find(*install_kind);
    // Shutdown may have taken the entry away in the meantime, so it is looked up again and cleared
    // only if it still holds this child's pid. The entry itself stays: agent_adapter_install made
    // it and erases it.
    if (it != state->installs.end() && it->second == static_cast<std::uint32_t>(child.pid()))
      it->second.reset();
  };
  auto finish = [&](Result<std::string> result) -> Result<std::string> {
    forget_pid();
    kill_child(child);
    return result;
  };
  if (!child.stdout_pipe().valid()) return finish(fail("No command output"));

  auto text = std::make_shared<std::promise<std::string>>();
  auto output = text->get_future();
  // The reader owns the descriptor and a share of the promise, so it may outlive this function. If
  // some process keeps the pipe open past the limit, the wait below gives up and the thread ends
  // when the pipe closes; a join here would block instead.
  std::thread([text, fd = std::move(child.stdout_pipe())]() mutable {
    text->set_value(drain(fd.get(), kOutputCap));
  }).detach();

  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const Poll poll = poll_unreaped(child);
    if (poll == Poll::Failed) return finish(fail(kTimedOut));
    if (poll == Poll::Exited) break;
    if (std::chrono::steady_clock::now() - start >= limit) return finish(fail(kTimedOut));
    std::this_thread::sleep_for(kPollInterval);
  }
  // Ended but not reaped: clear the registry, kill what the command left running, then
  // reap; the exit status survives the kill.
  forget_pid();
  // The limit spans both phases: a command that ends after 18 of its 20 seconds leaves 2 for its
  // output. With nothing left, wait_text fails without looking at the pipe.
  const auto left = limit - (std::chrono::steady_clock::now() - start);
  auto wait_text = [&]() -> Result<std::string> {
    if (left <= std::chrono::milliseconds(0) || output.wait_for(left) != std::future_status::ready)
      return fail("The command did not finish");
    std::string bytes = output.get();
    if (!tep_core::is_valid_utf8(bytes))
      return fail("The command's output is not valid UTF-8 text.");
    return bytes;
  };
  // A successful command's output is awaited before the tree is killed: a helper it left
  // holding the pipe would otherwise cut its output short.
  siginfo_t info{};
  ::waitid(P_PID, child.pid(), &info, WEXITED | WNOHANG | WNOWAIT);
  // For a process ended by a signal, si_status holds the signal number, so the status is read as
  // an exit code only together with CLD_EXITED. WNOWAIT leaves the child unreaped for kill_child.
  const bool success = info.si_code == CLD_EXITED && info.si_status == 0;
  if (!success) return finish(fail(kCommandFailed));
  return finish(wait_text());
}

namespace {

// A line reader on a child's output for the Codex exchange: lines arrive over a queue
// until the stream ends; at most 512 KiB are taken, the rest is drained and dropped.
class LineChannel {
 public:
  void push(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  // The next line, or none at the deadline or once the stream ended.
  std::optional<std::string> next(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // An empty queue, not closed_, decides that there is nothing more: lines queued before the end
    // of the stream are still handed out, and a line already waiting is returned even when the
    // deadline has passed.
    changed_.wait_until(lock, deadline, [&] { return !lines_.empty() || closed_; });
    if (lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  bool closed_ = false;
};

// Reads lines from `fd` to the end of the stream, handing each complete line (without
// its line feed) to `each` while fewer than `cap` bytes were seen; beyond that the
// stream is only drained.
template <class F>
void read_lines(int fd, std::size_t cap, F each) {
  std::string pending;
  std::size_t seen = 0;
  bool taking = true;
  char buffer[8192];
  for (;;) {
    const ssize_t n = tep_core::retry_eintr([&] { return ::read(fd, buffer, sizeof buffer); });
    if (n <= 0) break;
    if (!taking) continue;
    // The subtraction cannot wrap, because taking is switched off as soon as seen reaches cap.
    // With a cap of 65,536 and 60,000 bytes seen, a read of 8,192 contributes 5,536.
    std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), cap - seen);
    seen += take;
    pending.append(buffer, take);
    std::size_t newline;
    // One read can hold several lines or only part of one; an unfinished rest stays in pending
    // until a later read completes it.
    while (taking && (newline = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // A false from the callback ends the taking for good, but the outer loop reads on so that
      // the writer does not block.
      if (!each(std::move(line))) taking = false;
    }
    if (seen >= cap) taking = false;
  }
  // A last line without a line feed is handed over when the stream ends. After the cap or a
  // refusal taking is false, so a line that was cut off is never passed on as if it were whole.
  if (taking && !pending.empty()) each(std::move(pending));
}

// A pipe may accept only part of the text in one call, so writing continues from done until all
// bytes are in or a call fails.
Status write_all(process::Child& child, const std::string& text) {
  const int fd = child.stdin_pipe().get();
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n =
        tep_core::retry_eintr([&] { return ::write(fd, text.data() + done, text.size() - done); });
    if (n < 0) return fail(tep_core::os_error_text(errno));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Asks Codex through its app-server, one JSON message per line. Request 1 is initialize; its
// answer triggers the initialized notice and request 2, account/read, whose result holds the
// account. Every return after the spawn goes through finish, so the server never stays behind.
Result<std::optional<Identity>> codex_identity(process::Command command) {
  command.arg("app-server")
      .set_stdin(process::Stdio::Pipe)
      .set_stdout(process::Stdio::Pipe)
      .set_stderr(process::Stdio::Null);
  auto spawned = process::spawn(command);
  if (!spawned) return fail(spawned.error());
  process::Child child = std::move(*spawned);
  auto finish = [&](Result<std::optional<Identity>> result) {
    kill_child(child);
    return result;
  };
  if (!child.stdin_pipe().valid()) return finish(fail("No Codex input"));
  if (!child.stdout_pipe().valid()) return finish(fail("No Codex output"));
  auto channel = std::make_shared<LineChannel>();
  // The channel is shared because the reader may still be running after this function has
  // returned. Closing it at the end of the stream wakes next(), so a Codex that dies early is
  // noticed at once and not only at the deadline.
  std::thread([channel, fd = std::move(child.stdout_pipe())]() mutable {
    read_lines(fd.get(), kOutputCap, [&](std::string line) {
      channel->push(std::move(line));
      return true;
    });
    channel->close();
  }).detach();

  const Json initialize = {
      {"id", 1},
      {"method", "initialize"},
      {"params", {{"clientInfo", {{"name", "quamor"}, {"version", "0.10.1"}}}}}};
  if (auto w = write_all(child, initialize.dump() + "\n"); !w) return finish(fail(w.error()));
  // One deadline covers the whole exchange. Were it renewed for each line, a server that keeps
  // sending unrelated messages could hold the loop for ever.
  const auto deadline = std::chrono::steady_clock::now() + kIdentityLimit;
  for (;;) {
    auto line = channel->next(deadline);
    if (!line) return finish(fail("Codex did not report its account"));
    Json message = Json::parse(*line, nullptr, /*allow_exceptions=*/false);
    // Log lines and other text that is not a JSON object are passed over, as are messages without
    // an integer id further down. An object with an error member ends the exchange whatever its
    // id.
    if (message.is_discarded() || !message.is_object()) continue;
    if (message.contains("error")) return finish(fail("Codex could not read its account"));
    auto id = message.find("id");
    if (id == message.end() || !id->is_number_integer()) continue;
    if (*id == 1) {
      const Json initialized = {{"method", "initialized"}};
      const Json read = {
          {"id", 2}, {"method", "account/read"}, {"params", {{"refreshToken", false}}}};
      if (auto w = write_all(child, initialized.dump() + "\n" + read.dump() + "\n"); !w)
        return finish(fail(w.error()));
    } else if (*id == 2) {
      auto result = message.find("result");
      // A reply without a result is passed on as null, which leaves the verdict to
      // parse_codex_account.
      return finish(core::parse_codex_account(result == message.end() ? Json(nullptr) : *result));
    }
  }
}

}  // namespace

// The answer has two layers: an error means the agent could not be asked or understood, while an
// empty optional means it answered but reported no account. Callers have to test both before they
// use the identity.
Result<std::optional<Identity>> identity(app::AppHandle& app, AgentKind kind,
                                         const fs::path& home) {
  process::Command command = TRY(agent_command(app, kind, home));
  if (kind == AgentKind::Codex) return codex_identity(std::move(command));
  command.add_args({"auth", "status", "--json"});
  const std::string output = TRY(output_within(std::move(command), kIdentityLimit, {}, app));
  return core::parse_claude_status(output);
}

// Takes the first https link in a line and returns it only if its host is on the sign-in list.
// When the link stands in quotes with a blank after it, the search starts at the scheme, the cut
// at the blank leaves the closing quote, and the loop below strips that.
std::optional<std::string> login_url(std::string_view line) {
  const auto start = line.find("https://");
  if (start == std::string_view::npos) return std::nullopt;
  // The link ends at the first Unicode white space.
  std::string_view rest = line.substr(start);
  std::size_t end = 0;
  while (end < rest.size()) {
    // If trimming shortens the tail, white space begins at end and the link stops there. The copy
    // made for each character is harmless for lines of the size read here.
    const std::string tail = tep_core::trim_white_space_start(rest.substr(end));
    if (tail.size() != rest.size() - end) break;
    // Step over one UTF-8 sequence.
    const unsigned char c = static_cast<unsigned char>(rest[end]);
    // The lead byte gives the length: 0xC3 shifted by 5 is 0x6, so two bytes, and 0xE2 shifted by
    // 4 is 0xE, so three. A stray byte counts as one. A sequence cut off at the end of the line
    // can carry end past the text, which is why the substring below takes the minimum.
    end += c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  }
  std::string link(rest.substr(0, std::min(end, rest.size())));
  while (!link.empty() && (link.back() == '"' || link.back() == '\'')) link.pop_back();
  auto url = boost::urls::parse_absolute_uri(link);
  // User information is refused because it stands in front of the host, where a reader could take
  // it for the host that will be opened.
  if (!url || url->scheme() != "https" || url->has_userinfo()) return std::nullopt;
  std::string host(url->encoded_host());
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The whole host has to match, after its letters were lowered. A subdomain of a listed host, or
  // a longer name that merely contains one, yields no link.
  for (const auto& allowed : core::vendor_hosts().sign_in_hosts)
    if (host == allowed) return link;
  return std::nullopt;
}

// The command's text is dropped; what counts is that it exited with 0 within the limit.
Status logout(app::AppHandle& app, AgentKind kind, const fs::path& home) {
  process::Command command = TRY(agent_command(app, kind, home));
  if (kind == AgentKind::Claude)
    command.add_args({"auth", "logout"});
  else
    command.arg("logout");
  TRY(output_within(std::move(command), kLogoutLimit, {}, app));
  return {};
}

// Puts a profile on the list with an empty email, which marks it as a placeholder: finish_login
// accepts any identity for it, and the accounts view shows it as not connected without asking the
// agent. An account that is already listed is left untouched, so an abandoned reconnect does not
// wipe its details.
void remember_pending(const fs::path& data, AgentKind kind, const std::string& account_id) {
  if (core::find(data, kind, account_id)) return;
  (void)core::save(data, core::Account{account_id, kind, "", std::nullopt, std::nullopt, 0});
}

namespace {

// Ends a sign-in's profile after a failure or a cancel: signed out, the new account's
// folder goes; when even the sign-out fails the profile stays listed as a placeholder.
void sign_out_or_remember(app::AppHandle& app, const fs::path& data, AgentKind kind,
                          const std::string& account_id, const fs::path& home, Status& result) {
  result = logout(app, kind, home);
  if (result)
    (void)core::discard_pending(data, kind, account_id);
  else
    remember_pending(data, kind, account_id);
}

// Body of the thread that sees one sign-in to its end: it waits for the command, asks the agent
// who signed in, saves the account and reports the outcome. When the entry is gone or marked
// cancelled it returns without an event, because cancel_login or shutdown has taken over the
// cleanup.
void finish_login(app::AppHandle& app, const std::string& login_id, const std::string& account_id,
                  AgentKind kind, const fs::path& home) {
  AccountsState& state = state_of(app);
  ThreadCount counted(state.sign_in_threads);
  const fs::path data = data_dir(app);
  const auto deadline = std::chrono::steady_clock::now() + kLoginLimit;
  bool success = false;
  for (;;) {
    std::unique_lock lock(state.logins_mutex);
    // The entry is looked up anew on every turn. The lock is released for the sleep, and a cancel
    // or the exit may remove the entry meanwhile, so neither the iterator nor the child reference
    // may be carried over the unlock.
    auto it = state.logins.find(login_id);
    if (it == state.logins.end() || it->second.cancelled) return;
    process::Child& child = it->second.child;
    const Poll poll = poll_unreaped(child);
    if (poll == Poll::Running && std::chrono::steady_clock::now() < deadline) {
      lock.unlock();
      std::this_thread::sleep_for(kLoginPoll);
      continue;
    }
    // Ended (or given up on): the tree is killed while the leader is unreaped, then the
    // leader is reaped, all under the lock, so no later cancel or exit signals its pid.
    kill_child(child);
    // The poll was taken before the kill. A command that was still running at the 600-second
    // deadline therefore never counts as a success, and one that ended by itself must also have
    // exited with 0.
    success = poll == Poll::Exited && child.status() && child.status()->success();
    break;
  }

  Result<core::Account> outcome = fail(
      "Sign-in did not complete. Retry and finish in the browser opened by the official "
      "agent.");
  if (success) {
    // This starts another agent command, so the lock is not held. The entry stays in logins
    // meanwhile, which keeps a second sign-in for the same agent out and lets a cancel still find
    // this one.
    auto who = identity(app, kind, home);
    if (!who) {
      outcome = fail(who.error());
    } else if (!*who) {
      outcome = fail("No subscription account was reported by the official agent");
    } else {
      auto saved = core::find(data, kind, account_id);
      // Only an account saved with an email has an identity to defend. A new profile or a
      // placeholder takes whichever account was reported.
      if (saved && !saved->email.empty() && !saved->identity().same_account(**who)) {
        outcome = fail(
            "This is a different account. Reconnect the original account, or add this one "
            "separately.");
      } else {
        // A saved account keeps the time it was first added; email, organisation and plan are
        // taken from the fresh report.
        outcome = core::Account{
            account_id,
            kind,
            (*who)->email,
            (*who)->org_id,
            (*who)->plan,
            saved ? saved->added_at_ms : static_cast<std::int64_t>(tep_core::now_ms())};
      }
    }
  }

  Json payload;
  {
    std::lock_guard lock(state.logins_mutex);
    auto it = state.logins.find(login_id);
    // A cancel may have arrived while the identity was being read, so the entry is checked again.
    // Saving under the same lock means that a sign-in is either saved or cancelled: once the entry
    // is erased, a late cancel finds nothing to do.
    if (it == state.logins.end() || it->second.cancelled) return;
    state.logins.erase(it);
    if (outcome) {
      // A failed save turns the outcome into an error, so the event never announces an account
      // that was not stored.
      if (auto saved = core::save(data, *outcome); !saved) outcome = fail(saved.error());
    }
    if (outcome) {
      payload = {{"loginId", login_id}, {"account", core::to_json(*outcome)}, {"error", nullptr}};
    } else {
      Status signed_out;
      // The sign-out runs with the lock held although the entry is already erased; start_login
      // waits for the same lock, so no new sign-in command can start in this profile until the
      // cleanup is over.
      sign_out_or_remember(app, data, kind, account_id, home, signed_out);
      payload = {{"loginId", login_id}, {"account", nullptr}, {"error", outcome.error().message()}};
    }
  }
  // The event goes out after the lock is released, so the window's handling of it never runs under
  // logins_mutex.
  emit(app, "agent-login:done", payload);
}

}  // namespace

// Returns the sign-in's id as soon as the official command is running; the link and the outcome
// follow as events carrying that id. Without an account id a new profile is created, with one the
// sign-in happens again in that account's existing folder.
Result<std::string> start_login(app::AppHandle& app, const std::string& kind_text,
                                std::optional<std::string> account_id) {
  const AgentKind kind = TRY(core::parse_kind(kind_text));
  const fs::path data = data_dir(app);
  std::string id;
  fs::path home;
  if (!account_id) {
    auto profile = TRY(core::create(data, kind));
    id = std::move(profile.id);
    home = std::move(profile.home);
  } else {
    id = TRY(core::find(data, kind, *account_id)).id;
    home = TRY(core::home_dir(data, kind, id));
  }
  AccountsState& state = state_of(app);
  // The lock is held until the entry is in logins. That makes the search for an open sign-in and
  // the new entry one step, so two calls for the same agent cannot both pass, and shutdown cannot
  // miss a child spawned in between.
  std::unique_lock lock(state.logins_mutex);
  // Every error from here to the spawn leaves through refuse, so an attempt that never started
  // hands its profile to discard_pending.
  auto refuse = [&](tep_core::Error error) -> Result<std::string> {
    (void)core::discard_pending(data, kind, id);
    return fail(std::move(error));
  };
  if (state.shutting_down.load()) return refuse(tep_core::Error(kShuttingDown));
  for (const auto& [_, login] : state.logins)
    if (login.kind == kind)
      return refuse(tep_core::Error("A sign-in is already open for this agent"));
  (void)stop_account_agent(app, kind, id);
  auto command = agent_command(app, kind, home);
  if (!command) return refuse(command.error());
  if (kind == AgentKind::Claude)
    command->add_args({"auth", "login", "--claudeai"});
  else
    command->arg("login");
  command->set_stdin(process::Stdio::Null)
      .set_stdout(process::Stdio::Pipe)
      .set_stderr(process::Stdio::Pipe);
  auto child = process::spawn(*command);
  if (!child) return refuse(child.error());
  const std::string login_id = "login-" + tep_core::random_hex(12);
  // Both streams are searched for the link, and both need draining, so each gets a reader of its
  // own.
  for (auto* pipe : {&child->stdout_pipe(), &child->stderr_pipe()}) {
    state.sign_in_threads.fetch_add(1);
    // The thread borrows app and state, which therefore have to outlive it; sign_in_threads tells
    // how many such threads are still running.
    std::thread([&app, &state, login_id, fd = std::move(*pipe)]() mutable {
      ThreadCount counted(state.sign_in_threads);
      // Only the first 64 KiB are looked at; the rest is drained so the sign-in command
      // never blocks on a full pipe. A line that is not UTF-8 ends the looking.
      read_lines(fd.get(), kLoginStreamCap, [&](std::string line) {
        if (!tep_core::is_valid_utf8(line)) return false;
        // A reader can find the link before start_login has returned, so the event carries the
        // login id for the window to match later.
        if (auto link = login_url(line))
          emit(app, "agent-login:link", Json{{"loginId", login_id}, {"url", *link}});
        return true;
      });
    }).detach();
  }
  // The entry has to exist before finish_login starts: that thread takes a missing entry for a
  // cancelled sign-in and would return at once.
  state.logins.emplace(login_id, Login{std::move(*child), id, kind, false});
  lock.unlock();
  state.sign_in_threads.fetch_add(1);
  std::thread([&app, login_id, id, kind, home] {
    finish_login(app, login_id, id, kind, home);
  }).detach();
  return login_id;
}

// Works in three steps: mark and kill under the lock, sign out without it, then erase the entry.
// While the sign-out runs, the entry still keeps start_login from opening another sign-in for this
// agent, and its flag tells finish_login to stop. An unknown or already finished id is a success.
Status cancel_login(app::AppHandle& app, const std::string& login_id) {
  AccountsState& state = state_of(app);
  AgentKind kind;
  std::string account_id;
  {
    std::lock_guard lock(state.logins_mutex);
    auto it = state.logins.find(login_id);
    if (it == state.logins.end()) return {};
    it->second.cancelled = true;
    kill_child(it->second.child);
    kind = it->second.kind;
    account_id = it->second.account_id;
  }
  auto remove = [&] {
    std::lock_guard lock(state.logins_mutex);
    state.logins.erase(login_id);
  };
  const fs::path data = data_dir(app);
  auto home = core::home_dir(data, kind, account_id);
  if (!home) {
    remove();
    return fail(home.error());
  }
  Status result;
  // The sign-out's status becomes the answer, so a caller that gets an error here knows the
  // profile may still be signed in; it then stays listed.
  sign_out_or_remember(app, data, kind, account_id, *home, result);
  remove();
  return result;
}

// Decides whether the connector is usable: its manifest can be read, names exactly the pinned
// version, and dist/index.js exists. It is the check after an installation, the gate before a
// start and the source of adapterReady in the accounts view.
Result<fs::path> adapter_script(const fs::path& data, AgentKind kind) {
  const fs::path package =
      adapter_dir(data, kind) / "node_modules" / std::string(core::adapter_pin(kind).package);
  auto text = tep_core::read_small_file(package / "package.json");
  if (!text || !*text) return fail("Install this agent's connector in Settings → Models first");
  Json manifest;
  try {
    manifest = Json::parse(**text);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  const fs::path entry = package / "dist" / "index.js";
  std::error_code ec;
  auto version = manifest.find("version");
  if (!manifest.is_object() || version == manifest.end() || !version->is_string() ||
      *version != core::adapter_pin(kind).version || !fs::is_regular_file(entry, ec))
    return fail("The agent connector needs reinstalling");
  return entry;
}

namespace {

// A missing file arrives as a successful read with no text; it becomes an ENOENT error here, so
// one TRY at the caller covers both cases.
Result<std::string> read_text(const fs::path& path) {
  auto text = tep_core::read_whole_file(path);
  if (!text) return fail(text.error());
  if (!*text) return fail(tep_core::os_error_text(ENOENT));
  return std::move(**text);
}

// Whether the file holds exactly `text`, read in pieces against it: the copies are 2 MB
// scripts checked at every agent start, and a whole second copy in memory is a fresh
// allocation faulted in each time.
bool holds(const fs::path& path, std::string_view text) {
  tep_core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) != text.size())
    return false;
  char piece[64 * 1024];
  std::size_t at = 0;
  for (;;) {
    const ssize_t n = tep_core::retry_eintr([&] { return ::read(fd.get(), piece, sizeof piece); });
    if (n < 0) return false;
    if (n == 0) return at == text.size();
    const auto got = static_cast<std::size_t>(n);
    // The first test keeps memcmp inside text if the file has grown since fstat. A file that has
    // shrunk reaches its end early, and the comparison of at with the size then answers false.
    if (got > text.size() - at || std::memcmp(piece, text.data() + at, got) != 0) return false;
    at += got;
  }
}

// Writes a copy only when its text differs, so an unchanged adapter starts without a
// write.
Status write_copy(const fs::path& path, const std::string& text) {
  if (holds(path, text)) return {};
  return tep_core::write_atomic(path, text);
}

}  // namespace

// Derives patched copies from the installed scripts and returns the copy to run. The originals are
// only read, so patches are never applied on top of patches. The copies lie in the same folders as
// their sources, which keeps any relative import in them pointing at the same place.
Result<fs::path> ensure_adapter_copies(const fs::path& data, AgentKind kind) {
  const fs::path entry = TRY(adapter_script(data, kind));
  const std::string text = TRY(read_text(entry));
  const fs::path folder = entry.parent_path();
  const fs::path entry_copy = folder / "quamor-index.js";
  if (kind == AgentKind::Codex) {
    // Each patch works on the result of the one before. If one of them cannot be applied, the
    // start fails before anything is written.
    std::string patched = TRY(core::codex_role_entrypoint(text));
    patched = TRY(core::codex_permission_entrypoint(patched));
    patched = TRY(core::report_identity_source(kind, patched));
    TRY_STATUS(write_copy(entry_copy, patched));
    return entry_copy;
  }
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec))
    return fail("Missing agent connector directory");
  const std::string serve = TRY(read_text(folder / "serve.js"));
  const std::string agent = TRY(read_text(folder / "v1" / "acp-agent.js"));
  const auto copies = TRY(core::claude_copies(text, serve, agent));
  // All three texts are complete before the first write, so a failed patch leaves the copies on
  // disk as they were. The entry copy comes last, when the other two are in place.
  TRY_STATUS(write_copy(folder / "v1" / "quamor-acp-agent.js", copies.agent));
  TRY_STATUS(write_copy(folder / "quamor-serve.js", copies.serve));
  TRY_STATUS(write_copy(entry_copy, copies.index));
  return entry_copy;
}

// Builds the command that runs the patched connector in Node with the account's profile. It does
// not check who is signed in there; account_command does that before it calls this.
Result<process::Command> adapter_command(app::AppHandle& app, AgentKind kind, const fs::path& home,
                                         const fs::path& working_folder) {
  const fs::path data = data_dir(app);
  const fs::path node = TRY(executable("node"));
  const fs::path entry_copy = TRY(ensure_adapter_copies(data, kind));
  process::Command command(node);
  command.arg(entry_copy.string());
  command.set_env("PATH", tep_core::env::enriched_path());
  command.current_dir(working_folder);
  profile_env(command, kind, home);
  set_proxy(command, app);
  if (kind == AgentKind::Codex) {
    // Codex keeps its sessions and state in the profile, whatever folder the
    // conversation works in.
    command.current_dir(home);
    const fs::path codex = TRY(official_executable(app, kind));
    const Json override_config = {
        {"model_provider", "openai"},
        {"forced_login_method", "chatgpt"},
        {"cli_auth_credentials_store", "keyring"},
        {"openai_base_url", core::codex_backend_url()},
        {"chatgpt_base_url", core::chatgpt_backend_url()},
        {"suppress_unstable_features_warning", true},
        {"features",
         {{"multi_agent", false}, {"skip_host_skill_discovery", true}, {"plugins", false}}}};
    // These must follow profile_env, which removes INITIAL_AGENT_MODE, MODEL_PROVIDER and
    // CODEX_CONFIG; set any earlier, they would be taken out again.
    command.set_env("CODEX_PATH", codex.string());
    command.set_env("INITIAL_AGENT_MODE", "read-only");
    command.set_env("MODEL_PROVIDER", "openai");
    command.set_env("CODEX_CONFIG", override_config.dump());
  } else {
    // A missing claude program is reported here, with the hint to install it, before the connector
    // is ever started.
    const fs::path claude = TRY(executable("claude"));
    command.set_env("CLAUDE_CODE_EXECUTABLE", claude.string());
  }
  return command;
}

// The agent is asked for its identity on every call, so a profile that was signed out, or signed
// in to someone else, since the account was saved is refused before a connector runs with it.
Result<process::Command> account_command(app::AppHandle& app, AgentKind kind,
                                         const std::string& account_id,
                                         const fs::path& working_folder) {
  const fs::path data = data_dir(app);
  const auto account = TRY(core::find(data, kind, account_id));
  const fs::path home = TRY(core::home_dir(data, kind, account.id));
  const auto who = TRY(identity(app, kind, home));
  if (!who || !account.identity().same_account(*who))
    return fail(
        "This account is disconnected or changed. Reconnect the same account in Settings → "
        "Models.");
  return adapter_command(app, kind, home, working_folder);
}

// Compares the list npm keeps of what it put into node_modules with the shipped lock. Each
// installed package must be named there, with the same integrity value where the lock gives one.
// The reverse is not required: npm leaves out optional packages for other platforms, so a lock
// that names both an x64 and an arm64 package passes with one of them installed.
Status verify_installed_lock(const fs::path& shipped_lock, const fs::path& folder, AgentKind kind) {
  constexpr const char* kReinstall = "The agent connector needs reinstalling";
  auto shipped_text = tep_core::read_whole_file(shipped_lock);
  if (!shipped_text || !*shipped_text) return {};
  auto installed_text = tep_core::read_whole_file(folder / "node_modules" / ".package-lock.json");
  if (!installed_text || !*installed_text) return fail(kReinstall);
  const Json shipped = Json::parse(**shipped_text, nullptr, false);
  const Json installed = Json::parse(**installed_text, nullptr, false);
  if (shipped.is_discarded() || installed.is_discarded() || !shipped.is_object() ||
      !installed.is_object() || !shipped.contains("packages") || !installed.contains("packages") ||
      !shipped["packages"].is_object() || !installed["packages"].is_object())
    return fail(kReinstall);
  const Json& wanted = shipped["packages"];
  const Json& have = installed["packages"];
  const std::string pinned = "node_modules/" + std::string(core::adapter_pin(kind).package);
  // The pinned connector is asked for by name because the loop below looks only at what is
  // installed and would find nothing wrong with an empty set.
  if (!have.contains(pinned)) return fail(kReinstall);
  for (const auto& [name, entry] : have.items()) {
    // npm installed a package the lock does not name, or one with other content.
    if (!wanted.contains(name)) return fail(kReinstall);
    const Json& expected = wanted[name];
    if (!expected.is_object() || !expected.contains("integrity")) continue;
    if (!entry.is_object() || !entry.contains("integrity") ||
        entry["integrity"] != expected["integrity"])
      return fail(kReinstall);
  }
  return {};
}

Status install_adapter(app::AppHandle& app, AgentKind kind) {
  const fs::path data = data_dir(app);
  // The needed programs are looked up before any folder is made, so a missing one is reported
  // without leaving traces. The result for node is not used; only its presence counts.
  if (kind == AgentKind::Claude) TRY(executable("claude"));
  const fs::path npm = TRY(executable("npm"));
  TRY(executable("node"));
  const fs::path folder = adapter_dir(data, kind);
  TRY_STATUS(tep_core::ensure_dirs(folder));
  // The shipped lock makes npm install exactly the set it names and check every tarball's
  // integrity; without it the adapter's dependencies would float within their ranges and
  // run unchecked with the account's credentials.
  const auto env = app::env_of(app);
  const std::string resource = "agent-adapters/" + std::string(core::kind_text(kind));
  const auto shipped_lock = env.resource(resource + "/package-lock.json");
  const auto shipped_manifest = env.resource(resource + "/package.json");
  // The lock and the manifest are used only as a pair, and both are in the folder before npm runs
  // there.
  if (shipped_lock && shipped_manifest) {
    for (const auto& [from, name] : {std::pair{*shipped_lock, "package-lock.json"},
                                     std::pair{*shipped_manifest, "package.json"}}) {
      const std::string text = TRY(read_text(from));
      TRY_STATUS(tep_core::write_atomic(folder / name, text));
    }
  }
  const auto& pin = core::adapter_pin(kind);
  process::Command command(npm);
  command.set_env("PATH", tep_core::env::enriched_path());
  command.current_dir(folder);
  // --ignore-scripts keeps npm from running the packages' own install scripts, and --save-exact
  // records the version itself instead of a range.
  command.add_args({"install", "--ignore-scripts", "--no-audit", "--no-fund", "--save-exact",
                    "--prefix", folder.string(),
                    std::string(pin.package) + "@" + std::string(pin.version)});
  if (pin.extra) command.arg(std::string(*pin.extra));
  set_proxy(command, app);
  // Passing kind ties npm to the entry that agent_adapter_install made. Called without that entry,
  // this step ends with "Installation cancelled" and starts nothing.
  TRY(output_within(std::move(command), kInstallLimit, kind, app));
  // An exit code of 0 is not taken as proof: the manifest, the version and the entry script are
  // looked up on disk, and then the installed set is held against the lock.
  TRY(adapter_script(data, kind));
  if (shipped_lock) TRY_STATUS(verify_installed_lock(*shipped_lock, folder, kind));
  return {};
}

void shutdown(app::AppHandle& app) {
  auto state = app.states().try_get<AccountsState>();
  if (!state) return;
  // The flag goes up before the registries are emptied. Whoever adds a sign-in or an installation
  // tests it under the registry's lock, so nothing new can enter after the swaps below.
  state->shutting_down.store(true);
  std::map<std::string, Login> logins;
  {
    std::lock_guard lock(state->logins_mutex);
    // Taking the whole map out lets the kills run without the lock, and a finish_login that wakes
    // up now finds no entry and returns without an event.
    logins.swap(state->logins);
  }
  // Open sign-ins exist only where the environment does; the exit of a handle without one
  // has nothing to remember.
  auto env = app.states().try_get<app::EnvState>();
  for (auto& [_, login] : logins) {
    kill_child(login.child);
    // No sign-out is run at exit; the profile is kept on the list as a placeholder instead.
    if (env) remember_pending(env->env.data_dir(), login.kind, login.account_id);
  }
  std::map<AgentKind, std::optional<std::uint32_t>> installs;
  {
    std::lock_guard lock(state->installs_mutex);
    installs.swap(state->installs);
  }
  // A pid still recorded belongs to an npm that has not ended: output_within clears it
  // before the process is reaped.
  for (const auto& [_, pid] : installs)
    if (pid) kill_group(*pid);
}

}  // namespace vexa_workbench::agent_accounts

namespace vexa_workbench::commands {

namespace accounts = vexa_workbench::agent_accounts;
namespace core = tep_core::agent_accounts;
namespace fs = std::filesystem;

// Each saved account may cost one run of the official agent, one after the other, which is why the
// whole view is built in a blocking task.
Result<Json> agent_accounts_view(CommandContext& ctx) {
  const auto kind = TRY(core::parse_kind(TRY(ctx.string_arg("kind"))));
  app::AppHandle& app = ctx.app();
  return run_blocking_task<Json>(
      app, "agent accounts task failed: ", [&app, kind]() -> Result<Json> {
        const fs::path data = accounts::data_dir(app);
        Json view = Json::object();
        view["installed"] = accounts::official_executable(app, kind).has_value();
        Json list = Json::array();
        for (const auto& account : core::list(data, kind)) {
          bool connected = false;
          // A placeholder has no email and is shown as not connected without starting the agent.
          if (!account.email.empty()) {
            if (auto home = core::home_dir(data, kind, account.id)) {
              auto who = accounts::identity(app, kind, *home);
              // An error from the check counts as not connected, so one account that cannot be
              // read does not fail the whole view.
              connected = who && *who && account.identity().same_account(**who);
            }
          }
          Json entry = core::to_json(account);
          entry["connected"] = connected;
          list.push_back(std::move(entry));
        }
        view["nodeAvailable"] = accounts::executable("node") && accounts::executable("npm");
        view["adapterReady"] = accounts::adapter_script(data, kind).has_value();
        view["accounts"] = std::move(list);
        return view;
      });
}

Result<Json> agent_account_login(CommandContext& ctx) {
  const std::string kind = TRY(ctx.string_arg("kind"));
  const auto account_id = TRY(ctx.optional_string_arg("accountId"));
  app::AppHandle& app = ctx.app();
  return run_blocking_task<Json>(
      app, "agent sign-in task failed: ", [&app, kind, account_id]() -> Result<Json> {
        return Json(TRY(accounts::start_login(app, kind, account_id)));
      });
}

Result<Json> agent_account_login_cancel(CommandContext& ctx) {
  const std::string login_id = TRY(ctx.string_arg("loginId"));
  app::AppHandle& app = ctx.app();
  return run_blocking_task<Json>(
      app, "agent sign-in cancel task failed: ", [&app, login_id]() -> Result<Json> {
        TRY_STATUS(accounts::cancel_login(app, login_id));
        return nullptr;
      });
}

Result<Json> agent_account_disconnect(CommandContext& ctx) {
  const auto kind = TRY(core::parse_kind(TRY(ctx.string_arg("kind"))));
  const std::string id = TRY(ctx.string_arg("id"));
  app::AppHandle& app = ctx.app();
  return run_blocking_task<Json>(
      app, "agent sign-out task failed: ", [&app, kind, id]() -> Result<Json> {
        const fs::path data = accounts::data_dir(app);
        const auto account = TRY(core::find(data, kind, id));
        // The agent is stopped before its credentials go. If it cannot be stopped, the command
        // ends here with the account still signed in, whereas start_login goes on in that case.
        if (app.states().try_get<acp::AcpState>())
          TRY_STATUS(acp::stop_agent(app, core::account_agent_id(kind, account.id)));
        const fs::path home = TRY(core::home_dir(data, kind, account.id));
        // Only the sign-in is ended. This command deletes neither the saved account nor its
        // folder, so the same account can be reconnected later.
        TRY_STATUS(accounts::logout(app, kind, home));
        return nullptr;
      });
}

Result<Json> agent_adapter_install(CommandContext& ctx) {
  const auto kind = TRY(core::parse_kind(TRY(ctx.string_arg("kind"))));
  app::AppHandle& app = ctx.app();
  auto& state = *app.states().get<accounts::AccountsState>();
  {
    std::lock_guard lock(state.installs_mutex);
    if (state.shutting_down.load()) return tep_core::fail("Quamor is shutting down");
    if (state.installs.count(kind)) return tep_core::fail("Installation is already running");
    // The entry is made without a pid, which output_within fills in once npm runs. A second
    // request is thus refused even while the first is still looking for programs or writing files.
    state.installs.emplace(kind, std::nullopt);
  }
  auto result = run_blocking_task<Json>(
      app, "agent connector install task failed: ", [&app, kind]() -> Result<Json> {
        TRY_STATUS(accounts::install_adapter(app, kind));
        return nullptr;
      });
  {
    std::lock_guard lock(state.installs_mutex);
    // The entry is erased after a failure too, so the installation can be tried again. After a
    // shutdown the map is already empty and this does nothing.
    state.installs.erase(kind);
  }
  return result;
}

// Answers with the private folder of the account behind an agent id. The id must parse, the
// account must be saved and the folder must exist; no agent is started to check the sign-in.
Result<Json> agent_account_catalog_cwd(CommandContext& ctx) {
  const std::string agent_id = TRY(ctx.string_arg("agentId"));
  const auto parsed = core::account_agent(agent_id);
  if (!parsed) return tep_core::fail("Invalid account agent id");
  const fs::path data = accounts::data_dir(ctx.app());
  const auto account = TRY(core::find(data, parsed->kind, parsed->account_id));
  const fs::path home = TRY(core::home_dir(data, parsed->kind, account.id));
  std::error_code ec;
  if (!fs::is_directory(home, ec))
    return tep_core::fail(
        "The account's private folder is unavailable. Reconnect this account in Settings.");
  // A Linux path may hold any bytes, while the JSON library refuses to write out a string that is
  // not valid UTF-8, so the path is converted first.
  return Json(tep_core::to_valid_utf8(home.string()));
}

}  // namespace vexa_workbench::commands

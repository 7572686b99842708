// The browser commands: detection of installed browsers, the program paths, the browser
// install with its progress events, the profile list and the closing of the namespace's
// sessions, on demand and at exit.
#include "apps/desktop/commands/browser.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "apps/desktop/handle/env_state.hpp"
#include "apps/desktop/handle/shutdown.hpp"
#include "apps/desktop/shell/window_shell.hpp"
#include "core/base/json.hpp"
#include "core/base/os_error.hpp"
#include "core/base/paths.hpp"
#include "core/base/process.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/env/runtime_state.hpp"
#include "core/platform/paths.hpp"
#include "core/runtime/proxy.hpp"

namespace vexa_workbench::browser {

namespace fs = std::filesystem;
namespace process = tep_core::process;
using tep_core::fail;
using tep_core::Json;
using tep_core::Result;
using tep_core::Status;

namespace {

constexpr const char* kNamespace = "tepwork-desktop";
constexpr const char* kProgramName = "agent-browser";

// HOME as text, or the empty text when it is unset or not valid UTF-8.
std::string home_text() {
  const char* home = std::getenv("HOME");
  if (!home || !tep_core::is_valid_utf8(home)) return {};
  return home;
}

// `path` (absolute) looked for under `root`; with the empty root it is the path itself.
fs::path under(const fs::path& root, const std::string& path) {
  return fs::path(root.string() + path);
}

bool exists_following(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool is_directory_following(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool is_regular_following(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The program the commands start: the test's stand-in, else the one beside the executable.
std::optional<fs::path> program_of(app::AppHandle& app) {
  if (auto state = app.states().try_get<BrowserState>(); state && state->program)
    return state->program;
  return tep_core::env::sidecar_bin(kProgramName);
}

// The asynchronous commands' way of preparing the program.
Result<fs::path> prepared_program(app::AppHandle& app) {
  if (auto program = program_of(app)) return *program;
  std::string reason = "there is no agent-browser beside the executable";
  if (auto dir = tep_core::platform::executable_dir())
    reason = "there is no " + tep_core::path_text(*dir / kProgramName);
  return fail("agent-browser sidecar not found: " + reason);
}

std::chrono::milliseconds stall_limit_of(app::AppHandle& app) {
  if (auto state = app.states().try_get<BrowserState>()) return state->install_stall_limit;
  return kInstallStallLimit;
}

// Splits output into lines at carriage returns and line feeds, keeping an unfinished line
// until its end arrives (or the stream ends), so a progress figure split across two reads
// is still one line.
class LineSplitter {
 public:
  explicit LineSplitter(std::function<void(const std::string&)> on_line)
      : on_line_(std::move(on_line)) {}

  void feed(std::string_view bytes) {
    for (char c : bytes) {
      if (c == '\r' || c == '\n') {
        flush();
      } else {
        pending_ += c;
      }
    }
  }

  void flush() {
    const std::string line = tep_core::trim_white_space(tep_core::to_valid_utf8(pending_));
    pending_.clear();
    if (!line.empty()) on_line_(line);
  }

 private:
  std::function<void(const std::string&)> on_line_;
  std::string pending_;
};

}  // namespace

std::optional<ChromeInfo> detect_chrome(const fs::path& root) {
  const std::string home = home_text();
  const std::vector<std::pair<std::string, const char*>> candidates = {
      {"/usr/bin/google-chrome", "chrome"}, {home + "/.local/bin/google-chrome", "chrome"},
      {"/usr/bin/microsoft-edge", "edge"},  {"/usr/bin/brave-browser", "brave"},
      {"/usr/bin/chromium", "chromium"},
  };
  for (const auto& [path, kind] : candidates) {
    const fs::path candidate = under(root, path);
    if (exists_following(candidate)) return ChromeInfo{tep_core::path_text(candidate), kind};
  }
  return std::nullopt;
}

std::optional<UserBrowser> detect_user_browser(const fs::path& root) {
  const std::string home = home_text();
  std::optional<fs::path> app_path;
  for (const std::string& path :
       {std::string("/Applications/ego lite.app"), home + "/Applications/ego lite.app"}) {
    if (is_directory_following(under(root, path))) {
      app_path = under(root, path);
      break;
    }
  }
  if (!app_path) return std::nullopt;
  UserBrowser browser{tep_core::path_text(*app_path), std::nullopt};
  for (const std::string& path :
       {home + "/.local/bin/ego-browser", std::string("/usr/local/bin/ego-browser")}) {
    if (is_regular_following(under(root, path))) {
      browser.command = tep_core::path_text(under(root, path));
      break;
    }
  }
  return browser;
}

Json chrome_json(const std::optional<ChromeInfo>& info) {
  if (!info) return nullptr;
  Json value = Json::object();
  value["path"] = info->path;
  value["kind"] = info->kind;
  return value;
}

Json user_browser_json(const std::optional<UserBrowser>& browser) {
  if (!browser) return nullptr;
  Json value = Json::object();
  value["appPath"] = browser->app_path;
  value["command"] = browser->command ? Json(*browser->command) : Json(nullptr);
  return value;
}

std::vector<BrowserProfile> read_profiles(const std::string& stdout_text) {
  auto envelope =
      tep_core::json::parse(tep_core::trim_white_space(tep_core::to_valid_utf8(stdout_text)));
  if (!envelope || !envelope->is_object()) return {};
  const Json* success = tep_core::json::member(*envelope, "success");
  if (success && !success->is_boolean()) return {};
  if (!success || !success->get<bool>()) return {};
  const Json* data = tep_core::json::member(*envelope, "data");
  if (!data) return {};
  if (!data->is_array()) return {};
  std::vector<BrowserProfile> profiles;
  for (const Json& entry : *data) {
    const std::string* directory = tep_core::json::string_member(entry, "directory");
    const std::string* name = tep_core::json::string_member(entry, "name");
    // One unreadable entry makes the whole answer unreadable.
    if (!directory || !name) return {};
    profiles.push_back({*directory, *name});
  }
  return profiles;
}

Result<std::string> agent_browser_bin(app::AppHandle& app) {
  if (auto program = program_of(app)) return tep_core::path_text(*program);
  return fail(
      "agent-browser sidecar not found next to the app. Run scripts/dev/fetch-agent-browser.sh and "
      "rebuild.");
}

Result<std::string> browser_mcp_bin() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("could not resolve browser MCP proxy: " + tep_core::os_error_text(ec));
  return tep_core::path_text(exe);
}

Status run_install(const fs::path& program,
                   const std::vector<std::pair<std::string, std::string>>& extra_env,
                   std::chrono::milliseconds stall_limit,
                   const std::function<void(const std::string&)>& on_line) {
  process::Command command(program);
  command.arg("install")
      .set_stdin(process::Stdio::Null)
      .set_stdout(process::Stdio::Pipe)
      .set_stderr(process::Stdio::Pipe);
  for (const auto& [name, value] : extra_env) command.set_env(name, value);
  auto child = process::spawn(command);
  if (!child) return fail("browser install failed to start: " + child.error().message());

  std::string last_line;
  auto remember = [&](const std::string& line) {
    last_line = line;
    on_line(line);
  };
  // The two streams are split apart, so a line is never mixed from both.
  LineSplitter out(remember);
  LineSplitter err(remember);
  struct Stream {
    int fd;
    LineSplitter* lines;
    bool open;
  };
  Stream streams[2] = {{child->stdout_pipe().get(), &out, true},
                       {child->stderr_pipe().get(), &err, true}};
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + stall_limit;
  auto stalled = [&]() -> Status {
    (void)child->signal_group(SIGKILL);
    (void)child->wait();
    return fail("browser download stalled \xE2\x80\x94 no output for " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::minutes>(kInstallStallLimit).count()) +
                " minutes. Check your network/proxy and retry.");
  };
  char buffer[8192];
  while (streams[0].open || streams[1].open) {
    pollfd fds[2];
    nfds_t count = 0;
    Stream* polled[2];
    for (auto& stream : streams) {
      if (!stream.open) continue;
      fds[count] = {stream.fd, POLLIN, 0};
      polled[count++] = &stream;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return stalled();
    const int ready =
        ::poll(fds, count, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;  // the facility's own trouble: wait for the status below
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        polled[i]->open = false;
        polled[i]->lines->flush();
      } else {
        polled[i]->lines->feed(std::string_view(buffer, static_cast<std::size_t>(got)));
      }
      deadline = Clock::now() + stall_limit;
    }
  }
  // Both streams have ended; the installer may still run for a while without output.
  for (;;) {
    auto status = child->try_wait();
    if (!status) return fail("browser install exited without a status: " + last_line);
    if (*status) {
      if ((*status)->success()) return {};
      return fail("browser install failed: " + last_line);
    }
    if (Clock::now() >= deadline) return stalled();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void close_agent_browser_on_exit(app::AppHandle& app) {
  auto state = app.states().try_get<BrowserState>();
  if (state && state->exit_close_started.exchange(true)) return;
  const auto program = program_of(app);
  if (!program) return;
  // Started through setsid(1) so the close runs in a session of its own: it goes on after
  // the application has ended and no signal meant for the application's group or terminal
  // reaches it. Standard streams stay the application's.
  const std::vector<std::string> args = {"--namespace", kNamespace, "close", "--all"};
  process::Command command("setsid");
  command.search_path(process::PathSearch::Yes).arg(program->string()).add_args(args);
  auto child = process::spawn(command);
  // Without setsid the close still runs, in a process group of its own.
  if (!child) child = process::spawn(process::Command(*program).add_args(args));
  if (!child) return;
  // Not waited for here; a small thread reaps the setsid process (which itself ends at once
  // when it had to fork), so no zombie is left behind while the application still runs.
  std::thread([c = std::move(*child)]() mutable { (void)c.wait(); }).detach();
}

void manage_states(app::AppHandle& app) {
  app.states().manage(std::make_shared<BrowserState>());
  app::on_shutdown(app, app::ShutdownStage::CloseAgentBrowsers,
                   [](app::AppHandle& a) { close_agent_browser_on_exit(a); });
}

}  // namespace vexa_workbench::browser

namespace vexa_workbench::commands {

namespace process = tep_core::process;

Result<Json> detect_chrome(CommandContext&) {
  return browser::chrome_json(browser::detect_chrome());
}

Result<Json> detect_user_browser(CommandContext&) {
  return browser::user_browser_json(browser::detect_user_browser());
}

Result<Json> agent_browser_bin(CommandContext& ctx) {
  return Json(TRY(browser::agent_browser_bin(ctx.app())));
}

Result<Json> browser_mcp_bin(CommandContext&) { return Json(TRY(browser::browser_mcp_bin())); }

Result<Json> setup_browser_chrome(CommandContext& ctx) {
  app::AppHandle& app = ctx.app();
  const auto program = TRY(browser::prepared_program(app));
  const auto extra_env = tep_core::runtime::sidecar_proxy_env(app::env_of(app));
  TRY_STATUS(browser::run_install(program, extra_env, browser::stall_limit_of(app),
                                  [&app](const std::string& line) {
                                    // A window that is gone misses the line; the install goes on.
                                    if (!app.has_shell()) return;
                                    Json payload = Json::object();
                                    payload["task"] = "browser";
                                    payload["line"] = line;
                                    app.shell().emit("setup-progress", payload);
                                  }));
  return Json(nullptr);
}

Result<Json> agent_browser_profiles(CommandContext& ctx) {
  const auto program = TRY(browser::prepared_program(ctx.app()));
  process::Command command(program);
  command.add_args({"profiles", "--json"})
      .set_stdin(process::Stdio::Null)
      .set_stdout(process::Stdio::Pipe)
      .set_stderr(process::Stdio::Pipe);
  auto output = process::run_capture(std::move(command), std::nullopt);
  if (!output) return tep_core::fail("agent-browser profiles failed: " + output.error().message());
  Json list = Json::array();
  if (!output->status.success()) return list;
  for (const auto& profile : browser::read_profiles(output->stdout_text)) {
    Json entry = Json::object();
    entry["directory"] = profile.directory;
    entry["name"] = profile.name;
    list.push_back(std::move(entry));
  }
  return list;
}

Result<Json> close_agent_browser(CommandContext& ctx) {
  const auto program = TRY(browser::prepared_program(ctx.app()));
  process::Command command(program);
  command.add_args({"--namespace", "tepwork-desktop", "close", "--all"})
      .set_stdin(process::Stdio::Null)
      .set_stdout(process::Stdio::Pipe)
      .set_stderr(process::Stdio::Pipe);
  auto output = process::run_capture(std::move(command), std::nullopt);
  if (!output)
    return tep_core::fail("could not close browser sessions: " + output.error().message());
  if (!output->status.success())
    return tep_core::fail("could not close browser sessions: " +
                          tep_core::trim_white_space(tep_core::to_valid_utf8(output->stderr_text)));
  return Json(nullptr);
}

}  // namespace vexa_workbench::commands

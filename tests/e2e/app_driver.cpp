/*
 * Runs the application's executable under a home folder of its own, either once to its end or as a
 * live process that a test drives over HTTP. A live process gets a fresh token in its environment
 * and names the port of its test bridge on standard error, which a reader thread collects. The
 * wait calls look for the port in that text, so one of them has to succeed before requests can
 * reach the application. The rest reads a child's output by lines and uses that to start an X
 * server whose display goes into this process's environment.
 */
#include "tests/e2e/app_driver.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/base/crypto.hpp"
#include "core/base/http_client.hpp"
#include "core/base/json.hpp"

namespace vexa_e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TempHome::TempHome() {
  fs::create_directories(root_ / "home");
  fs::create_directories(root_ / "data");
  fs::create_directories(root_ / "config");
  fs::create_directories(root_ / "cache");
  fs::create_directories(root_ / "runtime");
  // The XDG rules want the runtime folder open to its owner alone; replace sets exactly that,
  // whatever the umask left.
  fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
}

// Lies under the folder that apply names as XDG_DATA_HOME. Only the path is built here; the last
// folder is not created.
fs::path TempHome::data_dir() const { return root_ / "data" / "dev.quamor.workbench"; }

// Also clears the bridge variables, so that values from the test run's own environment do not
// reach the child. A caller that wants the bridge sets them after this call.
void TempHome::apply(tep_core::process::Command& cmd, bool keep_display) const {
  cmd.set_env("HOME", (root_ / "home").string())
      .set_env("XDG_DATA_HOME", (root_ / "data").string())
      .set_env("XDG_CONFIG_HOME", (root_ / "config").string())
      .set_env("XDG_CACHE_HOME", (root_ / "cache").string())
      .set_env("XDG_RUNTIME_DIR", (root_ / "runtime").string())
      .remove_env("VEXA_TEST_BRIDGE")
      .remove_env("VEXA_TEST_BRIDGE_TOKEN");
  // Both go, since either one alone could still lead the child to a desktop, through X11 or
  // Wayland.
  if (!keep_display) cmd.remove_env("DISPLAY").remove_env("WAYLAND_DISPLAY");
}

tep_core::process::Output run_binary(const TempHome& home, const std::vector<std::string>& args,
                                     bool keep_display, const std::string& stdin_text) {
  tep_core::process::Command cmd(VEXA_BIN);
  cmd.add_args(args).set_stdin(tep_core::process::Stdio::Null);
  home.apply(cmd, keep_display);
  auto out = tep_core::process::run_capture(cmd, 60s);
  // A run that failed is returned as an Output with the error as its standard error text, so
  // callers have one kind of result to check.
  if (!out) {
    tep_core::process::Output failed;
    failed.stderr_text = out.error().message();
    return failed;
  }
  return *out;
}

RunningApp::RunningApp(const TempHome& home, std::vector<std::string> extra_env) {
  token_ = tep_core::random_hex(16);
  tep_core::process::Command cmd(VEXA_BIN);
  home.apply(cmd, true);
  // Has to follow apply, which removes both variables.
  cmd.set_env("VEXA_TEST_BRIDGE", "0").set_env("VEXA_TEST_BRIDGE_TOKEN", token_);
  for (const auto& kv : extra_env) {
    // Split at the first equals sign, so "A=b=c" sets A to "b=c". These come last and can replace
    // what was set above.
    auto eq = kv.find('=');
    cmd.set_env(kv.substr(0, eq), kv.substr(eq + 1));
  }
  cmd.set_stdin(tep_core::process::Stdio::Null).set_stderr(tep_core::process::Stdio::Pipe);
  auto child = tep_core::process::spawn(cmd);
  // A failed start is not reported here: child_ stays empty, pid() gives -1 and both waits return
  // false.
  if (!child) return;
  child_.emplace(std::move(*child));
  // Drain standard error on a thread of its own, so a chatty web process never fills
  // the pipe and stalls the application.
  int fd = child_->stderr_pipe().get();
  reader_ = std::thread([this, fd] {
    char buf[4096];
    while (true) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      // Zero means that the last writer has closed the pipe, which is how the thread normally
      // ends.
      if (n <= 0) break;
      // Locked only after the read, so stderr_text() does not wait while the pipe is silent.
      std::lock_guard lock(*stderr_mutex_);
      stderr_buf_.append(buf, static_cast<size_t>(n));
    }
  });
}

RunningApp::~RunningApp() {
  // Ends the application before the join: the reader stops when the pipe closes, so joining first
  // would wait for as long as the application runs. The group is ended because helper processes
  // may hold the pipe too.
  if (child_ && !child_->status()) (void)child_->kill_group(5000ms);
  if (reader_.joinable()) reader_.join();
}

int RunningApp::pid() const { return child_ ? child_->pid() : -1; }

std::string RunningApp::stderr_text() {
  std::lock_guard lock(*stderr_mutex_);
  return stderr_buf_;
}

// Keeps the port in port_, so a later call returns at once.
bool RunningApp::wait_listening(int timeout_ms) {
  if (!child_) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  const std::string marker = "test bridge listening on 127.0.0.1:";
  while (port_ == 0 && std::chrono::steady_clock::now() < deadline) {
    auto text = stderr_text();
    auto at = text.find(marker);
    if (at != std::string::npos) {
      port_ = std::atoi(text.c_str() + at + marker.size());
      break;
    }
    // An application that has already ended will not print the line, so this gives up before the
    // deadline.
    if (auto done = child_->try_wait(); done && *done) return false;
    std::this_thread::sleep_for(20ms);
  }
  return port_ != 0;
}

// Goes further than wait_listening, which need not be called first: after finding the port it
// repeats a harmless command until an answer holds "ok". The deadline is checked between attempts.
bool RunningApp::wait_ready(int timeout_ms) {
  if (!child_) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  const std::string marker = "test bridge listening on 127.0.0.1:";
  while (std::chrono::steady_clock::now() < deadline) {
    if (port_ == 0) {
      auto text = stderr_text();
      auto at = text.find(marker);
      if (at != std::string::npos) port_ = std::atoi(text.c_str() + at + marker.size());
    }
    if (port_ != 0) {
      // The setup hook has run once a gated command gets past EnvState.
      auto answer = invoke("log_debug", Json{{"message", "e2e ready"}});
      if (answer && answer->contains("ok")) return true;
    }
    if (auto done = child_->try_wait(); done && *done) return false;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Empty when nothing came back, the status was not 200 or the body was not JSON. Other answers are
// returned as they are, even without "ok", which is why wait_ready looks for it.
std::optional<Json> RunningApp::invoke(const std::string& cmd, const Json& args,
                                       const std::string& window) {
  tep_core::HttpRequest req;
  req.method = "POST";
  req.url = "http://127.0.0.1:" + std::to_string(port_) + "/invoke";
  req.headers = {{"Authorization", "Bearer " + token_}, {"Content-Type", "application/json"}};
  req.body = tep_core::json::dump(Json{{"cmd", cmd}, {"args", args}, {"window", window}});
  // The request is for the loopback address and must not go to a proxy configured on the machine.
  req.use_system_proxy = false;
  req.timeout_ms = 60000;
  auto res = tep_core::http_send(req);
  if (!res || res->status != 200) return std::nullopt;
  auto parsed = tep_core::json::parse(res->body);
  if (!parsed) return std::nullopt;
  return *parsed;
}

std::optional<Json> RunningApp::eval(const std::string& script, const std::string& window) {
  tep_core::HttpRequest req;
  req.method = "POST";
  req.url = "http://127.0.0.1:" + std::to_string(port_) + "/eval";
  req.headers = {{"Authorization", "Bearer " + token_}, {"Content-Type", "application/json"}};
  req.body = tep_core::json::dump(Json{{"script", script}, {"window", window}});
  req.use_system_proxy = false;
  // Twice the time invoke allows.
  req.timeout_ms = 120000;
  auto res = tep_core::http_send(req);
  if (!res || res->status != 200) return std::nullopt;
  auto parsed = tep_core::json::parse(res->body);
  if (!parsed) return std::nullopt;
  return *parsed;
}

// For checks of the bridge's own refusals: the caller picks path and token, an empty token sends
// no Authorization header at all, and -1 means that no answer came.
long RunningApp::post_status(const std::string& path, const std::string& body,
                             const std::string& token) {
  tep_core::HttpRequest req;
  req.method = "POST";
  req.url = "http://127.0.0.1:" + std::to_string(port_) + path;
  if (!token.empty()) req.headers = {{"Authorization", "Bearer " + token}};
  req.body = body;
  req.use_system_proxy = false;
  auto res = tep_core::http_send(req);
  return res ? res->status : -1;
}

// Asks the application to end by SIGTERM and returns the status it ended with, unlike the
// destructor, which kills the group.
tep_core::process::ExitStatus RunningApp::terminate() {
  if (!child_) return {};
  ::kill(child_->pid(), SIGTERM);
  auto status = child_->wait();
  return status ? *status : tep_core::process::ExitStatus{};
}

// Reads one byte at a time, so nothing after the newline is taken and the next call starts on the
// next line. End of output, an error or the limit gives an empty result, and a partial line is
// dropped.
std::optional<std::string> read_line(tep_core::process::Child& child,
                                     std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const int fd = child.stdout_pipe().get();
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waits at most 100 ms at a time, so the deadline is checked even when the child writes
    // nothing.
    if (::poll(&p, 1, 100) <= 0) continue;
    char c = 0;
    if (::read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

PrivateDisplay::PrivateDisplay() {
  // Xvfb picks a free display itself and writes its number to the descriptor named.
  tep_core::process::Command cmd("Xvfb");
  // Descriptor 1 is the standard output piped below, so the number arrives there as a line that
  // read_line can take.
  cmd.search_path(tep_core::process::PathSearch::Yes)
      .add_args({"-displayfd", "1", "-screen", "0", "1920x1200x24", "-nolisten", "tcp"})
      .set_stdin(tep_core::process::Stdio::Null)
      .set_stdout(tep_core::process::Stdio::Pipe)
      .set_stderr(tep_core::process::Stdio::Null);
  auto server = tep_core::process::spawn(cmd);
  if (!server) {
    error_ = "Xvfb could not be started: " + server.error().message();
    return;
  }
  server_.emplace(std::move(*server));
  auto number = read_line(*server_, std::chrono::seconds(30));
  // The server stays in server_ even now, so the destructor still ends it.
  if (!number || number->empty()) {
    error_ = "Xvfb did not name its display within 30 s.";
    return;
  }
  // A line "99" gives ":99". RunningApp keeps the display variables, so an application started
  // after this can open its windows there.
  display_ = ":" + *number;
  ::setenv("DISPLAY", display_.c_str(), 1);
}

PrivateDisplay::~PrivateDisplay() {
  if (server_ && !server_->status()) (void)server_->kill_group(std::chrono::seconds(5));
}

}  // namespace vexa_e2e

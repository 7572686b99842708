#include "core/platform/launcher.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/base/process.hpp"
#include "core/base/text.hpp"

namespace tep_core::platform {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// How long a caller waits for the opener. Openers hand the item to a running desktop
// service and end at once; one that starts the application in the foreground is left
// running after this.
constexpr auto kOpenerWait = 10s;

struct Ran {
  bool started = false;
  Status status;
};

// Runs the opener with the null device on standard input and output and its error output
// collected, and waits for it within the limit.
Ran run_opener(const std::string& program, const std::vector<std::string>& args) {
  process::Command command(program);
  command.add_args(args)
      .search_path(process::PathSearch::Yes)
      .set_stdin(process::Stdio::Null)
      .set_stdout(process::Stdio::Null)
      .set_stderr(process::Stdio::Pipe);
  auto child = process::spawn(command);
  if (!child) return {false, fail("IO error")};
  std::string err;
  const auto deadline = std::chrono::steady_clock::now() + kOpenerWait;
  int fd = child->stderr_pipe().get();
  while (fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // Still in the foreground: let it run and reap it off this thread.
      std::thread([c = std::move(*child)]() mutable { (void)c.wait(); }).detach();
      return {true, {}};
    }
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (err.size() < 64 * 1024) err.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  child->stderr_pipe().reset();
  auto status = child->wait();
  if (!status) return {true, fail("IO error")};
  if (status->success()) return {true, {}};
  std::string text =
      "command '" + program + "' did not execute successfully; " + status->describe();
  const std::string trimmed = trim(err);
  if (!trimmed.empty()) text += "\ncommand stderr:\n" + trimmed;
  return {true, fail(text)};
}

// A file URI with every byte outside the unreserved set and "/" percent-encoded, so it is
// plain ASCII and needs no quoting inside the call's argument text.
std::string file_uri(const fs::path& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path.native()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

class SystemLauncher final : public Launcher {
 public:
  Status open(std::string_view target) override {
    const std::string text(target);
    auto ran = run_opener("xdg-open", {text});
    if (!ran.started) ran = run_opener("gio", {"open", text});
    return ran.status;
  }

  Status reveal(const fs::path& item) override {
    auto shown = run_opener(
        "gdbus", {"call", "--session", "--timeout", "5", "--dest", "org.freedesktop.FileManager1",
                  "--object-path", "/org/freedesktop/FileManager1", "--method",
                  "org.freedesktop.FileManager1.ShowItems", "['" + file_uri(item) + "']", ""});
    if (shown.started && shown.status) return {};
    // No file manager offers selection: show the containing folder.
    return open(item.parent_path().empty() ? item.native() : item.parent_path().native());
  }
};

}  // namespace

std::shared_ptr<Launcher> system_launcher() {
  static auto instance = std::make_shared<SystemLauncher>();
  return instance;
}

Status FakeLauncher::record(std::string kind, std::string target) {
  std::lock_guard lock(mutex_);
  calls_.push_back({std::move(kind), std::move(target)});
  if (failure_) return fail(*failure_);
  return {};
}

Status FakeLauncher::open(std::string_view target) { return record("open", std::string(target)); }
Status FakeLauncher::reveal(const fs::path& item) { return record("reveal", item.native()); }

std::vector<FakeLauncher::Call> FakeLauncher::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeLauncher::fail_with(std::optional<std::string> description) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(description);
}

}  // namespace tep_core::platform

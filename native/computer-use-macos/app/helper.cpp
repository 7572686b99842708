#include "native/computer-use-macos/app/helper.hpp"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "core/base/process.hpp"
#include "core/base/text.hpp"
#include "native/computer-use-macos/app/line_reader.hpp"
#include "native/computer-use-macos/app/permission_window_gtk.hpp"
#include "native/computer-use-macos/core/constants.hpp"
#include "native/computer-use-macos/core/numeric_argument_parsing.hpp"
#include "native/computer-use-macos/core/permission_status_snapshot.hpp"
#include "native/computer-use-macos/core/trust_settling.hpp"

namespace tep_computer_use {

namespace {

namespace fs = std::filesystem;

// The argument right after the first occurrence of `flag`, anywhere in the list.
std::optional<std::string> value_of(const std::vector<std::string>& arguments,
                                    std::string_view flag) {
  for (std::size_t i = 0; i < arguments.size(); ++i)
    if (arguments[i] == flag) {
      if (i + 1 < arguments.size()) return arguments[i + 1];
      return std::nullopt;
    }
  return std::nullopt;
}

std::optional<std::string> read_token(const std::string& path) {
  auto read = tep_core::read_whole_file(path);
  if (!read || !*read || !tep_core::is_valid_utf8(**read)) return std::nullopt;
  std::string token = tep_core::trim(**read);
  if (token.empty()) return std::nullopt;
  return token;
}

int usage(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  return kExitUsage;
}

int agent_mode(const std::vector<std::string>& arguments, const BackendFactory& make_backend) {
  if (arguments.size() == 1)
    return usage(
        "usage: tep-computer-use-macos --agent <socket-path> --token-file <token-path> "
        "--client-pid <pid>");
  auto token_path = value_of(arguments, "--token-file");
  std::optional<std::string> token;
  if (token_path) token = read_token(*token_path);
  if (!token) return usage("tep-computer-use-macos --agent requires a non-empty --token-file");
  auto pid_text = value_of(arguments, "--client-pid");
  std::optional<std::int32_t> pid;
  if (pid_text) pid = parse_decimal_int32(*pid_text);
  if (!pid || *pid <= 0) return usage("tep-computer-use-macos --agent requires --client-pid");
  auto backend = make_backend();
  return run_agent(AgentOptions{arguments[1], *token, *pid}, *backend);
}

// Both grants, each settled: a grant just given takes a moment to become visible.
PermissionStatusSnapshot settled_status(Backend& backend) {
  auto sleep = [&](std::int64_t ms) { backend.clock().sleep_ms(ms); };
  return capture_permission_status(
      [&] {
        return settle(kDefaultSettleTimeoutMs, kDefaultSettleIntervalMs, sleep,
                      [&] { return backend.accessibility_trusted(); })
            .settled;
      },
      [&] {
        return settle(kScreenCaptureSettleTimeoutMs, kDefaultSettleIntervalMs, sleep,
                      [&] { return backend.screen_capture_trusted(); })
            .settled;
      });
}

int print_status(Backend& backend) {
  const std::string line = permission_status_text(settled_status(backend)) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return 0;
}

int write_status(const std::string& path, Backend& backend) {
  const std::string text = permission_status_text(settled_status(backend));
  auto fail = [](const std::string& reason) {
    std::fprintf(stderr, "failed to write permission status: %s\n", reason.c_str());
    return 1;
  };
  // The folder must exist already: the desktop made it for this one report, and a folder
  // the helper made would be nobody's to remove.
  const fs::path target(path);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  tep_core::UniqueFd folder_fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd) return fail(system_text(errno));
  // The desktop polls for the file: the atomic write means it sees either nothing or the
  // whole text, never a part.
  auto written = tep_core::write_atomic_at(folder_fd.get(), target.filename().string(), text,
                                           tep_core::FileMode::Private);
  if (!written) return fail(written.error().message());
  return 0;
}

// The window's re-check asks a helper process of its own (`--permission-status`): the
// accessibility probe loads libatspi, which GTK's accessibility bridge in the window's
// process also drives from the main thread, and libatspi is not safe to drive from two
// threads at once. A helper that fails or says something else counts as neither granted;
// the next re-check asks again.
PermissionStatusSnapshot status_from_own_helper() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  auto output = tep_core::process::run_capture(tep_core::process::Command(self)
                                                   .arg("--permission-status")
                                                   .set_stdin(tep_core::process::Stdio::Null),
                                               std::chrono::seconds(20));
  if (!output || output->timed_out || output->status.code != 0) return {};
  const std::string text = tep_core::trim(output->stdout_text);
  for (const bool accessibility : {false, true})
    for (const bool screenshots : {false, true}) {
      const PermissionStatusSnapshot snapshot{accessibility, screenshots};
      if (text == permission_status_text(snapshot)) return snapshot;
    }
  return {};
}

// The permission window where a display answers; without one the window modes check the
// grants once, say where they stand, and end. The backend is made only in that second case:
// its accessibility side runs GLib's default main context on a thread of its own, which in
// the window's process would dispatch GTK's sources (and its accessibility bridge's D-Bus
// traffic) beside the GTK main loop.
int permission_check(std::optional<PermissionKind> kind, const BackendFactory& make_backend) {
  if (auto shown = run_permission_window(kind, status_from_own_helper)) return *shown;
  auto backend = make_backend();
  const auto status = settled_status(*backend);
  const bool granted = kind == PermissionKind::Accessibility ? status.accessibility_granted
                       : kind == PermissionKind::Screenshots
                           ? status.screenshots_granted
                           : status.accessibility_granted && status.screenshots_granted;
  if (!granted)
    std::fprintf(stderr,
                 "This session offers no permission window; the helper's grants stand as "
                 "%s.\n",
                 permission_status_text(status).c_str());
  return 0;
}

}  // namespace

int run_helper(const std::vector<std::string>& arguments, const BackendFactory& make_backend) {
  const std::string first = arguments.empty() ? "" : arguments[0];
  if (first == "--agent") return agent_mode(arguments, make_backend);
  if (first == "--permissions") return permission_check(std::nullopt, make_backend);
  if (first == "--permission")
    return permission_check(
        arguments.size() > 1 ? permission_kind_of_word(arguments[1]) : std::nullopt, make_backend);
  if (first == "--permission-status") return print_status(*make_backend());
  if (first == "--permission-status-file") {
    if (arguments.size() == 1)
      return usage("usage: tep-computer-use-macos --permission-status-file <path>");
    return write_status(arguments[1], *make_backend());
  }
  std::fprintf(stderr,
               "Quamor Computer Use provider must be launched by Quamor in app-agent mode.\n");
  return kExitNotLaunchedByClient;
}

}  // namespace tep_computer_use

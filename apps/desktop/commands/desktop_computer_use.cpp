// The computer-use permission bridge: the helper program is launched once in its report
// mode, writes a small status file into a private folder made for that one report, and
// the bridge reads it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "apps/desktop/commands/desktop.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "core/base/process.hpp"
#include "core/base/strict_reader.hpp"
#include "core/base/text.hpp"
#include "core/env/which.hpp"

namespace vexa_workbench::desktop::computer_use {

using tep_core::Json;

namespace fs = std::filesystem;

namespace {

// status() reports this as the reason inside a normal answer, not as an error, so a build without
// the helper still gets a complete status object.
constexpr char kNotBundled[] = "Quamor Computer Use.app is not bundled with this build";

// A private folder for one report, removed with everything in it on every way out.
class ReportFolder {
 public:
  // Makes the folder and opens a descriptor on it, and hands both to the returned object. An empty
  // TMPDIR counts as unset and falls back to /tmp.
  static tep_core::Result<ReportFolder> create() {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path base = tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
    // The name is predictable, so it is made exclusively: a folder someone else made
    // first under that name (with a report of their choosing) is never used; a new
    // name is tried instead.
    for (int attempt = 0; attempt < 16; ++attempt) {
      // The clock is read again on each attempt, so a retry normally gets a different name.
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
      // Process 812 at clock reading 1700 gives "tep-computer-use-permissions-812-1700". A clock
      // set before the epoch gives 0 instead of a negative number.
      fs::path path = base / ("tep-computer-use-permissions-" + std::to_string(::getpid()) + "-" +
                              std::to_string(ns < 0 ? 0 : ns));
      // mkdir fails with EEXIST for anything already at that name, a symbolic link included, so
      // success means this call made the folder. Mode 0700 keeps other users out.
      if (::mkdir(path.c_str(), 0700) == 0) {
        // The report is later read relative to this descriptor, so it stays tied to this folder
        // even if the path is renamed. O_NOFOLLOW refuses a link put in its place, and O_CLOEXEC
        // keeps the descriptor out of the helper.
        int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
          // Saved first, because rmdir may overwrite errno.
          const int e = errno;
          ::rmdir(path.c_str());
          return tep_core::fail("could not check permissions: " + tep_core::os_error_text(e));
        }
        return ReportFolder(std::move(path), fd);
      }
      // Only a name collision is worth another attempt; a missing or unwritable base folder would
      // fail for every name.
      if (errno != EEXIST)
        return tep_core::fail("could not check permissions: " + tep_core::os_error_text(errno));
    }
    return tep_core::fail("could not check permissions: no private folder could be made");
  }
  // Leaves -1 behind so that the moved-from object does not close the descriptor that now belongs
  // to this one.
  ReportFolder(ReportFolder&& other) noexcept
      : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}
  ~ReportFolder() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) {
      std::error_code ec;
      // The error_code form reports a failed removal through ec instead of throwing out of the
      // destructor.
      fs::remove_all(path_, ec);
    }
  }
  const fs::path& path() const { return path_; }
  int fd() const { return fd_; }

 private:
  ReportFolder(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  fs::path path_;
  int fd_ = -1;
};

// The helper runs and ends on its own; a thread of its own reaps it, so it never stays
// behind as a zombie.
void let_run(tep_core::process::Child child) {
  // The child is moved into the thread, which owns it from then on; detaching lets the caller
  // return without waiting for the helper to end.
  std::thread([c = std::move(child)]() mutable { (void)c.wait(); }).detach();
}

// Returns as soon as the helper is started. All three standard streams go to null, so the report
// file is the helper's only answer.
tep_core::Result<tep_core::process::Child> launch(const fs::path& helper,
                                                  std::vector<std::string> args) {
  tep_core::process::Command command(helper);
  command.add_args(args)
      .set_stdin(tep_core::process::Stdio::Null)
      .set_stdout(tep_core::process::Stdio::Null)
      .set_stderr(tep_core::process::Stdio::Null);
  return tep_core::process::spawn(command);
}

// Keeps what follows the last ": ", so "spawn helper: Permission denied" becomes "Permission
// denied". A text without that separator is returned whole.
std::string system_reason(const tep_core::Error& error) {
  const std::string& text = error.message();
  const auto colon = text.rfind(": ");
  return colon == std::string::npos ? text : text.substr(colon + 2);
}

}  // namespace

// Gives a path only when the folder is known and holds a regular file this process may execute. A
// missing file yields nullopt through ec rather than an exception.
std::optional<fs::path> helper_app(const tep_core::env::Env& env) {
  auto dir = tep_core::env::computer_use_provider_dir(env);
  if (!dir) return std::nullopt;
  const fs::path helper = *dir / kHelperName;
  std::error_code ec;
  if (!fs::is_regular_file(helper, ec) || ::access(helper.c_str(), X_OK) != 0) return std::nullopt;
  return helper;
}

bool screen_capture_preflight() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  // A non-empty session type decides alone: "wayland" or "tty" means no, even when DISPLAY is set.
  if (type && *type) return std::string(type) == "x11";
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* display = std::getenv("DISPLAY");
  // Without a session type, DISPLAY counts only when WAYLAND_DISPLAY is unset or empty, since a
  // Wayland session can set DISPLAY too for its X11 compatibility server.
  return display && *display && !(wayland && *wayland);
}

// Keeps two cases apart: malformed text is an error, while a report without "accessibility", such
// as {}, succeeds with an empty optional that status() turns into "not-granted".
tep_core::Result<std::optional<std::string>> read_report(std::string_view text) {
  auto node = tep_core::strict::parse(text);
  if (!node) return tep_core::fail(node.error());
  std::optional<std::string> accessibility;
  tep_core::strict::StructReader reader("struct HelperPermissions",
                                        "struct HelperPermissions with 1 element",
                                        tep_core::strict::UnknownMembers::Ignore);
  reader.field("accessibility", tep_core::strict::Presence::Defaulted,
               tep_core::strict::to(accessibility));
  TRY_STATUS(reader.read(*node));
  return accessibility;
}

tep_core::Result<tep_core::Json> status(const std::optional<fs::path>& helper,
                                        std::chrono::milliseconds limit) {
  if (!helper)
    return Json{{"available", false},           {"platform", "linux"},
                {"helperAppPath", nullptr},     {"accessibility", "not-granted"},
                {"screenshots", "not-granted"}, {"reason", kNotBundled}};
  // Lives until the function returns, so every return below removes the folder. A helper still
  // running after the time limit finds it gone.
  auto folder = TRY(ReportFolder::create());
  const fs::path report = folder.path() / "status.json";
  auto child = launch(*helper, {"--permission-status-file", report.string()});
  if (!child) return tep_core::fail("could not check permissions: " + system_reason(child.error()));
  // The steady clock keeps the limit unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<std::string> text;
  bool exited_badly = false;
  while (true) {
    // Read without following a link, and only a regular file.
    auto read = tep_core::read_small_file_at(folder.fd(), "status.json", report);
    // A failed read and an absent file both mean "not yet". As the read comes before the exit and
    // deadline checks, a report that is already there wins over both, and even a zero limit gets
    // one look.
    if (read && *read) {
      text = std::move(**read);
      break;
    }
    if (!exited_badly) {
      auto ended = child->try_wait();
      // Only a failing exit ends the wait early. After a successful exit without a report, polling
      // goes on until the deadline.
      if (ended && *ended && !(*ended)->success()) exited_badly = true;
    }
    if (exited_badly) {
      // One more look: the helper may have written its report just before it failed.
      auto last = tep_core::read_small_file_at(folder.fd(), "status.json", report);
      if (last && *last) {
        text = std::move(**last);
        break;
      }
      return tep_core::fail("could not check permissions: the helper would not launch");
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      let_run(std::move(*child));
      return tep_core::fail("timed out checking computer-use permissions");
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  // The report is all that is needed, so the answer does not wait for the helper to exit. The loop
  // is left only by a break that follows setting text, which makes the dereference below valid.
  let_run(std::move(*child));
  auto accessibility = read_report(*text);
  if (!accessibility)
    return tep_core::fail("could not read the permission report: " +
                          accessibility.error().message());
  // Only the exact word "granted" makes the helper available. A report of "denied" is passed on as
  // "denied", with available false and the reason filled in.
  const std::string word = accessibility->value_or("not-granted");
  const bool granted = word == "granted";
  return Json{{"available", granted},
              {"platform", "linux"},
              {"helperAppPath", tep_core::to_valid_utf8(helper->string())},
              {"accessibility", word},
              {"screenshots", screen_capture_preflight() ? "granted" : "not-granted"},
              {"reason", granted ? Json(nullptr)
                                 : Json("Accessibility permission has not been granted to the "
                                        "helper")}};
}

}  // namespace vexa_workbench::desktop::computer_use

namespace vexa_workbench::commands {

namespace computer_use = desktop::computer_use;

// Opens the desktop's privacy settings, where a portal's screen-capture grants live.
constexpr char kScreenCaptureSettings[] = "gnome-control-center:privacy";

Result<Json> computer_use_status(CommandContext& ctx) {
  return computer_use::status(computer_use::helper_app(app::env_of(ctx.app())));
}

Result<Json> open_computer_use_permissions(CommandContext& ctx) {
  const auto permission = TRY(ctx.optional_string_arg("permission"));
  // An absent permission does not equal "screenshots", so it falls through to the accessibility
  // setup below.
  if (permission == "screenshots") {
    // Nothing is opened when capture is already possible; the command still succeeds with null.
    if (computer_use::screen_capture_preflight()) return Json(nullptr);
    auto opened = desktop::links_of(ctx.app()).launcher->open(kScreenCaptureSettings);
    if (!opened)
      return tep_core::fail("could not open Screen Recording settings: " +
                            opened.error().message());
    return Json(nullptr);
  }
  // Checked before the permission's name, so without a helper an unknown name gets the not-bundled
  // message too.
  auto helper = computer_use::helper_app(app::env_of(ctx.app()));
  if (!helper) return tep_core::fail("Quamor Computer Use.app is not bundled with this build");
  if (permission && *permission != "accessibility")
    return tep_core::fail("unknown permission \"" + *permission + "\"");
  // Unlike status(), this passes no report file, and nothing is read back from the helper.
  tep_core::process::Command command(*helper);
  command.add_args({"--permission", "accessibility"})
      .set_stdin(tep_core::process::Stdio::Null)
      .set_stdout(tep_core::process::Stdio::Null)
      .set_stderr(tep_core::process::Stdio::Null);
  auto child = tep_core::process::spawn(command);
  if (!child) {
    const std::string& text = child.error().message();
    const auto colon = text.rfind(": ");
    return tep_core::fail("could not open the computer-use setup window: " +
                          (colon == std::string::npos ? text : text.substr(colon + 2)));
  }
  // The setup window lives as long as the person keeps it; a thread reaps it then.
  std::thread([c = std::move(*child)]() mutable { (void)c.wait(); }).detach();
  // Null means only that the setup program was started; whether the permission was granted shows
  // in a later computer_use_status.
  return Json(nullptr);
}

}  // namespace vexa_workbench::commands

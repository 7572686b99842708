/*
 * Puts a small shell script named "tep" into a bin folder of the user's home and sees to it that
 * login shells find it. `from_process` gathers home, shell, program and login PATH into a Context.
 * `install` picks the folder, refuses to replace a foreign file, writes the script and then
 * extends the shell profiles where needed; `status` reports on the same things without writing
 * script or profile. Both know their own work by marker texts inside those files, so a changed
 * marker would make earlier installs look foreign.
 */
#include "core/platform/cli_shim.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "core/base/process.hpp"
#include "core/base/text.hpp"
#include "core/platform/paths.hpp"

namespace tep_core::platform::cli_shim {

namespace fs = std::filesystem;

std::string route_name(Route route) {
  switch (route) {
    case Route::AlreadyOnPath:
      return "already-on-path";
    case Route::ShellProfile:
      return "shell-profile";
    case Route::UserEnvironment:
      return "user-environment";
    // Leaves the switch and shares the final return, so a value outside the enum gets a name as
    // well.
    case Route::Unreachable:
      break;
  }
  return "unreachable";
}

namespace {

// Empty entries are kept: "/a::/b" gives "/a", "" and "/b", and an empty text gives one empty
// entry. `reachable` skips them.
std::vector<std::string> split_path(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto colon = text.find(':', start);
    out.emplace_back(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return out;
}

std::vector<std::string> process_path() {
  const char* path = std::getenv("PATH");
  return path ? split_path(path) : std::vector<std::string>{};
}

// The components that decide whether two folders are the same: a leading "/" marks an
// absolute path; empty and "." components are dropped.
std::vector<std::string> components(std::string_view text) {
  // "/usr//bin/./" gives "/", "usr" and "bin". The comparison is by text: ".." stays as it is and
  // links are not resolved.
  std::vector<std::string> out;
  if (!text.empty() && text.front() == '/') out.emplace_back("/");
  std::size_t start = 0;
  // After the last part `start` is one past the size, which ends the loop; a trailing slash costs
  // one more round with an empty part.
  while (start <= text.size()) {
    auto slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    auto part = text.substr(start, slash - start);
    if (!part.empty() && part != ".") out.emplace_back(part);
    start = slash + 1;
  }
  return out;
}

// A file read as text: nothing when it does not exist or is not a regular file's valid
// UTF-8; the reason when reading failed.
struct TextRead {
  bool exists = false;
  std::optional<std::string> text;  // set when it reads as text
  std::string problem;              // why it does not
};

TextRead read_text(const fs::path& path) {
  TextRead out;
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (ec || st.type() == fs::file_type::not_found) return out;
  out.exists = true;
  auto bytes = read_whole_file(path);
  if (!bytes) {
    out.problem = bytes.error().message();
    return out;
  }
  if (!*bytes) {
    out.exists = false;
    return out;
  }
  // `exists` stays true without a text, so callers treat such a file as someone else's content and
  // not as a free name.
  if (!is_valid_utf8(**bytes)) {
    out.problem = "the file is not valid UTF-8 text";
    return out;
  }
  out.text = std::move(**bytes);
  return out;
}

std::string export_line(const fs::path& folder) {
  // The folder is escaped, while $PATH stays bare so that the shell expands it at login. The
  // folder comes first and so wins over a "tep" further along.
  return "export PATH=\"" + shell_double_quoted(folder.string()) + ":$PATH\"";
}

std::string profile_block(const fs::path& folder) {
  return "\n" + std::string(kProfileMarker) + "\n" + export_line(folder) + "\n";
}

bool probe_writable(const fs::path& folder) {
  const fs::path probe = folder / (".tep-write-probe-" + std::to_string(::getpid()));
  // Creating a file also shows read-only mounts and access lists, which permission bits would not.
  // O_EXCL keeps the probe from opening, and then deleting, a file that was already there.
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

void warn(const Context& ctx, const std::string& line) {
  if (ctx.warn) {
    ctx.warn(line);
  } else {
    std::cerr << line << '\n';
  }
}

// Appends `bytes` to an existing file without touching what is there.
tep_core::Status append_to(const fs::path& path, const std::string& bytes) {
  // There is no O_CREAT, so the caller must have created the file. O_APPEND puts each write at the
  // current end, even if another program has added lines meanwhile.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return fail(os_error_text(e));
    }
    // A write may take fewer bytes than asked; the loop goes on from what was taken.
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result counts too.
  if (::close(fd) != 0) return fail(os_error_text(errno));
  return {};
}

}  // namespace

std::string wrapper_script(const fs::path& program) {
  // The path stands between double quotes in the script, and `status_for` searches for it in
  // exactly this escaped form. Both places have to use the same escaping, or an up-to-date wrapper
  // would be reported as not installed. The exec line replaces the shell, so the program's exit
  // status reaches the caller directly, and "$@" keeps arguments with spaces whole. With the
  // program gone, the script deletes itself and exits with 127, the shell's status for a command
  // not found.
  const std::string p = shell_double_quoted(program.string());
  return "#!/bin/sh\n"
         "# " +
         std::string(kWrapperMarker) +
         ". A wrapper, not a symlink: tep finds its sidecars and\n"
         "# bundled resources next to the real executable, and macOS does not\n"
         "# resolve a symbolic link when a program asks for the path of its own executable.\n"
         "if [ ! -x \"" +
         p +
         "\" ]; then\n"
         "\techo \"Quamor is no longer installed; removing this leftover tep command.\" >&2\n"
         "\trm -f -- \"$0\"\n"
         "\texit 127\n"
         "fi\n"
         "exec \"" +
         p + "\" \"$@\"\n";
}

bool reachable(const std::vector<std::string>& path_entries, const fs::path& folder) {
  const auto want = components(folder.string());
  for (const auto& entry : path_entries) {
    // In a PATH an empty entry means the current folder, which says nothing about a fixed one.
    if (entry.empty()) continue;
    if (components(entry) == want) return true;
  }
  return false;
}

std::vector<std::string> ask_login_shell_path(const std::optional<std::string>& shell,
                                              std::chrono::milliseconds limit) {
  process::Command command(shell.value_or("/bin/sh"));
  // "-l" makes the shell read its login profiles, so the answer includes what they add to PATH.
  command.args = {"-l", "-c", "printf %s \"$PATH\""};
  // A profile that reads input meets the end of file at once instead of waiting for the user.
  command.set_stdin(process::Stdio::Null);
  auto output = process::run_capture(std::move(command), limit);
  // A shell that cannot start, runs out of time, fails or prints nothing leads to this process's
  // own PATH.
  if (output && !output->timed_out && output->status.success()) {
    const std::string text = trim(to_valid_utf8(output->stdout_text));
    if (!text.empty()) return split_path(text);
  }
  return process_path();
}

std::vector<std::string> login_shell_path(std::chrono::milliseconds limit) {
  static std::once_flag once;
  static std::vector<std::string> cached;
  // The shell is asked once per process: the first caller's limit applies, and others wait for its
  // answer. A profile extended later does not show up here; `ensure_reachable` then finds its
  // marker and adds no second block.
  std::call_once(once, [&] {
    const char* shell = std::getenv("SHELL");
    std::optional<std::string> s;
    if (shell && is_valid_utf8(shell)) s = shell;
    cached = ask_login_shell_path(s, limit);
  });
  return cached;
}

Context from_process() {
  Context ctx;
  if (const char* home = std::getenv("HOME")) ctx.home = fs::path(home);
  if (const char* shell = std::getenv("SHELL"); shell && is_valid_utf8(shell)) ctx.shell = shell;
  if (auto dir = executable_dir()) {
    std::error_code ec;
    // Without a regular file "tep" beside the executable, `program` stays empty and `install`
    // refuses.
    if (fs::is_regular_file(*dir / "tep", ec)) ctx.program = *dir / "tep";
  }
  // A login shell that never ends must not hold the caller: after five seconds the
  // process's own PATH stands in.
  ctx.login_path = login_shell_path(std::chrono::seconds(5));
  return ctx;
}

Result<std::vector<fs::path>> login_profiles(const Context& ctx) {
  if (!ctx.home) return fail("no home directory");
  const fs::path& home = *ctx.home;
  const std::string shell = ctx.shell.value_or("");
  // Goes by the end of the path, so "/bin/zsh" and "/usr/local/bin/zsh" both match. An unset or
  // other shell falls through to ~/.profile.
  auto ends_with = [&](std::string_view s) {
    return shell.size() >= s.size() && shell.compare(shell.size() - s.size(), s.size(), s) == 0;
  };
  // Login shells read .zprofile and interactive ones .zshrc, so terminals that start no login
  // shell are covered as well.
  if (ends_with("zsh")) return std::vector<fs::path>{home / ".zprofile", home / ".zshrc"};
  if (ends_with("bash")) {
    // Debian's bash reads ~/.profile only while ~/.bash_profile is absent (and that
    // .profile reads .bashrc); creating .bash_profile would silently switch it off.
    std::error_code ec;
    const fs::path login =
        fs::exists(home / ".bash_profile", ec) ? home / ".bash_profile" : home / ".profile";
    return std::vector<fs::path>{login, home / ".bashrc"};
  }
  return std::vector<fs::path>{home / ".profile"};
}

Result<fs::path> shim_dir(const Context& ctx) {
  if (!ctx.home) return fail("no home directory");
  const std::vector<fs::path> candidates = {*ctx.home / ".local" / "bin", *ctx.home / "bin"};
  for (const auto& candidate : candidates) {
    std::error_code ec;
    // A folder already on the login PATH needs no profile change. If just ~/bin is on it and can
    // be written, ~/bin is chosen; if neither candidate fits, the answer is ~/.local/bin, which
    // may not exist until `install` creates it.
    if (!reachable(ctx.login_path, candidate) || !fs::is_directory(candidate, ec)) continue;
    if (probe_writable(candidate)) return candidate;
  }
  return candidates.front();
}

Reach ensure_reachable(const Context& ctx, const fs::path& folder) {
  if (reachable(ctx.login_path, folder)) return {Route::AlreadyOnPath, std::nullopt};
  auto profiles = login_profiles(ctx);
  if (!profiles) {
    warn(ctx, "could not extend the login profile: " + profiles.error().message());
    return {Route::Unreachable, std::nullopt};
  }
  std::optional<fs::path> first_done;
  for (const auto& profile : *profiles) {
    auto read = read_text(profile);
    // Starts as success, so a profile that already holds the block counts as done without a write.
    tep_core::Status written;
    if (read.text && read.text->find(kProfileMarker) != std::string::npos) {
      // Already holds the block.
    } else if (!read.exists) {
      // O_EXCL makes this fail if the profile has appeared since it was read, rather than append
      // to unseen content.
      int fd = ::open(profile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) {
        written = fail(os_error_text(errno));
      } else {
        ::close(fd);
        written = append_to(profile, profile_block(folder));
      }
    } else if (read.text) {
      std::string bytes;
      // The block opens with a newline of its own. After a last line without one, that newline
      // would merely end the line; this extra one keeps the blank line before the marker.
      if (!read.text->empty() && read.text->back() != '\n') bytes += '\n';
      bytes += profile_block(folder);
      written = append_to(profile, bytes);
    } else {
      written = fail(read.problem);
    }
    if (!written) {
      warn(ctx, "could not extend " + profile.string() + ": " + written.error().message());
      // One profile that cannot be written does not stop the others; a single success is enough
      // for the ShellProfile route.
      continue;
    }
    if (!first_done) first_done = profile;
  }
  if (first_done) return {Route::ShellProfile, first_done};
  warn(ctx, "could not extend the login profile: no shell profile could be written");
  return {Route::Unreachable, std::nullopt};
}

ShimStatus status_for(const fs::path& shim, const std::optional<fs::path>& program, Route route,
                      std::optional<fs::path> profile) {
  ShimStatus s;
  s.binary = program;
  s.shim = shim;
  s.route = route;
  s.profile = std::move(profile);
  auto read = read_text(shim);
  // A wrapper for another program path is neither installed nor occupied, so `install` may replace
  // it. Any other existing file without the marker is occupied and stays untouched.
  if (read.text && read.text->find(kWrapperMarker) != std::string::npos) {
    // The wrapper holds the program's path escaped for its double-quoted words.
    s.installed = program && read.text->find("\"" + shell_double_quoted(program->string()) +
                                             "\"") != std::string::npos;
  } else if (read.exists) {
    s.occupied = true;
  }
  if (route == Route::Unreachable) s.path_hint = export_line(shim.parent_path());
  return s;
}

Json ShimStatus::to_json() const {
  // Paths may hold arbitrary bytes, while JSON strings have to be valid UTF-8.
  auto text = [](const fs::path& p) { return to_valid_utf8(p.string()); };
  return Json{{"binary", binary ? Json(text(*binary)) : Json(nullptr)},
              {"shim", text(shim)},
              {"installed", installed},
              {"occupied", occupied},
              {"route", route_name(route)},
              {"profile", profile ? Json(text(*profile)) : Json(nullptr)},
              {"pathHint", path_hint ? Json(to_valid_utf8(*path_hint)) : Json(nullptr)}};
}

Result<ShimStatus> install(const Context& ctx) {
  if (!ctx.program) return fail("this build does not carry the tep command");
  const auto parts = components(ctx.program->string());
  // "/Volumes/X/tep" splits into "/", "Volumes", "X" and "tep". A wrapper pointing there would
  // lose its program once the image is ejected.
  if (parts.size() >= 2 && parts[0] == "/" && parts[1] == "Volumes")
    return fail(
        "this copy is running from the disk image — drag Quamor into Applications, open it "
        "from there, and the command installs itself");
  const fs::path folder = TRY(shim_dir(ctx));
  const fs::path shim = folder / "tep";
  // The route passed here is a filler, as only `occupied` is read. The check has to come before
  // the first write.
  if (status_for(shim, ctx.program, Route::Unreachable, std::nullopt).occupied)
    return fail(shim.string() + " already exists and is not ours");
  TRY_STATUS(ensure_dirs(folder));
  const std::string script = wrapper_script(*ctx.program);
  auto current = read_text(shim);
  // An identical script is left alone, so repeated launches do not rewrite it; a moved program
  // changes the text and brings a new one.
  if (!current.text || *current.text != script) {
    // Written whole through a sibling and renamed, so a crash never leaves half a wrapper.
    int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return fail(os_error_text(errno));
    // The result is kept until the descriptor is closed, since TRY_STATUS may return.
    auto written = write_atomic_at(dir, "tep", script, FileMode::Default, 0755);
    ::close(dir);
    TRY_STATUS(written);
  }
  // Runs for an unchanged script too and so restores a lost execute bit.
  if (::chmod(shim.c_str(), 0755) != 0) return fail(os_error_text(errno));
  // Trouble with the profiles does not fail the install; it shows in the route and the hint.
  auto reach = ensure_reachable(ctx, folder);
  return status_for(shim, ctx.program, reach.route, reach.profile);
}

Result<ShimStatus> status(const Context& ctx) {
  const fs::path folder = TRY(shim_dir(ctx));
  const fs::path shim = folder / "tep";
  Route route = Route::Unreachable;
  std::optional<fs::path> profile;
  if (reachable(ctx.login_path, folder)) {
    route = Route::AlreadyOnPath;
  } else {
    auto profiles = login_profiles(ctx);
    bool marked = false;
    if (profiles) {
      for (const auto& p : *profiles) {
        auto read = read_text(p);
        if (read.text && read.text->find(kProfileMarker) != std::string::npos) marked = true;
      }
    }
    // The block takes effect in a new login shell, so the marker counts even though the PATH known
    // here lacks the folder.
    if (marked) {
      route = Route::ShellProfile;
      if (profiles && !profiles->empty()) profile = profiles->front();
    }
  }
  return status_for(shim, ctx.program, route, profile);
}

void install_on_launch() {
  // Asking the login shell can take seconds, so launch does not wait. The thread captures nothing
  // and builds its own Context, and therefore outlives this call without dangling references.
  std::thread([] {
    auto ctx = from_process();
    auto result = install(ctx);
    if (result) {
      if (result->route == Route::Unreachable)
        std::cerr << "tep installed at " << result->shim.string() << " but not on PATH\n";
      return;
    }
    const std::string& sentence = result.error().message();
    // Matches the start of the first sentence in `install`: a build without the command is no
    // error at launch. Rewording that sentence would make it appear on each start.
    if (sentence.rfind("this build", 0) == 0) return;
    std::cerr << "could not install the tep command: " << sentence << '\n';
  }).detach();
}

}  // namespace tep_core::platform::cli_shim

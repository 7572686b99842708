#pragma once
// The `tep` command on the user's PATH: a small shell script (the wrapper) in a folder of
// the home folder that runs the `tep` program beside the executable by its absolute path,
// and, when no folder the login shell searches will do, a marked block in the shell's
// login profiles that puts the wrapper's folder on PATH.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"

namespace tep_core::platform::cli_shim {

inline constexpr char kWrapperMarker[] = "Tepwork Desktop CLI wrapper";
inline constexpr char kProfileMarker[] = "# Tepwork Desktop: put the tep command on PATH";

enum class Route { AlreadyOnPath, ShellProfile, UserEnvironment, Unreachable };
std::string route_name(Route route);

// Everything the installer looks at, so that each decision can be tested with its own
// home folder, shell and login PATH. `from_process` fills it from this process.
struct Context {
  std::optional<std::filesystem::path> home;     // nothing: HOME is not set
  std::optional<std::string> shell;              // the SHELL variable; nothing when unset
  std::optional<std::filesystem::path> program;  // the tep program; nothing when missing
  std::vector<std::string> login_path;           // the folders the login shell searches
  // Where warnings go (standard error in the application).
  std::function<void(const std::string&)> warn;
};

// The login shell's PATH, asked once per process (later calls copy the first answer):
// `$SHELL -l -c 'printf %s "$PATH"'`, bounded by `limit`; when it cannot run, fails, prints
// nothing or runs too long, the process's own PATH.
std::vector<std::string> login_shell_path(std::chrono::milliseconds limit);
// The same question asked afresh, without the once-cell.
std::vector<std::string> ask_login_shell_path(const std::optional<std::string>& shell,
                                              std::chrono::milliseconds limit);

// The context of this process: HOME, SHELL, the tep program beside the executable and the
// cached login PATH.
Context from_process();

std::string wrapper_script(const std::filesystem::path& program);
// Folders compared component by component: repeated and trailing slashes and "." do not
// matter, case does, no link is resolved, an empty entry equals nothing.
bool reachable(const std::vector<std::string>& path_entries, const std::filesystem::path& folder);
[[nodiscard]] Result<std::vector<std::filesystem::path>> login_profiles(const Context& ctx);
[[nodiscard]] Result<std::filesystem::path> shim_dir(const Context& ctx);

struct ShimStatus {
  std::optional<std::filesystem::path> binary;
  std::filesystem::path shim;
  bool installed = false;
  bool occupied = false;
  Route route = Route::Unreachable;
  std::optional<std::filesystem::path> profile;
  std::optional<std::string> path_hint;
  Json to_json() const;
};

struct Reach {
  Route route;
  std::optional<std::filesystem::path> profile;
};
Reach ensure_reachable(const Context& ctx, const std::filesystem::path& folder);
ShimStatus status_for(const std::filesystem::path& shim,
                      const std::optional<std::filesystem::path>& program, Route route,
                      std::optional<std::filesystem::path> profile);

// Writes or refreshes the wrapper and makes its folder reachable.
[[nodiscard]] Result<ShimStatus> install(const Context& ctx);
// Reads only.
[[nodiscard]] Result<ShimStatus> status(const Context& ctx);

// The launch duty: one detached thread that installs and reports only on standard error.
void install_on_launch();

}  // namespace tep_core::platform::cli_shim

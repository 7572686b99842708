/*
 * Looks programs up in a search path and builds the path the agent runs with, putting well-known
 * tool folders and the managed Python environment before the inherited PATH. The remaining
 * functions locate optional pieces of the installation and answer nothing when one is absent.
 * Those that take an Env for the runtime folder go through runtime_root, which creates it.
 */
#include "core/env/which.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "core/base/process.hpp"
#include "core/base/text.hpp"
#include "core/env/layout.hpp"
#include "core/platform/paths.hpp"

namespace tep_core::which {

namespace fs = std::filesystem;

namespace {

bool is_executable(const fs::path& path) {
  struct stat info {};
  // stat follows links, so a link to a program counts as one. Any single execute bit is enough:
  // mode 0100 passes, 0644 does not, and a folder fails the regular-file test whatever its bits.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
}

}  // namespace

std::optional<fs::path> find_on_path(std::string_view name,
                                     std::optional<std::string_view> path_value) {
  if (name.empty()) return std::nullopt;
  // A name with a separator is already a path, so it is checked as it stands and the search path
  // is not consulted.
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
    fs::path path{std::string(name)};
    if (is_executable(path)) return path;
    return std::nullopt;
  }
  std::string_view rest = path_value.value_or("");
  while (true) {
    const std::size_t colon = rest.find(':');
    // Without a further colon the position is npos and substr takes the whole remainder, so the
    // last entry is still tried before the loop ends.
    std::string_view entry = rest.substr(0, colon);
    // Empty entries are skipped, where a shell would read them as the current folder: "/a::/b"
    // tries only "/a" and "/b".
    if (!entry.empty()) {
      fs::path candidate = fs::path(std::string(entry)) / std::string(name);
      if (is_executable(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::vector<std::string> detect_installed(const std::vector<std::string>& names) {
  std::vector<std::string> found;
  const char* path = std::getenv("PATH");
  if (!path || !is_valid_utf8(path)) return found;
  for (const auto& name : names) {
    // The answer keeps the order of `names`, and a name given twice is reported twice.
    if (find_on_path(name, std::string_view(path))) found.push_back(name);
  }
  return found;
}

}  // namespace tep_core::which

namespace tep_core::env {

namespace fs = std::filesystem;

namespace {

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !is_valid_utf8(value)) return {};
  return value;
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

std::string enriched_path() {
  const std::string inherited = env_text("PATH");
  const std::string home = env_text("HOME");
  std::vector<std::string> candidates{"/opt/homebrew/bin", "/usr/local/bin"};
  // A relative HOME would turn "{HOME}/.local/bin" into a folder relative to wherever the
  // application happens to run; such candidates are left out. An empty HOME gives
  // root-level folders such as "/.local/bin", which are absolute and merely unlikely.
  const bool home_usable = home.empty() || home.front() == '/';
  auto under_home = [&](const char* rest) {
    if (home_usable) candidates.push_back(home + rest);
  };
  // The order of these calls is the order of the result, so an earlier folder wins when two hold
  // the same program.
  under_home("/anaconda3/bin");
  under_home("/miniconda3/bin");
  candidates.push_back("/opt/anaconda3/bin");
  candidates.push_back("/opt/miniconda3/bin");
  under_home("/.pyenv/shims");
  under_home("/.local/bin");

  std::vector<std::string_view> entries;
  for (std::string_view rest = inherited;;) {
    const std::size_t colon = rest.find(':');
    entries.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  std::string result;
  for (const auto& candidate : candidates) {
    bool present = false;
    // Entries are compared as text: "/usr/local/bin/" in PATH does not match "/usr/local/bin",
    // which is then added as well.
    for (auto entry : entries) present = present || entry == candidate;
    if (present || !is_folder(candidate)) continue;
    if (!result.empty()) result += ':';
    result += candidate;
  }
  if (!inherited.empty()) {
    if (!result.empty()) result += ':';
    // The inherited value is appended unchanged after the additions. With PATH "/usr/bin" and only
    // "/usr/local/bin" present among the candidates, the result is "/usr/local/bin:/usr/bin".
    result += inherited;
  }
  return result;
}

std::optional<fs::path> managed_python_env(const fs::path& runtime_root) {
  fs::path env_dir = runtime_root / "jupyter-env";
  std::error_code ec;
  // The folder alone is not enough: exists follows links, so an environment whose python link
  // dangles is treated as absent.
  if (fs::exists(env_dir / "bin" / "python", ec)) return env_dir;
  return std::nullopt;
}

std::string agent_path(const fs::path& runtime_root) {
  std::string path = enriched_path();
  if (auto env_dir = managed_python_env(runtime_root)) {
    // Placed first, so that the managed python is found before one from any other folder.
    return to_valid_utf8((*env_dir / "bin").native()) + ":" + path;
  }
  return path;
}

Result<fs::path> xdg_config_home(const env::Env& env) {
  return TRY(runtime_root(env)) / "xdg-config";
}

std::optional<fs::path> ssh_config_path(const env::Env& env) {
  auto root = runtime_root(env);
  if (!root) return std::nullopt;
  fs::path config = *root / "ssh" / "config";
  std::error_code ec;
  if (fs::is_regular_file(config, ec)) return config;
  return std::nullopt;
}

std::optional<fs::path> computer_use_provider_dir(const env::Env& env) {
  auto entry = env.resource("computer-use");
  // An entry of that name that is a plain file is refused; only a folder, or a link to one, is
  // answered.
  if (entry && is_folder(*entry)) return entry;
  return std::nullopt;
}

void close_legacy_agent_browser() {
  auto dir = platform::executable_dir();
  if (!dir) return;
  fs::path program = *dir / "agent-browser";
  std::error_code ec;
  if (!fs::exists(program, ec)) return;
  process::Command command(program);
  command.arg("close").arg("--all");
  command.set_stdin(process::Stdio::Null)
      .set_stdout(process::Stdio::Null)
      .set_stderr(process::Stdio::Null);
  // Not waited for by the caller; a small thread reaps it so no zombie is left behind.
  if (auto child = process::spawn(command)) {
    // The child moves into the thread, which owns it after this function has returned; the lambda
    // is mutable because a captured value is otherwise const.
    std::thread([c = std::move(*child)]() mutable { (void)c.wait(); }).detach();
  }
}

}  // namespace tep_core::env

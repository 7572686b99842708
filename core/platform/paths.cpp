/*
 * Works out folders from environment variables, the user-dirs file and /proc, without creating any
 * of them. A usable XDG setting wins over a path built from HOME. Failing to find the data or
 * executable folder is an error, while a lack of a Documents folder is an ordinary empty result.
 */
#include "core/platform/paths.hpp"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace tep_core::platform {
namespace fs = std::filesystem;

namespace {

// An empty variable counts as unset, so callers may index the first character. The value is copied
// because a later setenv can invalidate getenv's pointer.
std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// XDG paths must be absolute; a relative value is ignored as the XDG rules say.
std::optional<fs::path> absolute_env_path(const char* name) {
  auto v = env_value(name);
  if (!v || (*v)[0] != '/') return std::nullopt;
  return fs::path(*v);
}

// Reads XDG_DOCUMENTS_DIR="$HOME/Documents" from user-dirs.dirs.
std::optional<fs::path> documents_from_user_dirs(const fs::path& home) {
  fs::path config = absolute_env_path("XDG_CONFIG_HOME").value_or(home / ".config");
  // A missing file needs no check: getline fails at once and the function returns nothing.
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) {
      value = home.string() + value.substr(5);
    }
    if (value.empty() || value[0] != '/') return std::nullopt;
    // "$HOME/" with HOME=/home/u becomes "/home/u/"; dropping the trailing slash gives "/home/u",
    // which the comparison with the home folder can then match.
    fs::path docs = fs::path(value).lexically_normal();
    if (!docs.has_filename()) docs = docs.parent_path();
    // A user-dirs entry equal to the home folder means "no Documents folder".
    if (docs == home.lexically_normal()) return std::nullopt;
    return docs;
  }
  return std::nullopt;
}

}  // namespace

Result<fs::path> app_data_dir(const std::string& application_id) {
  if (auto data = absolute_env_path("XDG_DATA_HOME")) return *data / application_id;
  auto home = env_value("HOME");
  if (!home) return fail("The application data folder cannot be found because HOME is not set.");
  return fs::path(*home) / ".local" / "share" / application_id;
}

std::optional<fs::path> documents_dir() {
  auto home = env_value("HOME");
  if (!home) return std::nullopt;
  // A configured folder is returned even if it does not exist; the fallback must exist.
  if (auto docs = documents_from_user_dirs(*home)) return docs;
  std::error_code ec;
  fs::path fallback = fs::path(*home) / "Documents";
  if (fs::is_directory(fallback, ec)) return fallback;
  return std::nullopt;
}

Result<fs::path> executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("The application's own folder cannot be found: " + ec.message() + ".");
  return exe.parent_path();
}

}  // namespace tep_core::platform

/*
 * Builds the environment's paths step by step from the runtime folder; TRY passes that folder's
 * error up, and env_python turns it into nothing.
 */
#include "core/compute/jupyter_env.hpp"

#include <system_error>

#include "core/env/layout.hpp"

namespace tep_core::compute {

namespace fs = std::filesystem;

Result<fs::path> env_dir(const env::Env& env) {
  return TRY(env::runtime_root(env)) / "jupyter-env";
}

Result<fs::path> env_bin(const env::Env& env, std::string_view name) {
  return TRY(env_dir(env)) / "bin" / std::string(name);
}

bool file_present(const fs::path& path) {
  // Takes the failure instead of an exception, so a path that cannot be examined counts as absent.
  std::error_code error;
  return fs::exists(path, error);
}

std::optional<fs::path> env_python(const env::Env& env) {
  auto python = env_bin(env, "python");
  if (!python || !file_present(*python)) return std::nullopt;
  return *python;
}

}  // namespace tep_core::compute

#pragma once
// Where the JupyterLab environment lives: "jupyter-env" in the runtime folder, with its
// programs in "bin". The lookups only join names; nothing is created. Files are tested by
// following links, so a `python` whose target is gone counts as missing.
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/base/result.hpp"
#include "core/env/env.hpp"

namespace tep_core::compute {

// {runtime}/jupyter-env, or the runtime folder's error.
[[nodiscard]] Result<std::filesystem::path> env_dir(const env::Env& env);

// {runtime}/jupyter-env/bin/{name}; whether it exists is not tested.
[[nodiscard]] Result<std::filesystem::path> env_bin(const env::Env& env, std::string_view name);

// The environment's `python` when it exists (following links).
std::optional<std::filesystem::path> env_python(const env::Env& env);

// True when `path` names something that exists after following links.
bool file_present(const std::filesystem::path& path);

}  // namespace tep_core::compute

#pragma once
// The PATH given to the child processes of tools and agents, the lookup of a program
// along a PATH value, and a few fixed folders the engine start needs.
//
// An application started from the desktop inherits a thin PATH without the folders where
// researchers keep their tools, so children get a PATH enriched with the usual ones.
// Everything here reads the process environment at each call; nothing is cached.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/env/env.hpp"

namespace tep_core::which {

// The first executable (a regular file after following links, with an execute bit) named
// `name` along `path_value` (":"-separated; empty entries skipped, never the current
// folder). A name holding "/" or "\" is checked as a path itself and the PATH is not used.
std::optional<std::filesystem::path> find_on_path(std::string_view name,
                                                  std::optional<std::string_view> path_value);

// The names found along the process's own inherited PATH, in the given order.
std::vector<std::string> detect_installed(const std::vector<std::string>& names);

}  // namespace tep_core::which

namespace tep_core::env {

// The usual tool folders that exist and are not yet entries of the inherited PATH, in a
// fixed order, followed by the inherited PATH as it stands. The folders under the home
// folder are left out when HOME is relative, so they never resolve against the working
// folder.
std::string enriched_path();

// The application's own Python environment (`jupyter-env` in the runtime folder) when its
// bin/python exists.
std::optional<std::filesystem::path> managed_python_env(const std::filesystem::path& runtime_root);

// The engine's PATH: the managed environment's bin folder first when present, then the
// enriched PATH.
std::string agent_path(const std::filesystem::path& runtime_root);

// `xdg-config` in the runtime folder (not created), or the runtime folder's error.
[[nodiscard]] Result<std::filesystem::path> xdg_config_home(const env::Env& env);

// runtime/ssh/config when it is an existing file.
std::optional<std::filesystem::path> ssh_config_path(const env::Env& env);

// The resource folder `computer-use` when it exists and is a folder.
std::optional<std::filesystem::path> computer_use_provider_dir(const env::Env& env);

// Starts `agent-browser close --all` when that program stands beside the executable, and
// does not wait for it. Failures are ignored.
void close_legacy_agent_browser();

}  // namespace tep_core::env

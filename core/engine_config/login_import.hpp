#pragma once
// Imports the person's own engine sign-ins (their auth.json) into the application's
// running engine through the engine's HTTP interface. Nothing is written to files.
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/result.hpp"

namespace tep_core::env {
class Env;
}

namespace tep_core::engine_config {

// The person's credential file: the first of $XDG_DATA_HOME/opencode/auth.json (when set
// and not empty), $HOME/.local/share/opencode/auth.json and $APPDATA/opencode/auth.json
// that exists.
std::optional<std::filesystem::path> user_auth_file();

// Sends every usable credential to the engine at `base_url`; true when the engine
// accepted at least one. Errors: "read {path}: ...", "{path} is not readable: ...",
// "start the agent runtime first" (no base URL while the file holds entries).
[[nodiscard]] Result<bool> import_login_file(const std::filesystem::path& path,
                                             const std::optional<std::string>& base_url,
                                             const std::string& password);

// The command's operation: the file above, the running engine of `env`.
[[nodiscard]] Result<bool> import_opencode_login(const env::Env& env);

}  // namespace tep_core::engine_config

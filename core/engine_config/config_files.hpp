#pragma once
// The engine configuration file on disk and the settings operations the interface
// commands call. Every write goes through write_atomic as a private file, since the
// document can hold API keys and the relay capability.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/engine_config/document.hpp"
#include "core/runtime/workspace.hpp"

namespace tep_core::env {
class Env;
}

namespace tep_core::engine_config {

// What the configuration files ask of subsystems above them, handed in at assembly
// through `Env::set_links` (tests set their own on their own Env). Each member has a safe
// default.
struct Links {
  // Restarts a running engine; answers its new address "http://127.0.0.1:{port}", or
  // nothing when no engine was running. Default: no engine supervision, so nothing.
  std::function<Result<std::optional<std::string>>(const env::Env&)> restart_engine_if_running =
      [](const env::Env&) -> Result<std::optional<std::string>> { return std::nullopt; };
  // Forgets the stored eLabFTW credential of a removed tool-server entry. Default:
  // success without a store.
  std::function<Status(const std::string& credential_id)> forget_elabftw_credential =
      [](const std::string&) -> Status { return {}; };
};

// The runtime folder is the runtime module's: env::runtime_root.
using env::runtime_root;
// {runtime}/xdg-config/opencode (not created).
[[nodiscard]] Result<std::filesystem::path> config_dir(const env::Env& env);
// "opencode.jsonc" in the configuration folder when that exists, else "opencode.json".
[[nodiscard]] Result<std::filesystem::path> effective_config_file(const env::Env& env);
// {runtime}/xdg-config/opencode/MEMORY.md.
[[nodiscard]] Result<std::filesystem::path> global_memory_file(const env::Env& env);

// The file's text; a missing file is empty text. A file that cannot be read, or is not
// UTF-8 text, is an error rather than empty text, so that no write replaces it.
[[nodiscard]] Result<std::string> read_config_text(const std::filesystem::path& path);
// Sets aside a configuration the engine could not start on (unreadable, not UTF-8, or text
// that does not parse): renamed to "<name>.broken-<milliseconds>", so the person's text
// is never lost. A blank or missing file stays. Answers the new name when it moved one.
std::optional<std::filesystem::path> set_aside_if_unreadable(const std::filesystem::path& path);
// write_atomic as a private file, then tighten_private.
[[nodiscard]] Status write_config_text(const std::filesystem::path& path, const std::string& text);

[[nodiscard]] Result<Json> read_opencode_config(const env::Env& env);
[[nodiscard]] Status patch_opencode_config(const env::Env& env, const Json& patch);
[[nodiscard]] Status remove_config_entry(const env::Env& env, const std::string& section,
                                         const std::string& key);
[[nodiscard]] Result<Json> get_agent_models(const env::Env& env);
[[nodiscard]] Result<Json> get_agent_variants(const env::Env& env);
[[nodiscard]] Status set_agent_model(const env::Env& env, const std::string& agent,
                                     const std::string& model);
[[nodiscard]] Status set_agent_variant(const env::Env& env, const std::string& agent,
                                       const std::string& variant);
[[nodiscard]] Result<std::string> get_approval_mode(const env::Env& env);
// The restarted engine's address, or the configuration file's path.
[[nodiscard]] Result<std::string> set_approval_mode(const env::Env& env, const std::string& mode);
[[nodiscard]] Result<bool> get_memory_enabled(const env::Env& env);
[[nodiscard]] Status set_memory_enabled(const env::Env& env, bool wanted);
// Merges a custom provider into opencode.json (never the .jsonc twin) and restarts a
// running engine; the restarted engine's address, or the file's path.
[[nodiscard]] Result<std::string> configure_opencode(const env::Env& env,
                                                     const ProviderSettings& settings);
// Removes the cloud provider from both configuration files and the engine's auth.json.
[[nodiscard]] Status remove_cloud_config(const env::Env& env);

}  // namespace tep_core::engine_config

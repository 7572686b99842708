#pragma once
// The chain of configuration edits that runs before every start of the engine.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/engine_config/cloud_provider.hpp"
#include "core/engine_config/tool_servers.hpp"

namespace tep_core::env {
class Env;
}

namespace tep_core::engine_config {

// What the engine start knows when it prepares the configuration.
struct EngineStartInputs {
  // The application's executable and the agent-browser program beside it; the browser
  // proxy step is skipped when either is missing. Without an executable the running
  // one (/proc/self/exe, resolved) is used, with the agent-browser beside it.
  std::optional<std::string> executable;
  std::optional<std::string> agent_browser;
  // The resource folder "tep-plugin", copied into the configuration folder.
  std::optional<std::filesystem::path> plugin_source;
  // Contents of APP_INSTRUCTIONS.md and RESEARCH_PROMPT.md.
  std::string app_instructions;
  std::string research_prompt;
  // Connected-services server settings: given only when the relay runs and the catalog
  // switches the feature on. Ignored while the Cloud switch is off.
  std::optional<RelayLaunch> composio;
  // The Cloud switch; with it on, the provider is written with these values.
  bool cloud_enabled = false;
  std::string relay_base_url = "http://127.0.0.1:1";
  std::optional<std::string> relay_key;
  std::optional<std::vector<CatalogModel>> catalog;
  // Closes browser sessions of the former namespace (started, not waited for).
  std::function<void()> close_legacy_browser;
};

// Moves an unreadable opencode.json / opencode.jsonc aside (".broken-{ms}"), then runs
// every edit in order, each on the file read anew, writing a changed text privately and
// atomically before the next edit. Restricts the runtime folder and the file to their
// owner at the end. Answers the configuration file's path; the first failed write ends
// the chain with its sentence.
[[nodiscard]] Result<std::filesystem::path> prepare_engine_config(const env::Env& env,
                                                                  const EngineStartInputs& inputs);

// The same chain on an explicit file, for callers that have the paths already.
// `config_folder` holds the file; `memory_file` is the global memory file.
[[nodiscard]] Status run_edit_chain(const std::filesystem::path& config_file,
                                    const std::string& memory_file, bool full_access,
                                    const EngineStartInputs& inputs);

}  // namespace tep_core::engine_config

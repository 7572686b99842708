#pragma once
// Tool-server entries of the "mcp" section that start the application's own executable
// in one of its tool-server modes, and the migrations of their older forms.
#include <optional>
#include <string>
#include <string_view>

#include "core/engine_config/document.hpp"

namespace tep_core::engine_config {

// How a cloud relay tool server is started: the executable, the local relay's base URL
// and the relay capability file.
struct RelayLaunch {
  std::string executable;
  std::string server_url;
  std::string device_file;
};

// Deep equality that ignores the order of keys inside objects.
bool same_json(const Json& a, const Json& b);

// Writes the relay entry `name` (replacing a differing one whole) or, without settings,
// removes it.
EditResult set_relay_mcp(std::string_view text, const std::string& name, const std::string& flag,
                         const std::optional<RelayLaunch>& settings);
// The connected-services server, its permission rule, and removal of its former entry.
EditResult set_composio_mcp(std::string_view text, const std::optional<RelayLaunch>& settings);
// Points the existing browser proxy entry at the current executable and agent-browser.
EditResult ensure_browser_mcp_proxy(std::string_view text, const std::string& executable,
                                    const std::string& agent_browser);
// Unwraps entries an earlier version routed through the application's own executable.
EditResult restore_native_mcp_commands(std::string_view text);
// Whether the browser entry still runs in the former browser namespace.
bool browser_uses_legacy_namespace(std::string_view text);
// Moves "browser-control" to "tepwork-browser", sets its namespace and denies the former
// browser skill.
EditResult migrate_browser_integration(std::string_view text);

}  // namespace tep_core::engine_config

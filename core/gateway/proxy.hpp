#pragma once
// The filtering proxy to the agent engine: which engine paths the desktop keeps for itself
// (`desktop_only`), the public views of configuration, providers, models, integrations,
// tool servers and agents (`redact_route`, `redact_config`), and the relay itself.
//
// The pinned engine serves its configuration and providers twice: under "/api/..." and at
// root paths ("/config", "/global/config", "/config/providers", "/provider", "/mcp"). Every
// root twin gets the rule of its "/api" twin, so neither spelling hands a provider key to
// a browser or lets one rewrite the engine's configuration.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/gateway/connection.hpp"
#include "core/gateway/http.hpp"

namespace tep_core::gateway {

// The refusal text of the first desktop-only rule that applies, or nothing.
std::optional<std::string> desktop_only(std::string_view method, std::string_view path);
// Whether answers of this path are filtered instead of relayed.
bool filtered_path(std::string_view path);

Json scalars(const Json& value, const std::vector<std::string_view>& keys);
Json public_mcp(const Json& value);
Json public_agent(const Json& value);
Json public_model(const Json& value);
Json public_provider(const Json& value);
Json public_integration(const Json& value);
// The compact JSON text sent for a filtered path's answer body.
std::string redact_route(std::string_view path, std::string_view body);
// The public view of the engine configuration given as JSON text.
std::string redact_config(std::string_view text);

// Whether the text is an HTTP method token.
bool method_token(std::string_view method);
// Relays one request to the engine and writes the one answer.
void proxy_opencode(Connection& connection, const Request& request, const env::Env& env);

}  // namespace tep_core::gateway

#pragma once
// The filtering proxy to the agent engine: which engine paths the desktop keeps for itself
// (`desktop_only`), the public views of configuration, providers, models, integrations,
// tool servers and agents (`redact_route`, `redact_config`), the folder check of every
// folder a request names, and the relay itself.
//
// The rules are written on the pinned engine's own routes (the paths of its /doc) and are
// compared with a path in the engine's own spelling (`engine_path`): the engine matches
// its routes whatever the letter case, cuts a path at its first ";" and ignores duplicate
// and trailing "/", so "/Config;x/" is "/config" to it and must be to the gateway too.
// Every route the engine serves has a row in `engine_routes`; a request that names none
// of them is refused, so a route the gateway has not looked at never reaches the engine.
// The engine serves its configuration and providers twice, under "/api/..." and at root
// paths ("/config", "/global/config", "/provider", "/mcp", ...); every root twin gets the
// rule of its "/api" twin.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/gateway/connection.hpp"
#include "core/gateway/engine_client.hpp"
#include "core/gateway/http.hpp"

namespace tep_core::gateway {

// What the gateway does with one engine route: relay it, relay it with a public view of
// the answer, or refuse it with a message.
enum class Road { Open, Filtered, Refused };

// One row of the engine's routes. The pattern's segments are words, "*" for one
// identifier segment, or a final "**" for any rest (none included).
struct EngineRoute {
  std::string_view method;
  std::string_view pattern;
  Road road;
  std::string_view message;  // the refusal, for Road::Refused
};

// Every route of the pinned engine, with its road.
std::span<const EngineRoute> engine_routes();

// The path as the engine matches it: cut at the first ";", duplicate and trailing "/"
// dropped ("/" stays), ASCII letters lower-cased. Nothing for a spelling whose meaning to
// the engine is not certain: a byte outside visible ASCII (the engine folds some Unicode
// letters into ASCII ones), "%", a backslash, "#", or a "." or ".." segment.
std::optional<std::string> engine_path(std::string_view path);

// The road of a method and an `engine_path`; nothing when no route of the engine matches.
// Where several rows match, the strictest road wins.
const EngineRoute* engine_route(std::string_view method, std::string_view normal);

// The refusal text of the first desktop-only rule that applies, or nothing.
std::optional<std::string> desktop_only(std::string_view method, std::string_view path);
// Whether answers of this path (in any spelling) are filtered instead of relayed.
bool filtered_path(std::string_view path);

// Checks every folder a request names for the engine: the "directory" and
// "location[directory]" query parameters of any request, and the body's
// "location"."directory" of a conversation's creation; a workspace parameter is refused,
// and so are a conversation's own permission rules. Gives the body to send (rewritten from
// the checked JSON where it was read), or the refusal.
struct CheckedBody {
  std::string text;
  bool json = false;  // read and written again by the gateway: sent as JSON
};
[[nodiscard]] Decoded<CheckedBody> checked_request(const env::Env& env, std::string_view method,
                                                   std::string_view path, std::string_view query,
                                                   std::string_view body);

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

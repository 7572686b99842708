#pragma once
// Serving one gateway connection: the request head is read within the connection layer's
// limits, the Host and Origin are checked (a page of another site reaching the gateway
// through DNS rebinding or a cross-site request gets 403 before anything else happens),
// the path must be canonical, the library admission is taken, and the request is routed:
// the health answer and ticket redemption without a token; the /v1 API after the token
// check; the web client's pages and files without a token; everything else, after the
// read-only and desktop-only checks, to the engine's event stream or the engine proxy.
// A body is read only once the route and the credential say it is needed.
#include <memory>
#include <string>
#include <string_view>

#include "core/gateway/connection.hpp"
#include "core/gateway/gateway.hpp"
#include "core/gateway/http.hpp"

namespace tep_core::gateway {

void handle(Connection& connection, const std::shared_ptr<Ctx>& ctx);

// Whether the path is canonical: starts with "/", no "#", "%" or backslash, no "//", no
// "." or ".." segment.
bool canonical_path(std::string_view path);
// The refusal of a Host or Origin a page of another site would send, or nothing.
std::optional<std::string> foreign_origin(const Request& request, std::uint16_t port, bool lan);
// "opencode:" and the token in standard base64.
std::string expected_basic(std::string_view token);
bool authed(const Request& request, std::string_view token);
bool looks_static(std::string_view path);
void serve_index(Connection& connection, const Assets* assets);
bool serve_asset(Connection& connection, const Assets* assets, std::string_view path);
// Relays the engine's event stream until it ends, stays silent for the idle limit or the
// browser goes away.
void events(Connection& connection, const env::Env& env, std::string_view target);
// The type of the event the gateway adds to a folder's stream after the engine ended it
// and the gateway opened it again; its "lost" counts the streams lost so far. Events sent
// in between are missing: a client reads again what it shows.
inline constexpr std::string_view kStreamReopened = "gateway.stream.reopened";

// The root family's stream of one folder (GET /event?directory=…), the road of every turn
// the /v1 API sends, relayed like `events`; the engine ends every open stream when it
// prepares a folder for a prompt, so a stream it ends is opened again under the same
// browser stream, with a `kStreamReopened` event.
void folder_events(Connection& connection, const env::Env& env, const std::string& folder,
                   const StreamRetry& retry = {});
// The root family's event stream of one checked folder (GET /event?directory=…).
void root_events(Connection& connection, const Request& request, const env::Env& env);

}  // namespace tep_core::gateway

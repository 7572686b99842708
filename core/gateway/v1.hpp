#pragma once
// The gateway's own API under "/v1": conversations (list, create, delete, messages,
// status, prompt, abort, permission and question requests, identity, events, agent
// transcripts) and the application's services (projects, project files, sources, runs and
// artifacts, the instruction queue, settings). Every route is a thin adapter: it reads its
// inputs, calls one operation and turns the outcome into one answer. Unknown routes, and
// known paths with another method, answer 404 {"error":"not found"}.
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/gateway/connection.hpp"
#include "core/gateway/engine_client.hpp"
#include "core/gateway/gateway.hpp"
#include "core/gateway/http.hpp"

namespace tep_core::gateway {

// Answers one /v1 request (body already read); `rest` is the path after "/v1/".
void v1(Connection& connection, const Request& request, const Ctx& ctx, std::string_view rest);

// The route key's segments: leading and trailing "/" removed, split at every "/", inner
// empty segments kept.
std::vector<std::string> route_segments(std::string_view rest);

// POST /v1/fs/import: the stored name, reading the body from the connection itself.
[[nodiscard]] Result<std::string> import_project_entry(const Ctx& ctx, const Request& request,
                                                       Connection& connection);
// POST /v1/fs/move (move) and /v1/fs/trash.
[[nodiscard]] Status change_project_entry(const Ctx& ctx, std::string_view query, bool move);
// The sources routes (any method).
[[nodiscard]] Result<std::string> biome_sources_route(const Ctx& ctx, const Request& request,
                                                      std::string_view rest);

// The folder a browser asked a new conversation to work in, checked.
[[nodiscard]] Result<std::string> session_dir(const env::Env& env, std::string_view directory);
// Every message of one conversation, read page by page.
[[nodiscard]] Decoded<std::vector<Json>> history(const env::Env& env, std::string_view id);

}  // namespace tep_core::gateway

#pragma once
// The only way gateway code reaches the agent engine: its loopback URL and password are
// fetched for every call (so calls follow a restarted engine), every call carries the
// engine's Basic credential and is bounded by 120 seconds, and every answer is read whole.
//
// Calls that change something in the engine (create, delete, prompt, agent and model
// choice, abort, permission reply) go through `changed`: the pinned engine answers paths
// it does not serve with its own web page and status 200, and a change the engine never
// made must not be reported as done.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/http_client.hpp"
#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/gateway/connection.hpp"

namespace tep_core::gateway {

inline constexpr long kEngineTimeoutMs = 120'000;

// An HTTP status with the message shown to the browser.
struct Refusal {
  unsigned status = 502;
  std::string message;
};
template <class T>
using Decoded = tl::expected<T, Refusal>;

// An engine answer (any status), or the reason none came: "runtime not started" or the
// HTTP client's description.
using Upstream = Result<HttpResponse>;

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The engine's Basic credential, "Basic " and base64 of "opencode:{password}".
std::string engine_authorization();
// A request to the engine; the path starts with "/" and may carry a query.
[[nodiscard]] Upstream upstream_send(const env::Env& env, std::string method, std::string_view path,
                                     std::optional<std::string> body,
                                     std::string_view content_type = "application/json");
[[nodiscard]] Upstream upstream_get(const env::Env& env, std::string_view path,
                                    const QueryPairs& pairs);
[[nodiscard]] Upstream upstream_post(const env::Env& env, std::string_view path,
                                     std::string body);
[[nodiscard]] Upstream upstream_delete(const env::Env& env, std::string_view path);

// The value under "data" of a 2xx JSON answer; an error text becomes 502 "upstream: …",
// another status that status with the answer's "message", "error" or "the runtime refused".
[[nodiscard]] Decoded<Json> upstream_json(const Upstream& answer);

// A 2xx answer whose content is a web page is the engine's fallback page for a path it
// does not serve: for the calls that change something it becomes a refusal (502,
// "upstream: the runtime does not {what}"). Every other answer is returned unchanged.
[[nodiscard]] Upstream changed(Upstream answer, std::string_view what);

// Relays the answer (status, content type, body) to the browser; true for a 2xx status.
bool forward(Connection& connection, const Upstream& answer);

// The string member `key` of a JSON object given as bytes.
std::optional<std::string> json_str_field(std::string_view body, std::string_view key);

}  // namespace tep_core::gateway

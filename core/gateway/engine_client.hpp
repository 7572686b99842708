#pragma once
// How gateway code reaches the agent engine: through the engine client of core/engine_api,
// whose route table knows the engine's paths. What lives here is the gateway's side of it:
// an engine failure as the HTTP status and message the browser gets, the relay of an
// answer to the browser, and the one raw road the filtered proxy needs for the paths the
// browser names itself.
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/engine_api/engine_api.hpp"
#include "core/env/env.hpp"
#include "core/gateway/connection.hpp"

namespace tep_core::gateway {

// An HTTP status with the message shown to the browser.
struct Refusal {
  unsigned status = 502;
  std::string message;
};
template <class T>
using Decoded = tl::expected<T, Refusal>;

// An engine answer (any status), or the reason none came: "runtime not started" or the
// HTTP client's description.
using Upstream = Result<engine_api::Answer>;

// The engine failure as the browser sees it: an engine status with its message, or 502
// "upstream: …" when no usable answer came (no engine, a transport failure, a web page).
Refusal refusal(const engine_api::Failure& failure);

// Waits, bounded, until the engine of the current start answers (once per start): a request
// sent as the engine opens its port may otherwise go unanswered for minutes. The refusal
// (503) when the engine did not answer in time; nothing when it serves or none runs.
std::optional<Refusal> unready(const env::Env& env);

// One operation of the engine's route table, its failure as a refusal. Both roads to the
// engine below first wait for it to serve.
[[nodiscard]] Decoded<Json> engine_call(const env::Env& env, engine_api::Op op,
                                        const engine_api::Args& args = {});

// The proxy's road: a request to the engine on a path the browser named (already checked
// by the proxy's rules). The path starts with "/" and may carry a query.
[[nodiscard]] Upstream upstream_send(const env::Env& env, std::string method, std::string_view path,
                                     std::optional<std::string> body,
                                     std::string_view content_type = "application/json");

// Relays the answer (status, content type, body) to the browser; true for a 2xx status.
bool forward(Connection& connection, const Upstream& answer);

// Answers the browser with a call's value (200, JSON; an empty answer as {}) or its
// refusal; true when the call succeeded.
bool relay(Connection& connection, const Decoded<Json>& outcome);

// The string member `key` of a JSON object given as bytes.
std::optional<std::string> json_str_field(std::string_view body, std::string_view key);

}  // namespace tep_core::gateway

/*
 * Carries gateway requests to the engine and turns the outcome into an answer for the browser.
 * Both ways in, engine_call and upstream_send, wait in unready before sending anything. A Decoded
 * result fits relay, and an Upstream fits forward.
 */
#include "core/gateway/engine_client.hpp"

#include "core/base/json.hpp"
#include "core/engine/lifecycle.hpp"
#include "core/gateway/http.hpp"

namespace tep_core::gateway {

Refusal refusal(const engine_api::Failure& failure) {
  // Status 0 marks a failure without a usable engine status: {0, "x"} becomes 502 "upstream: x",
  // while {404, "x"} passes unchanged.
  if (failure.status == 0) return Refusal{502, "upstream: " + failure.message};
  return Refusal{failure.status, failure.message};
}

std::optional<Refusal> unready(const env::Env& env) {
  auto serving = engine::await_serving(env);
  if (!serving) return Refusal{503, serving.error().message()};
  return std::nullopt;
}

Decoded<Json> engine_call(const env::Env& env, engine_api::Op op, const engine_api::Args& args) {
  if (auto refused = unready(env)) return tl::unexpected(std::move(*refused));
  auto outcome = engine_api::call(env, op, args);
  if (!outcome) return tl::unexpected(refusal(outcome.error()));
  return std::move(*outcome);
}

Upstream upstream_send(const env::Env& env, std::string method, std::string_view path,
                       std::optional<std::string> body, std::string_view content_type) {
  auto at = engine_api::endpoint(env);
  // Checked before the wait, because unready also lets a call through when no engine runs.
  if (!at) return fail("runtime not started");
  // Upstream carries only a message, so the 503 is dropped here and forward answers 502 with this
  // text.
  if (auto refused = unready(env)) return fail(refused->message);
  engine_api::Request request;
  request.method = std::move(method);
  request.target = std::string(path);
  request.body = std::move(body);
  request.content_type = std::string(content_type);
  return engine_api::send(*at, std::move(request));
}

bool forward(Connection& connection, const Upstream& answer) {
  if (!answer) {
    respond_json(connection, 502, err_json("upstream: " + answer.error().message()));
    return false;
  }
  std::string type = "application/json";
  if (!answer->content_type.empty()) {
    // The type goes into a response header, where a line break would end the field early. One byte
    // outside tab and printable ASCII makes the whole value fall back to JSON.
    bool visible = true;
    for (const char c : answer->content_type)
      if (!(c == '\t' || (c >= ' ' && c <= '~'))) visible = false;
    if (visible) type = answer->content_type;
  }
  respond(connection, answer->status, type, answer->body);
  // An engine error status still reaches the browser with its body; only the return value tells
  // the caller.
  return answer->success();
}

bool relay(Connection& connection, const Decoded<Json>& outcome) {
  if (!outcome) {
    respond_json(connection, outcome.error().status, err_json(outcome.error().message));
    return false;
  }
  respond_json(connection, 200, outcome->is_null() ? std::string("{}") : json::dump(*outcome));
  return true;
}

std::optional<std::string> json_str_field(std::string_view body, std::string_view key) {
  auto value = json::parse(body);
  if (!value) return std::nullopt;
  // Returns a copy, since `text` points into the parsed value that ends with this function.
  if (const auto* text = json::string_member(*value, key)) return *text;
  return std::nullopt;
}

}  // namespace tep_core::gateway

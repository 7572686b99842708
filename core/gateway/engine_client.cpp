#include "core/gateway/engine_client.hpp"

#include "core/base/crypto.hpp"
#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/engine_config/payloads.hpp"
#include "core/env/runtime_state.hpp"
#include "core/gateway/http.hpp"

namespace tep_core::gateway {

std::string engine_authorization() {
  return "Basic " + base64_encode("opencode:" + env::runtime_password());
}

Upstream upstream_send(const env::Env& env, std::string method, std::string_view path,
                       std::optional<std::string> body, std::string_view content_type) {
  auto base = env::sidecar_url(env.runtime());
  if (!base) return fail("runtime not started");
  HttpRequest request;
  request.method = std::move(method);
  request.url = *base + std::string(path);
  request.timeout_ms = kEngineTimeoutMs;
  request.use_system_proxy = false;
  request.headers.emplace_back("Authorization", engine_authorization());
  if (body) {
    request.headers.emplace_back("Content-Type", std::string(content_type));
    request.body = std::move(*body);
  }
  return http_send(request);
}

Upstream upstream_get(const env::Env& env, std::string_view path, const QueryPairs& pairs) {
  std::string target(path);
  char separator = '?';
  for (const auto& [key, value] : pairs) {
    target += separator;
    target += key + "=" + enc(value);
    separator = '&';
  }
  return upstream_send(env, "GET", target, std::nullopt);
}

Upstream upstream_post(const env::Env& env, std::string_view path, std::string body) {
  return upstream_send(env, "POST", path, std::move(body));
}

Upstream upstream_delete(const env::Env& env, std::string_view path) {
  return upstream_send(env, "DELETE", path, std::nullopt);
}

Decoded<Json> upstream_json(const Upstream& answer) {
  if (!answer) return tl::unexpected(Refusal{502, "upstream: " + answer.error().message()});
  Json value = json::parse(answer->body).value_or(Json(nullptr));
  if (answer->status >= 200 && answer->status <= 299)
    return engine_config::payloads::data(std::move(value));
  std::string message = "the runtime refused";
  if (const auto* text = json::string_member(value, "message")) {
    message = *text;
  } else if (const auto* error = json::string_member(value, "error")) {
    message = *error;
  }
  return tl::unexpected(Refusal{static_cast<unsigned>(answer->status), std::move(message)});
}

Upstream changed(Upstream answer, std::string_view what) {
  if (!answer || answer->status < 200 || answer->status > 299) return answer;
  const std::string type = to_lower_ascii(trim(answer->header("content-type").value_or("")));
  if (type.rfind("text/html", 0) == 0)
    return fail("the runtime does not " + std::string(what) +
                " (it answered with its web page instead)");
  return answer;
}

bool forward(Connection& connection, const Upstream& answer) {
  if (!answer) {
    respond_json(connection, 502, err_json("upstream: " + answer.error().message()));
    return false;
  }
  std::string type = "application/json";
  if (auto given = answer->header("content-type")) {
    bool visible = true;
    for (const char c : *given)
      if (!(c == '\t' || (c >= ' ' && c <= '~'))) visible = false;
    if (visible) type = *given;
  }
  const auto status = static_cast<unsigned>(answer->status);
  respond(connection, status, type, answer->body);
  return status >= 200 && status <= 299;
}

std::optional<std::string> json_str_field(std::string_view body, std::string_view key) {
  auto value = json::parse(body);
  if (!value) return std::nullopt;
  if (const auto* text = json::string_member(*value, key)) return *text;
  return std::nullopt;
}

}  // namespace tep_core::gateway

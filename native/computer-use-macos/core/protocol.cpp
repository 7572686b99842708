#include "native/computer-use-macos/core/protocol.hpp"

#include <cmath>

#include "core/base/crypto.hpp"
#include "core/base/json.hpp"
#include "native/computer-use-macos/core/constants.hpp"
#include "native/computer-use-macos/core/numeric_argument_parsing.hpp"
#include "native/computer-use-macos/core/request_json.hpp"

namespace tep_computer_use {

namespace {

// A JSON number that names a 64-bit signed integer exactly (7 and 7.0 do, 7.5 does not).
std::optional<std::int64_t> exact_int64(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    return bounded_integer<std::int64_t>(d);
  }
  return std::nullopt;
}

const Json* find(const Json& params, std::string_view key) {
  return tep_core::json::member(params, key);
}

std::optional<double> as_number(const Json* value) {
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

}  // namespace

std::optional<Request> decode_request(std::string_view line) {
  auto parsed = parse_request_json(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Json& object = *parsed;
  Request request;
  const Json* id = find(object, "id");
  if (!id) return std::nullopt;
  auto exact = exact_int64(*id);
  if (!exact) return std::nullopt;
  request.id = *exact;
  const auto* method = tep_core::json::string_member(object, "method");
  if (!method) return std::nullopt;
  request.method = *method;
  // The parameters are moved, not copied: they can hold 24 MiB of text.
  if (Json* params = tep_core::json::member(object, "params"); params && !params->is_null()) {
    if (!params->is_object()) return std::nullopt;
    request.params = std::move(*params);
  }
  if (const Json* token = find(object, "token"); token && !token->is_null()) {
    if (!token->is_string()) return std::nullopt;
    request.token = token->get<std::string>();
  }
  return request;
}

Json success_answer(std::int64_t id, Json result) {
  Json answer = Json::object();
  answer["id"] = id;
  answer["ok"] = true;
  answer["result"] = std::move(result);
  return answer;
}

Json failure_answer(std::int64_t id, const ProviderError& error) {
  Json answer = Json::object();
  answer["id"] = id;
  answer["ok"] = false;
  answer["error"] = Json{{"code", error.code}, {"message", error.message}};
  return answer;
}

bool tokens_equal(std::string_view expected, std::string_view given) {
  return tep_core::constant_time_equal(expected, given);
}

bool is_authenticated_agent_session(const std::optional<std::string>& expected_token,
                                    const std::optional<std::string>& request_token,
                                    AuthorizedPeer peer) {
  if (peer != AuthorizedPeer::Yes) return false;
  if (!expected_token) return true;
  if (!request_token) return false;
  return tokens_equal(*expected_token, *request_token);
}

Provided<std::string> required_string(const Json& params, std::string_view key) {
  const Json* value = find(params, key);
  if (!value || !value->is_string() || value->get_ref<const std::string&>().empty())
    return provider_error("invalid_argument", "missing " + std::string(key));
  return value->get<std::string>();
}

Provided<double> required_number(const Json& params, std::string_view key) {
  auto number = as_number(find(params, key));
  if (!number || !std::isfinite(*number))
    return provider_error("invalid_argument", "missing " + std::string(key));
  return *number;
}

Provided<std::int64_t> required_integer(const Json& params, std::string_view key) {
  auto number = required_number(params, key);
  if (!number) return tl::unexpected(number.error());
  auto bounded = bounded_integer<std::int64_t>(*number);
  if (!bounded) return provider_error("invalid_argument", std::string(key) + " is out of range");
  return *bounded;
}

Provided<std::optional<std::int64_t>> optional_integer(const Json& params, std::string_view key) {
  const Json* value = find(params, key);
  if (!value || !value->is_number()) return std::optional<std::int64_t>();
  auto bounded = bounded_integer<std::int64_t>(value->get<double>());
  if (!bounded) return provider_error("invalid_argument", std::string(key) + " is out of range");
  return bounded;
}

Provided<std::optional<std::uint32_t>> requested_window_id(const Json& params) {
  const Json* value = find(params, "windowId");
  if (!value) return std::optional<std::uint32_t>();
  auto number = as_number(value);
  std::optional<std::uint32_t> bounded;
  if (number && *number >= 0) bounded = bounded_integer<std::uint32_t>(*number);
  if (!bounded) return provider_error("invalid_argument", "windowId is out of range");
  return bounded;
}

Provided<std::optional<std::int64_t>> requested_window_index(const Json& params) {
  const Json* value = find(params, "windowIndex");
  if (!value) return std::optional<std::int64_t>();
  auto number = as_number(value);
  std::optional<std::int64_t> bounded;
  if (number && *number >= 0) bounded = bounded_integer<std::int64_t>(*number);
  if (!bounded) return provider_error("invalid_argument", "windowIndex is out of range");
  return bounded;
}

std::optional<double> optional_number(const Json& params, std::string_view key) {
  return as_number(find(params, key));
}

std::optional<std::string> optional_string(const Json& params, std::string_view key) {
  const auto* value = tep_core::json::string_member(params, key);
  if (!value) return std::nullopt;
  return *value;
}

std::optional<bool> optional_bool(const Json& params, std::string_view key) {
  const Json* value = find(params, key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

Json json_nullable(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json json_nullable(const std::optional<std::int64_t>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json handshake_result(std::string_view platform) {
  Json supports = Json::object();
  supports["apps"] = Json{{"list", true}, {"bundleIds", true}, {"pids", true}};
  supports["windows"] = Json{{"list", true},
                             {"targetById", true},
                             {"targetByIndex", true},
                             {"focus", false},
                             {"moveResize", false}};
  supports["observation"] = Json{{"screenshot", true},
                                 {"annotatedScreenshot", false},
                                 {"elementFrames", true},
                                 {"ocr", false}};
  Json actions = Json::object();
  for (const char* name : {"click", "typeText", "pressKey", "hotkey", "pasteText", "scroll", "drag",
                           "setValue", "performAction"})
    actions[name] = true;
  supports["actions"] = std::move(actions);
  supports["surfaces"] =
      Json{{"menus", false}, {"dialogs", false}, {"dock", false}, {"menubar", false}};
  Json result = Json::object();
  result["platform"] = std::string(platform);
  result["provider"] = std::string(kProviderName);
  result["providerVersion"] = std::string(kProviderVersion);
  result["protocolVersion"] = kProviderProtocolVersion;
  result["supports"] = std::move(supports);
  return result;
}

}  // namespace tep_computer_use

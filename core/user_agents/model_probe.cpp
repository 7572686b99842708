/*
 * Finds out which models a server offers and, where it says so, how long a context each one takes.
 * `probe_endpoint_models` first tries the address as an Ollama server and, if that fails, reads
 * the OpenAI-style list under the base URL. `fetch_zen_models` reads a list of the same form from
 * a fixed or overridden address. Bodies are checked for UTF-8 before they reach the JSON parsers,
 * and a context length that is absent or unusable stays empty without dropping the model.
 */
#include "core/user_agents/model_probe.hpp"

#include <cstdlib>

#include "core/base/http_client.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"

namespace tep_core::model_probe {
namespace {

// The limits are five seconds per request, not per probe, so an Ollama server with many models can
// take far longer in total.
HttpRequest request(std::string method, std::string url) {
  HttpRequest out;
  out.method = std::move(method);
  out.url = std::move(url);
  out.timeout_ms = 5000;
  out.connect_timeout_ms = 5000;
  out.headers.emplace_back("user-agent", "Quamor model probe");
  return out;
}

bool success(long status) { return status >= 200 && status < 300; }

// A non-negative integer written without a fraction or an exponent.
std::optional<std::uint64_t> whole_number(const Json& value) {
  // 4096 passes, while 4096.0, -1 and the string "4096" give nothing. The signed branch covers
  // non-negative values that are stored as signed.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

// The model names of an Ollama server, or nothing when `root` is not one.
std::optional<std::vector<std::string>> ollama_tags(const std::string& root) {
  // Failures of every kind mean "not Ollama" and carry no message, since the caller then tries the
  // other protocol. An empty `models` array still counts as Ollama and gives an empty list.
  auto answer = http_send(request("GET", root + "/api/tags"));
  if (!answer || !success(answer->status) || !is_valid_utf8(answer->body)) return std::nullopt;
  auto value = json::parse(answer->body);
  if (!value) return std::nullopt;
  const Json* models = json::member(*value, "models");
  if (!models || !models->is_array()) return std::nullopt;
  std::vector<std::string> names;
  for (const Json& model : *models) {
    const Json* name = json::member(model, "name");
    if (name && name->is_string()) names.push_back(name->get<std::string>());
  }
  return names;
}

std::string status_error(const HttpResponse& response) {
  return "the server answered HTTP " + std::to_string(response.status);
}

}  // namespace

Json to_json(const ProbedModel& model) {
  Json out = Json::object();
  out["id"] = model.id;
  // An unknown length is written as null, so the key is present for every model.
  out["context"] = model.context ? Json(*model.context) : Json(nullptr);
  return out;
}

std::string zen_models_url() {
  const char* value = std::getenv(std::string(kZenModelsEnv).c_str());
  // A variable that is set but empty counts as unset.
  return value && *value ? std::string(value) : std::string(kZenModelsDefault);
}

// Takes either an object with a `data` array or a bare array. Entries without a string `id` are
// skipped, and a list with no usable entry is an error, so a successful result is never empty.
Result<std::vector<ProbedModel>> parse_openai_models(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return fail("model list was not JSON: " + value.error().message());
  const Json* items = nullptr;
  if (const Json* data = json::member(*value, "data"); data && data->is_array()) {
    items = data;
  } else if (value->is_array()) {
    items = &*value;
  } else {
    return fail("model list had no data array");
  }
  std::vector<ProbedModel> out;
  for (const Json& item : *items) {
    const Json* id = json::member(item, "id");
    if (!id || !id->is_string()) continue;
    ProbedModel model{id->get<std::string>(), std::nullopt};
    // Servers name this field differently; the first key with a usable number wins. With a null
    // `context_length` and a `max_model_len` of 8192, the search goes on and gives 8192.
    for (const char* key : {"context_length", "max_model_len", "max_context_length"}) {
      const Json* length = json::member(item, key);
      if (!length) continue;
      if (auto number = whole_number(*length)) {
        model.context = number;
        break;
      }
    }
    out.push_back(std::move(model));
  }
  if (out.empty()) return fail("the endpoint listed no models");
  return out;
}

std::optional<std::uint64_t> parse_ollama_show_context(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::nullopt;
  const Json* info = json::member(*value, "model_info");
  if (!info || !info->is_object()) return std::nullopt;
  constexpr std::string_view kSuffix = ".context_length";
  // The key starts with the model's architecture, so only its end is compared.
  // "llama.context_length" has 20 characters and the suffix 15, so the comparison starts at 5; the
  // size check keeps that subtraction from wrapping. The first matching key decides, even if its
  // value is unusable.
  for (const auto& [key, length] : info->items()) {
    if (key.size() >= kSuffix.size() &&
        key.compare(key.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0)
      return whole_number(length);
  }
  return std::nullopt;
}

Result<std::vector<ProbedModel>> probe_endpoint_models(std::string_view base_url,
                                                       const std::optional<std::string>& api_key,
                                                       std::string_view kind) {
  // For "host/v1/" the base becomes "host/v1" and the root "host". Ollama's own paths hang off the
  // root, while the model list is read below the base, so both are kept.
  std::string base = trim_white_space(base_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty()) return fail("Base URL is empty");
  std::string root = base;
  while (root.size() >= 3 && root.compare(root.size() - 3, 3, "/v1") == 0)
    root.resize(root.size() - 3);

  // Tried whatever `kind` says, and without the API key.
  if (auto names = ollama_tags(root)) {
    std::vector<ProbedModel> out;
    for (const std::string& name : *names) {
      HttpRequest show = request("POST", root + "/api/show");
      show.headers.emplace_back("content-type", "application/json");
      Json body = Json::object();
      body["model"] = name;
      show.body = json::dump(body);
      ProbedModel model{name, std::nullopt};
      // A failed lookup only leaves this model's context empty; the others are still asked.
      if (auto answer = http_send(show);
          answer && success(answer->status) && is_valid_utf8(answer->body))
        model.context = parse_ollama_show_context(answer->body);
      out.push_back(std::move(model));
    }
    return out;
  }

  HttpRequest list = request("GET", base + "/models");
  // An empty key counts as none, so no empty credential header is sent.
  const bool has_key = api_key && !api_key->empty();
  // Anthropic takes the key in its own header and wants a version header with or without one;
  // other kinds get a bearer token.
  if (kind == "anthropic") {
    list.headers.emplace_back("anthropic-version", "2023-06-01");
    if (has_key) list.headers.emplace_back("x-api-key", *api_key);
  } else if (has_key) {
    list.headers.emplace_back("authorization", "Bearer " + *api_key);
  }
  auto answer = http_send(list);
  if (!answer) return fail("could not list models: " + answer.error().message());
  if (!success(answer->status)) return fail("could not list models: " + status_error(*answer));
  if (!is_valid_utf8(answer->body))
    return fail("could not read the model list: the body is not UTF-8 text");
  return parse_openai_models(answer->body);
}

Result<std::vector<std::string>> fetch_zen_models() {
  auto answer = http_send(request("GET", zen_models_url()));
  if (!answer)
    return fail("could not reach the OpenCode Zen model list: " + answer.error().message());
  if (!success(answer->status))
    return fail("could not reach the OpenCode Zen model list: " + status_error(*answer));
  if (!is_valid_utf8(answer->body))
    return fail("could not read the OpenCode Zen model list: the body is not UTF-8 text");
  std::vector<std::string> out;
  // Only the ids are kept. A list without usable ids fails in the parser, and `TRY` passes that
  // error on.
  for (ProbedModel& model : TRY(parse_openai_models(answer->body)))
    out.push_back(std::move(model.id));
  return out;
}

}  // namespace tep_core::model_probe

#include "core/gateway/proxy.hpp"

#include "core/base/json.hpp"
#include "core/env/runtime_state.hpp"
#include "core/gateway/engine_client.hpp"

namespace tep_core::gateway {

namespace {

constexpr std::string_view kConfigMessage = "provider/model config is managed on the desktop";
constexpr std::string_view kSignInMessage = "provider sign-in is managed on the desktop";
constexpr std::string_view kDesktopMessage = "managed on the desktop";
constexpr std::string_view kNotHere = "not available over the gateway";

bool under(std::string_view path, std::string_view prefix) {
  if (path.substr(0, prefix.size()) != prefix) return false;
  return path.size() == prefix.size() || path[prefix.size()] == '/';
}

std::vector<std::string_view> segments(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string_view> out;
  if (path.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(path.substr(start));
      return out;
    }
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

bool is_scalar(const Json& value) {
  return value.is_boolean() || value.is_number() || value.is_string();
}

Json object_or_empty(const Json& value) { return value.is_object() ? value : Json::object(); }

// Each element of an array reduced by `reduce`; nothing when the member is not an array.
template <class F>
void put_array(Json& out, const Json& value, std::string_view key, F reduce) {
  const Json* found = json::member(value, key);
  if (!found || !found->is_array()) return;
  Json list = Json::array();
  for (const auto& element : *found) list.push_back(reduce(element));
  out[std::string(key)] = std::move(list);
}

// {"context": n} when the value at limit.context is a non-negative whole number.
std::optional<Json> context_limit(const Json& value) {
  const Json* context = json::member_at(value, {"limit", "context"});
  if (!context) return std::nullopt;
  if (context->is_number_unsigned() || (context->is_number_integer() && context->get<std::int64_t>() >= 0))
    return Json{{"context", *context}};
  return std::nullopt;
}

}  // namespace

std::optional<std::string> desktop_only(std::string_view method, std::string_view path) {
  struct Rule {
    std::string_view prefix;
    bool all_but_get;
    std::string_view message;
  };
  static constexpr Rule kRules[] = {
      {"/auth", false, kDesktopMessage},
      {"/api/credential", false, kDesktopMessage},
      {"/api/pair", false, kDesktopMessage},
      {"/api/integration", true, kSignInMessage},
      {"/api/experimental/config", false, kConfigMessage},
      {"/api/experimental/mcp", false, kConfigMessage},
      {"/api/experimental/client-mcp", false, kConfigMessage},
      {"/api/plugin", false, "plugins are managed on the desktop"},
      {"/api/experimental/machine", false, kDesktopMessage},
      {"/api/experimental/automation", false, kDesktopMessage},
      {"/api/fs", false, kNotHere},
      {"/api/experimental/fs", false, kNotHere},
      {"/file", false, kNotHere},
      {"/api/file", false, kNotHere},
      {"/api/pty", false, kNotHere},
      {"/api/experimental/persistent-pty", false, kNotHere},
      {"/api/debug", false, kNotHere},
  };
  const bool get = method == "GET";
  for (const auto& rule : kRules) {
    if (!under(path, rule.prefix)) continue;
    if (rule.all_but_get && get) continue;
    return std::string(rule.message);
  }
  if (path.substr(0, 26) == "/api/experimental/session/" &&
      path.find("/terminal") != std::string_view::npos)
    return std::string(kNotHere);

  // The root twins of the pinned engine.
  const auto parts = segments(path);
  if (under(path, "/provider") && parts.size() >= 3 && parts[2] == "oauth")
    return std::string(kSignInMessage);
  if ((under(path, "/config") || under(path, "/global/config") || under(path, "/provider") ||
       under(path, "/mcp")) &&
      !get)
    return std::string(kConfigMessage);
  if (under(path, "/pty") || under(path, "/find")) return std::string(kNotHere);
  if (under(path, "/global/upgrade")) return std::string(kDesktopMessage);
  return std::nullopt;
}

bool filtered_path(std::string_view path) {
  static constexpr std::string_view kPrefixes[] = {
      "/api/config", "/api/provider", "/api/model", "/api/integration", "/api/mcp", "/api/agent",
      // Root twins: no public view is defined for their shapes, so they answer "{}".
      "/config", "/global/config", "/provider", "/mcp"};
  for (const auto prefix : kPrefixes)
    if (under(path, prefix)) return true;
  return false;
}

Json scalars(const Json& value, const std::vector<std::string_view>& keys) {
  Json out = Json::object();
  for (const auto key : keys) {
    const Json* found = json::member(value, key);
    if (found && is_scalar(*found)) out[std::string(key)] = *found;
  }
  return out;
}

Json public_mcp(const Json& value) {
  Json out = scalars(value, {"name", "title", "integrationID"});
  if (const Json* status = json::member(value, "status"))
    out["status"] = scalars(*status, {"status"});
  return out;
}

Json public_agent(const Json& value) {
  Json out = scalars(value, {"id", "name", "description", "mode", "hidden", "color", "system"});
  put_array(out, value, "permissions", [](const Json& element) {
    return scalars(element, {"action", "resource", "effect"});
  });
  return out;
}

Json public_model(const Json& value) {
  Json out = scalars(value, {"id", "providerID", "name", "type", "enabled"});
  put_array(out, value, "variants", [](const Json& element) { return scalars(element, {"id"}); });
  if (auto limit = context_limit(value)) out["limit"] = std::move(*limit);
  return out;
}

Json public_provider(const Json& value) {
  Json out = Json::object();
  for (const auto key : {"id", "name"}) {
    if (const auto* text = json::string_member(value, key)) out[key] = *text;
  }
  const Json* models = json::member(value, "models");
  if (models && models->is_object()) {
    Json kept = Json::object();
    for (const auto& [key, model] : models->items()) {
      Json entry = Json::object();
      if (const auto* name = json::string_member(model, "name")) entry["name"] = *name;
      if (auto limit = context_limit(model)) entry["limit"] = std::move(*limit);
      const Json* variants = json::member(model, "variants");
      if (variants && variants->is_object()) {
        Json names = Json::object();
        for (const auto& [variant, ignored] : variants->items()) names[variant] = Json::object();
        entry["variants"] = std::move(names);
      }
      kept[key] = std::move(entry);
    }
    out["models"] = std::move(kept);
  }
  return out;
}

Json public_integration(const Json& value) {
  Json out = scalars(value, {"id", "name"});
  put_array(out, value, "methods", [](const Json& method) {
    Json reduced = scalars(method, {"id", "type", "label"});
    put_array(reduced, method, "names", [](const Json& name) {
      return name.is_string() ? name : Json(nullptr);
    });
    put_array(reduced, method, "form", [](const Json& field) {
      Json kept = scalars(field, {"key", "type", "title"});
      put_array(kept, field, "options",
                [](const Json& option) { return scalars(option, {"value", "label"}); });
      return kept;
    });
    return reduced;
  });
  put_array(out, value, "connections",
            [](const Json& connection) { return scalars(connection, {"type", "id"}); });
  return out;
}

std::string redact_route(std::string_view path, std::string_view body) {
  using Filter = Json (*)(const Json&);
  const auto parts = segments(path);
  Filter filter = nullptr;
  bool list = false;
  if (parts.size() == 2 && parts[0] == "api") {
    list = true;
    if (parts[1] == "mcp") filter = &public_mcp;
    else if (parts[1] == "model") filter = &public_model;
    else if (parts[1] == "agent") filter = &public_agent;
    else if (parts[1] == "provider") filter = &public_provider;
    else if (parts[1] == "integration") filter = &public_integration;
  } else if (parts.size() == 3 && parts[0] == "api") {
    if (parts[1] == "model" && parts[2] == "default") filter = &public_model;
    else if (parts[1] == "agent") filter = &public_agent;
    else if (parts[1] == "provider") filter = &public_provider;
    else if (parts[1] == "integration") filter = &public_integration;
  }
  if (!filter) return "{}";
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return "{}";
  const Json* data = json::member(*parsed, "data");
  if (!data) return "{}";
  Json result;
  if (list) {
    if (!data->is_array()) return "{}";
    result = Json::array();
    for (const auto& element : *data) result.push_back(filter(object_or_empty(element)));
  } else {
    if (!data->is_object()) return "{}";
    result = filter(*data);
  }
  return json::dump(Json{{"data", std::move(result)}});
}

std::string redact_config(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return "{}";
  const Json& config = *parsed;
  Json out = Json::object();
  for (const auto key : {"model", "small_model"}) {
    if (const auto* value = json::string_member(config, key)) out[key] = *value;
  }
  for (const auto key : {"providers", "all"}) {
    const Json* list = json::member(config, key);
    if (!list || !list->is_array()) continue;
    Json kept = Json::array();
    for (const auto& element : *list) kept.push_back(public_provider(object_or_empty(element)));
    out[key] = std::move(kept);
  }
  if (const Json* providers = json::member(config, "provider"); providers && providers->is_object()) {
    Json kept = Json::object();
    for (const auto& [key, value] : providers->items()) kept[key] = public_provider(object_or_empty(value));
    out["provider"] = std::move(kept);
  }
  if (const Json* defaults = json::member(config, "default"); defaults && defaults->is_object()) {
    Json kept = Json::object();
    for (const auto& [key, value] : defaults->items())
      if (value.is_string()) kept[key] = value;
    out["default"] = std::move(kept);
  }
  if (const Json* connected = json::member(config, "connected"); connected && connected->is_array()) {
    Json kept = Json::array();
    for (const auto& value : *connected)
      if (value.is_string()) kept.push_back(value);
    out["connected"] = std::move(kept);
  }
  return json::dump(out);
}

bool method_token(std::string_view method) {
  if (method.empty()) return false;
  for (const char c : method) {
    const bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!token) return false;
  }
  return true;
}

void proxy_opencode(Connection& connection, const Request& request, const env::Env& env) {
  if (!env::sidecar_url(env.runtime())) {
    respond_json(connection, 503, err_json("runtime not started"));
    return;
  }
  std::string target = request.path;
  if (!request.query.empty()) target += "?" + request.query;
  if (!method_token(request.method)) {
    respond_json(connection, 400, err_json("bad method"));
    return;
  }
  std::optional<std::string> body;
  std::string content_type;
  if (!request.body.empty()) {
    body = request.body;
    content_type = request.header("content-type").value_or("application/json");
  }
  Upstream answer = upstream_send(env, request.method, target, std::move(body), content_type);
  if (!filtered_path(request.path)) {
    forward(connection, answer);
    return;
  }
  if (!answer) {
    respond_json(connection, 502, err_json("upstream: " + answer.error().message()));
    return;
  }
  respond_json(connection, static_cast<unsigned>(answer->status),
               redact_route(request.path, answer->body));
}

}  // namespace tep_core::gateway

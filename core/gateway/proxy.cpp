#include "core/gateway/proxy.hpp"

#include <filesystem>

#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/env/runtime_state.hpp"
#include "core/gateway/engine_client.hpp"
#include "core/gateway/v1.hpp"
#include "core/workspace_files/paths.hpp"

namespace tep_core::gateway {

namespace fs = std::filesystem;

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
  if (context->is_number_unsigned() ||
      (context->is_number_integer() && context->get<std::int64_t>() >= 0))
    return Json{{"context", *context}};
  return std::nullopt;
}

}  // namespace

namespace {

constexpr std::string_view kPluginMessage = "plugins are managed on the desktop";

constexpr Road O = Road::Open;
constexpr Road F = Road::Filtered;
constexpr Road R = Road::Refused;

// The pinned engine's routes, from its /doc. Open are the roads of the web client (its
// conversations, prompts, permission and question replies, catalogs) and reads that carry
// no secret; Filtered are the configuration, provider, model, agent, integration and tool
// server families, answered only through their public views; everything that changes the
// engine, its sign-ins, its configuration, its projects or its files, runs commands
// outside a conversation, or reaches another folder than a checked one is Refused.
constexpr EngineRoute kEngineRoutes[] = {
    // Conversations in the "/api" family.
    {"GET", "/api/session", O, {}},
    {"POST", "/api/session", O, {}},  // its folder is checked by `checked_request`
    {"GET", "/api/session/active", O, {}},
    {"GET", "/api/session/*", O, {}},
    {"POST", "/api/session/*/agent", O, {}},
    {"POST", "/api/session/*/compact", O, {}},
    {"GET", "/api/session/*/context", O, {}},
    {"GET", "/api/session/*/history", O, {}},
    {"POST", "/api/session/*/interrupt", O, {}},
    {"GET", "/api/session/*/message", O, {}},
    {"GET", "/api/session/*/message/*", O, {}},
    {"POST", "/api/session/*/model", O, {}},
    {"GET", "/api/session/*/permission", O, {}},
    {"GET", "/api/session/*/permission/*", O, {}},
    {"POST", "/api/session/*/permission/*/reply", O, {}},
    {"POST", "/api/session/*/prompt", O, {}},
    {"GET", "/api/session/*/question", O, {}},
    {"POST", "/api/session/*/question/*/reject", O, {}},
    {"POST", "/api/session/*/question/*/reply", O, {}},
    {"POST", "/api/session/*/revert/clear", O, {}},
    {"POST", "/api/session/*/revert/commit", O, {}},
    {"POST", "/api/session/*/revert/stage", O, {}},
    // A permission request is raised by the engine's own tools, never by a browser.
    {"POST", "/api/session/*/permission", R, kNotHere},
    {"POST", "/api/session/*/wait", R, kNotHere},
    // A stream never ends, so it cannot be relayed whole; the gateway relays the engine's
    // event stream itself at exactly "/api/event".
    {"GET", "/api/event", O, {}},
    {"GET", "/api/session/*/event", R, kNotHere},
    // The root family's stream, for the turns sent through it, is relayed by the gateway
    // too, at exactly "/event" with a checked `directory`.
    {"GET", "/event", O, {}},
    {"GET", "/global/event", R, kNotHere},
    {"GET", "/api/permission/request", O, {}},
    {"GET", "/api/permission/saved", O, {}},
    {"DELETE", "/api/permission/saved/*", R, kDesktopMessage},
    {"GET", "/api/question/request", O, {}},
    // Catalogs.
    {"GET", "/api/agent", F, {}},
    {"GET", "/api/model", F, {}},
    {"GET", "/api/provider", F, {}},
    {"GET", "/api/provider/*", F, {}},
    {"GET", "/api/integration", F, {}},
    {"GET", "/api/integration/*", F, {}},
    {"GET", "/api/integration/attempt/*", F, {}},
    {"DELETE", "/api/integration/attempt/*", R, kSignInMessage},
    {"POST", "/api/integration/attempt/*/complete", R, kSignInMessage},
    {"POST", "/api/integration/*/connect/key", R, kSignInMessage},
    {"POST", "/api/integration/*/connect/oauth", R, kSignInMessage},
    {"GET", "/api/command", O, {}},
    {"GET", "/api/skill", O, {}},
    {"GET", "/api/reference", O, {}},
    {"GET", "/api/location", O, {}},
    {"GET", "/api/health", O, {}},
    {"*", "/api/credential/**", R, kDesktopMessage},
    {"*", "/api/fs/**", R, kNotHere},
    {"*", "/api/pty/**", R, kNotHere},

    // Conversations in the root family: the web client keeps titles, forks, shell lines,
    // slash commands and deletion here, and sends its turns here, the only road whose turns
    // get the configured tool servers' tools (with their replies, abort and revert); its
    // creation goes through "/api/session", whose folder is checked.
    {"GET", "/session", O, {}},
    {"POST", "/session", R, kNotHere},
    {"GET", "/session/status", O, {}},
    {"GET", "/session/*", O, {}},
    {"PATCH", "/session/*", O, {}},  // its permission rules are refused by `checked_request`
    {"DELETE", "/session/*", O, {}},
    {"GET", "/session/*/children", O, {}},
    {"POST", "/session/*/command", O, {}},
    {"GET", "/session/*/diff", O, {}},
    {"POST", "/session/*/fork", O, {}},
    {"GET", "/session/*/message", O, {}},
    {"GET", "/session/*/message/*", O, {}},
    {"POST", "/session/*/shell", O, {}},
    {"GET", "/session/*/todo", O, {}},
    {"POST", "/session/*/abort", O, {}},
    {"POST", "/session/*/init", R, kNotHere},
    {"POST", "/session/*/message", R, kNotHere},
    {"DELETE", "/session/*/message/*", R, kNotHere},
    {"*", "/session/*/message/*/part/**", R, kNotHere},
    {"POST", "/session/*/permissions/*", R, kNotHere},
    {"POST",
     "/session/*/prompt_async",
     O,
     {}},  // its tool switches are refused by `checked_request`
    {"POST", "/session/*/revert", O, {}},
    {"POST", "/session/*/unrevert", O, {}},
    {"POST", "/session/*/summarize", R, kNotHere},
    // Sharing publishes a conversation outside this computer.
    {"*", "/session/*/share", R, kDesktopMessage},
    {"GET", "/permission", O, {}},
    {"POST", "/permission/*/reply", O, {}},
    {"GET", "/question", O, {}},
    {"POST", "/question/*/reject", O, {}},
    {"POST", "/question/*/reply", O, {}},

    // Root twins of the catalogs and the configuration.
    {"GET", "/agent", F, {}},
    {"GET", "/command", O, {}},
    {"GET", "/skill", O, {}},
    {"GET", "/config", F, {}},
    {"PATCH", "/config", R, kConfigMessage},
    {"GET", "/config/providers", F, {}},
    {"GET", "/global/config", F, {}},
    {"PATCH", "/global/config", R, kConfigMessage},
    {"GET", "/provider", F, {}},
    {"GET", "/provider/auth", F, {}},
    {"POST", "/provider/*/oauth/authorize", R, kSignInMessage},
    {"POST", "/provider/*/oauth/callback", R, kSignInMessage},
    {"GET", "/mcp", F, {}},
    {"POST", "/mcp", R, kConfigMessage},
    {"*", "/mcp/*/**", R, kConfigMessage},
    {"GET", "/experimental/resource", R, kConfigMessage},
    {"*", "/auth/**", R, kDesktopMessage},
    {"*", "/experimental/console/**", R, kSignInMessage},

    // Reads about the engine and the conversations' folder.
    {"GET", "/experimental/capabilities", O, {}},
    {"GET", "/experimental/session", O, {}},
    {"GET", "/experimental/tool", O, {}},
    {"GET", "/experimental/tool/ids", O, {}},
    {"GET", "/formatter", O, {}},
    {"GET", "/lsp", O, {}},
    {"GET", "/path", O, {}},
    {"GET", "/project", O, {}},
    {"GET", "/project/current", O, {}},
    {"GET", "/project/*/directories", O, {}},
    {"GET", "/vcs", O, {}},
    {"GET", "/vcs/status", O, {}},
    {"GET", "/global/health", O, {}},

    // Files and shells have the gateway's own routes or none.
    {"*", "/file/**", R, kNotHere},
    {"*", "/find/**", R, kNotHere},
    {"*", "/pty/**", R, kNotHere},
    {"*", "/vcs/diff/**", R, kNotHere},
    {"POST", "/vcs/apply", R, kNotHere},
    {"POST", "/log", R, kNotHere},
    {"POST", "/experimental/session/*/background", R, kNotHere},

    // The engine's lifecycle, its projects, copies, workspaces and synchronisation, and
    // the terminal interface belong to the desktop.
    {"POST", "/global/dispose", R, kDesktopMessage},
    {"POST", "/global/upgrade", R, kDesktopMessage},
    {"POST", "/instance/dispose", R, kDesktopMessage},
    {"POST", "/project/git/init", R, kDesktopMessage},
    {"PATCH", "/project/*", R, kDesktopMessage},
    {"*", "/experimental/control-plane/**", R, kDesktopMessage},
    {"*", "/experimental/project/**", R, kDesktopMessage},
    {"*", "/experimental/workspace/**", R, kDesktopMessage},
    {"*", "/experimental/worktree/**", R, kDesktopMessage},
    {"*", "/sync/**", R, kDesktopMessage},
    {"*", "/tui/**", R, kDesktopMessage},
};

// The prefixes whose answers are always reduced to public views, whatever the method.
constexpr std::string_view kFilteredPrefixes[] = {
    "/api/config", "/api/provider", "/api/model", "/api/integration", "/api/mcp", "/api/agent"};

bool pattern_matches(std::string_view pattern, const std::vector<std::string_view>& parts) {
  const auto words = segments(pattern);
  std::size_t i = 0;
  for (; i < words.size(); ++i) {
    if (words[i] == "**") return i + 1 == words.size();
    if (i >= parts.size()) return false;
    if (words[i] != "*" && words[i] != parts[i]) return false;
  }
  return i == parts.size();
}

int strictness(Road road) {
  switch (road) {
    case Road::Open:
      return 0;
    case Road::Filtered:
      return 1;
    case Road::Refused:
      return 2;
  }
  return 2;
}

}  // namespace

std::span<const EngineRoute> engine_routes() { return kEngineRoutes; }

std::optional<std::string> engine_path(std::string_view path) {
  path = path.substr(0, path.find(';'));
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f || c == '%' || c == '\\' || c == '#') return std::nullopt;
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  for (const auto part : segments(out))
    if (part == "." || part == "..") return std::nullopt;
  return out;
}

const EngineRoute* engine_route(std::string_view method, std::string_view normal) {
  const auto parts = segments(normal);
  const EngineRoute* found = nullptr;
  for (const auto& route : kEngineRoutes) {
    if (route.method != "*" && route.method != method) continue;
    if (!pattern_matches(route.pattern, parts)) continue;
    if (!found || strictness(route.road) > strictness(found->road)) found = &route;
  }
  return found;
}

std::optional<std::string> desktop_only(std::string_view method, std::string_view path) {
  // A method that is not an HTTP token never reaches the engine: the proxy answers it with
  // "bad method" before sending anything.
  if (!method_token(method)) return std::nullopt;
  const auto normal = engine_path(path);
  if (!normal) return std::string(kNotHere);
  const std::string_view p = *normal;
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
      {"/api/plugin", false, kPluginMessage},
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
    if (!under(p, rule.prefix)) continue;
    if (rule.all_but_get && get) continue;
    return std::string(rule.message);
  }
  if (p.substr(0, 26) == "/api/experimental/session/" &&
      p.find("/terminal") != std::string_view::npos)
    return std::string(kNotHere);

  // The gateway serves the event stream itself, for this one spelling only; any other
  // spelling would hold a relay open until its time limit.
  if (p == "/api/event" || p == "/event") {
    if (get && (path == "/api/event" || path == "/event")) return std::nullopt;
    return std::string(kNotHere);
  }
  for (const auto prefix : kFilteredPrefixes)
    if (under(p, prefix)) return std::nullopt;
  const EngineRoute* route = engine_route(method, p);
  if (!route) return std::string(kNotHere);
  if (route->road == Road::Refused) return std::string(route->message);
  return std::nullopt;
}

bool filtered_path(std::string_view path) {
  const auto normal = engine_path(path);
  if (!normal) return true;
  for (const auto prefix : kFilteredPrefixes)
    if (under(*normal, prefix)) return true;
  const EngineRoute* route = engine_route("GET", *normal);
  return route && route->road == Road::Filtered;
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
    put_array(reduced, method, "names",
              [](const Json& name) { return name.is_string() ? name : Json(nullptr); });
    put_array(reduced, method, "form", [](const Json& field) {
      Json kept = scalars(field, {"key", "type", "title"});
      put_array(kept, field, "options", [](const Json& option) {
        return scalars(option, {"value", "label"});
      });
      return kept;
    });
    return reduced;
  });
  put_array(out, value, "connections", [](const Json& connection) {
    return scalars(connection, {"type", "id"});
  });
  return out;
}

std::string redact_route(std::string_view path, std::string_view body) {
  using Filter = Json (*)(const Json&);
  const auto parts = segments(path);
  Filter filter = nullptr;
  bool list = false;
  if (parts.size() == 2 && parts[0] == "api") {
    list = true;
    if (parts[1] == "mcp")
      filter = &public_mcp;
    else if (parts[1] == "model")
      filter = &public_model;
    else if (parts[1] == "agent")
      filter = &public_agent;
    else if (parts[1] == "provider")
      filter = &public_provider;
    else if (parts[1] == "integration")
      filter = &public_integration;
  } else if (parts.size() == 3 && parts[0] == "api") {
    if (parts[1] == "model" && parts[2] == "default")
      filter = &public_model;
    else if (parts[1] == "agent")
      filter = &public_agent;
    else if (parts[1] == "provider")
      filter = &public_provider;
    else if (parts[1] == "integration")
      filter = &public_integration;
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
  if (const Json* providers = json::member(config, "provider");
      providers && providers->is_object()) {
    Json kept = Json::object();
    for (const auto& [key, value] : providers->items())
      kept[key] = public_provider(object_or_empty(value));
    out["provider"] = std::move(kept);
  }
  if (const Json* defaults = json::member(config, "default"); defaults && defaults->is_object()) {
    Json kept = Json::object();
    for (const auto& [key, value] : defaults->items())
      if (value.is_string()) kept[key] = value;
    out["default"] = std::move(kept);
  }
  if (const Json* connected = json::member(config, "connected");
      connected && connected->is_array()) {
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

namespace {

// A query text split into pairs, each decoded as the engine decodes it ("+" is a blank,
// "%" and two hexadecimal digits a byte).
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  auto decode = [](std::string_view text) {
    std::string plain(text);
    for (auto& c : plain)
      if (c == '+') c = ' ';
    return percent_decode(plain);
  };
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const std::size_t eq = piece.find('=');
    out.emplace_back(decode(piece.substr(0, eq)),
                     eq == std::string_view::npos ? std::string() : decode(piece.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

Refusal bad_request(std::string message) { return Refusal{400, std::move(message)}; }
Refusal forbidden(std::string_view message) { return Refusal{403, std::string(message)}; }

// A folder the browser names for the engine must be one a conversation may work in (the
// check of the gateway's own conversation creation), and spelled so that the engine opens
// exactly the folder that was checked: absolute, without "." or ".." segments (the engine
// resolves those by text, the check by the file system) and without control characters.
Decoded<bool> check_folder(const env::Env& env, const std::string& text) {
  if (text.empty()) return tl::unexpected(bad_request("a folder path must not be empty"));
  if (text.front() != '/')
    return tl::unexpected(bad_request(text + " is not an absolute folder path"));
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return tl::unexpected(bad_request("a folder path must not hold control characters"));
  for (const auto part : segments(text))
    if (part == "." || part == "..")
      return tl::unexpected(bad_request(text + " must be written without . or .. segments"));
  auto checked = session_dir(env, text);
  if (!checked) return tl::unexpected(bad_request(checked.error().message()));
  // The check may map a folder of an older library location to its new place; the engine
  // would still open the old one, so only a folder that is its own checked place passes.
  std::error_code error;
  const fs::path opened = fs::canonical(fs::path(text), error);
  if (error || workspace_files::native_path(opened) != *checked)
    return tl::unexpected(bad_request("directory is outside the workspace"));
  return true;
}

bool names_place(const std::string& key) {
  const std::string lower = to_lower_ascii(key);
  return lower.find("directory") != std::string::npos ||
         lower.find("workspace") != std::string::npos || lower.rfind("location", 0) == 0;
}

}  // namespace

Decoded<CheckedBody> checked_request(const env::Env& env, std::string_view method,
                                     std::string_view path, std::string_view query,
                                     std::string_view body) {
  for (const auto& [key, value] : query_pairs(query)) {
    if (!names_place(key)) continue;
    // The engine reads these two names (case-sensitively); any other spelling of a folder,
    // a location or a workspace is refused rather than guessed at.
    if (key != "directory" && key != "location[directory]")
      return tl::unexpected(forbidden(kNotHere));
    auto ok = check_folder(env, value);
    if (!ok) return tl::unexpected(ok.error());
  }

  const auto normal = engine_path(path).value_or("");
  const auto parts = segments(normal);
  const bool creation = method == "POST" && normal == "/api/session";
  const bool change = method == "PATCH" && parts.size() == 2 && parts[0] == "session";
  const bool root_prompt =
      method == "POST" && parts.size() == 3 && parts[0] == "session" && parts[2] == "prompt_async";
  if ((!creation && !change && !root_prompt) || body.empty())
    return CheckedBody{std::string(body), false};

  // The checked body is sent as the gateway read it, so the engine cannot read another
  // folder from it (a repeated member, for one) than the one that was checked.
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object())
    return tl::unexpected(bad_request("the request body must be a JSON object"));
  if (creation) {
    if (const Json* location = json::member(*parsed, "location")) {
      if (!location->is_object())
        return tl::unexpected(bad_request("location must be an object naming a directory"));
      for (const auto& [key, ignored] : location->items())
        if (key != "directory") return tl::unexpected(forbidden(kNotHere));
      const auto* directory = json::string_member(*location, "directory");
      if (!directory)
        return tl::unexpected(bad_request("location must be an object naming a directory"));
      auto ok = check_folder(env, *directory);
      if (!ok) return tl::unexpected(ok.error());
    }
  } else if (root_prompt) {
    // A turn's tool switches could give an agent a tool its role leaves out.
    if (json::member(*parsed, "tools")) return tl::unexpected(forbidden(kDesktopMessage));
  } else if (json::member(*parsed, "permission")) {
    // A conversation's permission rules are what keeps its agent inside its folder.
    return tl::unexpected(forbidden(kDesktopMessage));
  }
  return CheckedBody{json::dump(*parsed), true};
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
  auto checked = checked_request(env, request.method, request.path, request.query, request.body);
  if (!checked) {
    respond_json(connection, checked.error().status, err_json(checked.error().message));
    return;
  }
  std::optional<std::string> body;
  std::string content_type;
  if (!checked->text.empty()) {
    // A body the gateway read is JSON whatever the browser called it, so the engine cannot
    // read it in another form than the one that was checked.
    content_type = checked->json ? std::string("application/json")
                                 : request.header("content-type").value_or("application/json");
    body = std::move(checked->text);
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
               redact_route(engine_path(request.path).value_or(request.path), answer->body));
}

}  // namespace tep_core::gateway

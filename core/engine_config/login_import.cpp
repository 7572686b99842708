#include "core/engine_config/login_import.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "core/base/crypto.hpp"
#include "core/base/http_client.hpp"
#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/engine_config/config_files.hpp"
#include "core/engine_config/document.hpp"
#include "core/env/env.hpp"

namespace fs = std::filesystem;

namespace tep_core::engine_config {

namespace {

const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

std::optional<std::int64_t> whole_int64(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!std::isfinite(d) || std::floor(d) != d || d < -9223372036854775808.0 ||
        d >= 9223372036854775808.0) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

using json::string_member;

std::optional<std::string> oauth_method(const std::optional<Json>& integrations,
                                        const std::string& id) {
  if (!integrations) return std::nullopt;
  for (const auto& integration : *integrations) {
    const std::string* integration_id = string_member(integration, "id");
    if (!integration_id || *integration_id != id) continue;
    const Json* methods = member(integration, "methods");
    if (!methods || !methods->is_array()) return std::nullopt;
    for (const auto& method : *methods) {
      const std::string* type = string_member(method, "type");
      if (type && *type == "oauth") {
        const std::string* method_id = string_member(method, "id");
        return method_id ? std::optional<std::string>(*method_id) : std::nullopt;
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// The engine answers an unknown route with its web page and status 200, so only an
// answer whose body is JSON counts as the engine having stored the credential.
bool accepted(const HttpResponse& response) {
  if (response.status == 409) return true;
  if (response.status < 200 || response.status > 299) return false;
  const auto type = response.header("content-type");
  if (type && to_lower_ascii(*type).find("json") == std::string::npos) return false;
  return json::parse(response.body).has_value();
}

}  // namespace

std::optional<fs::path> user_auth_file() {
  std::vector<fs::path> candidates;
  if (const char* xdg = non_empty_env("XDG_DATA_HOME"))
    candidates.push_back(fs::path(xdg) / "opencode" / "auth.json");
  if (const char* home = std::getenv("HOME"))
    candidates.push_back(fs::path(home) / ".local/share/opencode/auth.json");
  if (const char* appdata = std::getenv("APPDATA"))
    candidates.push_back(fs::path(appdata) / "opencode" / "auth.json");
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
  return std::nullopt;
}

Result<bool> import_login_file(const fs::path& path, const std::optional<std::string>& base_url,
                               const std::string& password) {
  const std::string shown = to_valid_utf8(path.string());
  auto text = read_config_text(path);
  if (!text) return fail("read " + shown + ": the file could not be read as UTF-8 text");
  auto parsed = json::parse(*text);
  if (!parsed) return fail(shown + " is not readable: " + parsed.error().message());
  const Json& entries = *parsed;
  if (!entries.is_object() || entries.empty()) return false;
  if (!base_url) return fail("start the agent runtime first");

  const std::string authorization = "Basic " + base64_encode("opencode:" + password);
  auto request = [&](std::string method, const std::string& route, std::string body) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = *base_url + route;
    r.use_system_proxy = false;
    r.timeout_ms = 30000;
    r.headers.emplace_back("Authorization", authorization);
    if (!body.empty()) r.headers.emplace_back("Content-Type", "application/json");
    r.body = std::move(body);
    return http_send(r);
  };

  std::optional<Json> integrations;
  if (auto list = request("GET", "/api/integration", ""); list) {
    auto answer = json::parse(list->body);
    if (answer) {
      const Json* data = member(*answer, "data");
      if (data && data->is_array()) integrations = *data;
    }
  }

  int count = 0;
  for (const auto& [id, credential] : entries.items()) {
    const std::string* type = string_member(credential, "type");
    if (!type) continue;
    Json value = Json::object();
    if (*type == "oauth") {
      const auto method = oauth_method(integrations, id);
      const std::string* refresh = string_member(credential, "refresh");
      const std::string* access = string_member(credential, "access");
      const Json* expires_value = member(credential, "expires");
      const auto expires = expires_value ? whole_int64(*expires_value) : std::nullopt;
      if (!method || !refresh || !access || !expires) continue;
      value["type"] = "oauth";
      value["methodID"] = *method;
      value["refresh"] = *refresh;
      value["access"] = *access;
      value["expires"] = *expires;
    } else if (*type == "api") {
      const std::string* key = string_member(credential, "key");
      if (!key) continue;
      value["type"] = "key";
      value["key"] = *key;
    } else {
      continue;
    }
    Json body = Json::object();
    body["integrationID"] = id;
    body["label"] = "Imported from OpenCode";
    body["value"] = std::move(value);
    body["activate"] = true;
    auto answer = request("POST", "/api/credential", json::dump(body));
    if (answer && accepted(*answer)) ++count;
  }
  return count > 0;
}

Result<bool> import_opencode_login(const env::Env& env) {
  const auto path = user_auth_file();
  if (!path) return false;
  std::optional<std::string> url;
  {
    std::lock_guard lock(env.runtime().lifecycle_mutex);
    url = env.runtime().lifecycle.url;
  }
  return import_login_file(*path, url, env::runtime_password());
}

}  // namespace tep_core::engine_config

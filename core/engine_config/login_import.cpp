#include "core/engine_config/login_import.hpp"

#include <cstdlib>
#include <mutex>

#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/engine_api/engine_api.hpp"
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

using json::string_member;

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

  // The pinned engine stores an API key through the provider's key connection and has no
  // road for a sign-in made elsewhere, so OAuth entries stay with the person's own engine.
  const engine_api::Endpoint engine{*base_url, password};
  int count = 0;
  for (const auto& [id, credential] : entries.items()) {
    const std::string* type = string_member(credential, "type");
    const std::string* key = string_member(credential, "key");
    if (type == nullptr || *type != "api" || key == nullptr || id.empty()) continue;
    auto stored = engine_api::call(engine, engine_api::Op::ConnectKey,
                                   {.path = {id},
                                    .input = {{"key", *key}, {"label", "Imported from OpenCode"}},
                                    .timeout_ms = 30000});
    // A key the engine already holds (409) counts as imported.
    if (stored || stored.error().status == 409) ++count;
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

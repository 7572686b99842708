#include "core/sources/elabftw.hpp"

#include <cstdlib>

#include "core/base/json.hpp"
#include "core/base/strict_reader.hpp"
#include "core/base/text.hpp"
#include "core/engine_config/config_files.hpp"

namespace tep_core::elabftw {

namespace fs = std::filesystem;

namespace {

// The variables a child may need to find its temporary folder, its locale and the
// network's proxy; no other variable (PATH included) reaches it.
constexpr const char* kCopied[] = {
    "SystemRoot",  "WINDIR",       "TEMP",        "TMP",        "TMPDIR",  "HOME",
    "USERPROFILE", "LOCALAPPDATA", "APPDATA",     "LANG",       "LC_ALL",  "HTTPS_PROXY",
    "HTTP_PROXY",  "NO_PROXY",     "https_proxy", "http_proxy", "no_proxy"};

}  // namespace

process::Command Connection::python_command() const {
  process::Command command(python);
  command.clear_env();
  for (const char* name : kCopied)
    if (const char* value = std::getenv(name)) command.set_env(name, value);
  command.current_dir(python.parent_path());
  command.set_env("ELABFTW_BASE_URL", instance);
  command.set_env("ELABFTW_API_KEY", key);
  command.set_env("ELABFTW_MCP_WRITE_ENABLED", "false");
  command.arg("-I");
  return command;
}

Result<std::string> stored_form(const Connection& connection) {
  const std::string python = connection.python.string();
  if (!is_valid_utf8(python)) return fail(kUnlockStore);
  Json out = Json::object();
  out["instance"] = connection.instance;
  out["key"] = connection.key;
  out["python"] = python;
  return json::dump(out);
}

Result<Connection> read_stored(std::string_view text) {
  const strict::Node node = TRY(strict::parse(text));
  Connection out;
  std::string python;
  strict::StructReader reader("struct Connection", "struct Connection with 3 elements",
                              strict::UnknownMembers::Ignore);
  reader.field("instance", strict::Presence::Required, strict::to(out.instance))
      .field("key", strict::Presence::Required, strict::to(out.key))
      .field("python", strict::Presence::Required, strict::to(python));
  TRY_STATUS(reader.read(node));
  out.python = python;
  return out;
}

bool valid_credential_id(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

Result<std::unique_ptr<platform::CredentialStore>> entry(std::string_view id) {
  if (!valid_credential_id(id)) return fail(kInvalidReference);
  auto store = platform::open_credential_store(kService, std::string(id));
  if (!store) return fail(kUnlockStore);
  return store;
}

Result<Connection> connection(std::string_view id) {
  auto store = TRY(entry(id));
  auto secret = store->get();
  if (!secret) return fail(kUnlockStore);
  if (!*secret) return fail(kMissing);
  auto read = read_stored(**secret);
  if (!read) return fail(kReconnect);
  return std::move(*read);
}

Result<Connection> connection_for(std::string_view id, std::string_view instance) {
  Connection found = TRY(connection(id));
  if (found.instance != instance) return fail(kOtherInstance);
  return found;
}

Status check(std::string_view id, std::string_view instance) {
  TRY(connection_for(id, instance));
  return {};
}

Status forget(std::string_view id) {
  auto store = TRY(entry(id));
  if (!store->remove()) return fail(kUnlockStore);
  return {};
}

std::optional<std::string> credential(const env::Env& env) {
  auto config = engine_config::read_opencode_config(env);
  if (!config) return std::nullopt;
  const Json* server = json::member_at(*config, {"mcp", "elabftw"});
  if (!server) return std::nullopt;
  const Json* command = json::member(*server, "command");
  if (!command || !command->is_array() || command->size() < 3) return std::nullopt;
  if ((*command)[1] != "--elabftw-mcp" || !(*command)[2].is_string()) return std::nullopt;
  const std::string id = (*command)[2].get<std::string>();
  if (!valid_credential_id(id)) return std::nullopt;
  if (const Json* enabled = json::member(*server, "enabled");
      enabled && enabled->is_boolean() && !enabled->get<bool>())
    return std::nullopt;
  return id;
}

}  // namespace tep_core::elabftw

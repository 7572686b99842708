/*
 * Connects the text edits of this folder to the engine's configuration files on disk. A typical
 * setter finds the file, reads it as checked UTF-8 text, passes it to a pure text edit and writes
 * the result back atomically with private access; any failure before the write leaves the file
 * alone. Changing the approval mode or the provider settings also asks for an engine restart,
 * after the write so that the engine starts on the new text. Nothing is cached: each call reads
 * the file again.
 */
#include "core/engine_config/config_files.hpp"

#include <mutex>
#include <system_error>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/os_error.hpp"
#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/engine_config/agents.hpp"
#include "core/engine_config/cloud_provider.hpp"
#include "core/engine_config/permissions.hpp"
#include "core/engine_config/sections.hpp"
#include "core/engine_config/tool_servers.hpp"
#include "core/env/env.hpp"

namespace fs = std::filesystem;

namespace tep_core::engine_config {

namespace {

// Reads a file as bytes; nothing when it does not exist.
Result<std::optional<std::string>> read_bytes(const fs::path& path) {
  // The not_found test comes before the `ec` test because a missing file can set `ec` as well and
  // would then be reported as a failure. Links are followed, so a dangling one counts as missing.
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return std::optional<std::string>();
  if (ec) return fail(os_error_text(ec));
  if (fs::is_directory(status)) return fail(os_error_text(EISDIR));
  return read_whole_file(path);
}

// Callers must have written the file already. The answer is what the restart reported or, when it
// gave nothing, the path of the file.
Result<std::string> restart_or_path(const env::Env& env, const fs::path& path) {
  auto restarted = TRY(env.links<Links>()->restart_engine_if_running(env));
  if (restarted) return *restarted;
  return path_text(path);
}

}  // namespace

Result<fs::path> config_dir(const env::Env& env) {
  return TRY(runtime_root(env)) / "xdg-config" / "opencode";
}

Result<fs::path> effective_config_file(const env::Env& env) {
  const fs::path dir = TRY(config_dir(env));
  std::error_code ec;
  // "opencode.jsonc" wins over "opencode.json" when both are there. symlink_status makes a
  // dangling link count as present too. The path returned for "opencode.json" may not exist yet.
  if (fs::exists(fs::symlink_status(dir / "opencode.jsonc", ec))) return dir / "opencode.jsonc";
  return dir / "opencode.json";
}

Result<fs::path> global_memory_file(const env::Env& env) {
  return TRY(config_dir(env)) / "MEMORY.md";
}

// A missing file reads as empty text, which callers treat like a blank configuration. Any other
// problem is an error, so a setter stops here rather than overwriting content it could not read.
Result<std::string> read_config_text(const fs::path& path) {
  auto bytes = read_bytes(path);
  if (!bytes) {
    return fail("The engine configuration " + path_text(path) +
                " could not be read: " + bytes.error().message() + ". It was left as it was.");
  }
  if (!*bytes) return std::string();
  if (!is_valid_utf8(**bytes)) {
    return fail("The engine configuration " + path_text(path) +
                " is not UTF-8 text. It was left as it was.");
  }
  return std::move(**bytes);
}

// Moves a file that cannot be read or parsed out of the way by renaming it within its folder, for
// example to "opencode.json.broken-1700000000000". Nothing is returned both when the file is
// usable or absent and when the rename fails, so an empty answer does not prove the file is good.
std::optional<fs::path> set_aside_if_unreadable(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return std::nullopt;
  auto text = read_config_text(path);
  if (text && (is_blank(*text) || parse_config(*text))) return std::nullopt;
  fs::path broken = path;
  broken += ".broken-" + std::to_string(tep_core::now_ms());
  fs::rename(path, broken, ec);
  if (ec) return std::nullopt;
  return broken;
}

// The engine configuration is always written through here, since it can hold API keys; only the
// "auth.json" update below calls write_atomic itself.
Status write_config_text(const fs::path& path, const std::string& text) {
  TRY_STATUS(tep_core::write_atomic(path, text, tep_core::FileMode::Private));
  tep_core::tighten_private(path);
  return {};
}

Result<Json> read_opencode_config(const env::Env& env) {
  const fs::path path = TRY(effective_config_file(env));
  const std::string text = TRY(read_config_text(path));
  if (is_blank(text)) return Json::object();
  auto document = parse_or_report(text);
  // Unparseable text is an error and not an empty object, so callers can tell it from a
  // configuration that has no settings.
  if (!document) return fail("the OpenCode config could not be parsed");
  return std::move(*document);
}

// The patch is applied to the file's current text, and a failed patch returns before the write.
// The engine is not restarted.
Status patch_opencode_config(const env::Env& env, const Json& patch) {
  const fs::path path = TRY(effective_config_file(env));
  const std::string text = TRY(read_config_text(path));
  const std::string patched = TRY(patch_config(text, patch));
  return write_config_text(path, patched);
}

Status remove_config_entry(const env::Env& env, const std::string& section,
                           const std::string& key) {
  // Only these two sections may lose entries this way; the check precedes any file access.
  if (section != "mcp" && section != "provider") {
    return fail("section \"" + section + "\" is not removable");
  }
  const fs::path dir = TRY(config_dir(env));
  std::error_code ec;
  fs::path path;
  // Same preference as effective_config_file, but with neither file present this is an error, as
  // there is nothing to remove from.
  if (fs::exists(fs::symlink_status(dir / "opencode.jsonc", ec))) {
    path = dir / "opencode.jsonc";
  } else if (fs::exists(fs::symlink_status(dir / "opencode.json", ec))) {
    path = dir / "opencode.json";
  } else {
    return fail("no global OpenCode config found");
  }
  auto bytes = read_bytes(path);
  if (!bytes) return fail(bytes.error());
  const std::string text = bytes->value_or(std::string());
  // Parsed with json::parse directly so that the reason for a failure reaches the caller's
  // message.
  auto parsed = json::parse(text);
  if (!parsed) return fail("config is not plain JSON: " + parsed.error().message());
  Json document = std::move(*parsed);
  Json* entries = member(document, section);
  if (!entries || !entries->is_object() || !entries->contains(key)) {
    return fail("\"" + key + "\" is not in the config's " + section + " section");
  }
  if (section == "mcp" && key == "elabftw") {
    // The stored credential is named by the third element: ["app", "--elabftw-mcp", "abc"] forgets
    // "abc". This comes before the entry is removed; if it fails, the entry stays and still
    // carries the name needed for another try.
    const Json* command = member((*entries)[key], "command");
    if (command && command->is_array() && command->size() >= 3 &&
        (*command)[1] == "--elabftw-mcp" && (*command)[2].is_string()) {
      TRY_STATUS(env.links<Links>()->forget_elabftw_credential((*command)[2].get<std::string>()));
    }
  }
  json::remove_swapping(*entries, key);
  return write_config_text(path, serialise(document));
}

// Agents without a string "model" are absent from the answer; a missing or unparseable
// configuration gives an empty object.
Result<Json> get_agent_models(const env::Env& env) {
  const std::string text = TRY(read_config_text(TRY(effective_config_file(env))));
  Json answer = Json::object();
  for (auto& [name, value] : agent_field(text, "model")) answer[name] = value;
  return answer;
}

Result<Json> get_agent_variants(const env::Env& env) {
  const std::string text = TRY(read_config_text(TRY(effective_config_file(env))));
  Json answer = Json::object();
  for (auto& [name, value] : agent_field(text, "variant")) answer[name] = value;
  return answer;
}

namespace {

// An empty value clears the setting. set_agent_field returns unparseable text as it came, so the
// comparison keeps such a file from being written. As it re-serialises otherwise, a difference in
// layout alone also leads to a write.
Status set_agent_setting(const env::Env& env, const std::string& agent, const std::string& field,
                         const std::string& value) {
  const fs::path path = TRY(effective_config_file(env));
  const std::string text = TRY(read_config_text(path));
  const std::string updated = set_agent_field(text, agent, field, value);
  if (updated == text) return {};
  return write_config_text(path, updated);
}

}  // namespace

Status set_agent_model(const env::Env& env, const std::string& agent, const std::string& model) {
  return set_agent_setting(env, agent, "model", model);
}

Status set_agent_variant(const env::Env& env, const std::string& agent,
                         const std::string& variant) {
  return set_agent_setting(env, agent, "variant", variant);
}

Result<std::string> get_approval_mode(const env::Env& env) {
  const fs::path path = TRY(effective_config_file(env));
  auto text = read_config_text(path);
  // A failed read counts as empty text, and "approve" is the answer whenever no mode can be made
  // out.
  return permission_mode_of(text ? *text : std::string()).value_or("approve");
}

Result<std::string> set_approval_mode(const env::Env& env, const std::string& mode) {
  const fs::path path = TRY(effective_config_file(env));
  const std::string text = TRY(read_config_text(path));
  const std::string updated = TRY(set_permission_mode(text, mode));
  // Written before the restart; if the restart fails, the error is returned but the new mode is
  // already in the file.
  TRY_STATUS(write_config_text(path, updated));
  return restart_or_path(env, path);
}

Result<bool> get_memory_enabled(const env::Env& env) {
  // Both memory functions build the path with forward slashes, so the reader looks for the same
  // spelling that the setter passes on.
  const std::string memory = forward_slashes(TRY(global_memory_file(env)).string());
  const fs::path path = TRY(effective_config_file(env));
  auto text = read_config_text(path);
  if (!text) return false;
  return memory_enabled(*text, memory);
}

Status set_memory_enabled(const env::Env& env, bool wanted) {
  const std::string memory = forward_slashes(TRY(global_memory_file(env)).string());
  const fs::path path = TRY(effective_config_file(env));
  const std::string text = TRY(read_config_text(path));
  // This is the overload that works on text; no result means there is nothing to write.
  auto updated = engine_config::set_memory_enabled(text, memory, wanted);
  if (!updated) return {};
  return write_config_text(path, *updated);
}

Result<std::string> configure_opencode(const env::Env& env, const ProviderSettings& settings) {
  // The target is always "opencode.json", not the file effective_config_file would pick.
  const fs::path path = TRY(runtime_root(env)) / "xdg-config" / "opencode" / "opencode.json";
  const std::string text = TRY(read_config_text(path));
  const std::string merged = TRY(merge_config(text, settings));
  // The engine's configuration folders hold credentials: private from creation, also
  // when this runs before the first engine start has created them.
  TRY_STATUS(tep_core::ensure_dirs(path.parent_path(), tep_core::FileMode::Private));
  TRY_STATUS(write_config_text(path, merged));
  return restart_or_path(env, path);
}

// Works through both configuration files and the credential file, skipping missing ones. The first
// failure ends the run, and files handled before it keep their changes.
Status remove_cloud_config(const env::Env& env) {
  const fs::path root = TRY(runtime_root(env));
  const fs::path config = root / "xdg-config" / "opencode";
  for (const fs::path& path : {config / "opencode.json", config / "opencode.jsonc",
                               root / "xdg-data" / "opencode" / "auth.json"}) {
    auto bytes = read_bytes(path);
    if (!bytes)
      return fail("Could not read Cloud runtime configuration: " + bytes.error().message());
    if (!*bytes) continue;
    const std::string& text = **bytes;
    // Parsed here first because the edits below return nothing both for unreadable and for
    // unchanged text; without this check, an unreadable file would pass as already clean.
    auto parsed = parse_config(text);
    if (!parsed) {
      report_unreadable(parsed.error());
      return fail("Invalid Cloud runtime configuration");
    }
    if (path.filename() == "auth.json") {
      Json credentials = std::move(*parsed);
      // Only the "quamor" credential is taken out, and the file is not rewritten when it holds
      // none.
      if (!json::remove_swapping(credentials, "quamor")) continue;
      TRY_STATUS(
          tep_core::write_atomic(path, json::dump(credentials), tep_core::FileMode::Private));
      continue;
    }
    EditResult removed = remove_quamor_provider(text);
    EditResult composio = set_composio_mcp(removed ? *removed : text, std::nullopt);
    // The second edit starts from the first one's text, so its result contains both changes. If it
    // changed nothing, the first result stands, and with neither the file is not written.
    EditResult newest = composio ? composio : removed;
    if (newest) TRY_STATUS(write_config_text(path, *newest));
  }
  return {};
}

}  // namespace tep_core::engine_config

/*
 * Edits the "mcp" section of the configuration, and the permission rules tied to it, by parsing
 * the text, changing the tree and serialising it again. Nullopt means that no new text was
 * produced, either because nothing differed or because the document could not take the edit. The
 * relay functions build an entry afresh and compare it with the stored one, while the browser and
 * unwrapping functions adjust entries that already exist. The composio edit runs on top of the
 * relay edit's output, so its result carries both changes.
 */
#include "core/engine_config/tool_servers.hpp"

#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/engine_config/access_rules.hpp"
#include "core/engine_config/permissions.hpp"

namespace tep_core::engine_config {

namespace {

constexpr const char* kBrowserEntry = "tepwork-browser";
constexpr const char* kBrowserNamespace = "tepwork-desktop";
// Milliseconds, as the _MS key it is stored under says, so ten minutes. It is text because it is
// written as an environment value.
constexpr const char* kBrowserIdleTimeout = "600000";

// The entry holds exactly these keys. Since set_relay_mcp compares it as a whole, any extra key in
// a stored entry counts as a difference and is lost when the entry is replaced.
Json relay_entry(const RelayLaunch& settings, const std::string& flag) {
  Json entry = Json::object();
  entry["type"] = "local";
  entry["command"] = Json::array({settings.executable, flag});
  Json environment = Json::object();
  environment["QUAMOR_SERVER_URL"] = settings.server_url;
  environment["QUAMOR_DEVICE_FILE"] = settings.device_file;
  entry["environment"] = std::move(environment);
  return entry;
}

// Whether a command's first element names this application's own executable, whatever
// its folder, letter case or ".exe" suffix.
bool is_own_executable(std::string_view program) {
  // Both separators are tried on every platform, so "C:\Apps\Tep.EXE" is cut to "Tep.EXE", lowered
  // to "tep.exe" and stripped to "tep". Lowering has to come before the suffix loop, which looks
  // for ".exe" in lower case only.
  const std::size_t cut = program.find_last_of("/\\");
  std::string name =
      to_lower_ascii(cut == std::string_view::npos ? program : program.substr(cut + 1));
  while (name.ends_with(".exe")) name.resize(name.size() - 4);
  return name == "tep" || name == "quamor" || name == "quamor staging" || name == "vexa-workbench";
}

// The type, the mode flag and the device file name must all match, so a different server that
// happens to be stored under the former key is not removed. Only the end of the device path is
// compared, which lets any folder match.
bool is_former_composio_server(const Json& entry) {
  if (!holds_string(entry, "type", "local")) return false;
  const Json* command = member(entry, "command");
  if (!command || !command->is_array() || command->size() < 2) return false;
  if (!(*command)[1].is_string() || (*command)[1].get_ref<const std::string&>() != "--nango-mcp")
    return false;
  const Json* environment = member(entry, "environment");
  const Json* device = environment ? member(*environment, "QUAMOR_DEVICE_FILE") : nullptr;
  return device && device->is_string() &&
         device->get_ref<const std::string&>().ends_with("quamor-local-device.json");
}

}  // namespace

// With equal sizes, finding every key of `a` in `b` proves the key sets are the same, so one
// direction is enough. Arrays stay ordered: [1, 2] differs from [2, 1]. Scalars and values of
// different kinds fall through to plain equality.
bool same_json(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      auto it = b.find(key);
      if (it == b.end() || !same_json(value, *it)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_json(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

// The presence of `settings` selects the operation: with them the entry is written, without them
// it is removed. Only the entry called `name` is touched; other servers stay.
EditResult set_relay_mcp(std::string_view text, const std::string& name, const std::string& flag,
                         const std::optional<RelayLaunch>& settings) {
  auto document = parse_or_report(text);
  if (!document) return std::nullopt;
  Json* section = member(*document, "mcp");
  const Json* entry = section ? member(*section, name) : nullptr;
  if (settings) {
    Json built = relay_entry(*settings, flag);
    // An entry that differs only in key order is left alone, so the file is not rewritten for it.
    if (entry && same_json(*entry, built)) return std::nullopt;
    if (!document->contains("mcp")) (*document)["mcp"] = Json::object();
    Json& mcp = (*document)["mcp"];
    // A "mcp" value that is not an object cannot hold entries, so the document is left as it is.
    if (!mcp.is_object()) return std::nullopt;
    mcp[name] = std::move(built);
    return serialise(*document);
  }
  if (!entry) return std::nullopt;
  json::remove_swapping(*section, name);
  return serialise(*document);
}

EditResult set_composio_mcp(std::string_view text, const std::optional<RelayLaunch>& settings) {
  EditResult relay = set_relay_mcp(text, "quamor-composio", "--composio-mcp", settings);
  // The remaining steps must see the relay change, so they parse its output when there is one and
  // the original text otherwise.
  const std::string current = relay ? *relay : std::string(text);
  auto document = parse_or_report(current);
  if (!document) return std::nullopt;
  bool rule_added = false;
  // The rule is added only while the server is configured and permission_mode_of finds a mode.
  // Removing the server does not remove the rule.
  if (settings && permission_mode_of(current)) {
    Json& permission = (*document)["permission"];
    // operator[] yields null for a missing key, which becomes an object here so that it can take
    // the rule. A rule already present keeps its value, even if it is not "ask".
    if (permission.is_null()) permission = Json::object();
    // A "permission" of another kind cannot take the rule; the document is left as it is.
    if (permission.is_object() && !permission.contains("quamor-composio_edit_drive_file")) {
      permission["quamor-composio_edit_drive_file"] = "ask";
      rule_added = true;
    }
  }
  Json* mcp = member(*document, "mcp");
  const Json* former = mcp ? member(*mcp, "quamor-nango") : nullptr;
  // This cleanup does not depend on `settings`, so the former server goes even when the relay is
  // being removed.
  if (former && is_former_composio_server(*former)) {
    json::remove_swapping(*mcp, "quamor-nango");
    Json* permission = member(*document, "permission");
    // The old rule is removed only while it still says "ask"; any other value is kept.
    if (permission && holds_string(*permission, "quamor-nango_call_tool", "ask")) {
      json::remove_swapping(*permission, "quamor-nango_call_tool");
    }
    return serialise(*document);
  }
  // The document was parsed from the relay output, so serialising it covers both edits. If the
  // relay edit was the only change, its text is returned as it stands.
  if (rule_added) return serialise(*document);
  return relay;
}

EditResult ensure_browser_mcp_proxy(std::string_view text, const std::string& executable,
                                    const std::string& agent_browser) {
  auto document = parse_or_report(text);
  if (!document) return std::nullopt;
  Json* mcp = member(*document, "mcp");
  Json* entry = mcp ? member(*mcp, kBrowserEntry) : nullptr;
  // The entry is never created here; without an existing object there is nothing to point
  // elsewhere.
  if (!entry || !entry->is_object()) return std::nullopt;
  std::string profile = "core";
  if (const Json* command = member(*entry, "command"); command && command->is_array()) {
    // Stopping at i + 1 < size keeps the read of the next element in range and also copes with an
    // empty command. A command containing "--tools", "full" keeps "full" in the rebuilt one;
    // without the flag, or with a value that is not a string, "core" is used.
    for (std::size_t i = 0; i + 1 < command->size(); ++i) {
      const Json& element = (*command)[i];
      if (element.is_string() && element.get_ref<const std::string&>() == "--tools") {
        const Json& next = (*command)[i + 1];
        if (next.is_string()) profile = next.get<std::string>();
        break;
      }
    }
  }
  const Json built =
      Json::array({executable, "--browser-mcp", agent_browser, "mcp", "--tools", profile});
  const Json* command = member(*entry, "command");
  const Json* codemode = member(*entry, "codemode");
  // Both fields must already match: a correct command with "codemode" missing or true still causes
  // a rewrite.
  if (command && *command == built && codemode && *codemode == Json(false)) return std::nullopt;
  (*entry)["command"] = built;
  (*entry)["codemode"] = false;
  return serialise(*document);
}

EditResult restore_native_mcp_commands(std::string_view text) {
  auto document = parse_or_report(text);
  if (!document) return std::nullopt;
  Json* mcp = member(*document, "mcp");
  if (!mcp || !mcp->is_object() || mcp->empty()) return std::nullopt;
  bool changed = false;
  for (auto& [name, entry] : mcp->items()) {
    if (!holds_string(entry, "type", "local")) continue;
    Json* command = member(entry, "command");
    if (!command || !command->is_array() || command->empty()) continue;
    const Json& program = (*command)[0];
    if (!program.is_string() || !is_own_executable(program.get_ref<const std::string&>())) continue;
    if (command->size() < 2 || !(*command)[1].is_string()) continue;
    const std::string& mode = (*command)[1].get_ref<const std::string&>();
    std::size_t prefix = 0;
    // The router form repeats the server's own key as its third element. Under "files",
    // ["/opt/tep", "--mcp-router", "files", "npx", "srv"] becomes ["npx", "srv"]. If the key
    // differs, the entry is left wrapped.
    if (mode == "--mcp-router" && command->size() >= 3 && (*command)[2].is_string() &&
        (*command)[2].get_ref<const std::string&>() == name) {
      prefix = 3;
    } else if (mode == "--literature-mcp" && name == "paper-search") {
      prefix = 2;
    } else {
      continue;
    }
    // With nothing after the prefix, unwrapping would leave an empty command, so the entry stays
    // as it is.
    if (command->size() <= prefix) continue;
    bool all_strings = true;
    for (std::size_t i = prefix; i < command->size(); ++i) all_strings &= (*command)[i].is_string();
    if (!all_strings) continue;
    // Built separately because `program` and `mode` refer into the array being replaced. Only a
    // value is assigned and no key is added or removed, so the loop over the section stays valid.
    Json native = Json::array();
    for (std::size_t i = prefix; i < command->size(); ++i) native.push_back((*command)[i]);
    *command = std::move(native);
    changed = true;
  }
  if (!changed) return std::nullopt;
  return serialise(*document);
}

bool browser_uses_legacy_namespace(std::string_view text) {
  auto document = parse_config(text);
  if (!document) return false;
  const Json* mcp = member(*document, "mcp");
  if (!mcp || !mcp->is_object()) return false;
  const Json* entry = member(*mcp, kBrowserEntry);
  // The former key is consulted only when the current one is missing, so this also answers for a
  // configuration that has not been migrated yet.
  if (!entry) entry = member(*mcp, "browser-control");
  if (!entry || !entry->is_object()) return false;
  const Json* environment = member(*entry, "environment");
  // A missing environment or any other namespace counts as legacy, whereas having no browser entry
  // at all returned false above.
  return !(environment && holds_string(*environment, "AGENT_BROWSER_NAMESPACE", kBrowserNamespace));
}

EditResult migrate_browser_integration(std::string_view text) {
  auto document = parse_or_report(text);
  if (!document) return std::nullopt;
  Json* mcp = member(*document, "mcp");
  if (!mcp || !mcp->is_object()) return std::nullopt;
  bool changed = false;
  if (Json* former = member(*mcp, "browser-control")) {
    // The value is moved out before its key is removed, since `former` points into the section.
    Json value = std::move(*former);
    json::remove_swapping(*mcp, "browser-control");
    changed = true;
    // If both keys exist, the current entry wins and the former one is discarded.
    if (!mcp->contains(kBrowserEntry)) (*mcp)[kBrowserEntry] = std::move(value);
  }
  Json* entry = member(*mcp, kBrowserEntry);
  // Null means neither key was there: a former entry has just been stored under the current key,
  // so no change is lost by returning.
  if (!entry) return std::nullopt;
  if (entry->is_object()) {
    // `changed` is not set here because an empty environment fails the namespace check below,
    // which sets it.
    if (!entry->contains("environment")) (*entry)["environment"] = Json::object();
    Json& environment = (*entry)["environment"];
    if (!environment.is_object()) {
      environment = Json::object();
      changed = true;
    }
    if (!holds_string(environment, "AGENT_BROWSER_NAMESPACE", kBrowserNamespace)) {
      environment["AGENT_BROWSER_NAMESPACE"] = kBrowserNamespace;
      changed = true;
    }
    if (!holds_string(environment, "AGENT_BROWSER_IDLE_TIMEOUT_MS", kBrowserIdleTimeout)) {
      environment["AGENT_BROWSER_IDLE_TIMEOUT_MS"] = kBrowserIdleTimeout;
      changed = true;
    }
  }
  // Creating an empty "permission" does not count as a change by itself; only a change reported by
  // deny_skills does.
  if (!document->contains("permission")) (*document)["permission"] = Json::object();
  Json& permission = (*document)["permission"];
  if (permission.is_object() && deny_skills(permission, {"browser-control"})) changed = true;
  if (!changed) return std::nullopt;
  return serialise(*document);
}

}  // namespace tep_core::engine_config

#include "core/engine_config/migrations.hpp"

#include <functional>

#include "core/engine_config/permissions.hpp"

namespace tep_core::engine_config {

namespace {

enum class Modes { Any, ApproveOrAsk };

// The common beginning: a readable mode that the migration acts in, then the section as
// an object. `change` returns whether it added something.
EditResult migrate(std::string_view text, Modes modes,
                   const std::function<bool(Json& permission)>& change) {
  const auto mode = permission_mode_of(text);
  if (!mode) return std::nullopt;
  if (modes == Modes::ApproveOrAsk && *mode != "approve" && *mode != "ask") return std::nullopt;
  auto document = parse_or_report(text);
  if (!document) return std::nullopt;
  Json* permission = member(*document, "permission");
  if (!permission || !permission->is_object()) return std::nullopt;
  if (!change(*permission)) return std::nullopt;
  return serialise(*document);
}

// Appends `key` with `value` unless the object holds the key (of any value).
bool add_missing(Json& object, const std::string& key, const Json& value) {
  if (object.contains(key)) return false;
  object[key] = value;
  return true;
}

}  // namespace

EditResult migrate_external_directory(std::string_view text) {
  return migrate(text, Modes::Any, [](Json& permission) {
    return add_missing(permission, "external_directory", temp_dir_rules());
  });
}

EditResult migrate_external_directory_ask(std::string_view text) {
  return migrate(text, Modes::ApproveOrAsk, [](Json& permission) {
    Json* rules = member(permission, "external_directory");
    return rules && rules->is_object() && add_missing(*rules, "*", "ask");
  });
}

EditResult migrate_browser_permission(std::string_view text) {
  return migrate(text, Modes::ApproveOrAsk, [](Json& permission) {
    return add_missing(permission, std::string("tepwork-browser") + "_agent_browser_*", "ask");
  });
}

EditResult migrate_literature_permission(std::string_view text) {
  return migrate(text, Modes::ApproveOrAsk, [](Json& permission) {
    if (permission.contains("paper-search_*")) return false;
    const Json* old = member(permission, "paper-search_call_tool");
    Json value = old ? *old : Json("ask");
    permission["paper-search_*"] = std::move(value);
    return true;
  });
}

EditResult migrate_computer_permission(std::string_view text) {
  return migrate(text, Modes::ApproveOrAsk,
                 [](Json& permission) { return add_missing(permission, "computer", "ask"); });
}

EditResult migrate_dangerous_bash(std::string_view text) {
  return migrate(text, Modes::ApproveOrAsk, [](Json& permission) {
    Json* bash = member(permission, "bash");
    if (!bash || !bash->is_object()) return false;
    bool added = false;
    for (const auto command : kRiskyCommands) {
      for (const auto& glob : bash_ask_globs(command)) added |= add_missing(*bash, glob, "ask");
    }
    return added;
  });
}

}  // namespace tep_core::engine_config

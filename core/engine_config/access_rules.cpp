/*
 * Edits the permission rules in an engine configuration text and hands back the new text, or
 * nothing when no rule had to change. The text edits share one path: parse, find the top-level
 * "permission" object, set the rules through enforce, and serialise only if some rule was really
 * set. Running an edit again on its own result therefore changes nothing.
 */
#include "core/engine_config/access_rules.hpp"

namespace tep_core::engine_config {

namespace {

// Sets `key` to the string `value` unless it already holds it; returns whether it set.
// The member `key`, created as an empty object when missing; a present value of another
// kind is returned as it is for the caller to skip.
Json& existing_or_new_object(Json& object, const std::string& key) {
  if (!object.contains(key)) object[key] = Json::object();
  return object[key];
}

// The result feeds the callers' `changed` flags; returning true for a rule already in place would
// make them rewrite an unchanged document.
bool enforce(Json& object, const std::string& key, const char* value) {
  if (holds_string(object, key, value)) return false;
  object[key] = value;
  return true;
}

}  // namespace

bool deny_skills(Json& permission, const std::vector<std::string>& names) {
  Json& skill = existing_or_new_object(permission, "skill");
  if (skill.is_string()) {
    // A plain "deny" is already the answer for every skill, so the names need no entries of their
    // own.
    if (skill.get_ref<const std::string&>() == "deny") return false;
    Json converted = Json::object();
    // A string such as "ask" becomes {"*": "ask"} first, so it still covers the skills not named
    // once the named ones get "deny".
    converted["*"] = std::move(skill);
    skill = std::move(converted);
  }
  if (!skill.is_object()) return false;
  bool set = false;
  for (const auto& name : names) set |= enforce(skill, name, "deny");
  return set;
}

EditResult deny_knowledge_skills(std::string_view text) {
  auto document = parse_or_report(text);
  if (!document) return std::nullopt;
  Json* permission = member(*document, "permission");
  if (!permission || !permission->is_object()) return std::nullopt;
  bool changed =
      deny_skills(*permission, {"classic-search", "exhaustive-search", "knowledge-brain"});
  changed |= enforce(*permission, "search_lab", "deny");
  for (const char* name : {"build", "plan", "general"}) {
    // The section is looked up again for each agent instead of holding a reference across the
    // insertions made below.
    Json& agents = existing_or_new_object(*document, "agent");
    if (!agents.is_object()) continue;
    Json& agent = existing_or_new_object(agents, name);
    if (!agent.is_object()) continue;
    Json& agent_permission = existing_or_new_object(agent, "permission");
    if (!agent_permission.is_object()) continue;
    changed |= enforce(agent_permission, "search_lab", "allow");
    Json& skill = existing_or_new_object(agent_permission, "skill");
    // Only "knowledge-brain" gets an allow here; the two search skills get none. An agent whose
    // "skill" is a plain string keeps it, unlike the top-level rule that deny_skills converts.
    if (skill.is_object()) changed |= enforce(skill, "knowledge-brain", "allow");
  }
  if (!changed) return std::nullopt;
  return serialise(*document);
}

EditResult deny_builder_tools(std::string_view text) {
  auto document = parse_or_report(text);
  if (!document) return std::nullopt;
  Json* permission = member(*document, "permission");
  if (!permission || !permission->is_object()) return std::nullopt;
  bool changed = false;
  for (const char* tool : {"agent_builder_open", "agent_builder_propose", "agent_builder_update",
                           "connector_builder_update", "help_show", "help_propose"}) {
    changed |= enforce(*permission, tool, "deny");
  }
  if (!changed) return std::nullopt;
  return serialise(*document);
}

EditResult allow_skills_dir(std::string_view text, std::string_view folder) {
  auto document = parse_or_report(text);
  if (!document) return std::nullopt;
  Json* permission = member(*document, "permission");
  if (!permission || !permission->is_object()) return std::nullopt;
  Json* rules = member(*permission, "external_directory");
  // The rules object is not created here: without an existing one the text stays as it is.
  if (!rules || !rules->is_object()) return std::nullopt;
  std::string root = forward_slashes(folder);
  while (!root.empty() && root.back() == '/') root.pop_back();
  bool changed = enforce(*rules, root + "/*", "allow");
  changed |= enforce(*rules, root + "/**", "allow");
  if (!changed) return std::nullopt;
  return serialise(*document);
}

}  // namespace tep_core::engine_config

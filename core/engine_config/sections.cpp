/*
 * Each edit here takes the configuration as text and returns a whole new text, or nullopt when
 * nothing needs changing or the text cannot be parsed, so the caller keeps its old text on
 * nullopt. Most parse into a Json tree, change it, test whether anything really differs and
 * serialise; the research prompt goes through the agent field helpers instead. No state is kept
 * between calls, so edits can be chained by feeding one result into the next.
 */
#include "core/engine_config/sections.hpp"

#include <algorithm>
#include <array>

#include "core/base/json.hpp"
#include "core/engine_config/agents.hpp"

namespace tep_core::engine_config {

namespace {

// Matched against the last path component of a plugin entry, so a name added here removes that
// plugin from whatever folder it is listed in.
constexpr std::array<std::string_view, 12> kFormerPluginFiles = {
    "goal-plugin.server.js", "browser-guard.ts", "history-guard.ts",       "origin.ts",
    "agent-roles.ts",        "tool-manuals.ts",  "conversation-search.ts", "llm-batch.ts",
    "lab-search.ts",         "agent-builder.ts", "data-reads.ts",          "announce-continue.ts"};

// Trailing slashes go first, otherwise "/a/tep-plugin/" would yield an empty name instead of
// "tep-plugin". A path without a slash is returned whole.
std::string last_component(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t cut = path.rfind('/');
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Exact, case-sensitive match. The is_string test has to come first, because get_ref throws on an
// element of another type.
bool holds_element(const Json& array, std::string_view value) {
  return std::any_of(array.begin(), array.end(), [&](const Json& e) {
    return e.is_string() && e.get_ref<const std::string&>() == value;
  });
}

// The separator before MEMORY.md is part of the match, so "/x/MEMORY.md" counts but a bare
// "MEMORY.md" or "/x/OLD_MEMORY.md" does not.
bool is_memory_entry(const Json& element) {
  if (!element.is_string()) return false;
  const std::string& s = element.get_ref<const std::string&>();
  if (s == "AGENTS.md") return true;
  auto ends = [&](std::string_view suffix) {
    // The length test keeps the unsigned subtraction below from wrapping on entries shorter than
    // the suffix.
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  return ends("/MEMORY.md") || ends("\\MEMORY.md");
}

// Appends `value` to the array `key` (taken as an array) unless it is there.
EditResult ensure_element(std::string_view text, const std::string& key, const std::string& value) {
  auto document = parse_or_report(text);
  if (!document) return std::nullopt;
  Json& array = take_array(*document, key);
  if (holds_element(array, value)) return std::nullopt;
  array.push_back(value);
  return serialise(*document);
}

}  // namespace

EditResult ensure_tep_plugin(std::string_view text, const std::optional<std::string>& plugin_path) {
  auto document = parse_or_report(text);
  if (!document) return std::nullopt;
  Json& plugins = take_array(*document, "plugin");
  // Copied after take_array, so a missing "plugin" that merely became an empty array does not
  // count as a change.
  const Json before = plugins;
  Json kept = Json::array();
  for (const auto& element : plugins) {
    if (element.is_string()) {
      const std::string& s = element.get_ref<const std::string&>();
      const std::string name = last_component(s);
      const bool former = std::find(kFormerPluginFiles.begin(), kFormerPluginFiles.end(), name) !=
                          kFormerPluginFiles.end();
      // With the path "/new/tep-plugin", an entry "/old/tep-plugin" is dropped here and the new
      // path appended after the loop. Without a path, every entry named tep-plugin goes.
      const bool stale_plugin = name == "tep-plugin" && (!plugin_path || s != *plugin_path);
      if (former || stale_plugin) continue;
    }
    // Elements that are not strings skip the name checks and are kept unchanged, in their place.
    kept.push_back(element);
  }
  if (plugin_path && !holds_element(kept, *plugin_path)) kept.push_back(*plugin_path);
  if (kept == before) return std::nullopt;
  plugins = std::move(kept);
  return serialise(*document);
}

EditResult exclude_unscoped_plugins(std::string_view text) {
  auto document = parse_or_report(text);
  if (!document) return std::nullopt;
  Json& plugins = take_array(*document, "plugin");
  // The loop below only appends, so comparing sizes is enough to detect a change.
  const std::size_t before = plugins.size();
  for (const char* exclusion :
       {"-opencode.config.compatibility", "-opencode.tool.session-search"}) {
    if (!holds_element(plugins, exclusion)) plugins.push_back(exclusion);
  }
  if (plugins.size() == before) return std::nullopt;
  return serialise(*document);
}

EditResult ensure_instruction(std::string_view text, const std::string& path) {
  return ensure_element(text, "instructions", path);
}

// The engine reads extra skill folders from `skills.paths`; a bare list there makes it
// refuse the whole configuration's models, so an old list is moved under `paths`.
EditResult ensure_workspace_skills(std::string_view text) {
  auto document = parse_or_report(text);
  if (!document) return std::nullopt;
  // The copy must precede operator[], which inserts a null "skills" when the key is missing; taken
  // later, it would hide that insertion.
  const Json before = *document;
  Json& skills = (*document)["skills"];
  // For example ["a"] becomes {"paths": ["a"]}, and ".opencode/skills" is then added after "a". A
  // value that is neither list nor object is replaced by an empty object on the next line.
  if (skills.is_array()) skills = Json{{"paths", skills}};
  if (!skills.is_object()) skills = Json::object();
  Json& paths = take_array(skills, "paths");
  if (!holds_element(paths, ".opencode/skills")) paths.push_back(".opencode/skills");
  if (*document == before) return std::nullopt;
  return serialise(*document);
}

EditResult ensure_research_prompt(std::string_view text) {
  // Read once from the original text; this stays valid in the loop because each pass touches a
  // different agent.
  const auto with_prompt = agent_field(text, "prompt");
  std::string current(text);
  for (const char* agent : {"build", "plan", "general"}) {
    const bool has = std::any_of(with_prompt.begin(), with_prompt.end(),
                                 [&](const auto& pair) { return pair.first == agent; });
    if (!has) current = set_agent_field(current, agent, "prompt", std::string(kResearchPromptRef));
  }
  if (current == text) return std::nullopt;
  return current;
}

EditResult seed_compaction(std::string_view text) {
  auto document = parse_or_report(text);
  if (!document) return std::nullopt;
  // A missing section ends up as {"auto": true, "background": false}; an existing object gains
  // only "background".
  if (!document->contains("compaction")) (*document)["compaction"] = Json{{"auto", true}};
  Json& compaction = (*document)["compaction"];
  // A "background" already present wins, whatever its value, and a section that is not an object
  // is left alone.
  if (!compaction.is_object() || compaction.contains("background")) return std::nullopt;
  compaction["background"] = false;
  return serialise(*document);
}

EditResult seed_automations_off(std::string_view text) {
  auto document = parse_or_report(text);
  // The presence of the key decides, not its value, so an existing true is not switched off.
  if (!document || document->contains("automations")) return std::nullopt;
  (*document)["automations"] = false;
  return serialise(*document);
}

bool memory_enabled(std::string_view text, const std::string& memory_path) {
  auto document = parse_or_report(text);
  if (!document) return false;
  const Json* instructions = member(*document, "instructions");
  if (!instructions || !instructions->is_array()) return false;
  return holds_element(*instructions, memory_path) && holds_element(*instructions, "AGENTS.md");
}

// Switching on first strips old memory entries, so ["x.md", "/old/MEMORY.md"] with the path
// "/new/MEMORY.md" becomes ["x.md", "/new/MEMORY.md", "AGENTS.md"]. The path should end in a
// separator and MEMORY.md, or is_memory_entry will not find it when memory is switched off.
EditResult set_memory_enabled(std::string_view text, const std::string& memory_path, bool wanted) {
  if (memory_enabled(text, memory_path) == wanted) return std::nullopt;
  auto document = parse_or_report(text);
  if (!document) return std::nullopt;
  Json& instructions = take_array(*document, "instructions");
  Json kept = Json::array();
  for (const auto& element : instructions) {
    if (!is_memory_entry(element)) kept.push_back(element);
  }
  if (wanted) {
    kept.push_back(memory_path);
    kept.push_back("AGENTS.md");
  }
  instructions = std::move(kept);
  // Switching off removes the key when no other instruction remains, rather than leaving an empty
  // list.
  if (!wanted && instructions.empty()) json::remove_swapping(*document, "instructions");
  return serialise(*document);
}

}  // namespace tep_core::engine_config

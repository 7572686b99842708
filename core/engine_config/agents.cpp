/*
 * Reads and edits the per-agent entries under "agent" in a configuration text, without touching
 * any file. Each function parses the text afresh and keeps no state; the two editing ones return a
 * whole new document, or the input text when it cannot be parsed. Both drop the "agent" section
 * once its last entry is gone.
 */
#include "core/engine_config/agents.hpp"

#include <algorithm>

#include "core/base/json.hpp"
#include "core/engine_config/document.hpp"

namespace tep_core::engine_config {

std::vector<std::pair<std::string, std::string>> agent_field(std::string_view text,
                                                             const std::string& field) {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto document = parse_or_report(text);
  if (!document) return pairs;
  const Json* agents = member(*document, "agent");
  if (!agents || !agents->is_object()) return pairs;
  for (const auto& [name, entry] : agents->items()) {
    // Agents without the field, or holding it as something other than a string, are left out of
    // the list.
    const Json* value = member(entry, field);
    if (value && value->is_string()) pairs.emplace_back(name, value->get<std::string>());
  }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return pairs;
}

std::string set_agent_field(std::string_view text, const std::string& agent,
                            const std::string& field, const std::optional<std::string>& value) {
  auto document = parse_or_report(text);
  if (!document) return std::string(text);
  // The section is taken as an object even when a value is only being cleared; the emptiness check
  // at the end removes it again if nothing is in it.
  Json& agents = take_object(*document, "agent");
  if (value && !value->empty()) {
    take_object(agents, agent)[field] = *value;
  } else if (Json* entry = member(agents, agent); entry && entry->is_object()) {
    json::remove_swapping(*entry, field);
    // Clearing the last setting removes the agent too: {"plan": {"model": "x"}} without "model"
    // loses "plan" altogether. `entry` must not be used after this.
    if (entry->empty()) json::remove_swapping(agents, agent);
  }
  if (agents.empty()) json::remove_swapping(*document, "agent");
  return serialise(*document);
}

std::string rename_agent_entry(std::string_view text, const std::string& old_name,
                               const std::optional<std::string>& new_name) {
  auto document = parse_or_report(text);
  if (!document) return std::string(text);
  Json* agents = member(*document, "agent");
  if (!agents || !agents->is_object() || !agents->contains(old_name)) return std::string(text);
  // The entry is moved out and its old key removed before the new one is written. In the other
  // order, renaming an agent to its own name would delete it.
  Json entry = std::move((*agents)[old_name]);
  json::remove_swapping(*agents, old_name);
  if (new_name) (*agents)[*new_name] = std::move(entry);
  if (agents->empty()) json::remove_swapping(*document, "agent");
  return serialise(*document);
}

}  // namespace tep_core::engine_config

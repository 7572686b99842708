#pragma once
// The "agent" section: one settings object per engine agent. The interface reads and
// writes each agent's "model" and "variant"; the user-agent management renames and
// deletes whole entries.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tep_core::engine_config {

// (agent name, string value) of every agent whose entry holds `field` as a string,
// sorted by name in byte order; empty when the text is unreadable.
std::vector<std::pair<std::string, std::string>> agent_field(std::string_view text,
                                                             const std::string& field);

// Sets (or, with no or an empty value, clears) one setting of one agent. Always returns
// the re-serialised document; the input unchanged only when it is unreadable. An entry
// or a section left empty is removed.
std::string set_agent_field(std::string_view text, const std::string& agent,
                            const std::string& field, const std::optional<std::string>& value);

// Moves the entry `old_name` to `new_name` (appended, or replacing a same-named entry in
// its place), or deletes it when no new name is given. The input is returned unchanged
// when there is nothing to rename or the text is unreadable.
std::string rename_agent_entry(std::string_view text, const std::string& old_name,
                               const std::optional<std::string>& new_name);

}  // namespace tep_core::engine_config

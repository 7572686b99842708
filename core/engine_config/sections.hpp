#pragma once
// Plugins, instruction files, the research prompt, the workspace skills path, the two
// sections seeded once, and the memory switch.
#include <optional>
#include <string>
#include <string_view>

#include "core/engine_config/document.hpp"

namespace tep_core::engine_config {

// The research prompt reference of the three general agents.
inline constexpr std::string_view kResearchPromptRef = "{file:./RESEARCH_PROMPT.md}";

EditResult ensure_tep_plugin(std::string_view text, const std::optional<std::string>& plugin_path);
EditResult exclude_unscoped_plugins(std::string_view text);
EditResult ensure_instruction(std::string_view text, const std::string& path);
EditResult ensure_research_prompt(std::string_view text);
EditResult ensure_workspace_skills(std::string_view text);
EditResult seed_compaction(std::string_view text);
EditResult seed_automations_off(std::string_view text);
// Memory is on when "instructions" holds the exact memory path and "AGENTS.md".
bool memory_enabled(std::string_view text, const std::string& memory_path);
EditResult set_memory_enabled(std::string_view text, const std::string& memory_path, bool wanted);

}  // namespace tep_core::engine_config

#pragma once
// Skill and tool access rules. Unlike the migrations these enforce their values: a rule
// they own that holds another value is set back at every engine start.
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_config/document.hpp"

namespace tep_core::engine_config {

// Denies the named skills in permission."skill" (created when missing; a string other
// than "deny" becomes {"*": that string}). Returns whether a name was set.
bool deny_skills(Json& permission, const std::vector<std::string>& names);

// Denies the knowledge skills and the lab-search tool, and allows both again for the
// agents "build", "plan" and "general".
EditResult deny_knowledge_skills(std::string_view text);
// Denies the agent-builder and help tools.
EditResult deny_builder_tools(std::string_view text);
// Allows "{folder}/*" and "{folder}/**" in permission."external_directory".
EditResult allow_skills_dir(std::string_view text, std::string_view folder);

}  // namespace tep_core::engine_config

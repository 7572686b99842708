// The fixed research prompt the engine reads from RESEARCH_PROMPT.md: the role text every
// user agent file carries too.
#include "core/engine/engine_start.hpp"
#include "core/user_agents/role_text.hpp"

namespace tep_core::engine {

std::string_view research_prompt() { return user_agents::role_text(); }

}  // namespace tep_core::engine

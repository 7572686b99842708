#pragma once
// The role text every agent of the researcher carries: the engine's research prompt and
// the opening of each user agent file are this one text.
#include <string_view>

namespace tep_core::user_agents {

// The 24 lines of the role text, each ended by a line break.
std::string_view role_text();

}  // namespace tep_core::user_agents

#pragma once
// What the engine start asks of the user-agents module, which is not part of the build
// yet: the roster of the person's agents appended to the application instructions, and
// re-rendering their agent files before the configuration names them. Until that module
// lands there are no user agents: the roster is empty and there is nothing to render.
#include <string>

#include "core/env/env.hpp"

namespace tep_core::engine::engine_seams {

std::string agent_roster(const env::Env& env);
void refresh_user_agents(const env::Env& env);

}  // namespace tep_core::engine::engine_seams

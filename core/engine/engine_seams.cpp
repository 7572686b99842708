/*
 * Both functions ignore the environment they receive, touch no files and cannot fail.
 */
#include "core/engine/engine_seams.hpp"

namespace tep_core::engine::engine_seams {

std::string agent_roster(const env::Env& env) { return {}; }

void refresh_user_agents(const env::Env& env) {}

}  // namespace tep_core::engine::engine_seams

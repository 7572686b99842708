/*
 * Answers an empty agent roster and does nothing on a refresh.
 */
#include "core/runtime/engine_seams.hpp"

namespace tep_core::runtime::engine_seams {

std::string agent_roster(const env::Env& env) { return {}; }

void refresh_user_agents(const env::Env& env) {}

}  // namespace tep_core::runtime::engine_seams

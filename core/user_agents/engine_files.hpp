#pragma once
// What every writer of agent and skill files does around its work: it takes the library's
// shared write admission first, and restarts a running engine afterwards so the engine
// reads the new files.
#include "core/base/result.hpp"
#include "core/env/coordinator.hpp"
#include "core/env/env.hpp"
#include "core/runtime/links.hpp"

namespace tep_core::user_agents {

inline Result<env::WriteAdmission> admit_write(const env::Env& env) {
  auto* coordinator = TRY(env.library());
  return coordinator->try_write();
}

inline Status restart_running_engine(const env::Env& env) {
  TRY(env.links<runtime::Links>()->restart_sidecar_if_running(env));
  return {};
}

}  // namespace tep_core::user_agents

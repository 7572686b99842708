#pragma once
// The managed state through which every command reaches the shared environment.
#include "apps/desktop/handle/app_handle.hpp"
#include "core/env/env.hpp"

namespace vexa_workbench::app {

struct EnvState {
  tep_core::env::Env env;
};

// A new reference to the one Env. Calling it before the setup hook registered
// EnvState stops the process: that is a programming error.
inline tep_core::env::Env env_of(AppHandle& app) { return app.states().get<EnvState>()->env; }

}  // namespace vexa_workbench::app

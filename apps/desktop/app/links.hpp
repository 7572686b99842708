#pragma once
// The assembly of the links: each subsystem of the core library states what it asks of
// the subsystems above it as a `Links` struct with safe defaults, and this is the one
// place that fills those structs with the real calls and hands them to the Env.
#include "apps/desktop/app/app_handle.hpp"
#include "core/env/env.hpp"

namespace vexa_workbench::app {

// Hands every subsystem its links on `env`. Called once by the setup hook, before the Env
// is shared. Links that reach a managed state (the gateway's autostart) are filled only
// when the application handle is given.
void link_subsystems(const tep_core::env::Env& env, AppHandle* app = nullptr);

}  // namespace vexa_workbench::app

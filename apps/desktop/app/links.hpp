#pragma once
// The assembly of the links: each subsystem of the core library states what it asks of
// the subsystems above it as a `Links` struct with safe defaults, and this is the one
// place that fills those structs with the real calls and hands them to the Env.
#include "apps/desktop/app/context.hpp"
#include "apps/desktop/handle/app_handle.hpp"
#include "core/env/env.hpp"

namespace vexa_workbench::app {

// Hands every subsystem its links on `env`. Called once by the setup hook, before the Env
// is shared. Links that reach a managed state (the gateway's autostart) are filled only
// when the application handle is given.
void link_subsystems(const tep_core::env::Env& env, AppHandle* app = nullptr);

// Fills the desktop services' links of `app` (its managed state) from the build's updater
// settings. The update endpoint may be pointed elsewhere; a test key is accepted only
// while the test bridge is on, so no setting of a user's machine can swap the release key.
void link_desktop(AppHandle& app, const UpdaterConfig& updater, bool test_bridge_on);

}  // namespace vexa_workbench::app

#pragma once
// Stopping the agent engine. Starting it arrives with the engine supervision.
#include "core/runtime/runtime_state.hpp"

namespace tep_core::runtime {

// Sends the kill signal to the engine's process group, waits for it and closes its
// pipes; every failure is ignored (an engine that already ended is fine).
void kill_and_reap(process::Child& child);

// Takes the engine out of the lifecycle and ends it, clears the URL and empties the
// relay slot. A call that finds no engine does nothing more; safe to call twice.
void stop_runtime(RuntimeState& state);

// The same, called while the application exits.
void kill_child(RuntimeState& state);

}  // namespace tep_core::runtime

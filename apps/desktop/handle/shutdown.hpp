#pragma once
// The ordered shutdown: every outside process and server the application may have
// started is stopped, in a fixed order, on the main thread.
#include <functional>
#include <string>
#include <vector>

#include "apps/desktop/handle/app_handle.hpp"

namespace vexa_workbench::app {

struct ShutdownStep {
  const char* name;
  std::function<void(AppHandle&)> run;
};

// The steps in their order. Each takes what it stops out of its state first, so a
// second run of the list (an ordinary exit runs it on the exit request and again on
// the exit itself) finds nothing left to stop.
const std::vector<ShutdownStep>& shutdown_steps();

// Runs every step; a failing step never stops the ones after it.
void ordered_shutdown(AppHandle& app);

// The steps a subsystem can take part in, named for what they stop. The list runs them
// in this order, with the application's own step "stop the agent engine" right after the
// first. The order is fixed here, once for every subsystem; a step no subsystem
// registered for has nothing to stop.
enum class ShutdownStage {
  CloseAgentBrowsers,
  StopKernels,
  StopJupyter,
  StopGateway,
  DisconnectSsh,
  StopAgentAdapters,
  StopToolsHost,
  StopSignIns,
  StopBrainReadings,
  CloseTerminals,
  ReleaseKeepAwake,
};

// Adds a stop to a step, for the managed state a subsystem registered (its module's
// manage_states does both). The stop must take what it stops out of the state, since
// the list may run twice. Stops of one step run in the order they were added; one that
// throws never keeps the others from running.
void on_shutdown(AppHandle& app, ShutdownStage stage, std::function<void(AppHandle&)> stop);

}  // namespace vexa_workbench::app

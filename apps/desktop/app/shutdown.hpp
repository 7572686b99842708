#pragma once
// The ordered shutdown: every outside process and server the application may have
// started is stopped, in a fixed order, on the main thread.
#include <functional>
#include <string>
#include <vector>

#include "apps/desktop/app/app_handle.hpp"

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

}  // namespace vexa_workbench::app

#pragma once
// The crash tests' drivers end the process at the step the test names in the environment
// variable VEXA_LIBRARY_CRASH_AFTER: with `_exit(kCrashExitStatus)`, as a power cut would
// (no destructors, no flushing), or, with VEXA_LIBRARY_CRASH_BY set to "kill", with SIGKILL
// sent to itself, so a test sees the same end as when it kills a child from outside. A
// driver hands the answer in as the `after_step` of its subsystem's links; only drivers
// read these variables, never the application.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/library/crash_points.hpp"

namespace tep_core::library::testing {

inline AfterStep crash_after_from_environment() {
  const char* chosen = std::getenv("VEXA_LIBRARY_CRASH_AFTER");
  if (chosen == nullptr) return [](std::string_view) {};
  const char* by = std::getenv("VEXA_LIBRARY_CRASH_BY");
  const bool kill = by != nullptr && std::string_view(by) == "kill";
  return [step = std::string(chosen), kill](std::string_view reached) {
    if (reached != step) return;
    if (kill) {
      ::kill(::getpid(), SIGKILL);
      for (;;) ::pause();  // the signal cannot be caught; it only has to arrive
    }
    ::_exit(kCrashExitStatus);
  };
}

}  // namespace tep_core::library::testing

#include "core/library/crash_points.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace tep_core::library {

void crash_point([[maybe_unused]] std::string_view step) {
#ifdef TEP_LIBRARY_CRASH_POINTS
  const char* chosen = std::getenv("VEXA_LIBRARY_CRASH_AFTER");
  if (chosen == nullptr || step != chosen) return;
  const char* by = std::getenv("VEXA_LIBRARY_CRASH_BY");
  if (by != nullptr && std::string_view(by) == "kill") {
    ::kill(::getpid(), SIGKILL);
    for (;;) ::pause();  // the signal cannot be caught; it only has to arrive
  }
  ::_exit(kCrashExitStatus);
#endif
}

}  // namespace tep_core::library

#include "core/library/crash_points.hpp"

#include <unistd.h>

#include <cstdlib>

namespace tep_core::library {

void crash_point([[maybe_unused]] std::string_view step) {
#ifdef TEP_LIBRARY_CRASH_POINTS
  const char* chosen = std::getenv("VEXA_LIBRARY_CRASH_AFTER");
  if (chosen && step == chosen) ::_exit(kCrashExitStatus);
#endif
}

}  // namespace tep_core::library

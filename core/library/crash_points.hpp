#pragma once
// Crash points of the library's long maintenance work. In builds with tests, a step named
// by the environment variable VEXA_LIBRARY_CRASH_AFTER ends the process at once, as a
// power cut would (no destructors, no flushing: `_exit(86)`); with VEXA_LIBRARY_CRASH_BY
// set to "kill" the process is killed there instead (SIGKILL sent to itself), so a test
// sees the same end as when it kills a child from outside. Other builds compile the check
// away. Steps are named "<operation>.<step>", for example "copy.renamed".
#include <string_view>

namespace tep_core::library {

inline constexpr int kCrashExitStatus = 86;

void crash_point(std::string_view step);

}  // namespace tep_core::library

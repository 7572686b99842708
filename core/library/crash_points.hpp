#pragma once
// Crash points of the library's long maintenance work. After every durable step the
// library calls `crash_point(env, step)`, which hands the step to the library's links
// (`Links::after_step`, which does nothing by default). The crash tests' drivers hand in
// an `after_step` that ends the process at a chosen step, as a power cut would (no
// destructors, no flushing: `_exit(kCrashExitStatus)`), or kills it. Steps are named
// "<operation>.<step>", for example "copy.renamed".
#include <functional>
#include <string_view>

#include "core/env/env.hpp"

namespace tep_core::library {

inline constexpr int kCrashExitStatus = 86;

// What a step is handed to where no Env reaches (the engine history backup, `retire`).
using AfterStep = std::function<void(std::string_view step)>;

void crash_point(const env::Env& env, std::string_view step);

}  // namespace tep_core::library

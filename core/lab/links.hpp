#pragma once
// What the lab services take from the Env's links (tests set their own on their own Env).
// Every member has a safe default:
//
//   voice_clock   the steady clock, which ages and refreshes the voice leases
#include <chrono>
#include <functional>

#include "core/env/voice_sessions.hpp"

namespace tep_core::lab {

struct Links {
  // The clock the voice leases are stamped and aged with; the tests hand in one they move.
  std::function<env::VoiceAccess::Instant()> voice_clock = [] {
    return std::chrono::steady_clock::now();
  };
};

}  // namespace tep_core::lab

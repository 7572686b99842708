#pragma once
// Voice sessions: a grant from the cloud's voice service (an address, an access token and
// a room) handed to the caller, and a lease per room kept in the Env's VoiceSessions.
//
// A lease stays only while its caller keeps asking for the room's status (15 s without a
// request end it), the cloud switch stays on with the same voice generation, the same
// device credential stays signed in, and it is less than 30 minutes old. Every lease has
// a thread of its own, named "voice-lease" (Linux thread names hold 15 bytes), that looks
// at it every second and removes it when it is no longer current; a lease is known by its
// room and its `started` instant, so a thread or a check working on a copy never touches a
// newer lease of the same room.
//
// All times are steady-clock instants compared in whole seconds of saturating durations.
// The clock can be replaced for tests.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/lab/record.hpp"

namespace tep_core::lab {

using VoiceInstant = env::VoiceAccess::Instant;

extern const RecordRules kVoiceSessionGrant;

inline constexpr std::size_t kMaxVoiceLeases = 32;
inline constexpr std::chrono::seconds kLeaseMaxAge{1800};
inline constexpr std::chrono::seconds kLeaseMaxIdle{14};
inline constexpr std::chrono::seconds kVerifiedFor{10};
inline constexpr std::chrono::milliseconds kLeaseCheckTimeout{2000};
inline constexpr char kVoiceLeaseThread[] = "voice-lease";

// The clock of the leases: the `voice_clock` of the Env's lab links (the steady clock unless
// a test handed in its own).
VoiceInstant voice_now(const env::Env& env);

// SHA-256 (lower-case hexadecimal) of the three texts, each followed by one zero byte.
std::string local_voice_generation(std::string_view voice_generation, std::string_view origin,
                                   std::string_view credential_id);

// {"available": true, "generation": the local voice generation} while the switch is on and
// the device metadata names the current origin, else {"available": false, "generation":
// null}. Never fails.
Json voice_status(const env::Env& env);

// A grant of the voice service with its lease registered, or the sentence of the first
// step that failed ("Voice is unavailable.", "signed_out", "Too many active voice
// sessions.", …).
[[nodiscard]] Result<Json> start_voice_session(const env::Env& env);

// The room's status, refreshing its lease; at most one account check per 10 s, and a
// failed check ends the lease. Never fails.
Json voice_session_status(const env::Env& env, std::string_view room);

// The lease of a new grant, under the cloud gate's commit; starts the room's thread.
[[nodiscard]] Status register_voice_lease(const env::Env& env, const std::string& room,
                                          const std::string& device_token,
                                          const std::string& cloud_base,
                                          const std::string& generation);

}  // namespace tep_core::lab

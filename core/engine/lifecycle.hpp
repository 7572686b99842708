#pragma once
// The agent engine's lifecycle: starting, restarting and stopping the one engine of an
// Env, and recording how it ended.
//
// The record (env::RuntimeLifecycle, behind the lifecycle mutex) holds the child, its URL,
// the remembered port, the generation of the last start, the start time, the last
// failure and the exit count. Every start raises the generation; the reader thread of a
// start records the engine's end only while its generation is still the current one, so
// a reader of a replaced engine never touches the record of the new one.
//
// Lock order: the library write admission, then the lifecycle mutex, then the relay slot
// or the standard-error tail. No engine is waited for while the lifecycle mutex is held,
// except for reaping one that has already been sent SIGKILL.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/env/runtime_state.hpp"

namespace tep_core::engine {

// Starts the engine unless one runs; answers its URL ("http://127.0.0.1:{port}"). The
// first start chooses a free loopback port, later starts reuse it. The URL is answered as
// soon as the process is spawned, without waiting for it to answer.
[[nodiscard]] Result<std::string> start_runtime(const env::Env& env);

// Replaces the engine (or starts one) on a newly chosen port.
[[nodiscard]] Result<std::string> restart_runtime(const env::Env& env);

// How long after its start an engine that does not answer yet counts as starting: the
// pinned engine takes many seconds on a loaded machine before it serves.
inline constexpr std::chrono::milliseconds kStartGrace{90000};

// What an interface asks when it could not reach the engine: replaces the engine only when
// none runs, or the one that runs neither answers its health check nor is still within
// `grace` of its start. An engine that serves other windows (and their turns) or is still
// starting is kept and its URL answered, so one window's failed connection never kills the
// engine every other window is using.
[[nodiscard]] Result<std::string> recover_runtime(const env::Env& env,
                                                  std::chrono::milliseconds grace = kStartGrace);

// How long a caller waits for a started engine to answer before it gives up.
inline constexpr std::chrono::milliseconds kServingWait{60000};

// Waits until the running engine answers its health check, once per start: the engine
// accepts connections as soon as its port opens but may leave a request that arrives before
// it serves unanswered until the caller's own limit (minutes). Probes with a short limit of
// their own until one succeeds or `bound` passes; then the sentence why. Returns at once when
// no engine runs (the caller's request then says so) or this start already answered.
[[nodiscard]] Status await_serving(const env::Env& env,
                                   std::chrono::milliseconds bound = kServingWait);

// Whether the running engine serves, waiting at most `bound` for it (await_serving): false
// when no engine runs, when the one that runs ends meanwhile, or when it does not answer
// within the bound. The interface waits on this while the engine starts instead of
// connecting again and again.
[[nodiscard]] bool serving_within(const env::Env& env, std::chrono::milliseconds bound);

// Replaces a running engine on the same port so that it reads a changed configuration;
// nothing when no engine was running.
[[nodiscard]] Result<std::optional<std::string>> restart_sidecar_if_running(const env::Env& env);

// Stops the engine's whole process group, clears the URL and revokes the relay of the
// relay slot. A call that finds no engine only clears the URL and the slot.
void stop_runtime(env::RuntimeState& state);

// The same, called while the application exits (possibly twice).
void kill_child(env::RuntimeState& state);

// Kills the engine's whole process group, reaps it and closes its pipes; every failure is
// ignored (an engine that already ended is fine).
void kill_and_reap(process::Child& child);

// Spawns the prepared command so that its whole process group ends with the application,
// however the application ends (process::ParentDeath::EndGroup); an orderly exit also ends
// it through kill_child, and the child handle stops its group when dropped.
[[nodiscard]] Result<process::Child> spawn_tied_to_our_lifetime(const process::Command& command);

// (exit count, last failure), or nothing before any engine ended.
std::optional<std::pair<std::uint64_t, std::string>> runtime_failure(env::RuntimeState& state);

// The time of the last start attempt in milliseconds, 0 before any.
[[nodiscard]] Result<std::uint64_t> runtime_started_at(env::RuntimeState& state);

// Records the end of the engine of `generation`, once its process has ended: takes the
// child out and reaps it (outside the lifecycle mutex), clears the URL, raises the exit
// count and sets the last failure. Does nothing when a newer start has taken over.
void record_engine_exit(const env::Env& env, std::uint64_t generation);

}  // namespace tep_core::engine

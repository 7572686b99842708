#include "core/engine/lifecycle.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/core.h>

#include "core/base/files.hpp"
#include "core/engine/engine_failure.hpp"
#include "core/engine/engine_start.hpp"
#include "core/engine/relay.hpp"
#include "core/engine_api/engine_api.hpp"
#include "core/engine_config/config_files.hpp"
#include "core/env/coordinator.hpp"
#include "core/env/debug_log.hpp"
#include "core/runtime/links.hpp"

namespace tep_core::engine {

namespace {

// A health answer slower than this counts as none.
constexpr long kHealthProbeMs = 3000;
// A starting engine accepts connections a while before it serves (about half a second) and
// never answers a request that came in that while, so a readiness probe waits only briefly:
// a probe that runs out of time is followed at once by the next, and only after
// kShortProbes of them in a row does each give the next twice as long, up to
// kHealthProbeMs, for an engine too busy to answer that soon. A probe that fails at once
// (the port is not open yet) is followed by the next after a pause that grows from the
// first to the last of these.
constexpr long kFirstReadinessProbeMs = 100;
constexpr int kShortProbes = 20;
constexpr std::chrono::milliseconds kFirstServingPause{5};
constexpr std::chrono::milliseconds kLastServingPause{40};

std::string url_of(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

// Ends the engine of the record, if any, and clears its URL. Called with the lifecycle
// mutex held; the engine gets SIGKILL first, so reaping it does not wait on the engine.
void end_current_engine(env::RuntimeLifecycle& life) {
  std::optional<process::Child> child;
  child.swap(life.child);
  if (child) kill_and_reap(*child);
  life.url.reset();
}

// Raises the generation, stamps the start time and spawns on `port`. Called with the
// lifecycle mutex held.
Result<std::string> spawn_on(const env::Env& env, env::RuntimeLifecycle& life, std::uint16_t port,
                             const RelayCatalog& catalog) {
  life.generation += 1;
  life.started_at_ms = now_ms();
  auto child = TRY(spawn_sidecar(env, port, life.generation, catalog));
  life.child.emplace(std::move(child));
  life.url = url_of(port);
  return *life.url;
}

}  // namespace

void kill_and_reap(process::Child& child) {
  (void)child.kill_group(std::chrono::milliseconds(0));
  child.stdin_pipe().reset();
  child.stdout_pipe().reset();
  child.stderr_pipe().reset();
}

Result<process::Child> spawn_tied_to_our_lifetime(const process::Command& command) {
  process::Command tied = command;
  tied.on_parent_death(process::ParentDeath::EndGroup);
  return process::spawn(tied);
}

Result<std::string> start_runtime(const env::Env& env) {
  auto* library = TRY(env.library());
  auto admission = TRY(library->try_write());
  if (auto url = sidecar_url(env.runtime())) return *url;
  const RelayCatalog catalog = TRY(quamor_catalog(env));

  env::RuntimeState& state = env.runtime();
  std::lock_guard lock(state.lifecycle_mutex);
  env::RuntimeLifecycle& life = state.lifecycle;
  if (life.child) {
    // Another start finished while this one fetched the catalog.
    if (life.url) return *life.url;
    end_current_engine(life);
  }
  life.url.reset();
  if (!life.port) life.port = env::free_port();
  return spawn_on(env, life, *life.port, catalog);
}

Result<std::string> restart_runtime(const env::Env& env) {
  auto* library = TRY(env.library());
  auto admission = TRY(library->try_write());
  const RelayCatalog catalog = TRY(quamor_catalog(env));

  env::RuntimeState& state = env.runtime();
  std::lock_guard lock(state.lifecycle_mutex);
  env::RuntimeLifecycle& life = state.lifecycle;
  end_current_engine(life);
  life.port = env::free_port();
  const std::string url = TRY(spawn_on(env, life, *life.port, catalog));
  debug_log::append(env, "runtime force-restarted on " + url);
  return url;
}

Result<std::string> recover_runtime(const env::Env& env, std::chrono::milliseconds grace) {
  std::optional<std::string> url;
  bool starting = false;
  {
    env::RuntimeState& state = env.runtime();
    std::lock_guard lock(state.lifecycle_mutex);
    const env::RuntimeLifecycle& life = state.lifecycle;
    if (life.child && life.url) {
      url = life.url;
      const std::uint64_t started = life.started_at_ms.value_or(0);
      starting = now_ms() < started + static_cast<std::uint64_t>(grace.count());
    }
  }
  if (url) {
    // The probe runs without the lifecycle mutex: a start or stop meanwhile is fine, the
    // restart below takes the record as it then is.
    if (starting) {
      debug_log::append(env,
                        "runtime restart declined: the engine on " + *url + " is still starting");
      return *url;
    }
    const engine_api::Endpoint engine{*url, env::runtime_password()};
    if (engine_api::call(engine, engine_api::Op::Health, {.timeout_ms = kHealthProbeMs})) {
      debug_log::append(env, "runtime restart declined: the engine on " + *url + " answers");
      return *url;
    }
  }
  return restart_runtime(env);
}

Status await_serving(const env::Env& env, std::chrono::milliseconds bound) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + bound;
  env::RuntimeState& state = env.runtime();
  long probe_limit_ms = kFirstReadinessProbeMs;
  int ran_out_in_a_row = 0;
  std::chrono::milliseconds pause = kFirstServingPause;
  for (;;) {
    std::string url;
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(state.lifecycle_mutex);
      const env::RuntimeLifecycle& life = state.lifecycle;
      if (!life.url || life.serving_generation == life.generation) return {};
      url = *life.url;
      generation = life.generation;
    }
    // The probe runs without the lifecycle mutex; its answer counts only for the start it
    // was sent to.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const long probe_ms = std::clamp<long>(static_cast<long>(left), 1, probe_limit_ms);
    const engine_api::Endpoint engine{url, env::runtime_password()};
    const auto probed = Clock::now();
    if (engine_api::call(engine, engine_api::Op::Health, {.timeout_ms = probe_ms})) {
      std::lock_guard lock(state.lifecycle_mutex);
      env::RuntimeLifecycle& life = state.lifecycle;
      if (life.generation == generation && life.url == url) life.serving_generation = generation;
      continue;
    }
    const bool ran_out = Clock::now() - probed >= std::chrono::milliseconds(probe_ms);
    ran_out_in_a_row = ran_out ? ran_out_in_a_row + 1 : 0;
    if (ran_out_in_a_row > kShortProbes)
      probe_limit_ms = std::min(probe_limit_ms * 2, kHealthProbeMs);
    // After a probe that waited there is no reason to pause before the next.
    const std::chrono::milliseconds wait = ran_out ? std::chrono::milliseconds(0) : pause;
    if (Clock::now() + wait >= deadline) {
      return fail(fmt::format(
          "The agent runtime did not start answering within {} seconds. Wait a moment and try "
          "again, or restart the runtime if it stays silent.",
          (bound.count() + 999) / 1000));
    }
    std::this_thread::sleep_for(wait);
    if (!ran_out) pause = std::min(pause * 2, kLastServingPause);
  }
}

bool serving_within(const env::Env& env, std::chrono::milliseconds bound) {
  if (!await_serving(env, bound)) return false;
  env::RuntimeState& state = env.runtime();
  std::lock_guard lock(state.lifecycle_mutex);
  const env::RuntimeLifecycle& life = state.lifecycle;
  return life.url && life.serving_generation == life.generation;
}

Result<std::optional<std::string>> restart_sidecar_if_running(const env::Env& env) {
  auto* library = TRY(env.library());
  auto admission = TRY(library->try_write());
  const RelayCatalog catalog = TRY(quamor_catalog(env));

  env::RuntimeState& state = env.runtime();
  std::lock_guard lock(state.lifecycle_mutex);
  env::RuntimeLifecycle& life = state.lifecycle;
  if (!life.child) {
    life.url.reset();
    return std::optional<std::string>();
  }
  end_current_engine(life);
  if (!life.port) life.port = env::free_port();
  return std::optional<std::string>(TRY(spawn_on(env, life, *life.port, catalog)));
}

void stop_runtime(env::RuntimeState& state) {
  std::shared_ptr<cloud::Broker> relay;
  {
    std::lock_guard lifecycle(state.lifecycle_mutex);
    end_current_engine(state.lifecycle);
    std::lock_guard slot(state.relay_mutex);
    relay.swap(state.relay);
  }
  if (relay) revoke_relay(std::move(relay));
}

void kill_child(env::RuntimeState& state) { stop_runtime(state); }

std::optional<std::pair<std::uint64_t, std::string>> runtime_failure(env::RuntimeState& state) {
  std::lock_guard lock(state.lifecycle_mutex);
  if (!state.lifecycle.last_failure) return std::nullopt;
  return std::make_pair(state.lifecycle.exit_count, *state.lifecycle.last_failure);
}

Result<std::uint64_t> runtime_started_at(env::RuntimeState& state) {
  std::lock_guard lock(state.lifecycle_mutex);
  return state.lifecycle.started_at_ms.value_or(0);
}

void record_engine_exit(const env::Env& env, std::uint64_t generation) {
  env::RuntimeState& state = env.runtime();
  std::optional<process::Child> child;
  {
    std::lock_guard lock(state.lifecycle_mutex);
    if (state.lifecycle.generation != generation) return;
    child.swap(state.lifecycle.child);
    state.lifecycle.url.reset();
  }
  // The engine has ended by now; reaping it also stops what it left in its group.
  std::optional<process::ExitStatus> status;
  if (child) {
    if (auto reaped = child->kill_group(std::chrono::milliseconds(0))) status = *reaped;
    kill_and_reap(*child);
  }
  const std::string described = describe_exit(status);
  {
    std::lock_guard lock(state.lifecycle_mutex);
    // A start made while the engine was being reaped owns the record now.
    if (state.lifecycle.generation != generation) return;
    state.lifecycle.exit_count += 1;
    auto reason = reason_from_stderr(state.stderr_lines());
    state.lifecycle.last_failure = reason ? *reason : "the agent runtime " + described;
  }
  debug_log::append(env, "[opencode] terminated: " + described);
}

}  // namespace tep_core::engine

/*
 * Points the callbacks of the lower layers at the engine's functions, one overload per layer, so
 * those layers can restart or stop it without including its headers.
 */
#include "core/engine/links.hpp"

#include "core/engine/lifecycle.hpp"
#include "core/engine/relay.hpp"

namespace tep_core::engine {

void link_engine(runtime::Links& links) {
  links.restart_sidecar_if_running = &restart_sidecar_if_running;
}

void link_engine(engine_config::Links& links) {
  links.restart_engine_if_running = &restart_sidecar_if_running;
}

// start_runtime's value is dropped here, so the library learns only of a failure.
void link_engine(library::Links& links) {
  links.stop_engine = [](const env::Env& env) { stop_runtime(env.runtime()); };
  links.start_engine = [](const env::Env& env) -> Status {
    TRY(start_runtime(env));
    return {};
  };
}

void link_engine(cloud::Links& links) {
  links.invalidate_relay = &invalidate_quamor_relay;
  links.reconfigure_engine = &reconfigure_cloud;
}

}  // namespace tep_core::engine

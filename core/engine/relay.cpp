#include "core/engine/relay.hpp"

#include <system_error>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/engine/engine_start.hpp"
#include "core/engine/lifecycle.hpp"
#include "core/engine_config/config_files.hpp"
#include "core/env/coordinator.hpp"
#include "core/env/which.hpp"
#include "core/runtime/workspace.hpp"

namespace tep_core::engine {

namespace fs = std::filesystem;

// The cloud switch lives in the cloud subsystem; until it is built the switch reads
// "off", which is also its value for anyone who never signed in.
Result<bool> cloud_enabled(const env::Env& env) { return false; }

Result<std::shared_ptr<cloud::Broker>> quamor_broker(const env::Env& env) {
  if (!TRY(cloud_enabled(env))) return std::shared_ptr<cloud::Broker>();
  return fail("The Quamor cloud relay is not available in this build.");
}

Result<RelayCatalog> quamor_catalog(const env::Env& env) {
  if (!TRY(cloud_enabled(env))) return RelayCatalog{};
  // Without a signed-in device (the only case this build can see) the catalog is empty.
  return RelayCatalog{};
}

Status write_capability_file(const fs::path& runtime_root, const std::string& capability) {
  Json body = Json::object();
  body["access_token"] = capability;
  // Private from creation: the capability lets any local process use the relay.
  TRY_STATUS(write_atomic(runtime_root / kCapabilityFileName, json::dump(body), FileMode::Private));
  tighten_private(runtime_root / kCapabilityFileName);
  return {};
}

void revoke_relay(std::shared_ptr<cloud::Broker> relay) {
  // Seam for the cloud relay: Broker::invalidate makes its capability refused from now
  // on. No relay can be in the slot before the cloud subsystem exists.
  relay.reset();
}

Status invalidate_quamor_relay(const env::Env& env) {
  std::shared_ptr<cloud::Broker> relay;
  {
    std::lock_guard slot(env.runtime().relay_mutex);
    relay.swap(env.runtime().relay);
  }
  if (relay) revoke_relay(std::move(relay));
  const fs::path root = TRY(runtime_root(env));
  std::error_code error;
  fs::remove(root / kCapabilityFileName, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    return fail("Could not revoke Quamor relay capability: " + error.message());
  }
  return {};
}

Status reconfigure_cloud(const env::Env& env) {
  RelayCatalog catalog;
  if (sidecar_url(env.runtime())) catalog = TRY(quamor_catalog(env));
  auto* library = TRY(env.library());
  auto admission = TRY(library->try_write());

  env::RuntimeState& state = env.runtime();
  std::lock_guard lock(state.lifecycle_mutex);
  env::RuntimeLifecycle& life = state.lifecycle;
  std::optional<process::Child> child;
  child.swap(life.child);
  life.url.reset();
  const bool was_running = child.has_value();
  if (child) kill_and_reap(*child);
  if (!TRY(cloud_enabled(env))) {
    TRY_STATUS(engine_config::remove_cloud_config(env));
  }
  if (!was_running) return {};
  if (!life.port) life.port = env::free_port();
  life.generation += 1;
  life.started_at_ms = now_ms();
  auto spawned = TRY(spawn_sidecar(env, *life.port, life.generation, catalog));
  life.child.emplace(std::move(spawned));
  life.url = "http://127.0.0.1:" + std::to_string(*life.port);
  return {};
}

}  // namespace tep_core::engine

#include "core/engine/relay.hpp"

#include <system_error>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/cloud/broker.hpp"
#include "core/cloud/composio_beta.hpp"
#include "core/cloud/credentials.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/http_core.hpp"
#include "core/cloud/signin.hpp"
#include "core/engine/engine_start.hpp"
#include "core/engine/lifecycle.hpp"
#include "core/engine_config/config_files.hpp"
#include "core/env/coordinator.hpp"
#include "core/env/which.hpp"
#include "core/lab/catalog.hpp"
#include "core/runtime/workspace.hpp"

namespace tep_core::engine {

namespace fs = std::filesystem;

namespace {

// What the relay forwards with, asked once per forwarded request: the token of the device
// signed in when the relay was set up, and nothing as soon as another one (or nobody) is,
// so a relay never lends a later account's token to a capability handed out earlier.
cloud::TokenSource device_source(env::Env env, cloud::Location location, std::string fingerprint) {
  return [env = std::move(env), location = std::move(location),
          fingerprint = std::move(fingerprint)]() -> Result<std::optional<std::string>> {
    auto operation = TRY(cloud::Operation::begin(env));
    auto device = TRY(location.read());
    if (!device || cloud::fingerprint(device->access_token) != fingerprint) {
      return std::optional<std::string>();
    }
    return std::optional<std::string>(std::move(device->access_token));
  };
}

}  // namespace

Result<bool> cloud_enabled(const env::Env& env) { return cloud::enabled(env); }

Result<std::shared_ptr<cloud::Broker>> quamor_broker(const env::Env& env) {
  if (!TRY(cloud_enabled(env))) return std::shared_ptr<cloud::Broker>();
  // Held as the gate's admission while the device is read and the relay set up; never
  // committed, and released before the engine is spawned.
  auto operation = TRY(cloud::Operation::begin(env));
  cloud::Location location = TRY(cloud::current_location(env));
  auto device = TRY(location.read());
  if (!device) return std::shared_ptr<cloud::Broker>();
  std::string fingerprint = cloud::fingerprint(device->access_token);

  std::lock_guard slot(env.runtime().relay_mutex);
  if (env.runtime().relay && env.runtime().relay->active()) return env.runtime().relay;
  const std::string key = location.credential_id();
  const std::string origin = location.origin();
  auto relay =
      TRY(cloud::Broker::shared(key, origin, device_source(env, std::move(location), fingerprint)));
  // On a failure below the slot stays as it was; the registry holds the relay weakly, so
  // one nobody else uses ends with this reference.
  TRY_STATUS(relay->bind_profile(env));
  TRY_STATUS(write_quamor_capability(env, relay));
  env.runtime().relay = relay;
  return relay;
}

Status write_quamor_capability(const env::Env& env, const std::shared_ptr<cloud::Broker>& relay) {
  const fs::path root = TRY(runtime_root(env));
  return relay->write_capability(
      root / kCapabilityFileName,
      [&root](const std::string& capability) { return write_capability_file(root, capability); });
}

std::optional<std::string> signed_in_user_id(const env::Env& env) {
  auto on = cloud_enabled(env);
  if (!on || !*on) return std::nullopt;
  auto operation = cloud::Operation::begin(env);
  if (!operation) return std::nullopt;
  auto location = cloud::current_location(env);
  if (!location) return std::nullopt;
  auto device = location->read();
  if (!device || !*device) return std::nullopt;
  return (*device)->user_id;
}

Result<RelayCatalog> quamor_catalog(const env::Env& env) {
  if (!TRY(cloud_enabled(env))) return RelayCatalog{};
  // The operation is held while the device is read and the catalog fetched.
  const auto operation = TRY(cloud::Operation::begin(env));
  const auto device = TRY(cloud::read_device_checked(env));
  if (!device) return RelayCatalog{};
  // Any failure of the fetch leaves the engine with the provider's fallback model.
  auto fetched = lab::fetch_catalog(cloud::base_url() + "/api/llm/v1", device->access_token);
  if (!fetched) return RelayCatalog{};
  RelayCatalog catalog;
  if (fetched->models) {
    catalog.models.emplace();
    for (const lab::ModelInfo& model : *fetched->models) {
      engine_config::CatalogModel entry;
      entry.upstream = model.upstream;
      entry.name = model.name;
      entry.provider = model.provider;
      entry.responses_protocol = model.responses;
      entry.is_default = model.is_default;
      entry.reasoning = model.reasoning;
      entry.vision = model.vision;
      entry.pdf = model.pdf;
      entry.tool_call = model.tool_call;
      entry.context = model.context;
      entry.credits = model.credits;
      catalog.models->push_back(std::move(entry));
    }
  }
  // Connected services only while this computer's beta switch is on too.
  catalog.connected_services = fetched->connectors && cloud::composio::beta_enabled(env);
  return catalog;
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
  if (relay) relay->invalidate();
}

Status invalidate_quamor_relay(const env::Env& env) {
  // A base URL refused since the relay was set up names no location, and no relay is ever
  // registered under a refused origin; the slot's relay and the file are revoked all the
  // same, so that turning the switch off cannot be kept from finishing by that setting.
  // The registry's lock is taken and released first, then the slot's; the relays are
  // waited on with neither held, since their connections may need the gate meanwhile.
  std::shared_ptr<cloud::Broker> registered;
  if (auto location = cloud::current_location(env))
    registered = cloud::invalidate(location->credential_id());
  std::shared_ptr<cloud::Broker> slotted;
  {
    std::lock_guard slot(env.runtime().relay_mutex);
    slotted.swap(env.runtime().relay);
  }
  for (const auto& relay : {registered, slotted}) {
    if (!relay) continue;
    relay->invalidate();
    TRY_STATUS(relay->wait_idle());
  }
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

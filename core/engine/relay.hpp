#pragma once
// The engine-runtime side of the cloud relay: whether an engine start needs the loopback
// relay that forwards agents' cloud calls with the signed-in device's token, the cloud
// model catalog handed to the engine configuration, the capability file agents read, and
// bringing a running engine in line after the cloud switch changed.
//
// Until the cloud subsystem is part of the build, the cloud switch reads "off": no relay
// is set up, the catalog is empty and every start takes the switch-off road (cloud
// entries removed from the configuration, cloud variables removed from the engine's
// environment).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/engine_config/cloud_provider.hpp"
#include "core/env/env.hpp"

namespace tep_core::engine {

// The models the cloud relay offers (none when not fetched) and whether the engine gets
// the connected-services tool server.
struct RelayCatalog {
  std::optional<std::vector<engine_config::CatalogModel>> models;
  bool connected_services = false;
};

// The relay capability file `quamor-local-device.json` in the runtime folder.
inline constexpr const char* kCapabilityFileName = "quamor-local-device.json";

// Whether the cloud switch is on.
[[nodiscard]] Result<bool> cloud_enabled(const env::Env& env);

// The relay the engine is given: nothing when the cloud switch is off or no device is
// signed in, else the relay now in the relay slot (set up and its capability written
// when the slot held none that is still active).
[[nodiscard]] Result<std::shared_ptr<cloud::Broker>> quamor_broker(const env::Env& env);

// The cloud model catalog for the next engine start; the empty catalog when the switch is
// off, nobody is signed in or the fetch fails.
[[nodiscard]] Result<RelayCatalog> quamor_catalog(const env::Env& env);

// Writes `{"access_token": capability}` to the capability file, private from creation.
[[nodiscard]] Status write_capability_file(const std::filesystem::path& runtime_root,
                                           const std::string& capability);

// Revokes the relay of the relay slot and deletes the capability file (a missing file
// counts as deleted). Called when the cloud switch is turned off.
[[nodiscard]] Status invalidate_quamor_relay(const env::Env& env);

// Revokes a relay taken out of the relay slot by an engine stop.
void revoke_relay(std::shared_ptr<cloud::Broker> relay);

// Brings the engine in line with the cloud switch: removes the cloud entries from the
// configuration when the switch is off and restarts a running engine on its port.
[[nodiscard]] Status reconfigure_cloud(const env::Env& env);

}  // namespace tep_core::engine

#pragma once
// The engine-runtime side of the cloud relay: whether an engine start needs the loopback
// relay that forwards agents' cloud calls with the signed-in device's token, the cloud
// model catalog handed to the engine configuration, the capability file agents read, and
// bringing a running engine in line after the cloud switch changed.
//
// The relay is set up at an engine start with the cloud switch on and a device signed in;
// it forwards with the token of the device signed in when it was set up, and nothing once
// another device is. The engine itself only ever holds the relay's capability. The cloud
// model catalog is fetched from the relay's service at every start; without it the engine
// is given the provider's fallback model.
//
// Lock order: library write admission, the engine lifecycle, the relay slot, then the
// cloud relay registry; relays are waited on only with none of these held.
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

// Has `relay` write its capability file in the runtime folder (through
// write_capability_file), so that the relay's invalidation removes it.
[[nodiscard]] Status write_quamor_capability(const env::Env& env,
                                             const std::shared_ptr<cloud::Broker>& relay);

// The signed-in device's user identifier while the switch is on, read under an operation
// of the cloud gate that ends before this returns; nothing when signed out, refused or
// unreadable.
std::optional<std::string> signed_in_user_id(const env::Env& env);

// Writes `{"access_token": capability}` to the capability file, private from creation.
[[nodiscard]] Status write_capability_file(const std::filesystem::path& runtime_root,
                                           const std::string& capability);

// Revokes the relay registered for the current credential location and the one of the
// relay slot, waits until neither serves a request, and deletes the capability file (a
// missing file counts as deleted). Called when the cloud switch is turned off.
[[nodiscard]] Status invalidate_quamor_relay(const env::Env& env);

// Revokes a relay taken out of the relay slot by an engine stop: its capability is refused
// from now on and its capability file removed.
void revoke_relay(std::shared_ptr<cloud::Broker> relay);

// Brings the engine in line with the cloud switch: removes the cloud entries from the
// configuration when the switch is off and restarts a running engine on its port.
[[nodiscard]] Status reconfigure_cloud(const env::Env& env);

}  // namespace tep_core::engine

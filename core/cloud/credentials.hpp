#pragma once
// Where the signed-in device of this computer is kept, and the one way to read and save it.
//
// The device record never lies in a plain file. The whole record is the secret of one OS
// credential store entry (service "{application id}.device", account the location's
// credential id); the runtime folder holds only `quamor-device.json`, which names the lab,
// the cloud origin and the fingerprint of the stored token. Every read and save also
// scrubs the agent engine's files of device tokens: there the engine holds at most a relay
// capability.
//
// All of it runs under one process-wide mutex, ACCESS (`access_mutex`), around the device
// generation table: every save through `save_current` and every sign-out raises the
// location's counter, so a sign-in that began before either cannot save afterwards. The
// table lives in memory only; a new process starts every counter at 0. Lock order: the
// cloud gate's locks first, then ACCESS, then the relay registry (`disable_broker` runs
// under ACCESS). Nothing here guards against a second process on the same folder; such
// processes rely on the atomic writes of the metadata file and the engine files.
//
// Every call may block on the file system and on an unlock prompt of the credential store,
// so none runs on the window's main thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/result.hpp"
#include "core/cloud/device.hpp"
#include "core/env/env.hpp"
#include "core/platform/credential_store.hpp"

namespace tep_core::cloud {

// The OS credential store's service of the device entries: the application identifier
// ("dev.quamor.workbench", apps/desktop/app/context.hpp) followed by ".device".
inline constexpr const char* kDeviceService = "dev.quamor.workbench.device";
// The metadata file and the relay's capability file, both in the runtime folder.
inline constexpr const char* kDeviceMetadataFile = "quamor-device.json";
inline constexpr const char* kRelayCapabilityFile = "quamor-local-device.json";
// What the scrub puts where a device token was.
inline constexpr const char* kRemovedTokenMarker = "[removed-device-token]";

// Which cloud keys the scrub of the engine files removes besides device tokens.
enum class ScrubMode {
  // Reads, saves and the first pass of a sign-out: relay capabilities stay.
  KeepRelayCapabilities,
  // The second pass of a sign-out: every cloud key goes, relay capabilities too.
  RemoveRelayCapabilities,
};

// ACCESS: the mutex of every device read, save and sign-out of the process, and the
// generation table it guards. The table may only be touched with the mutex held, which
// the lock argument shows.
std::mutex& access_mutex();
// The counter of `credential_id`, inserted as 0 when missing.
std::uint64_t& generation(const std::unique_lock<std::mutex>& held,
                          const std::string& credential_id);

class Location {
 public:
  // The location of this environment's runtime folder (created when missing, then
  // resolved to its canonical form) and the cloud origin. `origin` must already be the
  // validated origin of the base URL: callers pass what `validated_origin` answers, so a
  // refused base URL never reaches the store, the metadata file or the engine files.
  [[nodiscard]] static Result<Location> create(const env::Env& env, std::string origin);

  const std::filesystem::path& folder() const { return folder_; }
  const std::string& origin() const { return origin_; }
  // SHA-256 over the folder's path bytes, one 0 byte and the origin's bytes, in
  // lower-case hexadecimal: one entry per data folder and cloud origin.
  const std::string& credential_id() const { return credential_id_; }

  // The OS credential store entry of this location.
  [[nodiscard]] Result<std::unique_ptr<platform::CredentialStore>> store() const;

  // The signed-in device, nothing when signed out (or signed in for another origin).
  // Takes ACCESS.
  [[nodiscard]] Result<std::optional<Device>> read() const;
  // The same through `store`; the caller holds ACCESS. A legacy metadata file holding the
  // whole device is migrated into the store on the way.
  [[nodiscard]] Result<std::optional<Device>> read_with(platform::CredentialStore& store) const;
  // Stores the device, reads it back, scrubs the engine files and writes the metadata
  // file; on a failure after the secret changed, the previous secret is put back. The
  // caller holds ACCESS.
  [[nodiscard]] Status save_with(platform::CredentialStore& store, const Device& device) const;
  // Saves the device under ACCESS unless `expected` names a generation other than the
  // current one, raises the generation, and disables the relay of an earlier device.
  [[nodiscard]] Status save_current(const Device& device,
                                    std::optional<std::uint64_t> expected) const;
  // Removes device tokens (the given one and anything with the device-token prefix) from
  // the engine's configuration, its stored provider keys and the broken-configuration
  // backups, and the cloud keys `mode` names. Only files whose text changed are written.
  [[nodiscard]] Status scrub_configs(ScrubMode mode, const std::optional<std::string>& token) const;
  // Invalidates the relay of this location and removes its capability file; every failure
  // is ignored.
  void disable_broker() const;

 private:
  Location(env::Env env, std::filesystem::path folder, std::string origin, std::string id)
      : env_(std::move(env)),
        folder_(std::move(folder)),
        origin_(std::move(origin)),
        credential_id_(std::move(id)) {}

  env::Env env_;
  std::filesystem::path folder_;
  std::string origin_;
  std::string credential_id_;
};

}  // namespace tep_core::cloud

#pragma once
// The registry of the voice sessions this process has granted: one lease per room, kept in
// the Env for as long as it lives and created empty with it.
//
// The cloud gate empties it whenever the cloud switch changes or voice is revoked; the
// voice service registers, refreshes, verifies and removes leases. A lease thread notices
// at its next turn that its room holds no lease with its `started` instant and ends.
//
// The mutex is the registry's only lock and is held only for short map operations, never
// during a cloud call. It is taken after the cloud gate's locks; nothing takes those while
// holding it.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tep_core::env {

// One granted voice session.
struct VoiceAccess {
  using Instant = std::chrono::steady_clock::time_point;
  // The device token the grant was obtained with; also used for the lease's account checks.
  std::string device_token;
  // The cloud base URL at grant time.
  std::string cloud_base;
  // The local voice generation at grant time.
  std::string generation;
  // When the lease was registered; a newer lease for the same room has another instant.
  Instant started;
  // The last status request for the room; `started` at first.
  Instant refreshed;
  // The last successful account check with the cloud; none at first.
  std::optional<Instant> verified;
};

class VoiceSessions {
 public:
  using Leases = std::map<std::string, VoiceAccess, std::less<>>;

  // Removes every lease. It never fails. (A C++ mutex is not poisoned by a thread that
  // failed while holding it, so there is no such case to pass over.)
  void clear() {
    std::lock_guard lock(mutex_);
    leases_.clear();
  }

  // Runs `change` on the leases under the registry's mutex and answers its result. Keep it
  // short: no cloud call and no other lock inside.
  template <class F>
  auto with_leases(F&& change) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(change)(leases_);
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return leases_.size();
  }

 private:
  mutable std::mutex mutex_;
  Leases leases_;
};

}  // namespace tep_core::env

#pragma once
// The one method handler of the helper. The socket server calls it under its provider lock,
// so its methods never run at the same time.
#include <memory>
#include <string>

#include "native/computer-use-macos/app/backend.hpp"
#include "native/computer-use-macos/app/snapshot.hpp"
#include "native/computer-use-macos/core/applications.hpp"
#include "native/computer-use-macos/core/protocol.hpp"
#include "native/computer-use-macos/core/snapshot_cache_policy.hpp"

namespace tep_computer_use {

// The element check of an action: the numbers the request names must be in both snapshots
// with equal signatures.
Provided<void> validate_requested_elements(const Snapshot* cached, const Snapshot& current,
                                           const Json& params);

class Provider {
 public:
  explicit Provider(Backend& backend) : backend_(backend) {}
  // Every method but "terminate", which the server answers itself.
  Provided<Json> handle(const std::string& method, const Json& params);

 private:
  std::vector<AppDescriptor> listed_apps();
  Provided<AppDescriptor> resolve(const std::string& query);
  Provided<Json> list_windows(const Json& params);
  // Takes, remembers and returns a snapshot.
  Provided<Snapshot> observe(const Json& params);
  Provided<Snapshot> build_snapshot(const AppDescriptor& app, bool include_screenshot,
                                    std::optional<std::uint32_t> window_id,
                                    std::optional<std::int64_t> window_index, bool restore_window);
  void remember(const std::string& query, const AppDescriptor& app, const Snapshot& snapshot,
                const Json& params, std::optional<std::int64_t> window_index);
  Json render_snapshot(const Snapshot& snapshot);
  // A fresh snapshot without a screenshot whose element numbers named in `params` still
  // name the elements of the cached snapshot the client last saw.
  Provided<Snapshot> current_snapshot(const Json& params);

  Backend& backend_;
  SnapshotCache<Snapshot> cache_;
};

}  // namespace tep_computer_use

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

  // The nine action methods: each runs its action, then re-reads the window and answers
  // with the fresh snapshot and the action record.
  Provided<Json> action(const std::string& method, const Json& params);
  Provided<Json> run_action(const std::string& method, const Json& params, const Snapshot& snap);
  Provided<Json> click(const Json& params, const Snapshot& snap);
  Provided<Json> set_value(const Json& params, const Snapshot& snap);
  Provided<Json> perform_secondary_action(const Json& params, const Snapshot& snap);
  Provided<Json> type_or_paste(const Json& params, const Snapshot& snap, bool paste);
  Provided<Json> press_key(const Json& params, const Snapshot& snap, const std::string& name);
  Provided<Json> scroll(const Json& params, const Snapshot& snap);
  Provided<Json> drag(const Json& params, const Snapshot& snap);
  Provided<std::shared_ptr<ElementRecord>> record_of(const Snapshot& snap, std::int64_t index);
  Provided<void> require_focused(const Snapshot& snap, bool restore);
  Provided<void> press(const std::string& keys, std::int32_t pid);
  std::optional<Json> replace_selection(const ElementRef& element, const std::string& text);

  Backend& backend_;
  SnapshotCache<Snapshot> cache_;
};

}  // namespace tep_computer_use

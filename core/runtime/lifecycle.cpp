#include "core/runtime/lifecycle.hpp"

#include <chrono>

namespace tep_core::runtime {

void kill_and_reap(process::Child& child) { (void)child.kill_group(std::chrono::milliseconds(0)); }

void stop_runtime(RuntimeState& state) {
  std::optional<process::Child> child;
  std::shared_ptr<cloud::Broker> relay;
  {
    std::lock_guard lifecycle(state.lifecycle_mutex);
    child.swap(state.lifecycle.child);
    if (child) kill_and_reap(*child);
    state.lifecycle.url.reset();
    std::lock_guard slot(state.relay_mutex);
    relay.swap(state.relay);
  }
  // The relay is dropped outside the locks; invalidating its capability arrives with
  // the cloud relay.
}

void kill_child(RuntimeState& state) { stop_runtime(state); }

}  // namespace tep_core::runtime

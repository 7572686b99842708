#pragma once
// The managed states of the subsystems, registered before the application is built.
//
// Each subsystem that is not part of this build yet has an empty state here whose
// stop step has nothing to stop; the subsystem replaces it with its own when it lands.
#include <memory>
#include <mutex>

#include "apps/desktop/app/app_handle.hpp"

namespace tep_core::acp {
class AcpHost;
}

namespace vexa_workbench::app {

// Notebook kernels, keyed by kernel id.
struct KernelState {
  void kill_all() {}
};
// The JupyterLab server process and its readiness.
struct JupyterState {
  void kill() {}
};
// The loopback preview server.
struct PreviewState {};
// Open SSH sessions, keyed by id.
struct SshState {
  void shutdown() {}
};
// The keep-awake child process.
struct AwakeState {
  void release() {}
};
// Open terminals, keyed by id.
struct TerminalState {
  void close_all() {}
};
// The agent protocol host, created on first use (commands/acp.cpp); it then stays for
// the rest of the run.
struct AcpState {
  std::mutex mutex;
  std::shared_ptr<tep_core::acp::AcpHost> host;

  // The host when one was created; never creates one.
  std::shared_ptr<tep_core::acp::AcpHost> existing();
  // Ends every agent of an existing host; creates none.
  void shutdown_existing();
};
// The in-application tools host, created on first use.
struct AcpToolsState {
  void shutdown() {}
};
// Pending agent sign-ins and their process groups.
struct AccountsState {
  void shutdown() {}
};
// The local gateway; registered by the setup hook, never started there.
struct GatewayState {
  void shutdown() {}
};

// Registers the nine states in their fixed order, each empty.
void register_managed_states(AppHandle& app);

}  // namespace vexa_workbench::app

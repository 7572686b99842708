/*
 * Fills the application's state store with empty subsystem states, so the shutdown steps that
 * fetch them with get find them there; EnvState and GatewayState are not added here.
 */
#include "apps/desktop/app/states.hpp"

namespace vexa_workbench::app {

void register_managed_states(AppHandle& app) {
  auto& s = app.states();
  s.manage(std::make_shared<KernelState>());
  s.manage(std::make_shared<JupyterState>());
  s.manage(std::make_shared<PreviewState>());
  s.manage(std::make_shared<SshState>());
  s.manage(std::make_shared<AwakeState>());
  s.manage(std::make_shared<TerminalState>());
  s.manage(std::make_shared<AcpState>());
  s.manage(std::make_shared<AcpToolsState>());
  s.manage(std::make_shared<AccountsState>());
}

}  // namespace vexa_workbench::app

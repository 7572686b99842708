/*
 * Stops the application's outside processes and servers by walking a fixed list of named steps,
 * where each callback finds its own target through the AppHandle. The list keeps no application
 * data, so one static copy serves every call. ordered_shutdown runs it front to back and turns an
 * exception into a line on stderr. The position of an entry decides what is still running when it
 * is stopped.
 */
#include "apps/desktop/app/shutdown.hpp"

#include <cstdio>
#include <exception>

#include "apps/desktop/app/env_state.hpp"
#include "apps/desktop/app/states.hpp"
#include "core/engine/lifecycle.hpp"

namespace vexa_workbench::app {

const std::vector<ShutdownStep>& shutdown_steps() {
  static const std::vector<ShutdownStep> steps = {
      // The browser-automation tool closes the browsers of our namespace. It arrives
      // with the agent tool servers.
      {"close agent browsers", [](AppHandle&) {}},
      {"stop the agent engine",
       [](AppHandle& app) {
         // Before setup there is no Env and so no engine to stop.
         if (auto env = app.states().try_get<EnvState>())
           tep_core::engine::kill_child(env->env.runtime());
       }},
      {"stop notebook kernels", [](AppHandle& app) { app.states().get<KernelState>()->kill_all(); }},
      {"stop JupyterLab", [](AppHandle& app) { app.states().get<JupyterState>()->kill(); }},
      {"stop the gateway",
       [](AppHandle& app) {
         // register_managed_states does not add a GatewayState, so the state may be absent here
         // and the step then does nothing.
         if (auto gateway = app.states().try_get<GatewayState>()) gateway->shutdown();
       }},
      {"disconnect SSH sessions", [](AppHandle& app) { app.states().get<SshState>()->shutdown(); }},
      {"stop agent adapters",
       [](AppHandle& app) { app.states().get<AcpState>()->shutdown_existing(); }},
      {"stop the tools host", [](AppHandle& app) { app.states().get<AcpToolsState>()->shutdown(); }},
      {"stop agent sign-ins", [](AppHandle& app) { app.states().get<AccountsState>()->shutdown(); }},
      {"close terminals", [](AppHandle& app) { app.states().get<TerminalState>()->close_all(); }},
      {"release keep-awake", [](AppHandle& app) { app.states().get<AwakeState>()->release(); }},
  };
  return steps;
}

void ordered_shutdown(AppHandle& app) {
  for (const auto& step : shutdown_steps()) {
    // The try sits inside the loop: around it, one throwing step would skip the remaining ones.
    try {
      step.run(app);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "shutdown step \"%s\" failed: %s\n", step.name, e.what());
    } catch (...) {
      std::fprintf(stderr, "shutdown step \"%s\" failed\n", step.name);
    }
  }
}

}  // namespace vexa_workbench::app

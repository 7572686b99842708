#include "apps/desktop/handle/shutdown.hpp"

#include <array>
#include <cstdio>
#include <exception>
#include <mutex>

#include "apps/desktop/handle/env_state.hpp"
#include "core/engine/lifecycle.hpp"

namespace vexa_workbench::app {

namespace {

constexpr std::size_t kStageCount = static_cast<std::size_t>(ShutdownStage::ReleaseKeepAwake) + 1;

// The stops the subsystems added, by step. A managed state, so that every application
// handle (a test's too) has its own.
class ShutdownStops {
 public:
  void add(ShutdownStage stage, std::function<void(AppHandle&)> stop) {
    std::lock_guard lock(mutex_);
    stops_[static_cast<std::size_t>(stage)].push_back(std::move(stop));
  }

  // A copy, so that no stop runs under the lock.
  std::vector<std::function<void(AppHandle&)>> of(ShutdownStage stage) const {
    std::lock_guard lock(mutex_);
    return stops_[static_cast<std::size_t>(stage)];
  }

 private:
  mutable std::mutex mutex_;
  std::array<std::vector<std::function<void(AppHandle&)>>, kStageCount> stops_;
};

// Runs every stop of a step. The first failure is raised again once all of them ran, so
// the list reports it under the step's name.
void run_stage(AppHandle& app, ShutdownStage stage) {
  auto stops = app.states().try_get<ShutdownStops>();
  if (!stops) return;
  std::exception_ptr first_failure;
  for (const auto& stop : stops->of(stage)) {
    try {
      stop(app);
    } catch (...) {
      if (!first_failure) first_failure = std::current_exception();
    }
  }
  if (first_failure) std::rethrow_exception(first_failure);
}

ShutdownStep stage_step(const char* name, ShutdownStage stage) {
  return {name, [stage](AppHandle& app) { run_stage(app, stage); }};
}

}  // namespace

void on_shutdown(AppHandle& app, ShutdownStage stage, std::function<void(AppHandle&)> stop) {
  // Registering keeps the first value, so every module adds to the same list.
  app.states().manage(std::make_shared<ShutdownStops>());
  app.states().get<ShutdownStops>()->add(stage, std::move(stop));
}

const std::vector<ShutdownStep>& shutdown_steps() {
  static const std::vector<ShutdownStep> steps = {
      // The browser-automation tool closes the browsers of our namespace.
      stage_step("close agent browsers", ShutdownStage::CloseAgentBrowsers),
      {"stop the agent engine",
       [](AppHandle& app) {
         // Before setup there is no Env and so no engine to stop.
         if (auto env = app.states().try_get<EnvState>())
           tep_core::engine::kill_child(env->env.runtime());
       }},
      stage_step("stop notebook kernels", ShutdownStage::StopKernels),
      stage_step("stop JupyterLab", ShutdownStage::StopJupyter),
      stage_step("stop the gateway", ShutdownStage::StopGateway),
      stage_step("disconnect SSH sessions", ShutdownStage::DisconnectSsh),
      stage_step("stop agent adapters", ShutdownStage::StopAgentAdapters),
      stage_step("stop the tools host", ShutdownStage::StopToolsHost),
      stage_step("stop agent sign-ins", ShutdownStage::StopSignIns),
      stage_step("stop brain readings", ShutdownStage::StopBrainReadings),
      stage_step("close terminals", ShutdownStage::CloseTerminals),
      stage_step("release keep-awake", ShutdownStage::ReleaseKeepAwake),
  };
  return steps;
}

void ordered_shutdown(AppHandle& app) {
  for (const auto& step : shutdown_steps()) {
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

// The ordered shutdown stops what runs and finds nothing the second time.
#include "apps/desktop/handle/shutdown.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "apps/desktop/commands/module.hpp"
#include "apps/desktop/handle/async_runtime.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "core/base/crypto.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace vexa_workbench::app {
namespace {

namespace fs = std::filesystem;

TEST(Shutdown, StopsTheEngineGroupOnceAndIsSafeToRunTwice) {
  tep_core::testing::TempDir root{"shutdown"};
  AsyncRuntime runtime(1);
  AppHandle app(nullptr, &runtime);
  commands::manage_module_states(app);

  // Before setup there is no Env: the list still runs to its end.
  ordered_shutdown(app);

  auto env = tep_core::env::Env::create(root, root, std::nullopt, "0.10.10");
  app.states().manage(std::make_shared<EnvState>(EnvState{env}));
  // A stand-in engine that starts a grandchild of its own in its process group.
  tep_core::process::Command cmd("/bin/sh");
  cmd.arg("-c").arg("sleep 300 & wait");
  auto child = tep_core::process::spawn(cmd);
  ASSERT_TRUE(child);
  const int pgid = child->pgid();
  {
    std::lock_guard lock(env.runtime().lifecycle_mutex);
    env.runtime().lifecycle.child.emplace(std::move(*child));
    env.runtime().lifecycle.url = "http://127.0.0.1:1";
  }

  ordered_shutdown(app);
  {
    std::lock_guard lock(env.runtime().lifecycle_mutex);
    EXPECT_FALSE(env.runtime().lifecycle.child.has_value());
    EXPECT_FALSE(env.runtime().lifecycle.url.has_value());
  }
  // The whole group is gone, the grandchild included. A killed grandchild lingers as a
  // zombie until init reaps it, so give that a moment.
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = ::kill(-pgid, 0) == -1 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(gone);

  // The exit event runs the list again; it finds nothing and changes nothing.
  ordered_shutdown(app);
  std::lock_guard lock(env.runtime().lifecycle_mutex);
  EXPECT_FALSE(env.runtime().lifecycle.child.has_value());
  fs::remove_all(root);
}

// The stops subsystems add run in the list's order, whatever order they were added in;
// one that throws keeps neither the rest of its step nor the later steps from running,
// and the failure is reported under its step's name.
TEST(Shutdown, SubsystemStopsRunInTheListsOrderPastAFailure) {
  AsyncRuntime runtime(1);
  AppHandle app(nullptr, &runtime);
  std::vector<std::string> ran;
  on_shutdown(app, ShutdownStage::ReleaseKeepAwake,
              [&](AppHandle&) { ran.push_back("keep-awake"); });
  on_shutdown(app, ShutdownStage::StopKernels, [&](AppHandle&) {
    ran.push_back("kernel a");
    throw std::runtime_error("kernel a would not stop");
  });
  on_shutdown(app, ShutdownStage::StopKernels, [&](AppHandle&) { ran.push_back("kernel b"); });
  on_shutdown(app, ShutdownStage::CloseAgentBrowsers,
              [&](AppHandle&) { ran.push_back("browsers"); });

  ::testing::internal::CaptureStderr();
  ordered_shutdown(app);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ran, (std::vector<std::string>{"browsers", "kernel a", "kernel b", "keep-awake"}));
  EXPECT_NE(errors.find("shutdown step \"stop notebook kernels\" failed: kernel a would not stop"),
            std::string::npos)
      << errors;
}

}  // namespace
}  // namespace vexa_workbench::app

#pragma once
// What the kernel and tool-environment tests share: an Env in a sandboxed data folder
// (HOME and the XDG folders inside it) with its base workspace laid out.
#include <filesystem>

#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/env/env.hpp"
#include "core/env/layout.hpp"

namespace tep_core::compute::testing {

struct SandboxedEnv {
  tep_core::testing::TempDir root{"kernels"};
  tep_core::testing::HomeSandbox home{root.path()};
  std::filesystem::path data = root.path() / "data";
  env::Env env = env::Env::create(data, root.path() / "resources", std::nullopt, "test");

  std::filesystem::path runtime() { return env::runtime_root(env).value(); }
  std::filesystem::path workspace() { return env::workspace_dir(env).value(); }
};

}  // namespace tep_core::compute::testing

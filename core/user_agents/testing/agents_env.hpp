#pragma once
// Shared by the user-agent tests: an Env inside a private temporary folder (HOME and the
// XDG folders included) with its base workspace created, and an engine restart stand-in
// that counts restarts and, like the real one, takes the library write admission again
// on the calling thread.
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/env/coordinator.hpp"
#include "core/env/env.hpp"
#include "core/env/layout.hpp"
#include "core/runtime/links.hpp"

namespace tep_core::user_agents::testing {

class AgentsEnv {
 public:
  explicit AgentsEnv(const std::string& name)
      : temp_(name),
        root_(std::filesystem::canonical(temp_.path())),
        sandbox_(root_ / "home"),
        env(env::Env::create(root_ / "data", root_ / "resources", std::nullopt, "1")) {
    std::filesystem::create_directories(workspace());
    runtime::Links links;
    links.restart_sidecar_if_running =
        [this](const env::Env& e) -> Result<std::optional<std::string>> {
      auto* coordinator = TRY(e.library());
      auto nested = TRY(coordinator->try_write());
      ++restarts;
      if (restart_error) return fail(*restart_error);
      return std::optional<std::string>("http://127.0.0.1:1");
    };
    env.set_links(std::move(links));
  }
  std::filesystem::path workspace() const { return env::workspace_dir(env).value(); }
  const std::filesystem::path& root() const { return root_; }

 private:
  tep_core::testing::TempDir temp_;
  std::filesystem::path root_;
  tep_core::testing::HomeSandbox sandbox_;

 public:
  env::Env env;
  int restarts = 0;
  std::optional<std::string> restart_error;
};

}  // namespace tep_core::user_agents::testing

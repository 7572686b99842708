#pragma once
// Real git for the snapshot tests: a private HOME without system configuration, and a
// runner of git commands in a folder that fails the test when git fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/process.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace tep_core::provenance::testing {

// HOME in a temporary folder of its own (never an ancestor of a test's workspace) and no
// system git configuration.
class GitSandbox {
 public:
  GitSandbox() = default;
  const std::filesystem::path& home() const { return home_.path(); }

 private:
  tep_core::testing::TempDir home_{"git-home"};
  tep_core::testing::ScopedEnv home_env_{"HOME", home_.path().string()};
  tep_core::testing::ScopedEnv no_system_{"GIT_CONFIG_NOSYSTEM", "1"};
  tep_core::testing::ScopedEnv no_userprofile_{"USERPROFILE", std::nullopt};
};

// Runs git (with an identity for the test's own commits) and answers its standard output;
// a failure is a test failure and an empty answer.
inline std::string git_out(const std::filesystem::path& folder, std::vector<std::string> args,
                           const std::vector<std::pair<std::string, std::string>>& env = {}) {
  tep_core::process::Command command("git");
  command.add_args({"-c", "user.name=Test", "-c", "user.email=test@example.invalid"})
      .add_args(args)
      .search_path(tep_core::process::PathSearch::Yes)
      .current_dir(folder)
      .set_stdin(tep_core::process::Stdio::Null)
      .set_stdout(tep_core::process::Stdio::Pipe)
      .set_stderr(tep_core::process::Stdio::Pipe);
  for (const auto& [name, value] : env) command.set_env(name, value);
  auto output = tep_core::process::run_capture(std::move(command), std::chrono::seconds(120));
  std::string shown;
  for (const auto& arg : args) shown += " " + arg;
  if (!output) {
    ADD_FAILURE() << "git" << shown << ": " << output.error().message();
    return "";
  }
  EXPECT_TRUE(output->status.success()) << "git" << shown << ": " << output->stderr_text;
  return output->stdout_text;
}

// The real git, as a child would find it on PATH (for tests that put a stand-in first).
inline std::filesystem::path real_git() {
  const char* found = std::getenv("PATH");
  const std::string path = found ? found : "";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::filesystem::path candidate =
        std::filesystem::path(path.substr(start, end - start)) / "git";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "git";
}

inline std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace tep_core::provenance::testing

/*
 * Runs the usage commands through the fixture's dispatcher against a private folder. SetUp notes
 * PATH and HOME and registers an Env without a documents folder; each test then points one of the
 * two variables into the temporary folder, and TearDown puts both back. The variables belong to
 * the whole process, so they must be changed before the command is sent.
 */
#include "apps/desktop/commands/usage.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "apps/desktop/commands/testing/fixture.hpp"

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;

class UsageCommands : public testing::CommandTest {
 protected:
  void SetUp() override {
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    manage_env(root_.path() / "data", root_.path() / "res", std::nullopt, "1.0.0");
  }
  void TearDown() override {
    // The workers end first, so no command still reads the environment while it is being restored.
    CommandTest::TearDown();
    ::setenv("PATH", saved_path_.c_str(), 1);
    ::setenv("HOME", saved_home_.c_str(), 1);
  }
  fs::path file(const std::string& name, fs::perms perms) {
    const fs::path path = root_.path() / "bin" / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, perms);
    return path;
  }
  std::string saved_path_, saved_home_;
};

TEST_F(UsageCommands, DetectCommandsKeepsInstalledNamesInOrder) {
  const fs::path tool = file("tool-a", fs::perms::owner_all);
  // Without an execute bit this file must not count as installed, although it lies on PATH.
  file("plain", fs::perms::owner_read | fs::perms::owner_write);
  ::setenv("PATH", (root_.path() / "bin").c_str(), 1);
  // The repeated name stays twice and the absolute path is accepted as a name.
  EXPECT_EQ(value_or_error("detect_commands",
                           {{"commands", {"tool-a", "plain", "missing", "tool-a", tool.string()}}}),
            (Json{"tool-a", "tool-a", tool.string()}));
  EXPECT_EQ(value_or_error("detect_commands", {{"commands", Json::array()}}), Json::array());
}

TEST_F(UsageCommands, AgentUsageScansTheHomeFolder) {
  const fs::path home = root_.path() / "home";
  const fs::path log = home / ".claude" / "projects" / "p" / "s.jsonl";
  fs::create_directories(log.parent_path());
  std::ofstream(log)
      << R"({"type":"assistant","timestamp":"2030-01-02T10:00:00Z","requestId":"r",)"
      << R"("message":{"id":"m","model":"claude-sonnet-4-6","usage":{"input_tokens":300000}}})"
      << "\n";
  ::setenv("HOME", home.c_str(), 1);
  const Json answer = value_or_error("agent_usage", {{"todayStartMs", 0}, {"weekStartMs", 0}});
  ASSERT_TRUE(answer.is_object()) << answer;
  ASSERT_EQ(answer["agents"].size(), 1u) << answer;
  EXPECT_EQ(answer["agents"][0]["agent"], "claude");
  // 300,000 input tokens at 3 dollars a million make 0.9.
  EXPECT_NEAR(answer["agents"][0]["week"]["costUsd"].get<double>(), 0.9, 1e-9);
  EXPECT_EQ(answer["scannedFiles"], 1);
}

}  // namespace
}  // namespace vexa_workbench::commands

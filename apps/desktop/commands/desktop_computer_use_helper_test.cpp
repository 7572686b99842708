// The computer-use permission bridge against the real helper that the build puts into its
// resource folder: the report it writes is read, and the permission mode is started and
// reaped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "apps/desktop/commands/desktop.hpp"
#include "apps/desktop/commands/testing/fixture.hpp"
#include "apps/desktop/shell/testing/null_shell.hpp"
#include "core/base/testing/sandbox.hpp"

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;

// This process's children that run the helper (the kernel's name is cut at 15 bytes),
// zombies included.
int helper_children() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    char state;
    int parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && name.rfind("tep-computer-us", 0) == 0) ++count;
  }
  return count;
}

class ComputerUseHelperTest : public testing::CommandTest {
 protected:
  ComputerUseHelperTest() : CommandTest(&shell_) {
    fs::create_directories(root_.path() / "data");
    fs::create_directories(root_.path() / "tmp");
    manage_env(root_.path() / "data", COMPUTER_USE_RESOURCES, std::nullopt, "1.0.0");
    desktop::manage_states(app_);
  }
  shell::testing::NullShell shell_;
  tep_core::testing::ScopedEnv tmpdir_{"TMPDIR", (root_.path() / "tmp").string()};
  tep_core::testing::ScopedEnv session_{"XDG_SESSION_TYPE", "x11"};
};

// Without a display the helper finds nothing to grant.
class ComputerUseHelperWithoutDisplay : public ComputerUseHelperTest {
 protected:
  tep_core::testing::ScopedEnv display_{"DISPLAY", std::nullopt};
};

// Inside a desktop session of its own (the x11_session wrapper: Xvfb, a session bus, the
// accessibility bus and a window manager), where ctest runs this suite alone; elsewhere it
// skips.
class ComputerUseHelperInSession : public ComputerUseHelperTest {};

TEST_F(ComputerUseHelperWithoutDisplay, TheRealHelpersReportIsRead) {
  const fs::path helper = fs::path(COMPUTER_USE_RESOURCES) / "computer-use/tep-computer-use-macos";
  auto got = value_or_error("computer_use_status");
  EXPECT_EQ(got["helperAppPath"], helper.string());
  EXPECT_EQ(got["available"], false);
  EXPECT_EQ(got["accessibility"], "not-granted");
  EXPECT_EQ(got["reason"], "Accessibility permission has not been granted to the helper");
  EXPECT_TRUE(fs::is_empty(root_.path() / "tmp")) << "the report folder stayed";

  EXPECT_EQ(value_or_error("open_computer_use_permissions", {{"permission", "accessibility"}}),
            nullptr);
  // The permission mode runs, ends and is reaped: no child of this process is left, not
  // even as a zombie.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (helper_children() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(helper_children(), 0) << "the permission mode was not reaped within 20 seconds";
}

TEST_F(ComputerUseHelperInSession, AvailableFromTheRealHelpersReport) {
  if (!std::getenv("TEP_X11_SESSION_INSIDE")) GTEST_SKIP() << "needs the x11_session wrapper";
  auto got = value_or_error("computer_use_status");
  EXPECT_EQ(got["available"], true) << got.dump();
  EXPECT_EQ(got["accessibility"], "granted");
  EXPECT_EQ(got["reason"], nullptr);
}

}  // namespace
}  // namespace vexa_workbench::commands

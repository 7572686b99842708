// The terminal commands through the real dispatcher, with events delivered to a recording
// window shell, and the terminals' place in the ordered shutdown.
#include "apps/desktop/commands/terminal.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "apps/desktop/commands/testing/fixture.hpp"
#include "apps/desktop/handle/shutdown.hpp"
#include "apps/desktop/shell/testing/recording_shell.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;

// Waits until the joined data of terminal `id` holds `needle`.
bool wait_output(shell::testing::RecordingShell& recorder, const std::string& id,
                 const std::string& needle) {
  // The text is rebuilt from all recorded data events on each check, because a terminal may split
  // its output anywhere: "HI-" and "3" in two events still match "HI-3".
  return recorder.wait_until(
      [&](const shell::testing::RecordingShell::Events& events) {
        std::string text;
        for (const auto& [name, payload] : events)
          if (name == "terminal://" + id + "/data") text += payload.get<std::string>();
        return text.find(needle) != std::string::npos;
      },
      std::chrono::seconds(20), "terminal " + id + " never printed " + needle);
}

// The base gets the address of shell_ before shell_ is constructed, so its constructor may keep
// the pointer but not use the object. home_ and bash_ are initialised before the constructor body,
// so the home sandbox and SHELL are in place when the states are registered.
class TerminalCommandsTest : public testing::CommandTest {
 protected:
  TerminalCommandsTest() : CommandTest(&shell_) {
    manage_env(root_.path() / "data", root_.path() / "res", std::nullopt, "1.0.0");
    terminal::manage_states(app_);
  }
  // Terminals are closed here while shell_ still exists, since their sink emits through the window
  // shell and derived members are destroyed before the base.
  void TearDown() override {
    app::ordered_shutdown(app_);
    CommandTest::TearDown();
  }

  shell::testing::RecordingShell shell_;
  tep_core::testing::HomeSandbox home_{root_.path()};
  tep_core::testing::ScopedEnv bash_{"SHELL", "/bin/bash"};
};

TEST_F(TerminalCommandsTest, OpenWriteProbeAndCloseThroughTheTable) {
  const fs::path folder = root_.path() / "project";
  fs::create_directories(folder);
  EXPECT_EQ(
      value_or_error("terminal_open",
                     {{"id", "pane-1"}, {"cwd", folder.string()}, {"cols", 80}, {"rows", 24}}),
      Json(nullptr));
  // A terminal echoes typed input, and that echo holds "HI-$((1+2))". Only the shell's own
  // evaluation prints "HI-3", so the wait cannot match the echo.
  EXPECT_EQ(value_or_error("terminal_write", {{"id", "pane-1"}, {"data", "echo HI-$((1+2))\n"}}),
            Json(nullptr));
  wait_output(shell_, "pane-1", "HI-3");
  EXPECT_EQ(value_or_error("terminal_probe"),
            (Json{{"pane-1", {{"cwd", folder.string()}, {"agent", nullptr}}}}));
  EXPECT_EQ(terminal::pids(app_).size(), 1u);

  // An unknown id is an error for write, shown with a leading "!", but resize accepts it and
  // answers null.
  EXPECT_EQ(value_or_error("terminal_write", {{"id", "other"}, {"data", "x"}}),
            Json("!no such terminal"));
  EXPECT_EQ(value_or_error("terminal_resize", {{"id", "other"}, {"cols", 1}, {"rows", 1}}),
            Json(nullptr));
  // size_arg rejects 70000 before the terminals are reached, so the value is never cut down to 16
  // bits.
  EXPECT_EQ(value_or_error("terminal_resize", {{"id", "pane-1"}, {"cols", 70000}, {"rows", 1}}),
            Json("!invalid args `cols` for command `terminal_resize`: 70000 is larger than 65535"));
  EXPECT_EQ(value_or_error("terminal_event_names", {{"id", "a b"}}),
            Json::array({"terminal://a b/data", "terminal://a b/exit"}));

  EXPECT_EQ(value_or_error("terminal_close", {{"id", "pane-1"}}), Json(nullptr));
  // The exit event is awaited before the pid table is checked.
  shell_.wait_event("terminal://pane-1/exit");
  EXPECT_TRUE(terminal::pids(app_).empty());
}

TEST_F(TerminalCommandsTest, TheShutdownClosesEveryTerminalAndPruneKeepsOpenIds) {
  ASSERT_EQ(value_or_error("terminal_open", {{"id", "s1"}, {"cols", 80}, {"rows", 24}}),
            Json(nullptr));
  // TearDown runs the shutdown again, so a second run must be harmless.
  app::ordered_shutdown(app_);
  shell_.wait_event("terminal://s1/exit");
  EXPECT_TRUE(terminal::pids(app_).empty());

  const fs::path records = root_.path() / "data" / "terminal-env";
  tep_core::testing::write_file(records / "s1.sh", "export A=1\n");
  tep_core::testing::write_file(records / "s2.sh", "export A=1\n");
  // Pruning goes by the list passed in, not by the table of terminals: s1 is already closed, yet
  // its record stays.
  EXPECT_EQ(value_or_error("terminal_env_prune", {{"open", Json::array({"s1"})}}), Json(nullptr));
  EXPECT_TRUE(fs::exists(records / "s1.sh"));
  EXPECT_FALSE(fs::exists(records / "s2.sh"));
}

}  // namespace
}  // namespace vexa_workbench::commands

// The compute machine commands through the real dispatcher: the list and its refusals,
// the sign-in commands' answers and events, the assembly's link that copies the list
// into a new active workspace, and a sign-in ended by the ordered shutdown.
#include "apps/desktop/commands/compute_machines.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>

#include "apps/desktop/app/links.hpp"
#include "apps/desktop/commands/runtime.hpp"
#include "apps/desktop/commands/testing/fixture.hpp"
#include "apps/desktop/handle/shutdown.hpp"
#include "apps/desktop/shell/testing/recording_shell.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/compute/ssh_config.hpp"
#include "core/compute/testing/sshd.hpp"
#include "core/env/layout.hpp"

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::read_file;
using tep_core::testing::write_file;

// Waits for an "ssh:state" event in which `host` has `status`.
bool wait_status(shell::testing::RecordingShell& recorder, const std::string& host,
                 const std::string& status) {
  // The name is compared before any key is read, so entries of other events are never indexed as
  // sessions. One matching session is enough, whatever else the payload lists.
  return recorder.wait_until(
      [&](const shell::testing::RecordingShell::Events& events) {
        for (const auto& [name, payload] : events)
          for (const auto& session : payload)
            if (name == "ssh:state" && session["host"] == host && session["status"] == status)
              return true;
        return false;
      },
      std::chrono::seconds(30), "no ssh:state with " + host + " " + status);
}

// Runs the commands with a recording shell and a home folder inside the test's own root, so the
// SSH configuration they read is the one the test writes.
class ComputeMachineCommandsTest : public testing::CommandTest {
 protected:
  ComputeMachineCommandsTest() : CommandTest(&shell_) {
    manage_env(root_.path() / "data", root_.path() / "res", std::nullopt, "1.0.0");
    compute_machines::manage_states(app_);
  }
  void TearDown() override {
    // The shutdown comes first so that no sign-in is still using the control folder when it is
    // removed. The error code keeps a failed removal from throwing out of the teardown.
    app::ordered_shutdown(app_);
    CommandTest::TearDown();
    std::error_code ignored;
    fs::remove_all(tep_core::compute::control_folder(), ignored);
  }
  tep_core::env::Env env() { return app::env_of(app_); }

  shell::testing::RecordingShell shell_;
  tep_core::testing::HomeSandbox home_{root_.path()};
};

TEST_F(ComputeMachineCommandsTest, TheListThroughTheTable) {
  EXPECT_EQ(value_or_error("compute_machines"), Json::array());
  EXPECT_EQ(value_or_error("add_compute_machine", {{"host", "alice@hpc"}, {"label", "HPC"}}),
            nullptr);
  // A null label is stored just like an absent one, as the list below shows.
  EXPECT_EQ(value_or_error("add_compute_machine", {{"host", "box"}, {"label", nullptr}}), nullptr);
  EXPECT_EQ(value_or_error("add_compute_machine", {{"host", "x y"}}), "!invalid host");
  // The list keeps the order of adding, and the refused "x y" left no entry behind.
  EXPECT_EQ(value_or_error("compute_machines"),
            Json::parse(R"([{"host":"alice@hpc","label":"HPC","caps":null},)"
                        R"({"host":"box","label":null,"caps":null}])"));
  EXPECT_EQ(value_or_error("remove_compute_machine", {{"host", "alice@hpc"}}), nullptr);
  EXPECT_EQ(value_or_error("compute_machines").size(), 1u);

  // Only "one" is offered: "gh" is left out because its HostName is github.com, which is a code
  // host and not a machine to compute on.
  write_file(home_.home() / ".ssh" / "config", "Host one\nHost gh\n  HostName github.com\n");
  EXPECT_EQ(value_or_error("list_ssh_hosts"), Json::parse(R"(["one"])"));
  // The space makes this an invalid job id, and it is refused before any connection to "box" is
  // needed.
  EXPECT_EQ(value_or_error("compute_cancel", {{"host", "box"}, {"jobId", "1 2"}}),
            "!invalid job id");
  // ssh would read a host that begins with a dash as an option.
  EXPECT_EQ(value_or_error("compute_probe", {{"host", "-x"}}), "!invalid host");
}

TEST_F(ComputeMachineCommandsTest, SignInCommandsWithoutASession) {
  EXPECT_EQ(value_or_error("ssh_sharing_supported"), true);
  EXPECT_EQ(value_or_error("ssh_sessions"), Json::array());
  EXPECT_EQ(value_or_error("ssh_answer", {{"host", "box"}, {"secret", "s3cret"}}),
            "!no sign-in is in progress");
  EXPECT_EQ(value_or_error("ssh_connect", {{"host", "bad host"}}), "!invalid host");
  // Neither the answer without a sign-in nor the refused connect changed any state, so no event
  // was sent.
  EXPECT_TRUE(shell_.events().empty());
  EXPECT_EQ(value_or_error("ssh_disconnect", {{"host", "box"}}), nullptr);
  const auto events = shell_.events();
  // A disconnect announces the state even for a host that had no session, here as an empty list.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "ssh:state");
  EXPECT_EQ(events[0].second, Json::array());
}

TEST_F(ComputeMachineCommandsTest, TheAssemblyCopiesTheListIntoANewActiveWorkspace) {
  // Installs the links that are fetched from the environment further down, so it has to run before
  // them.
  app::link_subsystems(env());
  ASSERT_EQ(value_or_error("add_compute_machine", {{"host", "alpha"}}), nullptr);
  const fs::path active = root_.path() / "active";
  fs::create_directories(active);
  // The active workspace is set by writing its file directly, so nothing has copied the list yet
  // and the link call alone must do it.
  write_file(tep_core::env::active_workspace_file(env()).value(), active.string());
  env().links<RuntimeCommandLinks>()->materialize_active(app_);
  EXPECT_EQ(read_file(active / ".tepwork" / "compute.json"),
            R"({"machines":[{"host":"alpha","label":null,"caps":null}]})");
}

// Adds a real SSH server on the loopback interface, with its client configuration written into the
// sandbox home.
class LoopbackSshCommandsTest : public ComputeMachineCommandsTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sshd_.ready());
    sshd_.install_client_config(home_.home());
  }
  // With the variable unset, ssh cannot take keys from an agent of the person running the tests,
  // which could change how a sign-in goes.
  tep_core::testing::ScopedEnv agent_{"SSH_AUTH_SOCK", std::nullopt};
  tep_core::compute::testing::LoopbackSshd sshd_;
};

TEST_F(LoopbackSshCommandsTest, TheShutdownEndsAWaitingSignIn) {
  ASSERT_EQ(value_or_error("ssh_connect", {{"host", "locked"}}), nullptr);
  // The connect command answers before the sign-in is done, so the test waits for the prompt to be
  // sure that a master is running and waiting when the shutdown begins.
  ASSERT_TRUE(wait_status(shell_, "locked", "prompt"));
  const auto sessions = value_or_error("ssh_sessions");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["status"], "prompt");
  // TearDown runs the shutdown again, so a second run has to be harmless.
  app::ordered_shutdown(app_);
  EXPECT_EQ(value_or_error("ssh_sessions"), Json::array());
  // The path lies under this test's own root, so a process that names it can only come from this
  // test.
  const fs::path config = tep_core::env::runtime_root(env()).value() / "ssh" / "config";
  // The master's process group was killed and reaped: nothing is left that named this
  // test's configuration.
  int left = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code ignored;
    if (!entry.is_directory(ignored)) continue;
    // Arguments in cmdline are separated by null bytes, which std::string keeps, so the search
    // covers all of them. A process that has ended meanwhile, or a folder that is not a process,
    // reads as empty and does not match.
    const std::string cmdline = [&] {
      std::ifstream file(entry.path() / "cmdline");
      return std::string(std::istreambuf_iterator<char>(file), {});
    }();
    if (cmdline.find(config.string()) != std::string::npos) ++left;
  }
  EXPECT_EQ(left, 0);
}

}  // namespace
}  // namespace vexa_workbench::commands

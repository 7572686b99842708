// The kernel, interpreter and tool-environment commands through the real dispatcher, with
// real kernels and the uv stand-in beside the test executable, and their place in the
// ordered shutdown and the library export's readiness check.
#include "apps/desktop/commands/kernels.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <mutex>

#include "apps/desktop/commands/testing/fixture.hpp"
#include "apps/desktop/handle/shutdown.hpp"
#include "apps/desktop/shell/testing/null_shell.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/compute/kernel_links.hpp"

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;

// Keeps the `setup-progress` payloads and ignores other events. The mutex guards `progress`
// because a command may emit from a worker thread; the tests read it without the lock, and only
// after the setup command has answered.
class ProgressShell : public shell::testing::NullShell {
 public:
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    if (event == "setup-progress") progress.push_back(payload);
  }
  // The export's folder dialog picks a folder, so its readiness check is what answers.
  shell::DialogChoice pick_folder_dialog() override { return std::optional<fs::path>(folder); }
  std::vector<Json> progress;
  fs::path folder;

 private:
  std::mutex mutex_;
};

class KernelCommandsTest : public testing::CommandTest {
 protected:
  // The base receives the address of `shell_` before `shell_` is constructed, so it may store the
  // pointer but not call through it yet. The body runs once all members exist.
  KernelCommandsTest() : CommandTest(&shell_) {
    manage_env(root_.path() / "data", root_.path() / "res", std::nullopt, "1.0.0");
    kernels::manage_states(app_);
    shell_.folder = root_.path() / "Exports";
    fs::create_directories(shell_.folder);
  }
  // Kernels and JupyterLab are real processes, so they are stopped before the base fixture is torn
  // down. A test may have shut down already; doing it again is allowed.
  void TearDown() override {
    app::ordered_shutdown(app_);
    CommandTest::TearDown();
  }
  // The keys come out of a std::map and are therefore sorted, which lets the tests compare them
  // with a literal list.
  std::vector<std::string> kernel_keys() {
    std::vector<std::string> keys;
    for (const auto& [key, pid] : kernels::pids(app_)) keys.push_back(key);
    return keys;
  }

  ProgressShell shell_;
  tep_core::testing::HomeSandbox home_{root_.path()};
  tep_core::testing::ScopedEnv no_mode_{"FAKE_UV_MODE", std::nullopt};
  tep_core::testing::ScopedEnv no_log_{"FAKE_UV_LOG", std::nullopt};
};

TEST_F(KernelCommandsTest, CellsAndResets) {
  // What the cell prints goes to `stdout`, and the value of its last expression becomes `result`:
  // 6 * 7 gives "42".
  EXPECT_EQ(value_or_error("kernel_execute", {{"code", "x = 6\nprint('p')\nx * 7"}}),
            Json::parse(R"({"ok":true,"stdout":"p\n","result":"42","error":null})"));
  // The language name is accepted with spaces and in upper case, and the kernel is filed under
  // `r`. An assignment has no value to show, so `result` is null.
  EXPECT_EQ(value_or_error("kernel_execute", {{"code", "y <- 1"}, {"language", " R "}}),
            Json::parse(R"({"ok":true,"stdout":"","result":null,"error":null})"));
  EXPECT_EQ(value_or_error("kernel_execute", {{"code", "1"}, {"language", "julia"}}),
            "!unsupported kernel language: julia");
  EXPECT_EQ(value_or_error("kernel_execute",
                           {{"code", "1"}, {"workflowRun", {{"token", std::string(36, '-')}}}}),
            "!invalid args `workflowRun` for command `kernel_execute`: workflowRun is missing "
            "field `workflowId`");
  // The array form is read by position and decodes, so this error comes from running the request
  // and lacks the "invalid args" prefix of the object above.
  EXPECT_EQ(value_or_error("kernel_execute",
                           {{"code", "1"}, {"workflowRun", Json::array({"bad", "w", "r"})}}),
            "!Invalid workflow run token");
  // The refused calls registered no kernel; only the two cells that ran did.
  EXPECT_EQ(kernel_keys(), (std::vector<std::string>{"python:@workspace", "r:@workspace"}));

  // Clearing the interpreter stops the Python kernels only; a bad path changes nothing.
  EXPECT_EQ(value_or_error("set_python_path", {{"path", "relative/python"}}),
            "!enter an absolute path to a Python executable");
  EXPECT_EQ(kernel_keys().size(), 2u);
  // A blank path counts as clearing the choice, so it succeeds where the relative path failed.
  EXPECT_EQ(value_or_error("set_python_path", {{"path", "  "}}), nullptr);
  EXPECT_EQ(kernel_keys(), std::vector<std::string>{"r:@workspace"});
  const Json chosen = value_or_error("python_interpreter");
  EXPECT_EQ(chosen["configured"], nullptr);
  EXPECT_EQ(chosen["source"], "system");
  EXPECT_EQ(chosen["error"], nullptr);

  EXPECT_EQ(value_or_error("kernel_reset", {{"language", "r"}}), nullptr);
  EXPECT_TRUE(kernel_keys().empty());
  EXPECT_EQ(value_or_error("kernel_reset", {{"workflowRun", "short"}}),
            "!Invalid workflow run token");
}

TEST_F(KernelCommandsTest, RunningWorkBlocksTheExportAndTheShutdownStopsIt) {
  const Json preferences = Json::object();
  EXPECT_EQ(value_or_error("kernel_execute", {{"code", "import os\nos.getpid()"}})["ok"], true);
  // A copy taken while the kernel runs, since the registry is empty after the shutdown and the
  // process id is needed to check that the process is gone.
  const auto pids = kernels::pids(app_);
  ASSERT_EQ(pids.size(), 1u);
  const Json refused = value_or_error("export_library", {{"preferences", preferences}});
  EXPECT_EQ(refused,
            "!Finish running work and close terminals, kernels, Jupyter, and external agents "
            "before exporting your data.");
  // The refusal comes before anything is written to the chosen folder.
  EXPECT_TRUE(fs::is_empty(shell_.folder));
  app::ordered_shutdown(app_);
  // The second shutdown finds everything stopped and must pass without harm.
  app::ordered_shutdown(app_);
  EXPECT_TRUE(kernels::pids(app_).empty());
  // Signal 0 delivers nothing and only checks that the process exists. A process that has exited
  // but was not yet waited for would still answer 0, so this also shows that it was reaped.
  EXPECT_NE(::kill(static_cast<pid_t>(pids.begin()->second), 0), 0);
}

TEST_F(KernelCommandsTest, JupyterThroughTheCommands) {
  EXPECT_EQ(value_or_error("jupyter_status"),
            Json::parse(R"({"installed":false,"running":false,"url":null,"token":null,)"
                        R"("mcp_command":null})"));
  // Starting does not install anything: without the setup it is refused.
  EXPECT_EQ(value_or_error("start_jupyter"), "!Jupyter is not set up yet");
  EXPECT_EQ(value_or_error("setup_jupyter", Json::object(), std::chrono::seconds(60)), nullptr);
  ASSERT_FALSE(shell_.progress.empty());
  EXPECT_EQ(shell_.progress.front()["task"], "jupyter");
  const Json started = value_or_error("start_jupyter");
  ASSERT_TRUE(started.is_object()) << started;
  EXPECT_EQ(started["running"], true);
  EXPECT_TRUE(kernels::jupyter_running(app_));
  // No kernel runs in this test, so JupyterLab alone is enough to block the export.
  EXPECT_EQ(value_or_error("export_library", {{"preferences", Json::object()}}),
            "!Finish running work and close terminals, kernels, Jupyter, and external agents "
            "before exporting your data.");
  app::ordered_shutdown(app_);
  EXPECT_FALSE(kernels::jupyter_running(app_));
  // The state stays registered after the shutdown, so the status command still answers, now with
  // `running` false.
  EXPECT_EQ(value_or_error("jupyter_status")["running"], false);
}

TEST_F(KernelCommandsTest, ScienceElabftwAndModal) {
  EXPECT_EQ(value_or_error("science_mcp_python"), nullptr);
  // A name that begins with a dash could be taken for an option on a command line, and it is
  // refused as a package name.
  EXPECT_EQ(value_or_error("setup_science_mcp", {{"package", "-r"}}), "!invalid package name");
  const Json python = value_or_error("setup_science_mcp", {{"package", "numpy"}});
  ASSERT_TRUE(python.is_string()) << python;
  EXPECT_EQ(value_or_error("science_mcp_python"), python);

  // No KernelLinks have been set on the env yet, so there is nothing that could save the
  // connection.
  EXPECT_EQ(value_or_error("setup_elabftw",
                           {{"instanceUrl", "https://eln.example.org"}, {"apiKey", "k"}}),
            "!eLabFTW connections cannot be saved by this process.");
  // The thrown text "cancelled" must not appear in the answer; the command puts its own sentence
  // in its place.
  app::env_of(app_).set_links(tep_core::compute::KernelLinks{
      .verify_and_save = [](const std::string&, const std::string&,
                            const std::string&) -> tep_core::Result<std::vector<std::string>> {
        throw std::runtime_error("cancelled");
      }});
  EXPECT_EQ(value_or_error("setup_elabftw",
                           {{"instanceUrl", "https://eln.example.org"}, {"apiKey", "k"}}),
            "!eLabFTW setup was interrupted.");

  // Whether Modal is installed depends on the machine, so only the shape of the answer is checked.
  const Json modal = value_or_error("modal_status");
  ASSERT_TRUE(modal.is_object());
  EXPECT_EQ(modal.size(), 4u);
  EXPECT_TRUE(modal["installed"].is_boolean());
}

}  // namespace
}  // namespace vexa_workbench::commands

namespace vexa_workbench::commands {
namespace {

// Neither a cell's code nor an eLabFTW key is written anywhere in the data folder (the
// debug log included); only the R kernels' cell files hold code, by design.
TEST_F(KernelCommandsTest, CodeAndKeysLeaveNoTrace) {
  const std::string code_marker = "cell_marker_5f2a";
  const std::string key_marker = "key-marker-8c1d";
  // A Python cell that must succeed, so the marker has really been through a kernel before the
  // folder is searched.
  EXPECT_EQ(value_or_error("kernel_execute", {{"code", code_marker + " = 1"}})["ok"], true);
  app::env_of(app_).set_links(tep_core::compute::KernelLinks{
      .verify_and_save = [](const std::string&, const std::string&,
                            const std::string&) -> tep_core::Result<std::vector<std::string>> {
        // A returned error, unlike a thrown one, reaches the page word for word. The key has been
        // handed to the check by then, so the refusal path is covered too.
        return tep_core::fail(
            "eLabFTW refused the key. Check the key and its account permissions.");
      }});
  EXPECT_EQ(value_or_error("setup_elabftw",
                           {{"instanceUrl", "https://eln.example.org"}, {"apiKey", key_marker}}),
            "!eLabFTW refused the key. Check the key and its account permissions.");
  for (const auto& entry : fs::recursive_directory_iterator(root_.path() / "data")) {
    // `is_regular_file` follows symbolic links, so links are excluded separately; otherwise a
    // linked file from outside the data folder could be read.
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    const std::string text = tep_core::testing::read_file(entry.path());
    EXPECT_EQ(text.find(code_marker), std::string::npos) << entry.path();
    EXPECT_EQ(text.find(key_marker), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace vexa_workbench::commands

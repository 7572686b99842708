// The computer-use permission bridge with fake helper programs: the report table, a
// helper that never writes or fails, a report planted as a link, the private folder, and
// the permission words of the setup command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "apps/desktop/commands/desktop.hpp"
#include "apps/desktop/commands/testing/fixture.hpp"
#include "apps/desktop/shell/testing/null_shell.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"

#include <thread>

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::read_file;
using tep_core::testing::write_file;

// Drives the computer-use commands against a shell script that install_helper writes where the
// bundled helper would be. The constructor points the resource folder, the data folder and TMPDIR
// into the test's own root and swaps in a fake launcher, so reports, leftovers and launches can
// all be inspected there. The script leaves two traces for the tests, the file "args" with its
// arguments and the file "mode" with the report folder's permissions. Tests install a script
// first, then run a command by name or call status directly when they need a shorter time limit.
class ComputerUseTest : public testing::CommandTest {
 protected:
  ComputerUseTest() : CommandTest(&shell_) {
    fs::create_directories(root_.path() / "data");
    fs::create_directories(tmp());
    manage_env(root_.path() / "data", root_.path() / "res", std::nullopt, "1.0.0");
    desktop::manage_states(app_);
    // Replacing the launcher must follow manage_states, which is what registers the state looked
    // up here.
    app_.states().get<desktop::DesktopLinksState>()->links.launcher = launcher_;
  }
  fs::path tmp() { return root_.path() / "tmp"; }
  fs::path helper() { return root_.path() / "res/computer-use/tep-computer-use-macos"; }
  // A helper that writes `report` (when given) to the file named after
  // --permission-status-file, records its arguments and the folder's mode, then exits
  // with `status`.
  void install_helper(std::optional<std::string> report, int status = 0,
                      const std::string& extra = "") {
    // Arguments are appended, so "args" collects the runs of a whole test, while "mode" is
    // overwritten by each run. The extra lines run inside the if, before the report is written,
    // and see the report's path as $2.
    std::string script = "#!/bin/sh\necho \"$@\" >> '" + (root_.path() / "args").string() +
                         "'\n"
                         "if [ \"$1\" = --permission-status-file ]; then\n"
                         "  stat -c %a \"$(dirname \"$2\")\" > '" +
                         (root_.path() / "mode").string() + "'\n" + extra;
    // The report is written under another name and then moved into place, so a polling reader
    // never meets half a report. The text stands in single quotes in the script and must not
    // contain one itself.
    if (report) script += "  printf '%s' '" + *report + "' > \"$2.tmp\" && mv \"$2.tmp\" \"$2\"\n";
    script += "fi\nexit " + std::to_string(status) + "\n";
    write_file(helper(), script);
    ::chmod(helper().c_str(), 0755);
  }
  // Lists the report folders still present in TMPDIR; an empty result after a command means it
  // cleaned up after itself.
  std::vector<fs::path> report_folders() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(tmp()))
      if (e.path().filename().string().rfind("tep-computer-use-permissions-", 0) == 0)
        out.push_back(e.path());
    return out;
  }

  shell::testing::NullShell shell_;
  tep_core::testing::ScopedEnv tmpdir_{"TMPDIR", (root_.path() / "tmp").string()};
  tep_core::testing::ScopedEnv session_{"XDG_SESSION_TYPE", "x11"};
  std::shared_ptr<tep_core::platform::FakeLauncher> launcher_ =
      std::make_shared<tep_core::platform::FakeLauncher>();
};

// Only the exact word "granted" makes the helper available. "Granted" is passed on as written but
// still gives the refusal reason, and a null or absent field reads as "not-granted".
TEST_F(ComputerUseTest, TheHelpersReportDecides) {
  const std::string reason = "Accessibility permission has not been granted to the helper";
  struct Case {
    std::string report;
    Json accessibility;
    // A null reason doubles as the expectation that "available" is true.
    Json reason;
  } cases[] = {
      {R"({"accessibility":"granted","screenshots":"not-granted"})", "granted", nullptr},
      {R"({"accessibility":"not-granted"})", "not-granted", reason},
      {R"({"accessibility":"Granted"})", "Granted", reason},
      {R"({"accessibility":null})", "not-granted", reason},
      {R"({})", "not-granted", reason},
      {R"({"accessibility":"granted","extra":[1,2],"more":{}})", "granted", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    install_helper(c.report);
    auto got = value_or_error("computer_use_status");
    EXPECT_EQ(got["available"], c.reason.is_null());
    EXPECT_EQ(got["platform"], "linux");
    EXPECT_EQ(got["helperAppPath"], helper().string());
    EXPECT_EQ(got["accessibility"], c.accessibility);
    EXPECT_EQ(got["screenshots"], "granted");  // an X11 session
    EXPECT_EQ(got["reason"], c.reason);
    // The script took this mode with stat while the folder still existed; 700 means the owner
    // alone can enter it.
    EXPECT_EQ(read_file(root_.path() / "mode"), "700\n");
    EXPECT_TRUE(report_folders().empty()) << "the report folder stayed";
  }
  // Six runs have been appended to this file, so only the start is compared, up to the part of the
  // folder name that is known.
  EXPECT_THAT(read_file(root_.path() / "args"),
              ::testing::StartsWith("--permission-status-file " + tmp().string() +
                                    "/tep-computer-use-permissions-"));
}

// A report that is there but unreadable must fail at once with the parser's message, and a helper
// that exits with an error must be told apart from one that is not there.
TEST_F(ComputerUseTest, BadReportsAndHelpersFailWithTheirSentences) {
  install_helper("{not json");
  const auto started = std::chrono::steady_clock::now();
  auto got = value_or_error("computer_use_status");
  EXPECT_THAT(got.get<std::string>(),
              ::testing::StartsWith("!could not read the permission report: "));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5))
      << "an invalid report waited for the time limit";

  // Both values are the same and would grant access, yet repeating the field is enough to refuse
  // the report.
  install_helper(R"({"accessibility":"granted","accessibility":"granted"})");
  EXPECT_THAT(value_or_error("computer_use_status").get<std::string>(),
              ::testing::StartsWith("!could not read the permission report: duplicate field"));

  // Exit status 3 and no report: the failed exit gives its own sentence instead of the timeout.
  install_helper(std::nullopt, 3);
  EXPECT_EQ(value_or_error("computer_use_status"),
            "!could not check permissions: the helper would not launch");
  // Covers the three failures above together, since each of them could have left a folder behind.
  EXPECT_TRUE(report_folders().empty());

  // No helper at all: a plain answer, nothing launched.
  fs::remove(helper());
  // A missing helper is an ordinary answer with "available" false and a null path, not an error
  // string beginning with "!".
  auto missing = value_or_error("computer_use_status");
  EXPECT_EQ(missing["available"], false);
  EXPECT_EQ(missing["helperAppPath"], nullptr);
  EXPECT_EQ(missing["reason"], "Quamor Computer Use.app is not bundled with this build");
}

TEST_F(ComputerUseTest, NoReportOrALinkedReportTimesOutAndLeavesNothing) {
  // This helper exits with 0 but writes nothing, so success alone does not end the wait; the 500
  // ms limit does.
  install_helper(std::nullopt);
  auto silent = desktop::computer_use::status(helper(), std::chrono::milliseconds(500));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().message(), "timed out checking computer-use permissions");

  // A report planted as a link to a "granted" file elsewhere is never followed.
  write_file(root_.path() / "planted.json", R"({"accessibility":"granted"})");
  // The link is created at the very path where the report is expected. Were it followed, the
  // planted text would read as granted, so the timeout below shows that it was not accepted as a
  // report.
  install_helper(std::nullopt, 0,
                 "  ln -s '" + (root_.path() / "planted.json").string() + "' \"$2\"\n");
  auto linked = desktop::computer_use::status(helper(), std::chrono::milliseconds(500));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message(), "timed out checking computer-use permissions");
  EXPECT_TRUE(report_folders().empty());
}

TEST_F(ComputerUseTest, PermissionWords) {
  // Without the helper every word but "screenshots" is refused for the missing helper.
  for (const char* word : {"accessibility", "camera"})
    EXPECT_EQ(value_or_error("open_computer_use_permissions", {{"permission", word}}),
              "!Quamor Computer Use.app is not bundled with this build");
  // In the X11 session set by the fixture there is nothing to open for screenshots: the answer is
  // null even without a helper, and the launcher is not called.
  EXPECT_EQ(value_or_error("open_computer_use_permissions", {{"permission", "screenshots"}}),
            nullptr);
  EXPECT_TRUE(launcher_->calls().empty());

  install_helper(std::nullopt);
  // With a helper installed the same word now fails for being unknown, which shows that the
  // helper's presence is checked before the word. The words are also case-sensitive.
  EXPECT_EQ(value_or_error("open_computer_use_permissions", {{"permission", "camera"}}),
            "!unknown permission \"camera\"");
  EXPECT_EQ(value_or_error("open_computer_use_permissions", {{"permission", "Accessibility"}}),
            "!unknown permission \"Accessibility\"");
  // No argument file exists yet, so neither refused word led to a recorded run of the helper.
  EXPECT_FALSE(fs::exists(root_.path() / "args"));
  // Without an argument the command falls back to "accessibility", as the recorded arguments below
  // show.
  EXPECT_EQ(value_or_error("open_computer_use_permissions"), nullptr);
  // The command can return before the script has run, so the test polls for at most 250 × 20 ms =
  // 5 seconds.
  for (int i = 0; i < 250 && !fs::exists(root_.path() / "args"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(read_file(root_.path() / "args"), "--permission accessibility\n");

  // Outside X11 the settings are opened through the launcher.
  tep_core::testing::ScopedEnv wayland("XDG_SESSION_TYPE", "wayland");
  EXPECT_EQ(value_or_error("open_computer_use_permissions", {{"permission", "screenshots"}}),
            nullptr);
  // Exactly one call: the earlier X11 request added none, and this one went through the launcher.
  ASSERT_EQ(launcher_->calls().size(), 1u);
  launcher_->fail_with("no settings application");
  EXPECT_THAT(value_or_error("open_computer_use_permissions", {{"permission", "screenshots"}})
                  .get<std::string>(),
              ::testing::StartsWith("!could not open Screen Recording settings: "));
}

}  // namespace
}  // namespace vexa_workbench::commands

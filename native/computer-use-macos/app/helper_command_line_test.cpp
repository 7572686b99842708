// The real helper's command line: the five modes, the usage errors with their statuses, and
// the permission status file and line the desktop reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "native/computer-use-macos/app/testing/helper_process.hpp"

namespace tep_computer_use {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::read_file;
using tep_core::testing::write_file;
using testing::HelperProcess;

constexpr char kAppAgentMode[] =
    "Quamor Computer Use provider must be launched by Quamor in app-agent mode.\n";
constexpr char kAgentUsage[] =
    "usage: tep-computer-use-macos --agent <socket-path> --token-file <token-path> "
    "--client-pid <pid>\n";
constexpr char kTokenMessage[] =
    "tep-computer-use-macos --agent requires a non-empty --token-file\n";
constexpr char kPidMessage[] = "tep-computer-use-macos --agent requires --client-pid\n";
// A socket path in a folder that does not exist: an agent start that got past the command
// line fails to bind and ends at once, which shows the arguments were accepted.
constexpr char kBindFails[] = "failed to start computer-use socket: coded(\"accessibility_error\"";

TEST(HelperCommandLine, UsageTable) {
  tep_core::testing::TempDir dir("cu-cli");
  const std::string token = (dir.path() / "token").string();
  const std::string blank = (dir.path() / "blank").string();
  const std::string binary = (dir.path() / "binary").string();
  write_file(token, "  secret\n");
  write_file(blank, " \n\t\n");
  write_file(binary, std::string("\xff\xfe", 2));
  const std::string socket = (dir.path() / "missing" / "agent.sock").string();
  const std::string missing = (dir.path() / "no-token").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;  // the start of standard error
  } cases[] = {
      {{}, 13, kAppAgentMode},
      {{"--help"}, 13, kAppAgentMode},
      {{"--Agent", socket}, 13, kAppAgentMode},
      {{"--agent"}, 2, kAgentUsage},
      {{"--agent", socket, "--client-pid", "42"}, 2, kTokenMessage},
      {{"--agent", socket, "--client-pid", "42", "--token-file"}, 2, kTokenMessage},
      {{"--agent", socket, "--token-file", missing, "--client-pid", "42"}, 2, kTokenMessage},
      {{"--agent", socket, "--token-file", blank, "--client-pid", "42"}, 2, kTokenMessage},
      {{"--agent", socket, "--token-file", binary, "--client-pid", "42"}, 2, kTokenMessage},
      {{"--agent", socket, "--token-file", dir.path().string(), "--client-pid", "42"},
       2,
       kTokenMessage},
      // The token is checked before the client pid.
      {{"--agent", socket, "--token-file", missing}, 2, kTokenMessage},
      {{"--agent", socket, "--token-file", token}, 2, kPidMessage},
      {{"--agent", socket, "--token-file", token, "--client-pid"}, 2, kPidMessage},
      {{"--agent", socket, "--token-file", token, "--client-pid", ""}, 2, kPidMessage},
      {{"--agent", socket, "--token-file", token, "--client-pid", "0"}, 2, kPidMessage},
      {{"--agent", socket, "--token-file", token, "--client-pid", "-5"}, 2, kPidMessage},
      {{"--agent", socket, "--token-file", token, "--client-pid", "4x"}, 2, kPidMessage},
      {{"--agent", socket, "--token-file", token, "--client-pid", "99999999999"}, 2, kPidMessage},
      {{"--agent", socket, "--token-file", token, "--client-pid", "+42"}, 0, kBindFails},
      // The first --token-file counts.
      {{"--agent", socket, "--token-file", token, "--token-file", missing, "--client-pid", "7"},
       0,
       kBindFails},
      {{"--agent", socket, "--token-file", missing, "--token-file", token, "--client-pid", "7"},
       2,
       kTokenMessage},
      {{"--permission-status-file"},
       2,
       "usage: tep-computer-use-macos --permission-status-file <path>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    HelperProcess helper(c.args);
    ASSERT_TRUE(helper.started());
    EXPECT_EQ(helper.wait_exit(), c.status);
    EXPECT_THAT(helper.stderr_text(), ::testing::StartsWith(c.message));
    EXPECT_FALSE(fs::exists(dir.path() / "missing")) << "a failed start created something";
  }
}

TEST(HelperCommandLine, StatusFileAndPrintedStatus) {
  // Without a display both grants are missing; the test command's own virtual display is
  // hidden from the helpers started here.
  tep_core::testing::ScopedEnv no_display("DISPLAY", std::nullopt);
  tep_core::testing::TempDir dir("cu-status");
  const fs::path report = dir.path() / "status.json";
  const std::string want = R"({"accessibility":"not-granted","screenshots":"not-granted"})";

  // A watcher sees either no file or the whole text, never a part of it.
  std::atomic<bool> done{false};
  std::vector<std::string> seen;
  std::thread watcher([&] {
    while (!done) {
      std::error_code ec;
      if (fs::exists(report, ec)) {
        seen.push_back(read_file(report));
        if (seen.back() == want) return;
      }
      std::this_thread::yield();
    }
  });
  HelperProcess writer({"--permission-status-file", report.string(), "ignored"});
  EXPECT_EQ(writer.wait_exit(), 0);
  done = true;
  watcher.join();
  EXPECT_EQ(read_file(report), want) << "the file holds exactly the text, without a newline";
  for (const auto& text : seen) EXPECT_EQ(text, want);
  EXPECT_EQ(writer.stderr_text(), "");

  HelperProcess missing({"--permission-status-file", (dir.path() / "nope" / "s.json").string()});
  EXPECT_EQ(missing.wait_exit(), 1);
  EXPECT_THAT(missing.stderr_text(), ::testing::StartsWith("failed to write permission status: "));
  EXPECT_THAT(missing.stderr_text(), ::testing::EndsWith("\n"));
  EXPECT_FALSE(fs::exists(dir.path() / "nope"));

  HelperProcess printed({"--permission-status"});
  EXPECT_EQ(printed.wait_exit(), 0);
  EXPECT_EQ(printed.stdout_text(), want + "\n");
}

TEST(HelperCommandLine, PermissionWindowModesEndOnTheirOwn) {
  // Without a window platform the two window modes check the grants and end. With a
  // display they open the permission window instead (its own test draws it), so the test
  // command's virtual display is hidden from them. They run side by side: each settles its
  // probes for two seconds.
  tep_core::testing::ScopedEnv no_display("DISPLAY", std::nullopt);
  std::vector<std::unique_ptr<HelperProcess>> helpers;
  for (std::vector<std::string> args : {std::vector<std::string>{"--permissions"},
                                        {"--permission", "screen"},
                                        {"--permission", "Accessibility"},
                                        {"--permission"}})
    helpers.push_back(std::make_unique<HelperProcess>(args));
  for (auto& helper : helpers) EXPECT_EQ(helper->wait_exit(), 0);
}

}  // namespace
}  // namespace tep_computer_use

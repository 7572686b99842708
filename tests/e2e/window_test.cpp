// The real executable in a real window (under Xvfb), driven through the test bridge.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/base/testing/files.hpp"
#include "tests/e2e/app_driver.hpp"

namespace vexa_e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using tep_core::testing::read_file;

// Waits until `pred` holds, up to `limit`.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return pred();
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  }
};

TEST_F(WindowTest, PageLoadsFromTheEmbeddedFilesAndItsInvokesReachTheDebugLog) {
  TempHome home;
  RunningApp app(home);
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  fs::path log = home.data_dir() / "debug.log";
  // The page itself calls log_debug once it has loaded through the window bridge.
  EXPECT_TRUE(eventually([&] { return read_file(log).find(" interface loaded\n") != std::string::npos; }))
      << read_file(log) << app.stderr_text();
  // The page's probe of an invoke from a sandboxed (foreign-origin) frame has run, and
  // the shell refused it: the frame's line never reached the log.
  EXPECT_TRUE(eventually([&] {
    return read_file(log).find(" foreign-origin probe done") != std::string::npos;
  })) << read_file(log);
  EXPECT_EQ(read_file(log).find("foreign-origin invoke accepted"), std::string::npos);

  auto answer = app.invoke("log_debug", Json{{"message", "first\nsecond"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, Json({{"ok", nullptr}}));
  EXPECT_NE(read_file(log).find(" first\nsecond\n"), std::string::npos);
  // Private from the moment they exist.
  EXPECT_EQ(fs::status(home.data_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(WindowTest, BridgeAnswersLikeTheWindowDoes) {
  TempHome home;
  RunningApp app(home);
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();

  struct Case {
    std::string cmd;
    Json args;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"no_such_command", Json::object(), Json{{"error", "Command no_such_command not found"}}},
      {"LOG_DEBUG", Json::object(), Json{{"error", "Command LOG_DEBUG not found"}}},
      {"log_debug ", Json::object(), Json{{"error", "Command log_debug  not found"}}},
      {"log_debug", Json::object(),
       Json{{"error",
             "invalid args `message` for command `log_debug`: command log_debug missing required "
             "key message"}}},
      {"log_debug", Json{{"message", 5}},
       Json{{"error", "invalid args `message` for command `log_debug`: expected a string, found an integer"}}},
      {"plugin:dialog|open", Json::object(),
       Json{{"error", "Command plugin:dialog|open not allowed by ACL"}}},
      {"plugin:process|exit", Json::object(),
       Json{{"error", "Command plugin:process|exit not allowed by ACL"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    auto answer = app.invoke(c.cmd, c.args);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, c.expected);
  }
  // An asynchronous command answers through the same path, argument errors included.
  auto pending = app.invoke("set_workspace", Json::object());
  ASSERT_TRUE(pending);
  EXPECT_EQ(*pending, Json({{"error",
                             "invalid args `path` for command `set_workspace`: command "
                             "set_workspace missing required key path"}}));

  // The bridge itself refuses callers without the token.
  EXPECT_EQ(app.post_status("/invoke", R"({"cmd":"log_debug","args":{"message":"x"}})", ""), 401);
  EXPECT_EQ(app.post_status("/invoke", R"({"cmd":"log_debug","args":{"message":"x"}})", "wrong"),
            401);
}

TEST_F(WindowTest, SecondLaunchShowsTheFirstWindowAndEnds) {
  TempHome home;
  RunningApp app(home);
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  auto second = run_binary(home, {}, /*keep_display=*/true);
  EXPECT_EQ(second.status.code, std::optional<int>(0)) << second.stderr_text;
  auto visible = app.invoke("plugin:window|is_visible", Json{{"label", "main"}});
  ASSERT_TRUE(visible);
  EXPECT_EQ(*visible, Json({{"ok", true}}));
  // Still the one application, still answering.
  EXPECT_TRUE(app.invoke("log_debug", Json{{"message", "still here"}}));
}

TEST_F(WindowTest, TerminationRunsTheShutdownAndExitsCleanlyEvenWhenAskedTwice) {
  TempHome home;
  RunningApp app(home);
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  ::kill(app.pid(), SIGTERM);
  ::kill(app.pid(), SIGTERM);
  auto status = app.terminate();
  EXPECT_EQ(status.code, std::optional<int>(0)) << status.describe() << app.stderr_text();
  EXPECT_EQ(app.stderr_text().find("shutdown step"), std::string::npos) << app.stderr_text();
}

}  // namespace
}  // namespace vexa_e2e

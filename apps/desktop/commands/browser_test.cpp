// The browser commands: detection over a made-up file-system root, and the agent-browser
// commands through the dispatcher against the scripted stand-in (install progress, failure,
// silence; the profile envelope; closing; the exit hook).
#include "apps/desktop/commands/browser.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "apps/desktop/commands/testing/fixture.hpp"
#include "apps/desktop/handle/shutdown.hpp"
#include "apps/desktop/shell/testing/null_shell.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/runtime/proxy.hpp"
#include "tests/fake_agent_browser/fake_agent_browser.hpp"

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::FakeAgentBrowser;
using tep_core::testing::ScopedEnv;

// The content is irrelevant, since detection looks at existence and file type. Callers pass paths
// whose parent folders do not exist yet and rely on write_file to create them.
void touch(const fs::path& path) { tep_core::testing::write_file(path, "x"); }

// Precedence comes from the candidate order inside detect_chrome, not from the order of `present`.
// In the third case Brave is listed first, yet Edge wins because its path is tried earlier. The
// last case puts chromium under HOME, where it is not a candidate, so nothing is found.
TEST(BrowserDetection, ChromeFamilyFirstCandidateWins) {
  struct Case {
    std::vector<std::string> present;  // paths under the root; "~" is HOME
    std::optional<std::string> home;
    std::string path;  // expected, under the root; empty for none
    std::string kind;
  };
  const std::vector<Case> cases = {
      {{"/home/u/.local/bin/google-chrome"},
       "/home/u",
       "/home/u/.local/bin/google-chrome",
       "chrome"},
      {{"/home/u/.local/bin/google-chrome", "/usr/bin/google-chrome"},
       "/home/u",
       "/usr/bin/google-chrome",
       "chrome"},
      {{"/usr/bin/brave-browser", "/usr/bin/microsoft-edge", "/usr/bin/chromium"},
       "/home/u",
       "/usr/bin/microsoft-edge",
       "edge"},
      {{"/usr/bin/chromium/"}, "/home/u", "/usr/bin/chromium", "chromium"},  // a folder counts too
      // Without HOME, the home candidate is its bare suffix at the root of the disk.
      {{"/.local/bin/google-chrome"}, std::nullopt, "/.local/bin/google-chrome", "chrome"},
      {{"/home/u/.local/bin/chromium"}, "/home/u", "", ""},
  };
  for (const auto& c : cases) {
    // A fresh root for each case keeps files of an earlier case from satisfying a later one.
    tep_core::testing::TempDir root("detect");
    for (const auto& path : c.present) {
      // A trailing slash in the table asks for a folder instead of a file; detect_chrome tests
      // bare existence and accepts either.
      if (path.back() == '/') {
        fs::create_directories(root.path().string() + path);
      } else {
        touch(root.path().string() + path);
      }
    }
    // HOME must be in place before detect_chrome reads it. With nullopt it is unset, home_text
    // gives the empty text and the home candidate shrinks to "/.local/bin/google-chrome".
    ScopedEnv home("HOME", c.home);
    const auto found = browser::detect_chrome(root.path());
    SCOPED_TRACE(c.present.front());
    if (c.path.empty()) {
      EXPECT_FALSE(found);
      EXPECT_TRUE(browser::chrome_json(found).is_null());
      continue;
    }
    ASSERT_TRUE(found);
    // The reported path keeps the root in front, because the lookup joins root and candidate as
    // plain text.
    EXPECT_EQ(found->path, root.path().string() + c.path);
    EXPECT_EQ(
        tep_core::json::dump(browser::chrome_json(found)),
        tep_core::json::dump(Json{{"path", root.path().string() + c.path}, {"kind", c.kind}}));
  }
}

// The stages build on one root. The application is looked for in the system folder before the home
// folder, while the launcher is looked for in the home folder before /usr/local/bin, so the two
// orders are opposite.
TEST(BrowserDetection, UserBrowserApplicationAndLauncher) {
  tep_core::testing::TempDir root("detect");
  const std::string r = root.path().string();
  ScopedEnv home("HOME", "/home/u");
  EXPECT_FALSE(browser::detect_user_browser(root.path()));
  EXPECT_TRUE(browser::user_browser_json(std::nullopt).is_null());

  // With no /Applications entry yet, the search falls through to the copy under HOME.
  fs::create_directories(r + "/home/u/Applications/ego lite.app");
  // A folder where the launcher would be does not count.
  fs::create_directories(r + "/usr/local/bin/ego-browser");
  // The application is reported even though no launcher was found; the command is then null in the
  // JSON.
  auto found = browser::detect_user_browser(root.path());
  ASSERT_TRUE(found);
  EXPECT_EQ(tep_core::json::dump(browser::user_browser_json(found)),
            tep_core::json::dump(
                Json{{"appPath", r + "/home/u/Applications/ego lite.app"}, {"command", nullptr}}));

  fs::create_directories(r + "/Applications/ego lite.app");
  // The empty folder has to go before a regular file can take the same path.
  fs::remove(r + "/usr/local/bin/ego-browser");
  touch(r + "/usr/local/bin/ego-browser");
  found = browser::detect_user_browser(root.path());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->app_path, r + "/Applications/ego lite.app");
  EXPECT_EQ(found->command, r + "/usr/local/bin/ego-browser");
  // Both launchers exist now, and the one under HOME wins.
  touch(r + "/home/u/.local/bin/ego-browser");
  EXPECT_EQ(browser::detect_user_browser(root.path())->command,
            r + "/home/u/.local/bin/ego-browser");
}

// The first case shows that extra members are ignored, the order of entries is kept and the order
// of members within an entry does not matter. The others end in an empty list: a missing or false
// success, missing or non-array data, an entry without its directory, or text that is not JSON.
TEST(BrowserProfiles, EnvelopeReading) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"success": true, "data": [{"name": "Work", "directory": "Profile 1", "x": 1}, {"directory": "Default", "name": "Me"}]})",
       R"([{"directory":"Profile 1","name":"Work"},{"directory":"Default","name":"Me"}])"},
      {R"(  {"success": true}  )", "[]"},
      {R"({"success": true, "data": [{"name": "Work"}]})", "[]"},
      {R"({"success": false, "data": [{"name": "Work", "directory": "P"}]})", "[]"},
      {R"({"data": [{"name": "Work", "directory": "P"}]})", "[]"},
      {R"({"success": true, "data": {}})", "[]"},
      {"not json", "[]"},
  };
  for (const auto& [text, expected] : cases) {
    Json list = Json::array();
    for (const auto& p : browser::read_profiles(text))
      list.push_back(Json{{"directory", p.directory}, {"name", p.name}});
    EXPECT_EQ(tep_core::json::dump(list), expected) << text;
  }
}

// Keeps emitted events for later inspection. The install command is registered as asynchronous, so
// emit may run on another thread than the test's, and both methods take the mutex.
class RecordingShell : public shell::testing::NullShell {
 public:
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, payload);
  }
  // Returns a copy made under the lock, so the caller can walk the list without holding it.
  std::vector<std::pair<std::string, Json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

class BrowserCommandsTest : public testing::CommandTest {
 protected:
  // The base is constructed before shell_, so at that point it receives just the address of an
  // object whose lifetime has not begun. The home sandbox and the fake exist by the time this body
  // runs.
  BrowserCommandsTest() : CommandTest(&shell_) {
    manage_env(root_.path() / "data", root_.path() / "res", std::nullopt, "1.0.0");
    auto state = std::make_shared<browser::BrowserState>();
    state->program = FakeAgentBrowser::program();
    // Four seconds is longer than the 1.5-second pauses of the scripted installer and far shorter
    // than its 60-second stall, so the two are told apart.
    state->install_stall_limit = std::chrono::seconds(4);
    app_.states().manage(state);
  }

  // Checks the envelope of the recorded events while collecting their lines; the begin() check
  // pins "task" as the first member. EXPECT is needed here, as ASSERT cannot be used in a function
  // that returns a value.
  std::vector<std::string> progress_lines() {
    std::vector<std::string> lines;
    for (const auto& [name, payload] : shell_.events()) {
      EXPECT_EQ(name, "setup-progress");
      EXPECT_EQ(payload["task"], "browser");
      EXPECT_EQ(payload.begin().key(), "task");
      lines.push_back(payload["line"]);
    }
    return lines;
  }

  RecordingShell shell_;
  tep_core::testing::HomeSandbox home_{root_.path()};
  FakeAgentBrowser fake_;
};

TEST_F(BrowserCommandsTest, InstallSendsEachProgressLineAndSucceeds) {
  // The setting is saved before the command runs, because the command reads the proxy environment
  // when it starts the installer.
  ASSERT_TRUE(
      tep_core::runtime::set_proxy_setting(app::env_of(app_), "custom", "http://proxy.test:3128"));
  fake_.configure(Json::parse(R"({"install": {"chunks": [
      {"stream": "out", "text": "Downloading 10%\r20%\r"},
      {"stream": "err", "text": "  \n\n \r"},
      {"stream": "out", "text": "Installed chrome\n"}], "exit": 0}})"));
  EXPECT_EQ(value_or_error("setup_browser_chrome"), Json(nullptr));
  // The first chunk holds two carriage returns and so yields two lines. The stderr chunk splits
  // into blank pieces that are trimmed to nothing and dropped, which leaves three events.
  EXPECT_EQ(progress_lines(),
            (std::vector<std::string>{"Downloading 10%", "20%", "Installed chrome"}));
  EXPECT_EQ(fake_.calls().back(), std::vector<std::string>{"install"});
  // The saved proxy setting reaches the installer.
  EXPECT_NE(tep_core::json::dump(fake_.last_proxy_env()).find("http://proxy.test:3128"),
            std::string::npos)
      << fake_.last_proxy_env();
}

// Both streams write to one remembered last line. Here "50%" is replaced by "disk full", and the
// blank line after it is dropped before it can overwrite that.
TEST_F(BrowserCommandsTest, InstallFailureNamesTheLastLineFromEitherStream) {
  fake_.configure(Json::parse(R"({"install": {"chunks": [
      {"stream": "out", "text": "50%\r"}, {"stream": "err", "text": "disk full\n  \n"}], "exit": 3}})"));
  EXPECT_EQ(value_or_error("setup_browser_chrome"), "!browser install failed: disk full");
  // With no output at all the remembered line stays empty, so the sentence ends after its colon.
  fake_.configure(Json::parse(R"({"install": {"exit": 3}})"));
  EXPECT_EQ(value_or_error("setup_browser_chrome"), "!browser install failed: ");
}

// The three pauses add up to 4.5 seconds, over the 4-second limit, yet the run survives them
// because a read moves the deadline forward. The stall after "d" is what runs into the limit.
TEST_F(BrowserCommandsTest, SilentInstallIsKilledAfterTheStallLimit) {
  // Output keeps the timer fresh: the whole run is longer than the limit, no pause is.
  fake_.configure(Json::parse(R"({"install": {"chunks": [
      {"text": "a\n", "sleep": 1.5}, {"text": "b\n", "sleep": 1.5}, {"text": "c\n", "sleep": 1.5},
      {"text": "d\n"}], "stall": 60, "exit": 0}})"));
  const auto started = std::chrono::steady_clock::now();
  // The sentence says 10 minutes because it is formatted from the constant kInstallStallLimit, 600
  // seconds, and not from the shortened limit in the test's state.
  EXPECT_EQ(value_or_error("setup_browser_chrome"),
            "!browser download stalled \xE2\x80\x94 no output for 10 minutes. Check your "
            "network/proxy and retry.");
  // The bound sits below the scripted 60-second stall, so a child left to finish by itself would
  // fail the check.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(40))
      << "the silent child was not killed";
  EXPECT_EQ(progress_lines(), (std::vector<std::string>{"a", "b", "c", "d"}));
}

// The two commands treat a failing exit differently: profiles answers an empty list, while close
// turns it into an error.
TEST_F(BrowserCommandsTest, ProfilesAndCloseThroughTheTable) {
  fake_.configure(Json::parse(
      R"({"profiles": {"stdout": "{\"success\": true, \"data\": [{\"name\": \"Me\", \"directory\": \"Default\"}]}"}})"));
  EXPECT_EQ(tep_core::json::dump(value_or_error("agent_browser_profiles")),
            R"([{"directory":"Default","name":"Me"}])");
  // The output is a valid envelope with one profile, so the empty answer can come from the exit
  // code alone.
  fake_.configure(Json::parse(
      R"({"profiles": {"exit": 1, "stdout": "{\"success\": true, \"data\": [{\"name\": \"Me\", \"directory\": \"D\"}]}", "stderr": "no"}})"));
  EXPECT_EQ(value_or_error("agent_browser_profiles"), Json::array());

  EXPECT_EQ(value_or_error("close_agent_browser"), Json(nullptr));
  EXPECT_EQ(fake_.calls().back(),
            (std::vector<std::string>{"--namespace", "tepwork-desktop", "close", "--all"}));
  // Without stderr text the error is the bare prefix; the next case shows that surrounding white
  // space is trimmed off.
  fake_.configure(Json::parse(R"({"close_all": {"exit": 1}})"));
  EXPECT_EQ(value_or_error("close_agent_browser"), "!could not close browser sessions: ");
  fake_.configure(Json::parse(R"({"close_all": {"exit": 2, "stderr": "\n daemon busy \n"}})"));
  EXPECT_EQ(value_or_error("close_agent_browser"),
            "!could not close browser sessions: daemon busy");
}

TEST_F(BrowserCommandsTest, MissingProgramAndThePaths) {
  // The commands look the program up in this shared state on every call, so clearing it here takes
  // effect at once and sends them to the lookup beside the executable.
  app_.states().get<browser::BrowserState>()->program = std::nullopt;
  // The test binary has no agent-browser beside it.
  EXPECT_EQ(value_or_error("agent_browser_bin"),
            "!agent-browser sidecar not found next to the app. Run "
            "scripts/dev/fetch-agent-browser.sh and rebuild.");
  // The rest of the sentence depends on the folder of the test binary, so just the start is
  // compared.
  const Json profiles = value_or_error("agent_browser_profiles");
  EXPECT_EQ(profiles.get<std::string>().rfind("!agent-browser sidecar not found: ", 0), 0u)
      << profiles;
  // The command runs inside the test process, so both sides resolve the same link.
  const Json exe = value_or_error("browser_mcp_bin");
  EXPECT_EQ(fs::path(exe.get<std::string>()), fs::read_symlink("/proc/self/exe"));
}

TEST_F(BrowserCommandsTest, ExitHookStartsOneDetachedClose) {
  app::ordered_shutdown(app_);   // no module registered the step: nothing happens
  browser::manage_states(app_);  // keeps the registered state with the stand-in
  app::ordered_shutdown(app_);
  // A repeated shutdown reaches the hook again, but exit_close_started was already set by the
  // first pass, so it returns without starting a process.
  app::ordered_shutdown(app_);
  const std::vector<std::string> close = {"--namespace", "tepwork-desktop", "close", "--all"};
  // The hook does not wait for the process it starts, so the test polls for the recorded call, for
  // at most 20 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fake_.calls().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Give a wrongly started second close the time to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // ASSERT ends the test on a wrong count, which keeps the next line from indexing an empty list.
  ASSERT_EQ(fake_.calls().size(), 1u) << "the exit hook never ran agent-browser, or ran it twice";
  EXPECT_EQ(fake_.calls()[0], close);
}

}  // namespace
}  // namespace vexa_workbench::commands

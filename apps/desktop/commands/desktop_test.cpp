// Background mode with a fake tray and a recording shell; keep-awake with a stand-in for
// systemd-inhibit; the resource and port monitor with real ps and real listeners.
#include "apps/desktop/commands/desktop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "apps/desktop/commands/testing/fixture.hpp"
#include "apps/desktop/handle/shutdown.hpp"
#include "apps/desktop/shell/testing/fake_tray.hpp"
#include "apps/desktop/shell/testing/null_shell.hpp"
#include "core/base/process.hpp"
#include "core/base/testing/files.hpp"

namespace vexa_workbench::commands {
namespace {

using tep_core::testing::read_file;
using tep_core::testing::write_file;
namespace fs = std::filesystem;

// Records what the services ask of the window shell.
class RecordingShell : public shell::testing::NullShell {
 public:
  void show_window(const std::string& label) override { log.push_back("show " + label); }
  void hide_window(const std::string& label) override { log.push_back("hide " + label); }
  void request_exit(int code) override { log.push_back("exit " + std::to_string(code)); }
  // One flag answers for every window, so a test puts the whole shell into full screen by setting
  // the field.
  bool is_fullscreen(const std::string&) override { return fullscreen; }
  // Logs the request and reports success but leaves the flag set; a test decides when full screen
  // ends by sending FullscreenLeft itself.
  bool leave_fullscreen(const std::string& label) override {
    log.push_back("unfullscreen " + label);
    return true;
  }
  // Calls in the order they arrived. Tests compare the whole list, so an extra or reordered call
  // fails them as well as a missing one.
  std::vector<std::string> log;
  bool fullscreen = false;
};

// 32 by 32 pixels at four bytes each make 4096 bytes; a buffer of another length would not match
// the stated size.
shell::TrayImage icon() { return {std::vector<unsigned char>(32 * 32 * 4, 200), 32, 32}; }

// Leaves desktop::initialize to each test, because the setting file is read there and has to be in
// place first.
class BackgroundTest : public testing::CommandTest {
 protected:
  BackgroundTest() : CommandTest(&shell_) {
    fs::create_directories(data());
    manage_env(data(), root_.path(), std::nullopt, "1.0.0");
  }
  void start() { desktop::initialize(app_, data(), tray_, icon()); }
  fs::path data() { return root_.path() / "data"; }
  fs::path file() { return data() / "background.json"; }
  bool has_icon() { return tray_->exists(desktop::kTrayId); }

  RecordingShell shell_;
  // The test and the service hold the same tray, so a test can trigger menu entries and look at
  // the icons the service made.
  std::shared_ptr<shell::testing::FakeTray> tray_ = std::make_shared<shell::testing::FakeTray>();
};

TEST_F(BackgroundTest, TheSettingFileDecidesTheModeAtStart) {
  // The leading "!" marks a sentence, so that a bool and an error text can share one Json answer
  // without being confused.
  const std::string unreadable =
      "!The background setting could not be read. Save it again to choose how closing the "
      "window behaves.";
  // A missing file means off without complaint. A file that exists must hold the bare word true or
  // false, with blank space around it allowed; 1, zero bytes and a quoted "true" all give the
  // sentence, and then no icon is made.
  struct Case {
    std::optional<std::string> content;
    Json answer;
    bool icon;
  } cases[] = {
      {std::nullopt, false, false}, {"true", true, true},
      {" \n true \n", true, true},  {"false", false, false},
      {"1", unreadable, false},     {"yes", unreadable, false},
      {"", unreadable, false},      {"\"true\"", unreadable, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.value_or("(missing)"));
    fs::remove(file());
    // nullopt leaves the file missing, while an empty string writes a file of zero bytes; the two
    // must give different answers.
    if (c.content) write_file(file(), *c.content);
    // Each case gets its own handle and tray, so neither the state nor the icon of the case before
    // can carry over.
    app::AppHandle app(&shell_, &runtime_);
    auto tray = std::make_shared<shell::testing::FakeTray>();
    desktop::initialize(app, data(), tray, icon());
    // The state holds either the mode as a bool or, when the mode is unavailable, the sentence
    // that says why.
    auto value = app.states().get<desktop::BackgroundState>()->current();
    Json got = std::holds_alternative<bool>(value) ? Json(std::get<bool>(value))
                                                   : Json("!" + std::get<std::string>(value));
    EXPECT_EQ(got, c.answer);
    EXPECT_EQ(tray->exists(desktop::kTrayId), c.icon);
  }
}

TEST_F(BackgroundTest, AnUnreadableFileOrAMissingTrayLeavesTheModeOffWithASentence) {
  fs::create_directory(file());  // reading a folder fails
  start();
  auto got = value_or_error("background_get").get<std::string>();
  EXPECT_THAT(got, ::testing::StartsWith("!Could not read the background setting: "));

  fs::remove(file());
  // The file asks for the mode to be on, so the refusing tray is the only reason left for it to be
  // unavailable.
  write_file(file(), "true");
  app::AppHandle app(&shell_, &runtime_);
  auto tray = std::make_shared<shell::testing::FakeTray>();
  tray->refuse = "no tray host";
  desktop::initialize(app, data(), tray, icon());
  EXPECT_EQ(std::get<std::string>(app.states().get<desktop::BackgroundState>()->current()),
            "Background mode is unavailable: no tray host");
  EXPECT_EQ(read_file(file()), "true");  // the file stays as the person saved it

  app::AppHandle no_icon(&shell_, &runtime_);
  // This tray does not refuse; the empty image alone has to stop the mode, with a sentence of its
  // own.
  desktop::initialize(no_icon, data(), std::make_shared<shell::testing::FakeTray>(), {});
  EXPECT_EQ(std::get<std::string>(no_icon.states().get<desktop::BackgroundState>()->current()),
            "Background mode is unavailable: The Quamor tray icon is unavailable");
}

TEST_F(BackgroundTest, TurningOnAndOffSavesExactBytesAndKeepsOneIcon) {
  start();
  EXPECT_EQ(value_or_error("background_set", {{"enabled", true}}), true);
  // Turning on a second time must succeed without making another icon: the tray's log below holds
  // a single create entry.
  EXPECT_EQ(value_or_error("background_set", {{"enabled", true}}), true);
  // The whole file is compared, so not even a final newline may follow the word.
  EXPECT_EQ(read_file(file()), "true");
  EXPECT_EQ(tray_->log, (std::vector<std::string>{"create quamor-background"}));
  const auto& shown = tray_->icons.at(desktop::kTrayId);
  EXPECT_EQ(shown.tooltip, "Quamor");
  // ASSERT ends the test here, since indexing a shorter menu below would be undefined behaviour.
  ASSERT_EQ(shown.menu.size(), 2u);
  EXPECT_EQ(shown.menu[0].text, "Open Quamor");
  EXPECT_EQ(shown.menu[1].text, "Quit Quamor");
  EXPECT_EQ(value_or_error("background_get"), true);

  EXPECT_EQ(value_or_error("background_set", {{"enabled", false}}), false);
  EXPECT_EQ(read_file(file()), "false");
  EXPECT_FALSE(has_icon());
  // Turning on asks nothing of the shell; the one entry comes from turning off, which shows the
  // main window. A window hidden by an earlier close could not be brought back through the icon
  // once that is gone.
  EXPECT_EQ(shell_.log, (std::vector<std::string>{"show main"}));

  // A damaged file is replaced by the next save, which clears its sentence.
  write_file(file(), "yes");
  app::AppHandle damaged(&shell_, &runtime_);
  desktop::initialize(damaged, data(), tray_, icon());
  ASSERT_TRUE(desktop::background_set(damaged, false));
  // Saving false counts as a change here although the mode was not on: the state goes from the
  // sentence to a plain false.
  EXPECT_EQ(damaged.states().get<desktop::BackgroundState>()->current(),
            desktop::BackgroundValue(false));
}

// A folder at the file's path makes the save fail. Turning on takes the tray first and the file
// second, so a failure in either step must leave icon, file and mode as they were.
TEST_F(BackgroundTest, AFailedSaveChangesNothingInEitherDirection) {
  start();
  // Turning on while off: the icon made for the failed save goes again.
  fs::create_directory(file());
  EXPECT_THAT(value_or_error("background_set", {{"enabled", true}}).get<std::string>(),
              ::testing::StartsWith("!Could not save the background setting: "));
  EXPECT_FALSE(has_icon());
  EXPECT_EQ(value_or_error("background_get"), false);

  // Turning off while on: the icon and the mode stay.
  fs::remove(file());
  EXPECT_EQ(value_or_error("background_set", {{"enabled", true}}), true);
  // The saved file has to go first, because create_directory does not replace a regular file.
  fs::remove(file());
  fs::create_directory(file());
  EXPECT_THAT(value_or_error("background_set", {{"enabled", false}}).get<std::string>(),
              ::testing::StartsWith("!Could not save the background setting: "));
  EXPECT_TRUE(has_icon());
  EXPECT_EQ(value_or_error("background_get"), true);

  // A tray that cannot be made refuses before anything is saved.
  fs::remove(file());
  EXPECT_EQ(value_or_error("background_set", {{"enabled", false}}), false);
  tray_->refuse = "no tray host";
  EXPECT_EQ(value_or_error("background_set", {{"enabled", true}}), "!no tray host");
  // These are still the bytes of the last good save. Had true been written before the tray
  // refused, the next start would try a mode that was never turned on.
  EXPECT_EQ(read_file(file()), "false");
}

TEST_F(BackgroundTest, TheTrayMenuOpensOrQuitsAndIgnoresOtherEntries) {
  // With true in the file, start() makes the icon itself, so the menu works without a
  // background_set.
  write_file(file(), "true");
  start();
  tray_->activate("some-other-menu");
  EXPECT_TRUE(shell_.log.empty());
  tray_->activate(desktop::kTrayOpenId);
  tray_->activate(desktop::kTrayQuitId);
  // Quitting asks for an exit with code 0 instead of closing the window, since background mode
  // would turn that close into a hide.
  EXPECT_EQ(shell_.log, (std::vector<std::string>{"show main", "exit 0"}));
}

TEST_F(BackgroundTest, ClosingTheMainWindowHidesItOnlyInBackgroundMode) {
  start();
  // Sends a close request and returns what the handler wrote through the pointer: true means the
  // window must not be closed.
  auto close = [&](const std::string& label) {
    bool prevent = false;
    shell::WindowEvent event{label, shell::WindowEventKind::CloseRequested, &prevent};
    desktop::on_window_event(app_, event);
    return prevent;
  };
  // These kinds cannot be prevented and carry a null pointer, so the handler may write to prevent
  // for CloseRequested only.
  auto event = [&](const std::string& label, shell::WindowEventKind kind) {
    shell::WindowEvent e{label, kind, nullptr};
    desktop::on_window_event(app_, e);
  };
  EXPECT_FALSE(close("main"));  // mode off: a close is a close
  EXPECT_TRUE(shell_.log.empty());

  ASSERT_EQ(value_or_error("background_set", {{"enabled", true}}), true);
  EXPECT_FALSE(close("viewer"));  // other windows always close
  EXPECT_TRUE(close("main"));
  // The viewer's close left no entry; the mode concerns the main window alone.
  EXPECT_EQ(shell_.log, (std::vector<std::string>{"hide main"}));

  // In full screen the hide waits for the window to leave it; a second close only asks
  // again, and the end of full screen hides once.
  shell_.log.clear();
  // The flag stays set to the end of the test, so each later close takes the full-screen path and
  // leaves a hide pending.
  shell_.fullscreen = true;
  EXPECT_TRUE(close("main"));
  EXPECT_TRUE(close("main"));
  EXPECT_EQ(shell_.log, (std::vector<std::string>{"unfullscreen main", "unfullscreen main"}));
  event("main", shell::WindowEventKind::FullscreenLeft);
  // The first event carries out the pending hide and clears it. The second finds nothing pending,
  // which is why two closes and two events still give one hide.
  event("main", shell::WindowEventKind::FullscreenLeft);
  EXPECT_EQ(shell_.log.back(), "hide main");
  EXPECT_EQ(std::count(shell_.log.begin(), shell_.log.end(), "hide main"), 1);

  // "Open Quamor" during the transition cancels the pending hide.
  shell_.log.clear();
  EXPECT_TRUE(close("main"));
  // Without the cancel, the event that follows would hide the window the person has just opened.
  tray_->activate(desktop::kTrayOpenId);
  event("main", shell::WindowEventKind::FullscreenLeft);
  EXPECT_EQ(shell_.log, (std::vector<std::string>{"unfullscreen main", "show main"}));

  // The window's destruction drops a pending hide too.
  shell_.log.clear();
  EXPECT_TRUE(close("main"));
  event("main", shell::WindowEventKind::Destroyed);
  // Sent after the destruction on purpose: a hide still pending would now be asked of a window
  // that is gone.
  event("main", shell::WindowEventKind::FullscreenLeft);
  EXPECT_EQ(shell_.log, (std::vector<std::string>{"unfullscreen main"}));
}

// ---- keep-awake ----------------------------------------------------------------------

bool process_exists(int pid) {
  // A zombie still has its /proc entry; a reaped process has none.
  return fs::exists("/proc/" + std::to_string(pid));
}

// Polls every 20 ms and returns as soon as the condition holds. The condition runs once more after
// the deadline, so one that came true during the last sleep still counts. It may run many times
// and must bear that.
template <class F>
bool wait_until(F condition, std::chrono::seconds limit = std::chrono::seconds(10)) {
  // The steady clock is not moved by changes to the system time, so the limit stays a true
  // duration.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

class KeepAwakeTest : public testing::CommandTest {
 protected:
  // sh -c takes the word after the script as $0, so "$*" holds just --what=idle:sleep. exec keeps
  // the process id, so the number written by $$ is also that of the long sleep; without it,
  // killing the shell could leave the sleep running.
  KeepAwakeTest() : CommandTest(&shell_) {
    // The stand-in records its process id and arguments, then holds like the real tool.
    auto keeper = std::make_shared<tep_core::platform::KeepAwake>(std::vector<std::string>{
        "/bin/sh", "-c", "echo \"$$ $*\" >> '" + record().string() + "'; exec sleep 600", "sh",
        "--what=idle:sleep"});
    manage_env(root_.path(), root_.path(), std::nullopt, "1.0.0");
    // Put in place before manage_states runs; the tests depend on the commands using this state,
    // since only its keeper writes the record.
    app_.states().manage(std::make_shared<desktop::AwakeState>(desktop::AwakeState{keeper}));
    desktop::manage_states(app_);
  }
  fs::path record() { return root_.path() / "holders"; }
  // Reads the record anew on each call, so polling sees lines added meanwhile. A line "123
  // --what=idle:sleep" gives 123, and a file that does not exist yet gives an empty list.
  std::vector<int> holders() {
    std::vector<int> pids;
    std::ifstream in(record());
    int pid;
    std::string rest;
    while (in >> pid && std::getline(in, rest)) pids.push_back(pid);
    return pids;
  }
  shell::testing::NullShell shell_;
};

TEST_F(KeepAwakeTest, TwoHoldsKeepOneProcessAndReleaseReapsIt) {
  EXPECT_EQ(value_or_error("awake_active"), false);
  EXPECT_EQ(value_or_error("awake_hold", {{"on", false}}), false);  // nothing to release
  EXPECT_EQ(value_or_error("awake_hold", {{"on", true}}), true);
  // The hold is a switch and not a counter: two holds share one process, and the single release
  // below ends it.
  EXPECT_EQ(value_or_error("awake_hold", {{"on", true}}), true);
  ASSERT_TRUE(wait_until([&] { return holders().size() == 1; })) << "the holder never started";
  EXPECT_EQ(holders().size(), 1u);
  EXPECT_EQ(value_or_error("awake_active"), true);
  const int pid = holders()[0];
  EXPECT_EQ(read_file(record()), std::to_string(pid) + " --what=idle:sleep\n");
  EXPECT_EQ(value_or_error("awake_hold", {{"on", false}}), false);
  // A killed child that nobody waited for would still have its /proc entry, so this also proves
  // that the release reaped it.
  EXPECT_FALSE(process_exists(pid)) << "released holder left a process or a zombie";
  EXPECT_EQ(value_or_error("awake_active"), false);
}

TEST_F(KeepAwakeTest, AHolderKilledFromOutsideStaysHeldUntilReleased) {
  ASSERT_EQ(value_or_error("awake_hold", {{"on", true}}), true);
  ASSERT_TRUE(wait_until([&] { return holders().size() == 1; }));
  const int pid = holders()[0];
  ::kill(pid, SIGKILL);
  // Active tells what was asked for, not whether the process lives; the killed holder still counts
  // until it is released.
  EXPECT_EQ(value_or_error("awake_active"), true);
  // Releasing has to cope with a child that is already dead, and still must reap it.
  EXPECT_EQ(value_or_error("awake_hold", {{"on", false}}), false);
  EXPECT_FALSE(process_exists(pid));
}

TEST_F(KeepAwakeTest, QuittingReleasesTheHolder) {
  ASSERT_EQ(value_or_error("awake_hold", {{"on", true}}), true);
  ASSERT_TRUE(wait_until([&] { return holders().size() == 1; }));
  app::ordered_shutdown(app_);
  // The record outlives the process, so the id can be read after the shutdown.
  EXPECT_FALSE(process_exists(holders()[0]));
  EXPECT_EQ(value_or_error("awake_active"), false);
  app::ordered_shutdown(app_);  // the second run finds nothing
}

TEST(KeepAwake, AMissingToolIsASentenceAndNothingIsHeld) {
  tep_core::platform::KeepAwake keeper({"/nonexistent/systemd-inhibit"});
  auto held = keeper.hold(true);
  ASSERT_FALSE(held);
  EXPECT_THAT(held.error().message(), ::testing::StartsWith("could not start caffeinate: "));
  // A failed start must not be remembered as a hold, or active() would answer true with no process
  // behind it.
  EXPECT_FALSE(keeper.active());
}

// ---- monitor ---------------------------------------------------------------------------

class MonitorTest : public testing::CommandTest {
 protected:
  MonitorTest() : CommandTest(&shell_) {
    manage_env(root_.path(), root_.path(), std::nullopt, "1.0.0");
    desktop::manage_states(app_);
  }
  shell::testing::NullShell shell_;
};

TEST_F(MonitorTest, ResourcesGroupAKernelOfTheLinkAndTheRestIsTheApplication) {
  // A stand-in kernel: a child of this process with a child of its own.
  tep_core::process::Command kernel("/bin/sh");
  // The shell starts the sleep in the background and waits for it, which gives a tree of two
  // processes. Without the wait the shell would exit at once and the sleep would lose its parent.
  kernel.args = {"-c", "sleep 600 & wait"};
  auto child = tep_core::process::spawn(kernel);
  ASSERT_TRUE(child);
  const auto pid = static_cast<std::uint32_t>(child->pid());
  // The link names the shell alone, so the monitor has to find the sleep by following parent and
  // child.
  app_.states().get<desktop::DesktopLinksState>()->links.kernel_pids = [pid](app::AppHandle&) {
    return std::map<std::string, std::uint32_t>{{"k1", pid}};
  };
  Json usage;
  // The first sample may come before the shell has started its sleep, so sampling repeats until
  // the kernel group counts two. usage keeps the last sample, and the checks below all look at
  // that one.
  ASSERT_TRUE(wait_until([&] {
    usage = value_or_error("system_resources");
    for (const auto& g : usage["groups"])
      if (g["kind"] == "kernel" && g["processCount"] == 2) return true;
    return false;
  })) << usage.dump();
  // The groups must divide the total exactly: a process counted twice or left out would make a sum
  // differ from the total of the same sample.
  std::uint64_t count = 0, memory = 0;
  for (const auto& g : usage["groups"]) {
    count += g["processCount"].get<std::uint64_t>();
    memory += g["memoryBytes"].get<std::uint64_t>();
    if (g["kind"] == "kernel") {
      EXPECT_EQ(g["id"], "k1");
    }
  }
  EXPECT_EQ(count, usage["processCount"].get<std::uint64_t>());
  EXPECT_EQ(memory, usage["memoryBytes"].get<std::uint64_t>());
  EXPECT_TRUE(std::any_of(usage["groups"].begin(), usage["groups"].end(),
                          [](const Json& g) { return g["kind"] == "app"; }));
  // Only the shape is checked, because the open ports differ from machine to machine.
  EXPECT_TRUE(value_or_error("listening_ports").is_array());
}

}  // namespace
}  // namespace vexa_workbench::commands

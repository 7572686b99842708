// The X11 backend against a real GTK3 program in a desktop session of its own (x11_session:
// Xvfb, a private session bus, the accessibility bus, openbox). Every wait on the program is
// bounded and fails with a sentence.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "core/base/crypto.hpp"
#include "core/base/json.hpp"
#include "native/computer-use-macos/app/atspi_accessibility.hpp"
#include "native/computer-use-macos/app/backend.hpp"
#include "native/computer-use-macos/app/provider.hpp"

namespace tep_computer_use {
namespace {

using tep_core::Json;
namespace fs = std::filesystem;

// Polls `ready` until it holds or `seconds` pass.
bool wait_until(const std::function<bool()>& ready, int seconds = 15) {
  // The steady clock is not moved by changes of the system time. The deadline is looked at only
  // between calls of the condition, so one slow call can run past it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The row numbers of the list box's rows as the tree text prints them ("list item Row 12").
std::vector<int> list_rows(const std::string& text) {
  // Keeps the order in which the rows are printed, so front() is the first row shown and not the
  // smallest number.
  std::vector<int> rows;
  const std::string marker = "list item Row ";
  // atoi stops at the first character that is not a digit, so the rest of the line does no harm.
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1))
    rows.push_back(std::atoi(text.c_str() + at + marker.size()));
  return rows;
}

// Holds a child process and the file it reports into. There is no destructor: whoever starts one
// has to call stop(), and a copy refers to the same process. Some tests fork a different program
// and use only the pid and stop().
struct TestApp {
  pid_t pid = 0;
  fs::path state_file;

  // Returns as soon as the child is forked, before it has a window or a state file, so callers
  // wait for what they need.
  static TestApp start(const fs::path& folder, const std::string& name,
                       std::vector<std::string> extra = {}) {
    TestApp app;
    app.state_file = folder / (name + ".json");
    // Built before the fork, which leaves the child little to do before it is replaced by the
    // program.
    std::vector<std::string> args{CU_TEST_APP, "--state", app.state_file.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    app.pid = ::fork();
    if (app.pid == 0) {
      // execv wants a null-terminated array of pointers. They point into args, which stays
      // unchanged until the call.
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return app;
  }
  // Ends the child and waits for it, so that no zombie is left and its pid stays its own until
  // then.
  void stop() {
    // A pid of 0 would make kill signal the test's own process group, so an unstarted or already
    // stopped program is passed over.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status;
    ::waitpid(pid, &status, 0);
    // Makes a second stop() do nothing instead of signalling a pid that may since belong to
    // another process.
    pid = 0;
  }
  // Reads the file anew on each call. A missing or unreadable file gives an empty object, so a
  // polling condition simply does not hold yet.
  Json state() const {
    std::ifstream in(state_file);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = tep_core::json::parse(text.str());
    return parsed ? *parsed : Json::object();
  }
};

// One program, backend and provider serve the whole suite, so what a test does to the program
// stays for those after it. Clicks and typed text are therefore compared with their earlier
// values, and a test that closes a window has to come after the tests that look for it.
class X11Desktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The pid keeps two runs at the same time out of each other's files.
    folder_ = fs::temp_directory_path() / ("cu-x11-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    ::unsetenv("TEPWORK_COMPUTER_USE_SCK_SCREENSHOTS");
    // The backend comes first because the provider is built on it. Both are plain pointers shared
    // by all tests.
    backend_ = make_platform_backend().release();
    provider_ = new Provider(*backend_);
    app_ = TestApp::start(folder_, "main");
    // Two things must hold: the helper lists the program, and the program has written its first
    // state. Either alone could come first.
    const bool up = wait_until([] {
      auto apps = provider_->handle("listApps", Json::object());
      if (!apps) return false;
      for (const auto& a : (*apps)["apps"])
        if (a["pid"] == app_.pid) return app_.state().contains("clicks");
      return false;
    });
    if (!up) GTEST_FAIL() << "The test program did not show up in listApps within 15 seconds.";
    // The pid alone would match the second window and the dialog as well, so the title picks the
    // main one.
    for (const auto& w : backend_->workspace().windows())
      if (w.owner_pid == app_.pid && w.title == std::string("Test Workbench"))
        main_window_ = w.number;
    if (main_window_ == 0) GTEST_FAIL() << "The test program's main window is not listed.";
    // Its windows are on the display before the program has registered with the
    // accessibility bus: until then it is named by its window class and has no tree. Under
    // load that takes seconds, so the tests start once its main window's tree answers.
    std::string last_error;
    // Keeps the last error message, so that a timeout says what the provider was still missing.
    const bool readable = wait_until(
        [&] {
          auto answer = provider_->handle("getAppState", target());
          if (!answer) last_error = answer.error().message;
          return static_cast<bool>(answer);
        },
        60);
    if (!readable)
      GTEST_FAIL() << "The test program's main window had no accessibility tree within 60 "
                      "seconds: "
                   << last_error;
  }
  static void TearDownTestSuite() {
    // The program goes before the folder is removed, as it would otherwise go on writing its state
    // there.
    app_.stop();
    delete provider_;
    fs::remove_all(folder_);
  }

  // For calls that should succeed. An error is recorded as a failure naming the method, and an
  // empty object lets the test go on. Tests that expect an error, or accept one, ask the provider
  // directly.
  static Json call(const std::string& method, Json params) {
    auto answer = provider_->handle(method, params);
    EXPECT_TRUE(answer) << method << ": " << (answer ? "" : answer.error().message);
    return answer ? *answer : Json::object();
  }
  // The main window's parameters: the program has three windows, and the tests work in the
  // main one.
  static Json target(Json extra = Json::object()) {
    // Named by pid because other tests start further copies of this program. Entries in `extra`
    // are copied last, so they can replace these two.
    Json params{{"app", "pid:" + std::to_string(app_.pid)}, {"windowId", main_window_}};
    for (auto& [k, v] : extra.items()) params[k] = v;
    return params;
  }
  // Takes a fresh reading of the main window. Tests look element numbers up in the state they have
  // just read, since the tree changes as the program does.
  static Json state_of_app(Json extra = Json::object()) {
    Json params = target();
    for (auto& [k, v] : extra.items()) params[k] = v;
    return call("getAppState", params);
  }
  // The element number of the first line of the tree text containing `needle`.
  static std::optional<int> element_with(const Json& state, const std::string& needle) {
    std::istringstream lines(state["snapshot"]["treeText"].get<std::string>());
    std::string line;
    while (std::getline(lines, line)) {
      // The needle may be anywhere in the line, and the first hit wins, so it has to be specific
      // enough for the order of the tree.
      if (line.find(needle) == std::string::npos) continue;
      // Tabs indent a line by its depth, and the element number follows: a line of two tabs and
      // "12 button Save" gives 12. Lines without a leading number are passed over and the search
      // goes on.
      const auto start = line.find_first_not_of('\t');
      if (start == std::string::npos || !std::isdigit(static_cast<unsigned char>(line[start])))
        continue;
      // stoi stops at the end of the digits, so the role and name after them do not matter.
      return std::stoi(line.substr(start));
    }
    return std::nullopt;
  }

  static inline fs::path folder_;
  static inline Backend* backend_ = nullptr;
  static inline Provider* provider_ = nullptr;
  static inline TestApp app_;
  // Zero means not found; SetUpTestSuite fails on it.
  static inline std::uint32_t main_window_ = 0;
};

// The remaining tests depend on both grants, so a missing one shows here under its own name.
TEST_F(X11Desktop, TrustIsGrantedInTheSession) {
  EXPECT_TRUE(backend_->accessibility_trusted());
  EXPECT_TRUE(backend_->screen_capture_trusted());
}

TEST_F(X11Desktop, ApplicationsAndWindows) {
  auto apps = call("listApps", Json::object());
  bool found = false;
  for (const auto& a : apps["apps"])
    if (a["pid"] == app_.pid) {
      found = true;
      // The name comes from the program name and the bundle id from the application id, both at
      // the defaults the test program sets when no flag overrides them.
      EXPECT_EQ(a["name"], "cu-test-app");
      EXPECT_EQ(a["bundleId"], "org.example.CuTestApp");
    }
  EXPECT_TRUE(found) << apps.dump();
  // The program presents its main window last, so it becomes frontmost once the window
  // manager has activated it (which it does after the window appears).
  EXPECT_TRUE(wait_until([&] { return backend_->workspace().frontmost_pid() == app_.pid; }))
      << "The test program did not become the frontmost application within 15 seconds.";
  // By name here, while most other tests go by pid, so this way of naming an application is
  // covered too.
  auto windows = call("listWindows", Json{{"app", "cu-test-app"}});
  std::vector<std::string> titles;
  for (const auto& w : windows["windows"]) titles.push_back(w["title"]);
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Test Workbench"), titles.end())
      << windows.dump();
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Second Window"), titles.end());
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Confirm"), titles.end());
  for (const auto& w : windows["windows"]) {
    EXPECT_GT(w["width"].get<int>(), 0);
    // The session has a single screen, so its index is 0 for every window.
    EXPECT_EQ(w["screenIndex"], 0);
  }
}

TEST_F(X11Desktop, SnapshotOfTheMainWindow) {
  Json state = state_of_app();
  const std::string text = state["snapshot"]["treeText"];
  EXPECT_NE(text.find("Save"), std::string::npos) << text;
  EXPECT_NE(text.find("Search here"), std::string::npos) << text;
  EXPECT_NE(text.find("Remember me"), std::string::npos) << text;
  // The password entry must be present in redacted form, and its contents must not appear anywhere
  // in the text. The second check alone would also pass if the entry were missing.
  EXPECT_NE(text.find("[redacted]"), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  // The 500-row list contributes at most 20 rows, those in its view first.
  const auto rows = list_rows(text);
  // Fatal, because front() below needs at least one row.
  ASSERT_FALSE(rows.empty()) << text;
  EXPECT_LE(rows.size(), 20u) << text;
  EXPECT_EQ(rows.front(), 0) << text;
  // The screenshot decodes to the size it reports, from the second engine without the switch.
  EXPECT_EQ(state["screenshotStatus"]["state"], "captured") << state["screenshotStatus"].dump();
  EXPECT_EQ(state["screenshotStatus"]["metadata"]["engine"], "xgetimage");
  auto png = tep_core::base64_decode(state["screenshot"]["data"].get<std::string>());
  ASSERT_TRUE(png);
  // The size fields read below end at byte 24: 8 of signature, 4 of length, 4 of chunk type, then
  // 4 each of width and height.
  ASSERT_GT(png->size(), 24u);
  // Counted on the decoded image, not on the longer base64 text.
  EXPECT_LE(png->size(), 900'000u);
  // The signature starts with the byte 0x89, so the letters are compared from position 1.
  EXPECT_EQ(png->substr(1, 3), "PNG");
  // PNG stores numbers with the high byte first: 00 00 03 E8 is 1000. The casts keep bytes from
  // 0x80 up from being extended with sign bits into the rest of the number.
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>((*png)[at]) << 24) |
           (static_cast<unsigned char>((*png)[at + 1]) << 16) |
           (static_cast<unsigned char>((*png)[at + 2]) << 8) |
           static_cast<unsigned char>((*png)[at + 3]);
  };
  // Width at byte 16 and height at byte 20 of the header chunk, compared with what the helper
  // claims about the image.
  EXPECT_EQ(be32(16), state["screenshot"]["width"].get<unsigned>());
  EXPECT_EQ(be32(20), state["screenshot"]["height"].get<unsigned>());
  EXPECT_EQ(state["snapshot"]["window"]["title"], "Test Workbench");
}

TEST_F(X11Desktop, FirstEngineWhenAsked) {
  ::setenv("TEPWORK_COMPUTER_USE_SCK_SCREENSHOTS", "1", 1);
  // The variable is set around this one call only, and removed before the result is checked, so
  // later tests get the other engine again.
  Json state = state_of_app();
  ::unsetenv("TEPWORK_COMPUTER_USE_SCK_SCREENSHOTS");
  EXPECT_EQ(state["screenshotStatus"]["metadata"]["engine"], "xcomposite")
      << state["screenshotStatus"].dump();
}

TEST_F(X11Desktop, ElementClickAndCoordinateClick) {
  // A starting count, since the button may have been clicked earlier in the suite.
  const int before = app_.state()["clicks"];
  Json state = state_of_app();
  auto save = element_with(state, "Save");
  ASSERT_TRUE(save);
  // An element number goes through the accessibility action. The exact count after it also shows
  // that the click was not delivered twice.
  Json clicked = call("click", target({{"elementIndex", *save}}));
  EXPECT_EQ(clicked["action"]["path"], "accessibility") << clicked["action"].dump();
  ASSERT_TRUE(wait_until([&] { return app_.state()["clicks"] == before + 1; }))
      << "The accessibility click did not reach the Save button: " << app_.state().dump();
  // A coordinate click through XTest on the button's centre, in window coordinates.
  const Json where = app_.state()["save"];
  const Json window = state["snapshot"]["window"];
  // The state file gives screen coordinates and the click wants them relative to the window. A
  // button at x 100, 60 wide, in a window at x 20 gives 100 + 30 - 20 = 110.
  const double x = where[0].get<double>() + where[2].get<double>() / 2 - window["x"].get<double>();
  const double y = where[1].get<double>() + where[3].get<double>() / 2 - window["y"].get<double>();
  // Coordinates name no element, so this click is made as pointer input and reported as
  // "synthetic".
  clicked = call("click", target({{"x", x}, {"y", y}}));
  EXPECT_EQ(clicked["action"]["path"], "synthetic") << clicked.dump();
  ASSERT_TRUE(wait_until([&] { return app_.state()["clicks"] == before + 2; }))
      << "The XTest click did not reach the Save button: " << app_.state().dump();
}

TEST_F(X11Desktop, SetValueReadsBack) {
  Json state = state_of_app();
  struct Case {
    const char* needle;
    const char* value;
  };
  // One case for each kind of element: text, a number and a boolean. The same string parameter
  // must be converted to fit each of them for the value read back to agree.
  for (const Case& c : {Case{"Search here", "typed by the helper"}, Case{"slider", "42"},
                        Case{"Remember me", "1"}}) {
    auto index = element_with(state, c.needle);
    ASSERT_TRUE(index) << c.needle << "\n" << state["snapshot"]["treeText"];
    Json set = call("setValue", target({{"elementIndex", *index}, {"value", c.value}}));
    EXPECT_EQ(set["action"]["verification"]["state"], "verified")
        << c.needle << ": " << set["action"].dump();
    // The answer to setValue carries a new snapshot, so the next element is looked up in the tree
    // as it is after this change.
    state = set;
  }
}

TEST_F(X11Desktop, TypedTextArrivesExactly) {
  Json state = state_of_app();
  auto pad = element_with(state, "Typing pad");
  ASSERT_TRUE(pad) << state["snapshot"]["treeText"];
  // Focus the pad with a click of its own, then type.
  Json clicked = call("click", target({{"elementIndex", *pad}}));
  // Both the focused number and the pad's number come from the same reading, because a number from
  // an earlier tree might mean another element. No focus gives no number, and the wait goes on.
  ASSERT_TRUE(wait_until([&] {
    auto s = state_of_app();
    auto focused = s["snapshot"]["focusedElementId"];
    return focused.is_number() && element_with(s, "Typing pad") == focused.get<int>();
  })) << "The typing pad did not take the keyboard focus.";
  // What the pad has received so far; the new text must come right after it, with nothing lost,
  // doubled or out of order.
  const std::string before = app_.state()["received"];
  // Covers UTF-8 characters of every length: plain letters, an accented letter of two bytes, the
  // euro sign of three and an emoji of four.
  Json typed = call("typeText", target({{"text", "h\xc3\xa9llo \xe2\x82\xac\xf0\x9f\x98\x80"}}));
  EXPECT_EQ(typed["action"]["path"], "synthetic") << typed.dump();
  const std::string wanted = before + "h\xc3\xa9llo \xe2\x82\xac\xf0\x9f\x98\x80";
  EXPECT_TRUE(wait_until([&] { return app_.state()["received"] == wanted; }))
      << "Typed text arrived as: " << app_.state()["received"];

  // Paste: the clipboard's earlier text is back afterwards.
  auto& board = backend_->pasteboard();
  // Put on the board first so that there is something for the empty restore to clear away.
  ASSERT_TRUE(board.put_text("earlier text"));
  board.restore({});  // nobody fetches: the bounded wait passes, and the clipboard empties
  EXPECT_TRUE(board.save().empty());
  // Needed again because the restore above emptied the board. This is the text that has to survive
  // the paste.
  ASSERT_TRUE(board.put_text("earlier text"));
  Json pasted = call("pasteText", target({{"text", "pasted \xe2\x82\xac"}}));
  EXPECT_EQ(pasted["action"]["path"], "clipboard") << pasted.dump();
  // Polled, as the program fetches the clipboard asynchronously. The helper must not have put the
  // old text back before that, or the old text would arrive here.
  EXPECT_TRUE(wait_until([&] { return app_.state()["pasted"] == "pasted \xe2\x82\xac"; }))
      << "Pasted text arrived as: " << app_.state()["pasted"];
  auto saved = board.save();
  ASSERT_EQ(saved.size(), 1u);
  bool earlier = false;
  // One item may come with several types; the UTF-8 one is compared, byte for byte.
  for (const auto& [type, bytes] : saved[0].representations)
    if (type == "UTF8_STRING") earlier = bytes == "earlier text";
  EXPECT_TRUE(earlier);
}

// The entry needs text and the keyboard focus before the shortcut, as there would otherwise be
// nothing to select or no target for it.
TEST_F(X11Desktop, SelectAllThroughTheAccessibilityRoute) {
  Json state = state_of_app();
  auto entry = element_with(state, "Search here");
  ASSERT_TRUE(entry);
  call("setValue", target({{"elementIndex", *entry}, {"value", "select me"}}));
  // An element click on an entry activates it; a coordinate click puts the caret there.
  const Json where = app_.state()["entry"];
  const Json window = state["snapshot"]["window"];
  // Ten pixels in from the left edge and halfway down, turned from screen to window coordinates.
  call("click", target({{"x", where[0].get<double>() + 10 - window["x"].get<double>()},
                        {"y", where[1].get<double>() + where[3].get<double>() / 2 -
                                  window["y"].get<double>()}}));
  // The entry is now found by its value, "select me".
  ASSERT_TRUE(wait_until([&] {
    auto s = state_of_app();
    auto focused = s["snapshot"]["focusedElementId"];
    return focused.is_number() && element_with(s, "select me") == focused.get<int>();
  })) << "The entry did not take the keyboard focus.";
  // The shortcut is carried out as an accessibility action and not as key presses, which the
  // action name shows; the selection can then be read back and verified.
  Json selected = call("hotkey", target({{"key", "cmd+a"}}));
  EXPECT_EQ(selected["action"]["actionName"], "AXSelectAll") << selected["action"].dump();
  EXPECT_EQ(selected["action"]["verification"]["state"], "verified");
}

TEST_F(X11Desktop, ScrollMovesTheList) {
  Json state = state_of_app();
  // The first line with "Row 1" is wanted; rows print in order, so Row 1 comes before Row 10 and
  // the others that share its beginning.
  auto row = element_with(state, "Row 1");
  ASSERT_TRUE(row) << state["snapshot"]["treeText"];
  // Only growth is checked below, not a distance, since how far a page goes depends on the size of
  // the view.
  const double before = app_.state()["listScroll"];
  Json scrolled =
      call("scroll", target({{"elementIndex", *row}, {"direction", "down"}, {"pages", 1}}));
  EXPECT_EQ(scrolled["action"]["path"], "synthetic") << scrolled.dump();
  EXPECT_TRUE(wait_until([&] { return app_.state()["listScroll"].get<double>() > before; }))
      << "The list did not scroll: " << app_.state().dump();
  // Once scrolled, the rows printed are the ones now in the list's view, still at most 20:
  // the first ones have gone out of view.
  std::vector<int> rows;
  // Reads a new tree on each try, as the accessibility tree may follow the visible list with a
  // delay. The last rows read are kept for the check below.
  EXPECT_TRUE(wait_until([&] {
    rows = list_rows(state_of_app()["snapshot"]["treeText"]);
    return !rows.empty() && rows.front() > 0;
  })) << "The rows printed after scrolling still start at the first row.";
  EXPECT_LE(rows.size(), 20u);
}

// A click at a point where another program's window lies on top must be refused before any button
// is pressed, or the press would land in that other program.
TEST_F(X11Desktop, CoveredClickFailsBeforeThePress) {
  const Json where = app_.state()["save"];
  // Five pixels more on every side: a button at (100, 200) of 60 by 30 gives a cover at (95, 195)
  // of 70 by 40.
  const std::string cover_spec = std::to_string(where[0].get<int>() - 5) + "," +
                                 std::to_string(where[1].get<int>() - 5) + "," +
                                 std::to_string(where[2].get<int>() + 10) + "," +
                                 std::to_string(where[3].get<int>() + 10);
  // A program name and id of its own make the cover a different application from the one clicked.
  TestApp cover = TestApp::start(
      folder_, "cover",
      {"--cover", cover_spec, "--prgname", "cover-app", "--app-id", "org.example.Cover"});
  ASSERT_TRUE(wait_until([&] {
    for (const auto& w : backend_->workspace().windows())
      if (w.owner_pid == cover.pid) return true;
    return false;
  })) << "The cover window did not appear.";
  Json state = state_of_app();
  auto save = element_with(state, "Save");
  ASSERT_TRUE(save);
  // Read before the click, to show afterwards that the button did not get it.
  const int before = app_.state()["clicks"];
  const Json window = state["snapshot"]["window"];
  const double x = where[0].get<double>() + where[2].get<double>() / 2 - window["x"].get<double>();
  const double y = where[1].get<double>() + where[3].get<double>() / 2 - window["y"].get<double>();
  // Asked directly, because call() would record the expected error as a failure.
  auto answer = provider_->handle("click", target({{"x", x}, {"y", y}}));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "window_not_focused") << answer.error().message;
  cover.stop();
  // The error alone would not show that the press was held back; the unchanged count does.
  EXPECT_EQ(app_.state()["clicks"], before);
}

// The dialog is gone for the rest of the suite after this. The test that expects "Confirm" in the
// window list is declared earlier, and GoogleTest runs tests in order of declaration unless told
// to shuffle.
TEST_F(X11Desktop, ClosingTheNamedDialogAnswersWindowChanged) {
  auto windows = call("listWindows", Json{{"app", "cu-test-app"}});
  std::optional<std::uint32_t> dialog;
  for (const auto& w : windows["windows"])
    if (w["title"] == "Confirm") dialog = w["id"].get<std::uint32_t>();
  ASSERT_TRUE(dialog) << windows.dump();
  // Written out because target() would name the main window.
  Json params{{"app", "pid:" + std::to_string(app_.pid)}, {"windowId", *dialog}};
  Json state = call("getAppState", params);
  EXPECT_EQ(state["snapshot"]["window"]["title"], "Confirm") << state.dump();
  auto close = element_with(state, "Close dialog");
  ASSERT_TRUE(close) << state["snapshot"]["treeText"];
  params["elementIndex"] = *close;
  Json clicked = call("click", params);
  // The click destroys the window it was aimed at, so there is no later tree to compare with, and
  // the disappearance itself is the answer.
  EXPECT_EQ(clicked["action"]["verification"]["reason"], "window_changed")
      << clicked["action"].dump();
}

// Runs the same test program, with only its name and application id changed, so the refusal can
// rest on nothing but how it presents itself.
TEST_F(X11Desktop, BlockedApplicationIdIsRefusedByNameAndPid) {
  TestApp blocked = TestApp::start(
      folder_, "blocked", {"--prgname", "keepass-like", "--app-id", "org.keepassxc.KeePassXC"});
  ASSERT_TRUE(wait_until([&] {
    for (const auto& w : backend_->workspace().windows())
      if (w.owner_pid == blocked.pid) return true;
    return false;
  })) << "The second program's windows did not appear.";
  // The application is refused whether the request names it by program name or by pid, so neither
  // way leads around the other.
  for (const std::string& query :
       {std::string("keepass-like"), "pid:" + std::to_string(blocked.pid)}) {
    auto answer = provider_->handle("getAppState", Json{{"app", query}});
    ASSERT_FALSE(answer) << query;
    EXPECT_EQ(answer.error().code, "app_blocked") << query << ": " << answer.error().message;
  }
  blocked.stop();
}

// The number of distinct pixel values of an X window dump (xwd, ZPixmap, 32 bits per pixel):
// a window that drew nothing is one flat colour.
std::size_t distinct_colours_of_xwd(const std::string& dump) {
  // The fields of an xwd header are big-endian. Widening to 32 bits unsigned before the shift
  // keeps a top byte from 0x80 up out of the sign bit.
  auto be32 = [&](std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(dump[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(dump[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(dump[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(dump[at + 3]));
  };
  // The fixed header is 100 bytes long, and byte 44 holds the bits per pixel. A shorter dump or
  // another depth gives 0, which fails the caller's check.
  if (dump.size() < 100 || be32(44) != 32) return 0;
  // Byte 0 holds the header's size, window name included, and byte 76 the number of colour entries
  // of 12 bytes each; the pixels follow. A 160 byte header with 256 entries puts them at 160 +
  // 3072 = 3232.
  const std::size_t pixels = be32(0) + be32(76) * 12;
  std::set<std::uint32_t> colours;
  // Stops at 64 different colours, which is well past what the caller asks for and spares it the
  // rest of a large image.
  for (std::size_t at = pixels; at + 4 <= dump.size() && colours.size() < 64; at += 4)
    colours.insert(be32(at) & 0x00FFFFFFu);
  return colours.size();
}

// The permission window is a screen of the helper's own: opened in the session (both grants
// present, so it settles on "ready"), its drawing is checked from an X window dump, its
// texts from its own accessibility tree, and "Done" ends the helper with status 0.
// The names of a process's threads, as /proc shows them.
std::multiset<std::string> thread_names(pid_t pid) {
  // A multiset, because threads may share a name and the callers count them.
  std::multiset<std::string> names;
  std::error_code error;
  // With the error code, a process that is already gone gives no names instead of an exception.
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    // A thread can end between being listed and being read; it is then left out.
    if (std::getline(in, name)) names.insert(name);
  }
  return names;
}

TEST_F(X11Desktop, PermissionWindowIsDrawnAndDoneEndsTheHelper) {
  // Only the pid and stop() are used; the helper writes no state file.
  TestApp helper;
  helper.pid = ::fork();
  if (helper.pid == 0) {
    ::execl(COMPUTER_USE_HELPER, COMPUTER_USE_HELPER, "--permissions", nullptr);
    ::_exit(127);
  }
  std::uint32_t window = 0;
  // Compares the title as well as the pid, and keeps the window's number for the requests and the
  // dump that follow.
  ASSERT_TRUE(wait_until(
      [&] {
        for (const auto& w : backend_->workspace().windows())
          if (w.owner_pid == helper.pid && w.title == std::string("Enable Quamor Computer Use"))
            window = w.number;
        return window != 0;
      },
      60))
      << "The permission window did not appear within 60 seconds.";
  const Json params{{"app", "pid:" + std::to_string(helper.pid)}, {"windowId", window}};
  Json state;
  ASSERT_TRUE(wait_until(
      [&] {
        auto answer = provider_->handle("getAppState", params);
        if (answer) state = *answer;
        // The window may answer before it has settled, so the text is what ends the wait. The last
        // tree read is kept for the failure message and the checks below.
        return answer && state["snapshot"]["treeText"].get<std::string>().find(
                             "Computer Use is Ready") != std::string::npos;
      },
      60))
      << "The permission window did not settle on its ready state within 60 seconds: "
      << state.dump();
  const std::string text = state["snapshot"]["treeText"];
  EXPECT_NE(text.find("Quamor can use local apps when you ask."), std::string::npos) << text;
  // The interim text must be gone, not merely joined by the final one.
  EXPECT_EQ(text.find("Checking Computer Use"), std::string::npos) << text;
  // GTK owns GLib's default main context in the window's process: the accessibility
  // backend's loop thread, which runs that context too, must not be there (this process has
  // one, which shows the name is the one looked for).
  EXPECT_EQ(thread_names(::getpid()).count(kGLibLoopThreadName), 1u);
  EXPECT_EQ(thread_names(helper.pid).count(kGLibLoopThreadName), 0u)
      << "The permission window's process runs the accessibility loop beside GTK.";

  const fs::path dump = folder_ / "permissions.xwd";
  // The window is named by its number, so xwd does not wait for someone to pick one with the
  // pointer, and -silent leaves out the bell.
  const std::string command =
      "xwd -silent -id " + std::to_string(window) + " > '" + dump.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << "xwd could not dump the permission window.";
  std::ifstream in(dump, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  // Text and controls bring more than a few colours, while a window that was mapped but not drawn
  // has about one.
  EXPECT_GE(distinct_colours_of_xwd(bytes.str()), 8u)
      << "The permission window's dump is (nearly) one flat colour.";

  auto done = element_with(state, "Done");
  ASSERT_TRUE(done) << text;
  // The helper ends with the click, so the answer may be that the application is gone.
  (void)provider_->handle("click", Json{{"app", "pid:" + std::to_string(helper.pid)},
                                        {"windowId", window},
                                        {"elementIndex", *done}});
  // Filled by waitpid in the poll below.
  int status = -1;
  // WNOHANG makes waitpid return 0 while the helper runs, so the wait stays bounded. Once it
  // returns the pid, the process is reaped and must not be waited for again.
  const bool ended = wait_until([&] { return ::waitpid(helper.pid, &status, WNOHANG) > 0; });
  // Only for a helper still running: it is stopped before the assertion can leave the test.
  if (!ended) helper.stop();
  ASSERT_TRUE(ended) << "\"Done\" did not end the permission window's helper.";
  // A normal exit is required as well as status 0, since a process ended by a signal has no exit
  // status.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Debian's Chromium in a real window on a local page: with its renderer accessibility on, its
// web content shows through AT-SPI, the heading and the link line appear, and an element
// click on the link follows it.
TEST_F(X11Desktop, ChromiumWebContentShowsAndItsLinkClicks) {
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "Debian's chromium is not installed.";
  const fs::path page = folder_ / "page.html";
  const fs::path next = folder_ / "next.html";
  // The temporary stream is closed at the end of the statement, so the page is on disk before the
  // browser starts.
  std::ofstream(page) << "<!doctype html><html><head><title>Smoke page</title></head><body>"
                         "<h1>Smoke heading</h1><p><a href=\"next.html\">Next page</a></p>"
                         "</body></html>";
  std::ofstream(next) << "<!doctype html><html><head><title>Arrived</title></head><body>"
                         "<h1>Arrived here</h1></body></html>";
  // A fresh profile inside the test folder keeps the browser apart from any other running
  // instance, and goes away with the folder.
  const std::string profile = (folder_ / "chromium-profile").string();
  const std::string url = "file://" + page.string();
  TestApp browser;
  browser.pid = ::fork();
  if (browser.pid == 0) {
    // Its own process group, so the renderers and helpers end with it.
    ::setpgid(0, 0);
    ::setenv("ACCESSIBILITY_ENABLED", "1", 1);
    const std::string profile_flag = "--user-data-dir=" + profile;
    ::execl("/usr/bin/chromium", "chromium", "--no-sandbox", "--no-first-run",
            "--no-default-browser-check", "--disable-gpu", "--password-store=basic",
            "--force-renderer-accessibility", profile_flag.c_str(), "--window-size=1000,700",
            url.c_str(), nullptr);
    ::_exit(127);
  }
  // Ends the browser on every way out of the test, including a failed assertion. The negative pid
  // reaches the whole process group; the plain pid covers a child that has not yet made its group.
  // waitpid then reaps it.
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(-pid, SIGTERM);
      ::kill(pid, SIGTERM);
      int status;
      ::waitpid(pid, &status, 0);
    }
  } stop{browser.pid};

  // No window number: the helper chooses the browser's window itself.
  const Json params{{"app", "pid:" + std::to_string(browser.pid)}};
  Json state;
  const bool shown = wait_until(
      [&] {
        auto answer = provider_->handle("getAppState", params);
        // An error is kept in place of the tree, so that a timeout reports the last answer of
        // either sort.
        state = answer ? *answer : Json{{"error", answer.error().message}};
        return answer && state["snapshot"]["treeText"].get<std::string>().find("Smoke heading") !=
                             std::string::npos;
      },
      60);
  ASSERT_TRUE(shown) << "Chromium's page did not show through AT-SPI within 60 seconds: "
                     << state.dump() << "\n"
                     << call("listApps", Json::object()).dump();
  const std::string text = state["snapshot"]["treeText"];
  // The page gives a relative link; the tree is expected to show it as the full address, in the
  // form [text](address).
  EXPECT_NE(text.find("[Next page](file://" + next.string() + ")"), std::string::npos) << text;
  auto link = element_with(state, "[Next page]");
  ASSERT_TRUE(link) << text;
  Json click = params;
  click["elementIndex"] = *link;
  (void)provider_->handle("click", click);
  // The page that opens is the proof of the click, so the answer to the click is not looked at.
  EXPECT_TRUE(wait_until(
      [&] {
        auto answer = provider_->handle("getAppState", params);
        return answer && (*answer)["snapshot"]["treeText"].get<std::string>().find(
                             "Arrived here") != std::string::npos;
      },
      30))
      << "The element click on the link did not open the next page.";
}

// The notebook's 30 tabs (its tab list named "tab bar") are compacted only under a browser's
// name: the same program named like Chromium prints its selected tab and one omission line.
TEST_F(X11Desktop, InactiveTabsAreOmittedOnlyUnderABrowsersName) {
  // Counts occurrences, moving on by one character after each hit.
  auto count = [](const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  };
  const std::string plain = state_of_app()["snapshot"]["treeText"];
  // Of the 30 tabs one is selected and prints as "page tab (selected)", which leaves 29 with the
  // plain form.
  EXPECT_EQ(count(plain, "page tab Page "), 29u) << plain;
  EXPECT_EQ(count(plain, "page tab (selected)"), 1u) << plain;
  EXPECT_EQ(plain.find("inactive browser tabs omitted"), std::string::npos) << plain;

  // The same windows under another name: any difference in the tree text can then come only from
  // how the program is called.
  TestApp browser = TestApp::start(folder_, "browser-named",
                                   {"--prgname", "chromium-like", "--app-id", "org.example.Tabs"});
  std::uint32_t window = 0;
  ASSERT_TRUE(wait_until([&] {
    for (const auto& w : backend_->workspace().windows())
      if (w.owner_pid == browser.pid && w.title == std::string("Test Workbench")) window = w.number;
    return window != 0;
  })) << "The browser-named program's main window did not appear.";
  Json state;
  const Json params{{"app", "pid:" + std::to_string(browser.pid)}, {"windowId", window}};
  // The window is listed before its tree can be read, so the wait lasts until a line about tabs is
  // there.
  const bool read = wait_until([&] {
    auto answer = provider_->handle("getAppState", params);
    if (answer) state = *answer;
    return answer && count(state["snapshot"]["treeText"], "tab ") > 0;
  });
  // Before the assertions, so that a failure does not leave the second program running. The checks
  // below need only the state already read.
  browser.stop();
  ASSERT_TRUE(read) << "The browser-named program's tree was not read: " << state.dump();
  const std::string text = state["snapshot"]["treeText"];
  // 30 tabs less the selected one. A single line stands for all of them, and the checks below make
  // sure that the selected tab is still printed and the others are not.
  EXPECT_EQ(count(text, "... 29 inactive browser tabs omitted"), 1u) << text;
  EXPECT_EQ(count(text, "page tab (selected)"), 1u) << text;
  EXPECT_EQ(count(text, "page tab Page "), 0u) << text;
}

}  // namespace
}  // namespace tep_computer_use

// getAppState over the fake backend: the snapshot text and object, window selection by
// number and index, the permission and window errors, and the waits on the virtual clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/crypto.hpp"
#include "core/base/json.hpp"
#include "core/base/testing/sandbox.hpp"
#include "native/computer-use-macos/app/provider.hpp"
#include "native/computer-use-macos/app/testing/fake_backend.hpp"

namespace tep_computer_use {
namespace {

using tep_core::Json;
using testing::FakeBackend;

// Elements are numbered depth first: 0 the application, 1 the editor window, 2 its button,
// 3 its field, 4 the second window, 5 its text.
Json fixture(bool trusted = true) {
  // The JSON text is cut in two so that the flag can be spliced in. The two windows are built to
  // be matched in different ways: the first carries AXWindowNumber 301 and no frame, the second
  // has no number but a position and size equal to those of entry 302.
  return tep_core::json::parse(R"({
    "accessibilityTrusted": )" +
                               std::string(trusted ? "true" : "false") + R"(,
    "screenCaptureTrusted": false,
    "apps": [{"name": "Text Editor", "pid": 10}],
    "focusedPid": 10,
    "windows": [
      {"number": 301, "pid": 10, "title": "notes.txt", "x": 100, "y": 50, "width": 800, "height": 600},
      {"number": 302, "pid": 10, "title": "Find", "x": 2000, "y": 50, "width": 300, "height": 200}
    ],
    "screens": [{"x": 0, "y": 0, "width": 1920, "height": 1080}, {"x": 1920, "y": 0, "width": 1920, "height": 1080}],
    "trees": {"10": {"role": "AXApplication",
      "attrs": {"AXFocusedWindow": {"element": 1}, "AXFocusedUIElement": {"element": 3}},
      "children": [
        {"role": "AXWindow", "attrs": {"AXTitle": "notes.txt", "AXWindowNumber": 301,
                                        "AXRoleDescription": "standard window"},
         "children": [
           {"role": "AXButton", "attrs": {"AXTitle": "Save", "AXRoleDescription": "button"}},
           {"role": "AXTextField", "attrs": {"AXRoleDescription": "text field", "AXValue": "hello\nworld"}, "settable": true}
         ]},
        {"role": "AXWindow", "attrs": {"AXTitle": "Find", "AXPosition": [2000, 50], "AXSize": [300, 200]},
         "children": [{"role": "AXStaticText", "attrs": {"AXValue": "Search for"}}]}
      ]}}
  })")
      .value();
}

// With no selector in the request, the application's AXFocusedWindow decides, which the fixture
// points at element 1, the window numbered 301.
TEST(GetAppState, SnapshotOfTheFocusedWindow) {
  FakeBackend backend(fixture());
  Provider provider(backend);
  const auto before = backend.virtual_clock().now_ms();
  auto state = provider.handle("getAppState", Json{{"app", "text editor"}});
  ASSERT_TRUE(state) << state.error().message;
  const Json& snapshot = (*state)["snapshot"];
  // Numbers in the text start at the chosen window, so each is one less than the fixture's: the
  // button is 2 there and 1 here. The line break in the field's value is flattened to a space, and
  // the space in the application's name becomes an underscore in the first line only.
  EXPECT_EQ(snapshot["treeText"],
            "App=Text_Editor (pid 10)\n"
            "Window: \"notes.txt\", App: Text Editor.\n"
            "\n"
            "0 standard window notes.txt\n"
            "\t1 button Save\n"
            "\t2 text field (settable), Value: hello world\n"
            "\n"
            "The focused UI element is 2 text field (settable), Value: hello world.");
  // The fixture's focused element 3 is the field, which is number 2 within this window.
  EXPECT_EQ(snapshot["focusedElementId"], 2);
  EXPECT_EQ(snapshot["elementCount"], 3);
  EXPECT_EQ(snapshot["coordinateSpace"], "window");
  // The window spans x from 100 to 900, inside the first screen's 0 to 1920, hence screenIndex 0.
  EXPECT_EQ(snapshot["window"], Json::parse(R"({"id":301,"title":"notes.txt","x":100,"y":50,
      "width":800,"height":600,"isMinimized":false,"isOffscreen":false,"screenIndex":0,
      "platform":{"layer":0}})"));
  // The id differs from run to run, so only its form is checked: an upper-case version 4 UUID.
  EXPECT_THAT(snapshot["id"].get<std::string>(),
              ::testing::MatchesRegex(
                  "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"));
  // A screenshot that cannot be taken does not fail the request: the tree is still returned, and
  // the reason goes into the status.
  EXPECT_EQ((*state)["screenshot"], nullptr);
  EXPECT_EQ((*state)["screenshotStatus"]["state"], "failed");
  EXPECT_THAT((*state)["screenshotStatus"]["message"].get<std::string>(),
              ::testing::StartsWith("Screen Recording permission is required"));
  // The Screen Recording wait ran on the virtual clock.
  EXPECT_EQ(backend.virtual_clock().now_ms() - before, 2000);
  // The whole request, window selection included, asked each element for each attribute
  // once: the render takes the window's role and title from the selection made before it.
  EXPECT_EQ(backend.max_reads(), 1) << "an attribute of an element reached the backend twice";

  // The "pid:10" form finds the same application as its name does. The flag is reported as skipped
  // even though the screen capture grant is missing, so that state is not confused with a failure.
  auto quiet = provider.handle("getAppState", Json{{"app", "pid:10"}, {"noScreenshot", true}});
  ASSERT_TRUE(quiet);
  EXPECT_EQ((*quiet)["screenshotStatus"],
            Json::parse(R"({"state":"skipped","reason":"no_screenshot_flag"})"));
  EXPECT_NE((*quiet)["snapshot"]["id"], snapshot["id"]);
}

TEST(GetAppState, WindowSelectors) {
  FakeBackend backend(fixture());
  Provider provider(backend);
  // The second window has no window number in its tree: it is matched by its frame.
  auto by_id = provider.handle(
      "getAppState", Json{{"app", "Text Editor"}, {"windowId", 302}, {"noScreenshot", true}});
  ASSERT_TRUE(by_id) << by_id.error().message;
  // Neither element has an AXRoleDescription, so the words "window" and "static text" come from
  // their roles. Numbering starts at 0 again, although the window is element 4 of the fixture.
  EXPECT_THAT((*by_id)["snapshot"]["treeText"].get<std::string>(),
              ::testing::HasSubstr("Window: \"Find\", App: Text Editor.\n\n0 window Find\n\t1 "
                                   "static text, Value: Search for\n"));
  // The window's x of 2000 lies beyond 1920, where the second screen begins.
  EXPECT_EQ((*by_id)["snapshot"]["window"]["screenIndex"], 1);
  auto by_index = provider.handle(
      "getAppState", Json{{"app", "Text Editor"}, {"windowIndex", 1}, {"noScreenshot", true}});
  ASSERT_TRUE(by_index);
  // The index counts from zero: 1 is the second entry of the window list.
  EXPECT_EQ((*by_index)["snapshot"]["window"]["id"], 302);

  // Index 2 is the first one past the end of a two-window list. A negative windowId is refused as
  // an argument instead of being looked up, as window numbers are unsigned.
  struct Case {
    Json params;
    std::string want;
  } cases[] = {
      {Json{{"app", "Text Editor"}, {"windowId", 999}},
       "window_not_found: app 'Text Editor' has no on-screen window"},
      {Json{{"app", "Text Editor"}, {"windowIndex", 2}},
       "window_not_found: app 'Text Editor' has no on-screen window"},
      {Json{{"app", "Text Editor"}, {"windowId", -1}},
       "invalid_argument: windowId is out of range"},
      {Json{{"app", "Missing"}}, "app_not_found: app 'Missing' not found"},
  };
  for (const auto& c : cases) {
    auto got = provider.handle("getAppState", c.params);
    ASSERT_FALSE(got) << c.params.dump();
    EXPECT_EQ(got.error().code + ": " + got.error().message, c.want);
  }
}

// Three failures that look alike to a user but must stay distinct: no grant, windows on screen
// that accessibility does not show, and no windows at all.
TEST(GetAppState, PermissionAndWindowErrorsAfterTheirWaits) {
  FakeBackend untrusted(fixture(false));
  Provider refusing(untrusted);
  const auto start = untrusted.virtual_clock().now_ms();
  auto denied = refusing.handle("getAppState", Json{{"app", "Text Editor"}});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().code, "permission_denied");
  EXPECT_THAT(denied.error().message,
              ::testing::StartsWith("Accessibility permission is required"));
  EXPECT_EQ(untrusted.virtual_clock().now_ms() - start, 1500);
  // Sixteen probes in 1500 ms fit one at the start and one after each of fifteen waits of 100 ms.
  EXPECT_EQ(untrusted.accessibility_probes(), 16);

  // Visible windows but no readable accessibility window: the settled retry, then the error.
  Json blind = fixture();
  // The new tree has neither children nor a focused window, while the window list still holds both
  // entries; that disagreement is what leads to the long message below.
  blind["trees"]["10"] = Json{{"role", "AXApplication"}};
  FakeBackend unreadable(blind);
  Provider provider(unreadable);
  auto none = provider.handle("getAppState", Json{{"app", "Text Editor"}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message,
            "app 'Text Editor' has visible windows but no accessibility window (AX reads stayed "
            "blocked for 1500ms after retries). macOS Accessibility may need Quamor Computer Use "
            "toggled off and on again in System Settings.");
  // With the list emptied as well, nothing disagrees any more, and the plain window_not_found is
  // expected.
  blind["windows"] = Json::array();
  FakeBackend windowless(blind);
  Provider empty(windowless);
  auto gone = empty.handle("getAppState", Json{{"app", "Text Editor"}, {"restoreWindow", true}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "window_not_found");
  // The application was activated before the request gave up, so a failed request can still have
  // this effect.
  EXPECT_THAT(windowless.events(), ::testing::Contains("activate 10"));
}

TEST(GetAppState, ActionsCheckElementNumbersAgainstTheCachedSnapshot) {
  FakeBackend backend(fixture());
  Provider provider(backend);
  // Folds a result into one string, "ok" or the code and message, so each step below is a single
  // comparison.
  auto error_of = [&](const Json& params) {
    auto got = provider.handle("click", params);
    return got ? std::string("ok") : got.error().code + ": " + got.error().message;
  };
  const std::string fresh_needed =
      "element_not_found: element indexes require a fresh get-app-state snapshot for this "
      "app/window";
  // A button without actions or frame: the click gets past the check and fails on its own.
  const std::string not_built = "element_not_clickable: element 1 has no clickable frame";
  // No snapshot has been taken yet, so there is nothing to check the number against.
  EXPECT_EQ(error_of(Json{{"app", "Text Editor"}, {"elementIndex", 1}}), fresh_needed);
  // Without element numbers nothing is checked.
  EXPECT_EQ(error_of(Json{{"app", "Text Editor"}, {"x", 5}, {"y", 5}}), "ok");
  ASSERT_TRUE(provider.handle("getAppState", Json{{"app", "Text Editor"}, {"session", "A"}}));
  // The snapshot was requested as "Text Editor"; another letter case still finds it.
  EXPECT_EQ(error_of(Json{{"app", "TEXT EDITOR"}, {"session", "A"}, {"elementIndex", 1}}),
            not_built);
  // Snapshots are kept apart by session: the one taken for A does not serve B.
  EXPECT_EQ(error_of(Json{{"app", "Text Editor"}, {"session", "B"}, {"elementIndex", 1}}),
            fresh_needed);
  // The snapshot holds elements 0 to 2. A number outside it gets the stale message, which differs
  // from having no snapshot at all.
  EXPECT_EQ(error_of(Json{{"app", "Text Editor"}, {"session", "A"}, {"elementIndex", 9}}),
            "element_not_found: element 9 is stale; run get-app-state again and use a fresh "
            "element index");
  // A double this large fits no integer type, so it has to be refused before any conversion; the
  // other index parameters are not the only ones checked.
  EXPECT_EQ(error_of(Json{{"app", "Text Editor"}, {"session", "A"}, {"fromElementIndex", 1e300}}),
            "invalid_argument: fromElementIndex is out of range");
  // The button's title changes: element 1 now names another element.
  AttributeValue title;
  title.text = "Save As";
  // The backend counts by the fixture's numbers, so its element 2 is the snapshot's element 1.
  ASSERT_TRUE(backend.accessibility().set_attribute(backend.element(2), "AXTitle", title));
  EXPECT_EQ(error_of(Json{{"app", "Text Editor"}, {"session", "A"}, {"elementIndex", 1}}),
            "element_not_found: element 1 changed since the last snapshot; run get-app-state "
            "again and use a fresh element index");
  // Each action remembers its fresh snapshot, so the next one is checked against it.
  EXPECT_EQ(error_of(Json{{"app", "Text Editor"}, {"session", "A"}, {"elementIndex", 1}}),
            not_built);
  // After 120 s the cache no longer holds the snapshot.
  backend.virtual_clock().sleep_ms(120'001);
  // One millisecond past the limit, counted from the last click's snapshot, and on the virtual
  // clock, so the test does not really wait.
  EXPECT_EQ(error_of(Json{{"app", "Text Editor"}, {"session", "A"}, {"elementIndex", 1}}),
            fresh_needed);
}

TEST(GetAppState, ScreenshotsThroughEitherEngine) {
  Json f = fixture();
  f["screenCaptureTrusted"] = true;
  // Both engines can deliver this image, so the engine named in the answer shows which was tried
  // first, not which one worked.
  f["images"]["301"] = Json{{"width", 1600}, {"height", 1200}, {"engines", {1, 2}}};
  FakeBackend backend(f);
  Provider provider(backend);
  tep_core::testing::ScopedEnv first("TEPWORK_COMPUTER_USE_SCK_SCREENSHOTS", "1");
  auto state = provider.handle("getAppState", Json{{"app", "Text Editor"}});
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(
      (*state)["screenshotStatus"],
      Json::parse(R"({"state":"captured","metadata":{"engine":"xcomposite","windowId":301}})"));
  const Json& shot = (*state)["screenshot"];
  EXPECT_EQ(shot["format"], "png");
  EXPECT_EQ(shot["width"], 1600);
  // The image is 1600 pixels wide and the window 800 units, which gives 2.
  EXPECT_EQ(shot["scale"], 2.0);
  auto png = tep_core::base64_decode(shot["data"].get<std::string>());
  ASSERT_TRUE(png);
  EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
  // The limit applies to the decoded PNG, not to its longer base64 text. The raw pixels would take
  // 1600 * 1200 * 4 = 7,680,000 bytes.
  EXPECT_LE(png->size(), 900'000u);

  // The value "true" does not select the first engine as "1" does, so the other engine answers
  // although the first could have.
  tep_core::testing::ScopedEnv second("TEPWORK_COMPUTER_USE_SCK_SCREENSHOTS", "true");
  auto fallback = provider.handle("getAppState", Json{{"app", "Text Editor"}});
  ASSERT_TRUE(fallback);
  EXPECT_EQ((*fallback)["screenshotStatus"]["metadata"]["engine"], "xgetimage");
}

TEST(GetAppState, AFirstEngineThatHangsIsAbandonedAtItsDeadline) {
  Json f = fixture();
  f["screenCaptureTrusted"] = true;
  f["images"]["301"] = Json{{"width", 64}, {"height", 48}, {"engines", {1, 2}}};
  FakeBackend backend(f);
  // The gate is shared with the backend so that the test can see whether the held capture has
  // ended and release it later.
  auto gate = std::make_shared<FakeBackend::Gate>();
  backend.first_engine_gate = gate;
  Provider provider(backend);
  tep_core::testing::ScopedEnv first("TEPWORK_COMPUTER_USE_SCK_SCREENSHOTS", "1");
  auto state = provider.handle("getAppState", Json{{"app", "Text Editor"}});
  // The answer came while the first engine still hangs: its deadline passed.
  {
    // The inner block gives the lock back before it is taken again below; locking it twice on this
    // thread would not work.
    std::lock_guard guard(gate->lock);
    EXPECT_FALSE(gate->finished);
  }
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["screenshotStatus"]["metadata"]["engine"], "xgetimage");
  // Opening the gate under its lock and waiting on the condition lets the abandoned call take the
  // lock and finish. The test waits for that so the call is not left running when the backend is
  // destroyed; the ten seconds are real time and only bound a failure.
  std::unique_lock guard(gate->lock);
  gate->open = true;
  gate->changed.notify_all();
  ASSERT_TRUE(
      gate->changed.wait_for(guard, std::chrono::seconds(10), [&] { return gate->finished; }));
}

}  // namespace
}  // namespace tep_computer_use

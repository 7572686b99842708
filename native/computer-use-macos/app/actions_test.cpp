// The action methods over the fake backend: the route each takes, what it posts, its
// record and verification, and the fresh snapshot in its answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/json.hpp"
#include "native/computer-use-macos/app/provider.hpp"
#include "native/computer-use-macos/app/testing/fake_backend.hpp"

namespace tep_computer_use {
namespace {

using tep_core::Json;
using testing::FakeBackend;

// 0 application, 1 window 301, 2 button (with frame), 3 focused text field, 4 slider,
// 5 check box, 6 read-only text.
Json fixture(bool focused_field = true) {
  // The "element" references count nodes from the application as 0, so 3 is the text field;
  // elementIndex in the requests counts from the window, so the same field is 2 there. The
  // button's position is on the screen: (110, 60) in a window at (100, 50) gives a local frame
  // starting at (10, 10). The text field has no AXSelectedTextRange, so text is first inserted at
  // its end.
  Json f = tep_core::json::parse(R"({
    "accessibilityTrusted": true,
    "apps": [{"name": "Notes", "pid": 10}, {"name": "Overlay", "pid": 20}],
    "focusedPid": 10, "frontmost": 10,
    "windows": [{"number": 301, "pid": 10, "title": "n", "x": 100, "y": 50, "width": 800, "height": 600}],
    "screens": [{"x": 0, "y": 0, "width": 1920, "height": 1080}],
    "trees": {"10": {"role": "AXApplication",
      "attrs": {"AXFocusedWindow": {"element": 1}, "AXFocusedUIElement": {"element": 3}},
      "children": [{"role": "AXWindow", "attrs": {"AXTitle": "n", "AXWindowNumber": 301},
        "children": [
          {"role": "AXButton", "attrs": {"AXTitle": "Go", "AXPosition": [110, 60], "AXSize": [40, 20]},
           "actions": ["AXScrollDownByPage", "AXShowMenu"]},
          {"role": "AXTextField", "attrs": {"AXValue": "ab"}, "settable": true},
          {"role": "AXSlider", "attrs": {"AXValue": 3}, "settable": true},
          {"role": "AXCheckBox", "attrs": {"AXTitle": "Wrap", "AXValue": false}, "settable": true},
          {"role": "AXStaticText", "attrs": {"AXValue": "fixed"}}
        ]}]}}
  })")
               .value();
  // Without a focused element, typing, pasting and hotkeys skip the accessibility route and end in
  // posted events or the clipboard.
  if (!focused_field) f["trees"]["10"]["attrs"].erase("AXFocusedUIElement");
  return f;
}

// Joins a provider to its own fake backend and observes Notes once up front, so that element
// indices have a snapshot to refer to.
struct Session {
  explicit Session(Json f = fixture()) : backend(f), provider(backend) {
    // The fatal ASSERT form returns from its function, which a constructor does not allow, hence
    // EXPECT.
    EXPECT_TRUE(provider.handle("getAppState", Json{{"app", "Notes"}, {"noScreenshot", true}}));
  }
  // The answer, or "code: message".
  Json call(const std::string& method, Json params) {
    params["app"] = "Notes";
    params["noScreenshot"] = true;
    auto got = provider.handle(method, params);
    // An error becomes a JSON string and a success an object, so a test can compare the string or
    // ask is_object() first.
    if (!got) return got.error().code + ": " + got.error().message;
    return *got;
  }
  // provider is built from backend, and members are initialized in the order of declaration, so
  // backend has to stay first.
  FakeBackend backend;
  Provider provider;
};

TEST(Actions, SetValueCoercesAndVerifies) {
  Session s;
  auto text = s.call("setValue", {{"elementIndex", 2}, {"value", "new"}});
  ASSERT_TRUE(text.is_object()) << text;
  // The record is compared whole, so a missing or extra key fails too; targetWindowId is the part
  // that action() adds.
  EXPECT_EQ(text["action"], Json::parse(R"({"path":"accessibility","actionName":"AXSetValue",
      "fallbackReason":null,"verification":{"state":"verified","property":"value",
      "expected":"new","actualPreview":"new"},"targetWindowId":301})"));
  EXPECT_THAT(text["snapshot"]["treeText"].get<std::string>(),
              ::testing::HasSubstr("text field (settable), Value: new"));
  // The slider holds 3, so the padded string is written as a number, and the preview shows 4
  // without the ".0".
  auto slider = s.call("setValue", {{"elementIndex", 3}, {"value", " 4.0 "}});
  EXPECT_EQ(slider["action"]["verification"]["actualPreview"], "4");
  auto check = s.call("setValue", {{"elementIndex", 4}, {"value", "TRUE"}});
  EXPECT_EQ(check["action"]["verification"]["actualPreview"], "true");
  EXPECT_EQ(s.call("setValue", {{"elementIndex", 5}, {"value", "x"}}),
            "value_not_settable: element 5 is not settable");
  EXPECT_EQ(s.call("setValue", {{"elementIndex", 2}, {"value", 3}}),
            "invalid_argument: missing value");
  EXPECT_EQ(s.call("setValue", {{"elementIndex", 40}, {"value", "x"}}),
            "element_not_found: element 40 is stale; run get-app-state again and use a fresh "
            "element index");
}

// The calls build on one another: the field goes from "ab" to "abhé", is then selected as a whole,
// and ends as "Z".
TEST(Actions, TextGoesThroughTheFocusedElementFirst) {
  Session s;
  auto typed = s.call("typeText", {{"text", "h\xC3\xA9"}});
  ASSERT_TRUE(typed.is_object()) << typed;
  EXPECT_EQ(typed["action"]["actionName"], "AXReplaceSelection");
  EXPECT_EQ(typed["action"]["verification"]["actualPreview"],
            "ab"
            "h\xC3\xA9");
  // Spaces and capitals must not matter for select-all. The selection then spans 4 units, the
  // length of "abhé" in UTF-16.
  auto all = s.call("hotkey", {{"key", "Cmd + A"}});
  ASSERT_TRUE(all.is_object()) << all;
  EXPECT_EQ(all["action"]["actionName"], "AXSelectAll");
  EXPECT_EQ(all["action"]["verification"]["state"], "verified");
  // An empty log shows that typing and select-all both went through accessibility.
  EXPECT_TRUE(s.backend.events().empty()) << "a key was posted";
  // Replacing the selection: the whole value was selected.
  auto replaced = s.call("pasteText", {{"text", "Z"}});
  ASSERT_TRUE(replaced.is_object()) << replaced;
  EXPECT_EQ(replaced["action"]["verification"]["actualPreview"], "Z");
  // Empty text is refused while the arguments are read, before a route is chosen.
  EXPECT_EQ(s.call("typeText", {{"text", ""}}), "invalid_argument: missing text");
}

TEST(Actions, SyntheticKeysAndTheClipboardRoute) {
  Session s(fixture(false));
  auto control = s.call("hotkey", {{"key", "ctrl+a"}});
  EXPECT_EQ(control["action"]["actionName"], "hotkey");
  // ctrl is not among the command names of the select-all test, so keys are posted. The modifier
  // goes down first and comes up last, with the flags back at 0.
  EXPECT_EQ(s.backend.events(),
            (std::vector<std::string>{"key 59 down flags 262144", "key 0 down flags 262144",
                                      "key 0 up flags 262144", "key 59 up flags 0"}));
  auto pasted = s.call("pasteText", {{"text", "clip"}});
  EXPECT_EQ(pasted["action"]["path"], "clipboard");
  // save() serves here as a look at what the pasteboard holds after the paste: nothing before, so
  // nothing now.
  EXPECT_TRUE(s.backend.save().empty()) << "an empty pasteboard did not stay empty";
  s.backend.put_text("earlier");
  ASSERT_TRUE(s.call("pasteText", {{"text", "clip"}}).is_object());
  ASSERT_EQ(s.backend.save().size(), 1u);
  EXPECT_EQ(s.backend.save()[0].representations[0].second, "earlier");
  auto typed = s.call("typeText", {{"text", "\xF0\x9F\x98\x80"}});
  EXPECT_EQ(typed["action"]["path"], "synthetic");
  auto events = s.backend.events();
  // The log still holds the events of the earlier calls, so the check asks for these four among
  // them. The single character is two UTF-16 units, and both are posted down and up.
  EXPECT_THAT(events, ::testing::IsSupersetOf({"unit 55357 down", "unit 55357 up",
                                               "unit 56832 down", "unit 56832 up"}));
}

TEST(Actions, PointerActions) {
  Session s;
  // The point is relative to the window, so it lies at (120, 70) on the screen.
  auto triple = s.call("click", {{"x", 20}, {"y", 20}, {"clickCount", 3}});
  ASSERT_TRUE(triple.is_object()) << triple;
  EXPECT_EQ(triple["action"]["fallbackReason"], nullptr);
  // One activation and one move serve the whole triple click; after that the click state rises
  // from 1 to 3, with a down and an up for each.
  EXPECT_EQ(
      s.backend.events(),
      (std::vector<std::string>{"activate 10", "mouse move 0 state 0", "mouse down 0 state 1",
                                "mouse up 0 state 1", "mouse down 0 state 2", "mouse up 0 state 2",
                                "mouse down 0 state 3", "mouse up 0 state 3"}));
  EXPECT_EQ(s.call("click", {{"x", 1}, {"y", 1}, {"clickCount", 4}}),
            "invalid_argument: clickCount must be at most 3");
  auto menu = s.call("click", {{"elementIndex", 1}, {"mouseButton", "right"}});
  // The button offers AXShowMenu, so no mouse event is needed. The record has no verification key,
  // since this route reads nothing back.
  EXPECT_EQ(
      menu["action"],
      Json::parse(
          R"({"path":"accessibility","actionName":"AXShowMenu","fallbackReason":null,"targetWindowId":301})"));
  // A double click has no accessibility action to stand for it, so it falls back to mouse events
  // at the button's centre.
  auto twice = s.call("click", {{"elementIndex", 1}, {"clickCount", 2}});
  EXPECT_EQ(twice["action"]["fallbackReason"], "actionUnsupported");

  auto secondary =
      s.call("performSecondaryAction", {{"elementIndex", 1}, {"action", "Scroll Down"}});
  EXPECT_EQ(secondary["action"]["actionName"], "AXScrollDownByPage");
  EXPECT_EQ(s.call("performSecondaryAction", {{"elementIndex", 1}, {"action", "zoom"}}),
            "action_not_supported: 'zoom' is not a valid secondary action for element 1");

  auto before = s.backend.events().size();
  // The button offers the page action, but 2.5 is not whole, so the wheel is used: 30 lines, which
  // comes to 12 a page.
  auto paged = s.call("scroll", {{"elementIndex", 1}, {"direction", "down"}, {"pages", 2.5}});
  EXPECT_EQ(paged["action"]["fallbackReason"], "actionUnsupported");
  EXPECT_EQ(s.backend.events().back(), "scroll -30 0");
  ASSERT_TRUE(
      s.call("scroll", {{"x", 5}, {"y", 5}, {"direction", "left"}, {"pages", 0.01}}).is_object());
  // Even a hundredth of a page still moves by one line.
  EXPECT_EQ(s.backend.events().back(), "scroll 0 1");
  // Unlike action names, directions must match in case.
  EXPECT_EQ(s.call("scroll", {{"x", 5}, {"y", 5}, {"direction", "UP"}}),
            "invalid_argument: unsupported scroll direction: UP");
  before = s.backend.events().size();
  ASSERT_TRUE(s.call("drag", {{"fromX", 0}, {"fromY", 0}, {"toX", 100}, {"toY", 10}}).is_object());
  // Move, down and up make three events, which leaves ten drag steps between them.
  EXPECT_EQ(s.backend.events().size() - before, 13u);
  // One element index is not enough, so the coordinates are read, and fromY is the first one
  // missing.
  EXPECT_EQ(s.call("drag", {{"fromElementIndex", 1}, {"fromX", 0}}),
            "invalid_argument: missing fromY");
}

TEST(Actions, AClickOnACoveredPointStopsBeforeTheFirstPress) {
  Json f = fixture();
  // The list is ordered front to back, so inserting at the beginning puts window 900 on top. It
  // covers x 100 to 200 and y 50 to 150, and with them the clicked point (120, 70).
  f["windows"].insert(
      f["windows"].begin(),
      Json{{"number", 900}, {"pid", 20}, {"x", 100}, {"y", 50}, {"width", 100}, {"height", 100}});
  Session s(f);
  auto refused = s.call("click", {{"x", 20}, {"y", 20}});
  // The focus still belongs to window 301; it is the hit test that finds pid 20 and window 900.
  EXPECT_EQ(refused,
            "window_not_focused: coordinate click aborted because target pid 10 window 301 is no "
            "longer the focused topmost recipient (current: pid 20 window 900); bring the target "
            "window forward, run get-app-state again, and retry");
  // The move had gone out before the click was refused, but no button event follows it.
  EXPECT_EQ(s.backend.events(), (std::vector<std::string>{"activate 10", "mouse move 0 state 0"}));
}

TEST(Actions, AnActionThatClosesTheNamedWindowAnswersWithTheCurrentOne) {
  Json f = fixture();
  f["windows"].push_back(Json{{"number", 302},
                              {"pid", 10},
                              {"title", "dialog"},
                              {"x", 300},
                              {"y", 300},
                              {"width", 200},
                              {"height", 100}});
  f["trees"]["10"]["children"].push_back(Json{
      {"role", "AXWindow"},
      {"attrs", {{"AXTitle", "dialog"}, {"AXWindowNumber", 302}}},
      {"children",
       {Json{{"role", "AXButton"}, {"attrs", {{"AXTitle", "Close"}}}, {"actions", {"AXPress"}}}}}});
  Session s(f);
  // Stands in for an application that closes its dialog when the button is pressed: window 302
  // goes away after an action is performed.
  s.backend.after_perform = [&](int, const std::string&) { s.backend.close_window(302); };
  // Observing 302 first makes elementIndex 1 below mean the dialog's Close button and not the Go
  // button of window 301.
  ASSERT_TRUE(s.call("getAppState", {{"windowId", 302}}).is_object());
  auto closed = s.call("click", {{"windowId", 302}, {"elementIndex", 1}});
  ASSERT_TRUE(closed.is_object()) << closed;
  EXPECT_EQ(closed["action"]["actionName"], "AXPress");
  // AXPress brings no verification of its own, so action() adds this one when 302 cannot be found
  // again.
  EXPECT_EQ(closed["action"]["verification"],
            Json::parse(R"({"state":"unverified","reason":"window_changed"})"));
  // With windowId taken out of the request, the second observation settles on the window that is
  // left.
  EXPECT_EQ(closed["action"]["targetWindowId"], 301);
  EXPECT_EQ(closed["snapshot"]["window"]["id"], 301);
}

}  // namespace
}  // namespace tep_computer_use

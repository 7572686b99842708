// The provider over the fake backend: listApps, listWindows and the application query that
// every window method reads first.
#include <gtest/gtest.h>

#include "core/base/json.hpp"
#include "native/computer-use-macos/app/provider.hpp"
#include "native/computer-use-macos/app/testing/fake_backend.hpp"

namespace tep_computer_use {
namespace {

using tep_core::Json;
using testing::FakeBackend;

Json fixture() {
  return tep_core::json::parse(R"({
    "apps": [
      {"name": "Zed", "bundleId": "dev.zed.Zed", "pid": 10},
      {"name": "Files", "bundleId": "org.gnome.Nautilus", "pid": 11},
      {"name": "Files again", "bundleId": "org.gnome.nautilus", "pid": 12},
      {"name": "Tracker", "bundleId": "org.example.tracker", "pid": 13, "regular": false},
      {"name": "Dead", "pid": 14, "alive": false},
      {"name": "notes", "pid": 15},
      {"name": "Bitwarden", "bundleId": "com.bitwarden.desktop", "pid": 16}
    ],
    "frontmost": 15,
    "windows": [
      {"number": 301, "pid": 10, "title": "menu", "x": 0, "y": 0, "width": 300, "height": 300, "layer": 25},
      {"number": 302, "pid": 10, "title": "", "x": 2000.5, "y": -10.5, "width": 800, "height": 600},
      {"number": 303, "pid": 10, "title": "main.rs", "x": 10.5, "y": 20, "width": 800, "height": 600, "onScreen": false},
      {"number": 304, "pid": 10, "title": "tiny", "x": 0, "y": 0, "width": 47, "height": 400},
      {"number": 305, "pid": 11, "title": "Home", "x": 0, "y": 0, "width": 500, "height": 500}
    ],
    "screens": [{"x": 0, "y": 0, "width": 1920, "height": 1080}, {"x": 1920, "y": 0, "width": 1280, "height": 1024}]
  })")
      .value();
}

std::string show(const Provided<Json>& result) {
  return result ? tep_core::json::dump(*result)
                : result.error().code + ": " + result.error().message;
}

TEST(Provider, ListAppsOrdersAndDeduplicates) {
  FakeBackend backend(fixture());
  Provider provider(backend);
  auto apps = provider.handle("listApps", Json::object());
  ASSERT_TRUE(apps);
  std::vector<std::string> names;
  for (const auto& app : (*apps)["apps"]) names.push_back(app["name"]);
  // The frontmost first, then by name ignoring case; the second Nautilus, the background
  // tracker and the dead process are left out.
  EXPECT_EQ(names, (std::vector<std::string>{"notes", "Bitwarden", "Files", "Zed"}));
  EXPECT_EQ(
      tep_core::json::dump((*apps)["apps"][0]),
      R"({"name":"notes","bundleId":null,"pid":15,"isRunning":true,"lastUsedAt":null,"useCount":null})");
}

TEST(Provider, ListWindows) {
  FakeBackend backend(fixture());
  Provider provider(backend);
  auto listed = provider.handle("listWindows", Json{{"app", "dev.zed.zed"}});
  ASSERT_TRUE(listed) << show(listed);
  EXPECT_EQ((*listed)["app"]["name"], "Zed");
  const Json& windows = (*listed)["windows"];
  ASSERT_EQ(windows.size(), 2u);
  // The titled window ranks first even though it is not on screen; the menu's layer and the
  // narrow window are left out.
  EXPECT_EQ(
      tep_core::json::dump(windows[0]),
      R"({"index":0,"app":{"name":"Zed","bundleId":"dev.zed.Zed","pid":10},"id":303,"title":"main.rs","x":11,"y":20,"width":800,"height":600,"isMinimized":false,"isOffscreen":true,"screenIndex":0,"isMain":null,"platform":{"layer":0,"alpha":1.0}})");
  EXPECT_EQ(windows[1]["id"], 302);
  EXPECT_EQ(windows[1]["title"], "");
  EXPECT_EQ(windows[1]["x"], 2001);
  EXPECT_EQ(windows[1]["y"], -11);
  EXPECT_EQ(windows[1]["screenIndex"], 1);
  EXPECT_EQ(windows[1]["isOffscreen"], false);

  struct Case {
    const char* method;
    Json params;
    std::string want;
  } cases[] = {
      {"listWindows", Json::object(), "invalid_argument: missing app"},
      {"listWindows", Json{{"app", "Bitwarden"}},
       "app_blocked: app 'com.bitwarden.desktop' is blocked for safety"},
      {"listWindows", Json{{"app", "pid:13"}},
       R"({"app":{"name":"Tracker","bundleId":"org.example.tracker","pid":13,"isRunning":true,"lastUsedAt":null,"useCount":null},"windows":[]})"},
      {"listWindows", Json{{"app", "pid:14"}}, "app_not_found: app 'pid:14' not found"},
      {"getAppState", Json{{"app", "Zed"}, {"windowIndex", -1}},
       "invalid_argument: windowIndex is out of range"},
      {"nothing", Json::object(), "invalid_argument: unknown method 'nothing'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(show(provider.handle(c.method, c.params)), c.want) << c.method;
}

}  // namespace
}  // namespace tep_computer_use

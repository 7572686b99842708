#include "apps/desktop/shell/file_drop.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace vexa_workbench::shell {
namespace {

using tep_core::Json;

TEST(FileDrop, UriListKeepsOnlyLocalFilePaths) {
  const std::string list =
      "# dragged from the file manager\r\n"
      "file:///home/u/data/counts%20v2.csv\r\n"
      "FILE://localhost/home/u/%C3%A9t%C3%A9.txt\r\n"
      "file://otherhost/share/x.csv\r\n"
      "https://example.org/a.csv\r\n"
      "file:relative.csv\r\n"
      "file:///tmp/a%00b\r\n"
      "\r\n"
      "file:///tmp/last-line-without-break";
  EXPECT_EQ(local_paths_of_uri_list(list),
            (std::vector<std::string>{"/home/u/data/counts v2.csv", "/home/u/été.txt",
                                      "/tmp/last-line-without-break"}));
  EXPECT_TRUE(local_paths_of_uri_list("").empty());
}

struct Recorder {
  std::vector<std::pair<std::string, Json>> events;
  FileDropTracker tracker{[this](const char* e, const Json& p) { events.emplace_back(e, p); }};
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events) out.push_back(name);
    return out;
  }
};

constexpr const char* kList = "file:///w/a.csv\r\nfile:///w/b.txt\r\n";

TEST(FileDrop, ADropSendsEnterOverAndDropWithPathsButNoLeave) {
  Recorder r;
  EXPECT_TRUE(r.tracker.motion(10, 20));
  EXPECT_FALSE(r.tracker.motion(11, 21));  // the list is on its way: no second request
  r.tracker.data(kList);
  EXPECT_FALSE(r.tracker.motion(30, 40));
  // GTK sends a leave right before the drop; the idle settle comes after the drop.
  r.tracker.leave();
  EXPECT_TRUE(r.tracker.drop(31, 41));
  r.tracker.settle_leave();
  r.tracker.data(kList);
  r.tracker.settle_leave();
  EXPECT_EQ(r.names(), (std::vector<std::string>{kDragEnter, kDragOver, kDragDrop}));
  EXPECT_EQ(r.events[0].second,
            (Json{{"paths", {"/w/a.csv", "/w/b.txt"}}, {"position", {{"x", 11.0}, {"y", 21.0}}}}));
  EXPECT_EQ(r.events[1].second, (Json{{"position", {{"x", 30.0}, {"y", 40.0}}}}));
  EXPECT_EQ(r.events[2].second,
            (Json{{"paths", {"/w/a.csv", "/w/b.txt"}}, {"position", {{"x", 31.0}, {"y", 41.0}}}}));
  // The next drag starts afresh.
  EXPECT_TRUE(r.tracker.motion(1, 1));
}

TEST(FileDrop, LeavingSendsLeaveOnceAndOnlyAfterAnEnter) {
  Recorder r;
  r.tracker.motion(5, 5);
  r.tracker.leave();
  r.tracker.settle_leave();  // left before the list came: the page never heard of the drag
  EXPECT_TRUE(r.events.empty());
  EXPECT_TRUE(r.tracker.motion(5, 5));
  r.tracker.data(kList);
  r.tracker.leave();
  r.tracker.motion(6, 6);  // came back before the idle settle: still over the window
  r.tracker.settle_leave();
  r.tracker.leave();
  r.tracker.settle_leave();
  r.tracker.settle_leave();
  EXPECT_EQ(r.names(), (std::vector<std::string>{kDragEnter, kDragOver, kDragLeave}));
}

}  // namespace
}  // namespace vexa_workbench::shell

#include "native/computer-use-macos/core/permission_window.hpp"

#include <gtest/gtest.h>

namespace tep_computer_use::permission_window {
namespace {

using Status = PermissionStatusSnapshot;

TEST(PermissionWindow, ContentByStatus) {
  auto checking = content_for(std::nullopt);
  EXPECT_EQ(checking.state, State::Checking);
  EXPECT_EQ(checking.title, "Checking Computer Use");
  EXPECT_EQ(checking.subtitle, "Checking Accessibility and Screenshots.");
  EXPECT_TRUE(checking.rows.empty());
  EXPECT_FALSE(checking.done_button);

  auto ready = content_for(Status{true, true});
  EXPECT_EQ(ready.state, State::Ready);
  EXPECT_EQ(ready.title, "Computer Use is Ready");
  EXPECT_EQ(ready.subtitle, "Quamor can use local apps when you ask.");
  EXPECT_EQ(ready.done_button, "Done");
  EXPECT_TRUE(ready.rows.empty());

  auto both = content_for(Status{false, false});
  EXPECT_EQ(both.state, State::Enable);
  EXPECT_EQ(both.title, "Enable Quamor Computer Use");
  EXPECT_EQ(both.subtitle, "Grant permissions so Quamor can use apps when you ask.");
  ASSERT_EQ(both.rows.size(), 2u);
  EXPECT_EQ(both.rows[0], (Row{PermissionKind::Accessibility, "Accessibility",
                               "Read and control app interfaces", "Allow"}));
  EXPECT_EQ(both.rows[1], (Row{PermissionKind::Screenshots, "Screenshots",
                               "Capture windows for visual state", "Allow"}));
  // A granted kind is not listed.
  auto screenshots_only = content_for(Status{true, false});
  ASSERT_EQ(screenshots_only.rows.size(), 1u);
  EXPECT_EQ(screenshots_only.rows[0].kind, PermissionKind::Screenshots);
  EXPECT_EQ(screenshots_only.window_title, "Enable Quamor Computer Use");
}

TEST(PermissionWindow, RefreshOutcomes) {
  struct Case {
    std::optional<PermissionKind> initial;
    std::optional<Status> shown;
    Status seen;
    RefreshOutcome want;
  };
  const auto ax = PermissionKind::Accessibility;
  const auto shots = PermissionKind::Screenshots;
  for (const Case& c : {
           // The first answer always builds the window.
           Case{std::nullopt, std::nullopt, Status{false, false}, {false, true}},
           // An unchanged status does not rebuild it; a changed one does.
           Case{std::nullopt, Status{false, false}, Status{false, false}, {false, false}},
           Case{std::nullopt, Status{false, false}, Status{true, false}, {false, true}},
           // The full onboarding never ends by itself, also when both are granted.
           Case{std::nullopt, Status{true, false}, Status{true, true}, {false, true}},
           // With a kind, the helper ends as soon as that grant is seen, and only that one.
           Case{ax, std::nullopt, Status{true, false}, {true, false}},
           Case{ax, std::nullopt, Status{false, true}, {false, true}},
           Case{shots, Status{false, false}, Status{false, true}, {true, false}},
           Case{shots, Status{true, false}, Status{true, false}, {false, false}},
       })
    EXPECT_EQ(on_refresh(c.initial, c.shown, c.seen), c.want);
  EXPECT_TRUE(terminate_after_last_window_closed(std::nullopt));
  EXPECT_FALSE(terminate_after_last_window_closed(ax));
}

}  // namespace
}  // namespace tep_computer_use::permission_window

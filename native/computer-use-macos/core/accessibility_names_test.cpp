#include "native/computer-use-macos/core/accessibility_names.hpp"

#include <gtest/gtest.h>

namespace tep_computer_use::accessibility_names {
namespace {

TEST(AccessibilityNames, RolesOfTheTable) {
  struct Case {
    const char* atspi;
    bool multi_line;
    const char* role;
  };
  for (const Case& c :
       {Case{"push button", false, "AXButton"}, Case{"toggle button", false, "AXButton"},
        Case{"text", false, "AXTextField"}, Case{"text", true, "AXTextArea"},
        Case{"password text", true, "AXTextField"}, Case{"tree table", false, "AXOutline"},
        Case{"table row", false, "AXRow"}, Case{"page tab list", false, "AXTabGroup"},
        Case{"alert", false, "AXWindow"}, Case{"document web", false, "AXWebArea"},
        Case{"filler", false, "AXGroup"}, Case{"drawing area", false, "AXUnknown"},
        Case{"", false, "AXUnknown"}})
    EXPECT_EQ(role_for(c.atspi, c.multi_line), c.role) << c.atspi;
  EXPECT_EQ(subrole_for("password text"), "AXSecureTextField");
  EXPECT_EQ(subrole_for("text"), std::nullopt);
  EXPECT_TRUE(is_checkable_role("toggle button"));
  EXPECT_FALSE(is_checkable_role("push button"));
  EXPECT_FALSE(is_text_role("password text"));
}

TEST(AccessibilityNames, Actions) {
  for (const char* press : {"click", "press", "activate", "jump", "Click"})
    EXPECT_EQ(action_for(press), "AXPress") << press;
  EXPECT_EQ(action_for("menu"), "AXShowMenu");
  EXPECT_EQ(action_for("toggle"), "toggle");
}

}  // namespace
}  // namespace tep_computer_use::accessibility_names

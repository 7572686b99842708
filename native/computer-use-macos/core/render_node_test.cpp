// The line format and the tree-shaping rules of one rendered element.
#include <gtest/gtest.h>

#include "native/computer-use-macos/core/render_node.hpp"

namespace tep_computer_use {
namespace {

using namespace render;

RenderNode node(std::string role, std::optional<std::string> description = std::nullopt) {
  RenderNode n;
  n.role = std::move(role);
  n.role_description = std::move(description);
  return n;
}

TEST(RenderNode, Lines) {
  struct Case {
    const char* name;
    RenderNode node;
    std::string want;
  };
  auto with = [](RenderNode n, auto&& change) {
    change(n);
    return n;
  };
  const Case cases[] = {
      {"button", with(node("AXButton", "button"), [](auto& n) { n.title = "Save"; }),
       "12 button Save"},
      {"placeholder without name",
       with(node("AXTextField", "text field"),
            [](auto& n) {
              n.traits = {"settable"};
              n.placeholder = "Search";
            }),
       "12 text field (settable) Placeholder: Search"},
      {"checkbox value",
       with(node("AXCheckBox", "checkbox"),
            [](auto& n) {
              n.title = "Wrap lines";
              n.value = "1";
              n.traits = {"settable"};
            }),
       "12 checkbox (settable) Wrap lines, Value: 1"},
      {"group summary", with(node("AXGroup"), [](auto& n) { n.summary = "Total 42 items"; }),
       "12 container, Text: Total 42 items"},
      {"menu bar item", with(node("AXMenuBarItem"), [](auto& n) { n.title = "File"; }), "12 File"},
      {"link with brackets",
       with(node("AXLink"),
            [](auto& n) {
              n.link_text = "see [1] \\ more";
              n.label = "ignored";
              n.url = "https://example.org/a";
            }),
       "12 link [see \\[1\\] \\\\ more](https://example.org/a)"},
      {"link without url shows its label, never a description",
       with(node("AXLink"), [](auto& n) { n.label = "Docs"; }), "12 link Docs"},
      {"link whose first text is empty",
       with(node("AXLink"),
            [](auto& n) {
              n.link_text = "";
              n.label = "Docs";
              n.url = "https://example.org";
            }),
       "12 link Docs"},
      {"heading level hidden",
       with(node("AXHeading", "heading"),
            [](auto& n) {
              n.title = "Intro";
              n.value = "2";
            }),
       "12 heading Intro"},
      {"heading text value",
       with(node("AXHeading", "heading"),
            [](auto& n) {
              n.title = "Intro";
              n.value = "Chapter 2";
            }),
       "12 heading Intro, Value: Chapter 2"},
      {"slider", with(node("AXSlider", "slider"), [](auto& n) { n.value = "0.5"; }),
       "12 slider, Value: 0.5"},
      {"static text",
       with(node("AXStaticText", "text"),
            [](auto& n) {
              n.label = "Name";
              n.value = "Ada\nLovelace";
            }),
       "12 text Name Ada Lovelace"},
      {"value equal to the name",
       with(node("AXStaticText", "text"),
            [](auto& n) {
              n.title = "Ada";
              n.value = "Ada";
            }),
       "12 text Ada"},
      {"description beside a title",
       with(node("AXButton", "button"),
            [](auto& n) {
              n.title = "Go";
              n.label = "Start the run";
            }),
       "12 button Go, Description: Start the run"},
      {"placeholder beside a value",
       with(node("AXTextField", "text field"),
            [](auto& n) {
              n.value = "abc";
              n.placeholder = "Search";
            }),
       "12 text field, Value: abc, Placeholder: Search"},
      {"placeholder equal to the value",
       with(node("AXTextField", "text field"),
            [](auto& n) {
              n.value = "Search";
              n.placeholder = "Search";
            }),
       "12 text field, Value: Search"},
      {"row summary as name", with(node("AXRow", "row"), [](auto& n) { n.row_summary = "a b"; }),
       "12 row a b"},
      {"role without description", node("AXScrollArea"), "12 scroll area"},
      {"web area", with(node("AXWebArea", "HTML Content"), [](auto& n) { n.label = "Page"; }),
       "12 HTML Content Page"},
      {"web area without description", node("AXWebArea"), "12 html content"},
      {"secondary actions",
       with(node("AXScrollArea"),
            [](auto& n) {
              n.raw_actions = {"AXScrollLeftByPage", "AXScrollUpByPage", "AXScrollDownByPage",
                               "AXScrollRightByPage", "AXPress"};
            }),
       "12 scroll area, Secondary Actions: scroll up, scroll down"},
      {"menu item actions",
       with(node("AXMenuItem", "menu item"),
            [](auto& n) {
              n.title = "Open";
              n.raw_actions = {"AXPress", "AXCancel"};
            }),
       "12 menu item Open"},
      {"window zoom",
       with(node("AXWindow", "window"),
            [](auto& n) {
              n.title = "Doc";
              n.raw_actions = {"AXZoomWindow", "AXRaise"};
            }),
       "12 window Doc, Secondary Actions: zoom the window"},
      {"no trim", with(node("AXButton", "button"), [](auto& n) { n.title = "\n"; }), "12 button  "},
  };
  for (const auto& c : cases) EXPECT_EQ(line(12, c.node), c.want) << c.name;
  EXPECT_EQ(pretty_action("AXScrollUpByPage"), "scroll up");
  EXPECT_EQ(pretty_action("showDetails"), "show details");
}

TEST(RenderNode, ElisionAndChildSuppression) {
  RenderNode web_group = node("AXGroup");
  web_group.web_area_depth = 3;
  web_group.child_count = 1;
  EXPECT_TRUE(should_elide(web_group));
  web_group.child_count = 2;
  EXPECT_FALSE(should_elide(web_group));
  RenderNode plain_group = node("AXGroup");
  plain_group.child_count = 5;
  EXPECT_TRUE(should_elide(plain_group));
  plain_group.traits = {"expanded"};
  EXPECT_FALSE(should_elide(plain_group));
  EXPECT_FALSE(should_elide(node("AXButton")));

  EXPECT_TRUE(should_suppress_children("AXButton", "OK"));
  EXPECT_FALSE(should_suppress_children("AXButton", std::nullopt));
  EXPECT_FALSE(should_suppress_children("AXGroup", "Named"));
  EXPECT_TRUE(should_suppress_children("AXMenuBarItem", std::nullopt));
  RenderNode link = node("AXLink");
  link.link_text = "x";
  link.url = "https://e.org";
  EXPECT_TRUE(should_suppress_children(link));
  link.url.reset();
  EXPECT_FALSE(should_suppress_children(link));
}

TEST(RenderNode, TabStripCompaction) {
  RenderNode strip = node("AXGroup");
  strip.label = "Tab bar";
  auto tabs = [](int count, int selected) {
    std::vector<RenderNode> children{node("AXButton")};  // the new-tab button
    for (int i = 0; i < count; ++i) {
      RenderNode tab = node("AXRadioButton", "tab");
      if (i == selected) tab.value = "1";
      children.push_back(tab);
    }
    return children;
  };
  EXPECT_EQ(tab_strip_compaction(strip, tabs(9, 3)), std::nullopt);
  EXPECT_EQ(tab_strip_compaction(strip, tabs(10, -1)), std::nullopt);
  auto ten = tab_strip_compaction(strip, tabs(10, 4));
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->retained_indexes, (std::set<std::int64_t>{0, 5}));
  EXPECT_EQ(ten->omitted_count, 9);
  EXPECT_EQ(tab_strip_compaction(node("AXGroup"), tabs(30, 0)), std::nullopt);
  EXPECT_TRUE(tab_strip_compaction(node("AXScrollArea"), tabs(30, 0)));

  EXPECT_TRUE(should_probe_secure_text_metadata("AXSecureTextField"));
  EXPECT_FALSE(should_probe_secure_text_metadata("AXButton"));
}

}  // namespace
}  // namespace tep_computer_use

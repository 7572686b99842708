// The tree renderer over the fake backend's element trees: a golden text for a fixture
// window, one backend read per distinct (element, attribute) pair, visible rows of a long
// table, browser tab strips in both compaction forms, and the node and depth limits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native/computer-use-macos/app/testing/fake_backend.hpp"
#include "native/computer-use-macos/app/tree_renderer.hpp"

namespace tep_computer_use {
namespace {

using tep_core::Json;
using testing::FakeBackend;

// Tests add further keys, such as rows, actions or settable, to the returned object. They must do
// so before it goes into its parent, which takes a copy.
Json el(std::string role, Json attrs = Json::object(), Json children = Json::array()) {
  return Json{
      {"role", std::move(role)}, {"attrs", std::move(attrs)}, {"children", std::move(children)}};
}

// Positions are screen coordinates: the Save button at 110, 60 stands 10, 10 inside a window at
// 100, 50.
Json frame(double x, double y, double w, double h) {
  return Json{{"AXPosition", {x, y}}, {"AXSize", {w, h}}};
}

Json merge(Json a, const Json& b) {
  for (const auto& [k, v] : b.items()) a[k] = v;
  return a;
}

std::string text_of(const TreeRenderer& renderer) {
  std::string out;
  for (const auto& line : renderer.lines()) out += line + "\n";
  return out;
}

// The renderer reads through the backend's accessibility object, so the backend is declared first
// and destroyed last.
struct Rendered {
  std::unique_ptr<FakeBackend> backend;
  std::unique_ptr<TreeRenderer> renderer;
};

// The given tree is stored as the application with process number 10, so its top node becomes
// element 0 at depth 0. A negative focused number means that no element has the focus. The window
// bounds stay the same whatever frame the top node has.
Rendered render(const Json& window, bool browser = false, int focused = -1) {
  Rendered r;
  Json fixture = Json::object();
  fixture["trees"]["10"] = window;
  r.backend = std::make_unique<FakeBackend>(fixture);
  auto root = r.backend->accessibility().application_element(10);
  r.renderer =
      std::make_unique<TreeRenderer>(r.backend->accessibility(), Rect{100, 50, 800, 600},
                                     focused >= 0 ? r.backend->element(focused) : nullptr, browser);
  r.renderer->render(root, 0, {});
  return r;
}

TEST(TreeRenderer, GoldenWindowAndOneReadPerPair) {
  Json rows = Json::array();
  for (int i = 0; i < 500; ++i)
    rows.push_back(
        el("AXRow", frame(100, 100 + 20.0 * i, 400, 20),
           Json::array({el("AXStaticText", {{"AXValue", "row " + std::to_string(i)}})})));
  // Row i starts at 100 + 20i and is 20 high, while the table covers 140 to 380. Row 1 ends at 140
  // and row 14 starts at 380, so both only touch an edge and stay out; rows 2 to 13 remain.
  Json table =
      el("AXTable", merge(frame(100, 140, 400, 240), {{"AXRoleDescription", "table"}}), rows);
  table["rows"] = true;
  Json save = el("AXButton", merge(frame(110, 60, 80, 24),
                                   {{"AXTitle", "Save"}, {"AXRoleDescription", "button"}}));
  save["actions"] = {"AXPress"};
  Json field =
      el("AXTextField",
         {{"AXRoleDescription", "text field"}, {"AXPlaceholderValue", "Search"}, {"AXValue", ""}});
  field["settable"] = true;
  Json secret = el("AXTextField", {{"AXRoleDescription", "text field"},
                                   {"AXSubrole", "AXSecureTextField"},
                                   {"AXValue", "hunter2"}});
  // The two texts lie at different depths yet join into the one line of element 4. Neither takes a
  // number, so the link after them is 5.
  Json group = el("AXGroup", Json::object(),
                  Json::array({el("AXStaticText", {{"AXValue", "Total"}}),
                               el("AXGroup", Json::object(),
                                  Json::array({el("AXStaticText", {{"AXValue", "42 items"}})}))}));
  // The child text becomes the link's label and gets no line of its own. Its brackets are escaped,
  // as a bare one could end the Markdown label early.
  Json link = el("AXLink", {{"AXURL", "https://example.org/a"}},
                 Json::array({el("AXStaticText", {{"AXValue", "the [docs]"}})}));
  Json window = el("AXWindow",
                   merge(frame(100, 50, 800, 600),
                         {{"AXTitle", "Editor"}, {"AXRoleDescription", "standard window"}}),
                   Json::array({save, field, secret, group, link, table}));
  auto r = render(window, false, 2);
  std::string want =
      "0 standard window Editor\n"
      "\t1 button Save\n"
      "\t2 text field (settable) Placeholder: Search\n"
      "\t3 text field, Value: [redacted]\n"
      "\t4 container, Text: Total 42 items\n"
      "\t5 link [the \\[docs\\]](https://example.org/a)\n"
      "\t6 table\n";
  // The twelve rows inside the table's frame, each with its text (rows print their children).
  for (int i = 2, n = 7; i < 14; ++i, n += 2)
    want += "\t\t" + std::to_string(n) + " row row " + std::to_string(i) + "\n\t\t\t" +
            std::to_string(n + 1) + " static text, Value: row " + std::to_string(i) + "\n";
  EXPECT_EQ(text_of(*r.renderer), want);
  EXPECT_THAT(text_of(*r.renderer), ::testing::Not(::testing::HasSubstr("hunter2")));
  EXPECT_EQ(r.renderer->focused_element_id(), 2);
  EXPECT_EQ(r.renderer->focused_summary(), "2 text field (settable) Placeholder: Search");
  EXPECT_EQ(r.backend->max_reads(), 1) << "an attribute of an element reached the backend twice";
  ASSERT_EQ(r.renderer->records().count(1), 1u);
  const auto& button = *r.renderer->records().at(1);
  ASSERT_TRUE(button.local_frame);
  EXPECT_EQ(button.local_frame->x, 10);
  EXPECT_EQ(button.local_frame->y, 10);
  // Empty parts keep their separators, hence the four at the end. The literal is split after the
  // first separator because a hexadecimal escape takes in any hex digit that follows, and the b of
  // button is one.
  EXPECT_EQ(button.signature,
            "AXButton\x1f"
            "button\x1fSave\x1f\x1f\x1f\x1f");
  EXPECT_FALSE(r.renderer->truncated());
}

// The rows start at 5000, far below a table that ends at 100. The table and 20 rows with one text
// each make 1 + 20 * 2 = 41 lines; row i has number 1 + 2i, so r19 is 39 and its text comes last.
TEST(TreeRenderer, TablesWithoutVisibleRowsShowTheirFirstTwenty) {
  Json rows = Json::array();
  for (int i = 0; i < 30; ++i)
    rows.push_back(el("AXRow", frame(0, 5000 + 20.0 * i, 10, 10),
                      Json::array({el("AXStaticText", {{"AXValue", "r" + std::to_string(i)}})})));
  Json table = el("AXTable", frame(0, 0, 100, 100), rows);
  table["rows"] = true;
  auto r = render(table);
  EXPECT_EQ(r.renderer->lines().size(), 41u);
  EXPECT_EQ(r.renderer->lines()[39], "\t39 row r19");
}

// Only the selected tab has an AXValue. A selected index out of range gives a strip with no
// selected tab.
Json tab_strip(std::string role, Json attrs, int tabs, int selected, bool in_group) {
  Json children = Json::array();
  for (int i = 0; i < tabs; ++i) {
    Json tab = el("AXRadioButton", {{"AXRoleDescription", "tab"}});
    if (i == selected) tab["attrs"]["AXValue"] = 1;
    children.push_back(tab);
  }
  if (in_group) children = Json::array({el("AXGroup", Json::object(), children)});
  return el("AXWindow", {{"AXTitle", "Browser"}},
            Json::array({el(std::move(role), std::move(attrs), children)}));
}

TEST(TreeRenderer, BrowserTabStrips) {
  // Named "tab bar": compacted before its children are printed.
  auto named = render(tab_strip("AXGroup", {{"AXDescription", "tab bar"}}, 30, 4, false), true);
  // The selected tab is the fifth of 30 but gets number 2, because the tabs before it are dropped
  // without using up numbers.
  EXPECT_EQ(text_of(*named.renderer),
            "0 window Browser\n\t1 container tab bar\n\t\t2 tab, Value: 1\n"
            "\t\t... 29 inactive browser tabs omitted\n");
  EXPECT_EQ(named.renderer->records().size(), 3u);
  // A scroll area whose tabs sit in an unnamed group: printed, then the unselected lines go.
  auto grouped = render(tab_strip("AXScrollArea", Json::object(), 12, 0, true), true);
  EXPECT_EQ(text_of(*grouped.renderer),
            "0 window Browser\n\t1 scroll area\n\t\t... 11 inactive browser tabs omitted\n"
            "\t\t2 tab, Value: 1\n");
  EXPECT_EQ(grouped.renderer->records().size(), 3u) << "the omitted tabs kept their records";
  // Not a browser: nothing is compacted.
  auto plain = render(tab_strip("AXScrollArea", Json::object(), 12, 0, true), false);
  // Window, scroll area and 12 tabs make 14; the unnamed group adds no line.
  EXPECT_EQ(plain.renderer->lines().size(), 14u);
}

TEST(TreeRenderer, NodeAndDepthLimits) {
  Json many = Json::array();
  for (int i = 0; i < 1300; ++i)
    many.push_back(el("AXButton", {{"AXTitle", "b" + std::to_string(i)}}));
  auto wide = render(el("AXWindow", Json::object(), many));
  EXPECT_EQ(wide.renderer->lines().size(), 1200u);
  EXPECT_EQ(wide.renderer->lines().back(), "\t1199 button b1198");
  EXPECT_TRUE(wide.renderer->truncated());
  EXPECT_FALSE(wide.renderer->max_depth_reached());

  // Built from the inside out: the list titled 1 ends up outermost, so a list's title is its depth
  // below the window at depth 0. Lists 1 to 63 fit, while list 64 and the leaf at depth 65 are
  // cut.
  Json deep = el("AXButton", {{"AXRoleDescription", "leaf"}});
  for (int depth = 64; depth > 0; --depth)
    deep = el("AXList", {{"AXTitle", std::to_string(depth)}}, Json::array({deep}));
  auto tall = render(el("AXWindow", Json::object(), Json::array({deep})));
  EXPECT_EQ(tall.renderer->lines().size(), 64u) << "depths 0 to 63 are printed";
  // A cut by depth counts as truncation too, though just 64 elements were numbered; the next flag
  // tells the two limits apart.
  EXPECT_TRUE(tall.renderer->truncated());
  EXPECT_TRUE(tall.renderer->max_depth_reached());
}

}  // namespace
}  // namespace tep_computer_use

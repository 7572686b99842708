// Key strings, click modifiers, the order and flags of one key press, typed UTF-16 units,
// scroll lines and drag steps.
#include <gtest/gtest.h>

#include "native/computer-use-macos/core/synthetic_input.hpp"

namespace tep_computer_use {
namespace {

std::string show(const Provided<KeyPress>& press) {
  if (!press) return press.error().code + ": " + press.error().message;
  std::string out;
  for (const auto& m : press->modifiers) out += std::to_string(m.key_code) + "+";
  return out + std::to_string(press->key_code);
}

TEST(SyntheticInput, KeyStrings) {
  struct Case {
    const char* keys;
    std::string want;
  } cases[] = {
      {"cmd+A", "55+0"},
      {"a+b", "11"},
      {"Shift+Ctrl+Return", "56+59+36"},
      {"delete", "51"},
      {"forwarddelete", "117"},
      {"enter", "36"},
      {"cmd++v", "55+9"},
      {"\\", "42"},
      {"cmd+shift", "invalid_argument: unsupported key 'cmd+shift'"},
      // A modifier name with spaces is a plain key piece: replaced by a later key, refused
      // when it is the last.
      {" cmd +a", "0"},
      {"a+ cmd ", "invalid_argument: unsupported key 'a+ cmd '"},
      {"f1", "invalid_argument: unsupported key 'f1'"},
      {"", "invalid_argument: unsupported key ''"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(parse_key_string(c.keys)), c.want) << c.keys;
}

TEST(SyntheticInput, ClickModifiers) {
  auto show_mods = [](const std::optional<std::string>& text) {
    auto got = parse_click_modifiers(text);
    if (!got) return got.error().message;
    std::string out;
    for (const auto& m : *got) out += std::to_string(m.flag) + " ";
    return out;
  };
  EXPECT_EQ(show_mods(std::nullopt), "");
  EXPECT_EQ(show_mods(" shift + Cmd "), "131072 1048576 ");
  EXPECT_EQ(show_mods("cmd+A"), "unsupported click modifier 'a'");
  EXPECT_EQ(show_mods("cmd+"), "click modifiers require modifier keys only");
  EXPECT_EQ(show_mods(""), "click modifiers require modifier keys only");
}

TEST(SyntheticInput, KeyPressOrderAndFlags) {
  auto press = parse_key_string("cmd+shift+z");
  ASSERT_TRUE(press);
  const std::uint64_t both = kCommandFlag | kShiftFlag;
  EXPECT_EQ(key_press_events(*press), (std::vector<KeyStroke>{{55, true, kCommandFlag},
                                                              {56, true, both},
                                                              {6, true, both},
                                                              {6, false, both},
                                                              {56, false, kCommandFlag},
                                                              {55, false, 0}}));
}

TEST(SyntheticInput, UnitsLinesAndSteps) {
  EXPECT_EQ(utf16_units("h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"),
            (std::vector<std::uint16_t>{'h', 0xE9, 0x20AC, 0xD83D, 0xDE00}));
  for (auto [pages, lines] : std::vector<std::pair<double, std::int32_t>>{
           {0.01, 1}, {1, 12}, {2.5, 30}, {0.125, 2}, {0.04, 1}})
    EXPECT_EQ(*scroll_lines(pages), lines) << pages;
  EXPECT_EQ(scroll_lines(1e12).error().message, "pages is out of range");
  EXPECT_EQ(scroll_wheels("left", 3), (ScrollWheels{0, 3}));
  EXPECT_EQ(scroll_wheels("right", 3), (ScrollWheels{0, -3}));
  EXPECT_EQ(scroll_wheels("down", 3), (ScrollWheels{-3, 0}));
  auto steps = drag_steps({0, 0}, {100, -50});
  ASSERT_EQ(steps.size(), 10u);
  EXPECT_EQ(steps[0].x, 10);
  EXPECT_EQ(steps[9].x, 100);
  EXPECT_EQ(steps[9].y, -50);
}

}  // namespace
}  // namespace tep_computer_use

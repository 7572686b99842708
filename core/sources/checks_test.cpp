// The five identifier checks, each over a table of the forms that come from outside.
#include "core/sources/checks.hpp"

#include <gtest/gtest.h>

namespace tep_core::biome_sources {
namespace {

TEST(SourceChecks, OneLine) {
  std::string accents;
  // 250 characters in 500 bytes. A cut at 200 bytes would keep only 100 of them, so the expected
  // 400 bytes prove that characters are counted.
  for (int i = 0; i < 250; ++i) accents += "\xc3\xa9";  // é, two bytes each
  const struct {
    std::string text, fallback, expected;
  } cases[] = {
      {"a\tb", "x", "ab"},
      {"  \n \n ", "fallback", "fallback"},
      {"\xc2\x85\xc2\xa0 x \xe3\x80\x80", "f", "x"},  // NEL is a control; NBSP and U+3000 trim
      {"a\x7f"
       "b\xc2\x9f"
       "c",
       "f", "abc"},
      {accents, "f", accents.substr(0, 400)},              // 200 characters, 400 bytes
      {"", std::string(300, 'z'), std::string(200, 'z')},  // the fallback is only shortened
      {"", "\tkept", "\tkept"},
  };
  // c.text is constant, so the call goes to the string_view form of one_line.
  for (const auto& c : cases) EXPECT_EQ(one_line(c.text, c.fallback), c.expected) << c.text;
}

TEST(SourceChecks, NotionId) {
  const std::string canonical = "0123abcd-4567-89ef-0123-456789abcdef";
  EXPECT_EQ(notion_id("0123ABCD456789EF0123456789ABCDEF"), canonical);
  EXPECT_EQ(notion_id("0123abcd-4567-89ef-0123-456789ABCDEF"), canonical);
  EXPECT_EQ(notion_id(canonical), canonical);
  // Two of these have the full 36 characters: one has its first dash a place too late, the other
  // has a fifth dash among the last digits. The rest are a link, 31 digits, 33 digits, a "g" and
  // the empty text.
  for (const char* refused :
       {"https://www.notion.so/Page-0123abcd456789ef0123456789abcdef",
        "0123abcd4-567-89ef-0123-456789abcdef", "0123abcd456789ef0123456789abcde",
        "0123abcd456789ef0123456789abcdef0", "0123abcd456789ef0123456789abcdeg",
        "0123abcd-4567-89ef-0123-4567-9abcdef", ""})
    EXPECT_EQ(notion_id(refused), std::nullopt) << refused;
}

TEST(SourceChecks, ServiceSlugAndId) {
  for (const char* good : {"_x", "x-1", "gmail", "0"}) EXPECT_TRUE(service_slug(good)) << good;
  // The dash is refused only in first place ("x-1" passes), and 101 characters are one too many.
  for (const std::string& bad : {std::string("-x"), std::string("X"), std::string(""),
                                 std::string(101, 'a'), std::string("a b"), std::string("a.b")})
    EXPECT_FALSE(service_slug(bad)) << bad;
  EXPECT_TRUE(service_slug(std::string(100, 'a')));

  std::string wide;
  // 2048 characters in 4096 bytes pass, and a single further character fails, so the limit is not
  // one of bytes.
  for (int i = 0; i < 2048; ++i) wide += "\xc3\xa9";
  EXPECT_TRUE(service_id(wide));
  EXPECT_FALSE(service_id(wide + "x"));
  EXPECT_FALSE(service_id("a\nb"));
  // U+0080 is a control character written in two bytes. The literal is split because "b" would
  // otherwise be read as a further digit of \x80.
  EXPECT_FALSE(
      service_id("a\xc2\x80"
                 "b"));
  EXPECT_FALSE(service_id(""));
  EXPECT_FALSE(service_id("\xff"));
}

TEST(SourceChecks, ElabEntry) {
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(elab_entry("items/1"), (Pair{"items", "1"}));
  // Twelve digits are the longest number accepted; the list below has one of thirteen.
  EXPECT_EQ(elab_entry("experiments/123456789012"), (Pair{"experiments", "123456789012"}));
  for (const char* refused : {"items/01", "items/1234567890123", "items/", "items/1/2", "items",
                              "item/1", "items/+1", "items/ 1", "Items/1", "/1"})
    EXPECT_EQ(elab_entry(refused), std::nullopt) << refused;
}

}  // namespace
}  // namespace tep_core::biome_sources

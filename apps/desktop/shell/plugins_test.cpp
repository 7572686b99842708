#include "apps/desktop/shell/plugins.hpp"

#include <gtest/gtest.h>

namespace vexa_workbench::shell::plugins {
namespace {

// Pages choose the address of the windows they open; anything that is not a
// page of the application's origin must be refused before a window loads it.
TEST(PluginsPagePath, AcceptsOnlyPagesOfTheApplicationOrigin) {
  struct Case {
    const char* url;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"index.html", "index.html"},
      {"/viewer?id=1&x=a:b", "viewer?id=1&x=a:b"},
      {"//viewer", std::nullopt},
      {"quamor://app/experiment?c=1", "experiment?c=1"},
      {"quamor://app", ""},
      {"quamor://app.evil.example/x", std::nullopt},
      {"quamor://appx/x", std::nullopt},
      {"https://example.com/", std::nullopt},
      {"HTTP://example.com/", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"data:text/html,<p>", std::nullopt},
      {"/a\\b", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(app_page_path(c.url), c.path) << c.url;
}

TEST(PluginsLabel, AllowsTheLabelsTheInterfaceUses) {
  for (const char* ok : {"main", "viewer-3f2a", "experiment-abc_1", "a/b:c"}) {
    EXPECT_TRUE(valid_label(ok)) << ok;
  }
  for (const char* bad : {"", "with space", "quote\"", "new\nline", "ü"}) {
    EXPECT_FALSE(valid_label(bad)) << bad;
  }
}

}  // namespace
}  // namespace vexa_workbench::shell::plugins

/*
 * Pins the permission table and the two matchers behind it. The first test takes the generated
 * keys apart again and compares the count for each plugin, so a grant added or removed in the
 * table has to be matched here. The other two run tables of cases through check and glob_match,
 * with refusals next to admissions that differ in one condition.
 */
#include "apps/desktop/shell/acl.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace vexa_workbench::shell::acl {
namespace {

TEST(AclTable, GrantsExactlyTheInterfaceCapability) {
  const auto& keys = granted_keys();
  // The total is the sum of the counts per plugin below: 8 + 2 + 4 + 5 + 22 + 16 + 8 + 1 + 1 + 12
  // + 6 + 34 = 119.
  EXPECT_EQ(keys.size(), 119u);
  // A key listed twice could make up for one that is missing and leave the counts right, so
  // duplicates are looked for separately.
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size()) << "duplicates";
  std::map<std::string, int> per_plugin;
  for (const auto& key : keys) {
    ASSERT_EQ(key.rfind("plugin:", 0), 0u) << key;
    // The prefix is 7 bytes long, which the assertion above has established. In
    // "plugin:event|listen" the bar stands at index 12, so 12 - 7 = 5 characters give "event".
    per_plugin[key.substr(7, key.find('|') - 7)]++;
  }
  const std::map<std::string, int> expected = {{"app", 8},       {"clipboard-manager", 2},
                                               {"event", 4},     {"image", 5},
                                               {"menu", 22},     {"notification", 16},
                                               {"path", 8},      {"process", 1},
                                               {"resources", 1}, {"tray", 12},
                                               {"webview", 6},   {"window", 34}};
  // Comparing whole maps also catches a plugin that appears in only one of them.
  EXPECT_EQ(per_plugin, expected);
}

TEST(AclCheck, AdmitsAndRefusesByKeyWindowAndContext) {
  struct Case {
    const char* key;
    const char* label;
    CallerContext context;
    bool admitted;
  };
  const Case cases[] = {
      {"plugin:event|listen", "main", CallerContext::Local, true},
      {"plugin:window|close", "viewer-abc", CallerContext::Local, true},
      {"plugin:window|close", "viewer-", CallerContext::Local, true},
      {"plugin:webview|create_webview_window", "experiment-42", CallerContext::Local, true},
      {"plugin:process|restart", "main", CallerContext::Local, true},
      // Not granted to anyone.
      {"plugin:dialog|open", "main", CallerContext::Local, false},
      {"plugin:shell|open", "main", CallerContext::Local, false},
      {"plugin:updater|check", "main", CallerContext::Local, false},
      {"plugin:process|exit", "main", CallerContext::Local, false},
      {"plugin:window|hide", "main", CallerContext::Local, false},
      {"plugin:clipboard-manager|write_html", "main", CallerContext::Local, false},
      // Granted keys, wrong window: patterns cover the whole label.
      {"plugin:window|close", "viewer", CallerContext::Local, false},
      {"plugin:event|listen", "mainx", CallerContext::Local, false},
      {"plugin:event|listen", "xmain", CallerContext::Local, false},
      {"plugin:event|listen", "other-viewer-1", CallerContext::Local, false},
      {"plugin:event|listen", "", CallerContext::Local, false},
      // Right window, page not served from the embedded files.
      {"plugin:event|listen", "main", CallerContext::Remote, false},
      // The key must match exactly, prefix included.
      {"window|close", "main", CallerContext::Local, false},
      {"plugin:window|close ", "main", CallerContext::Local, false},
  };
  for (const auto& c : cases) {
    auto status = check(c.key, c.label, c.context);
    EXPECT_EQ(status.has_value(), c.admitted) << c.key << " from " << c.label;
    if (!status) {
      // The expected text holds the full key, so keys of this length must come through echo_cut
      // unshortened.
      EXPECT_EQ(status.error().message(), std::string("Command ") + c.key + " not allowed by ACL");
    }
  }
}

TEST(AclGlob, StarMatchesAnyRunAndWholeTextOnly) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // The cases cover a star that takes nothing, two stars in a row, empty pattern and text, and a
  // pattern that runs out before the text. In "a*b*c" against "axbxbxc" the second star has to
  // pass over a further "b" to reach the "c".
  const Case cases[] = {
      {"a*", "a", true},      {"a*", "abc", true},        {"*", "", true},
      {"a*c", "abbbc", true}, {"a*c", "abcb", false},     {"*b*", "aaba", true},
      {"a**b", "ab", true},   {"ab", "abc", false},       {"", "", true},
      {"", "a", false},       {"a*b*c", "axbxbxc", true}, {"a*b*c", "axbxbx", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
  }
}

}  // namespace
}  // namespace vexa_workbench::shell::acl

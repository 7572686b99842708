/*
 * Checks the two proxy parsers on fixed text and then the whole detection against the real
 * gsettings tool. The last test writes settings with gsettings and reads them back through detect,
 * with a temporary configuration folder in place of the user's, and is skipped where the tool or
 * the schema is absent.
 */
#include "core/platform/system_proxy.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/base/process.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace tep_core::system_proxy {
namespace {

namespace fs = std::filesystem;

// The first case lists HTTP before HTTPS and still expects the HTTPS entry, so the choice follows
// the kind and not the order of lines; its indented lines also need trimming. A SOCKS entry alone
// gives no proxy.
TEST(ScutilProxy, EnabledEntriesInOrder) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases{
      {"<dictionary> {\n  HTTPEnable : 1\n  HTTPPort : 8080\n  HTTPProxy : web.lab\n"
       "  HTTPSEnable : 1\n  HTTPSPort : 8443\n  HTTPSProxy : secure.lab\n}\n",
       "http://secure.lab:8443"},
      // The HTTPS entry has no port: the HTTP entry is used.
      {"HTTPEnable : 1\nHTTPPort : 3128\nHTTPProxy : web.lab\nHTTPSEnable : 1\n"
       "HTTPSProxy : secure.lab\n",
       "http://web.lab:3128"},
      {"HTTPEnable : 0\nHTTPPort : 3128\nHTTPProxy : web.lab\nHTTPSEnable : 0\n", std::nullopt},
      {"SOCKSEnable : 1\nSOCKSPort : 1080\nSOCKSProxy : s.lab\n", std::nullopt},
      // "HTTPEnable : 1" must not be mistaken for a value of "HTTPSEnable".
      {"HTTPSEnableX : 1\nHTTPEnable : 1\nHTTPProxy : a\nHTTPPort : 1\n", "http://a:1"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_scutil_proxy(c.text), c.expected) << c.text;
}

TEST(GsettingsProxy, ManualModeWithHostsAndExceptions) {
  // The HTTPS entry has an empty host and port 0, so the HTTP entry must be taken.
  const std::string manual =
      "org.gnome.system.proxy autoconfig-url ''\n"
      "org.gnome.system.proxy ignore-hosts ['localhost', '10.0.0.0/8']\n"
      "org.gnome.system.proxy mode 'manual'\n"
      "org.gnome.system.proxy.http host 'web.lab'\n"
      "org.gnome.system.proxy.http port 3128\n"
      "org.gnome.system.proxy.https host ''\n"
      "org.gnome.system.proxy.https port 0\n";
  auto proxy = parse_gsettings_proxy(manual);
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->url, "http://web.lab:3128");
  EXPECT_EQ(proxy->exceptions[0], "localhost");
  EXPECT_EQ(proxy->exceptions[1], "10.0.0.0/8");

  std::string none = manual;
  // 8 is the length of 'manual' with its quotes. Only the mode changes, so a complete HTTP entry
  // alone must not be enough.
  none.replace(none.find("'manual'"), 8, "'none'");
  EXPECT_FALSE(parse_gsettings_proxy(none));
  EXPECT_FALSE(parse_gsettings_proxy(""));
}

// The real gsettings tool against a private key-file back end.
TEST(GsettingsProxy, DetectReadsTheDesktopSettings) {
  auto tool = process::run_capture(process::Command("gsettings")
                                       .search_path(process::PathSearch::Yes)
                                       .arg("list-schemas")
                                       .set_stdout(process::Stdio::Pipe),
                                   std::nullopt);
  if (!tool || tool->stdout_text.find("org.gnome.system.proxy\n") == std::string::npos) {
    GTEST_SKIP() << "gsettings or the proxy schema is not installed";
  }
  const tep_core::testing::TempDir dir{"tep-gs"};
  // The keyfile back end stores its settings under XDG_CONFIG_HOME, so both variables are set
  // before the first detect and the user's own settings stay untouched.
  const tep_core::testing::ScopedEnv backend("GSETTINGS_BACKEND", "keyfile");
  const tep_core::testing::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  auto set = [](std::vector<std::string> args) {
    process::Command command("gsettings");
    command.search_path(process::PathSearch::Yes).arg("set").add_args(args);
    auto out = process::run_capture(command, std::nullopt);
    // A failed ASSERT leaves only this lambda; the test itself runs on.
    ASSERT_TRUE(out && out->status.success());
  };
  // Nothing has been written yet, so the schema's default mode applies.
  EXPECT_FALSE(platform::detect());
  set({"org.gnome.system.proxy.https", "host", "secure.lab"});
  set({"org.gnome.system.proxy.https", "port", "8443"});
  EXPECT_FALSE(platform::detect());  // still mode 'none'
  set({"org.gnome.system.proxy", "mode", "manual"});
  auto found = platform::detect();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->url, "http://secure.lab:8443");
}

}  // namespace
}  // namespace tep_core::system_proxy

// The applications listApps keeps and their order, how a query resolves, the browser rules,
// and the window candidates with their screen.
#include <gtest/gtest.h>

#include "native/computer-use-macos/core/applications.hpp"

namespace tep_computer_use {
namespace {

AppCandidate app(std::string name, std::optional<std::string> id, std::int32_t pid) {
  return AppCandidate{AppDescriptor{std::move(name), std::move(id), pid}};
}

std::vector<std::string> names(const std::vector<AppDescriptor>& apps) {
  std::vector<std::string> out;
  for (const auto& a : apps) out.push_back(a.name + "/" + std::to_string(a.pid));
  return out;
}

TEST(Applications, ListKeepsOrdersAndDeduplicates) {
  auto background = app("Agent", "org.example.agent", 20);
  background.regular = false;
  auto gone = app("Gone", "org.example.gone", 21);
  gone.alive = false;
  auto ended = app("Ended", "org.example.ended", 22);
  ended.terminated = true;
  const std::vector<AppCandidate> running = {app("zeta", "org.example.zeta", 10),
                                             app("Beta", "org.example.Beta", 11),
                                             app("beta copy", "ORG.EXAMPLE.BETA", 12),
                                             app("alpha", std::nullopt, 13),
                                             app("alpha", std::nullopt, 14),
                                             app("", "org.example.nameless", 15),
                                             app("Zero", "org.example.zero", 0),
                                             background,
                                             gone,
                                             ended,
                                             app("Front", "org.example.front", 30)};
  EXPECT_EQ(names(list_apps(running, 30)),
            (std::vector<std::string>{"Front/30", "alpha/13", "alpha/14", "Beta/11", "zeta/10"}));
  // Without a frontmost application the order is by name alone.
  EXPECT_EQ(names(list_apps(running, std::nullopt)).front(), "alpha/13");
}

TEST(Applications, ResolveTable) {
  const std::vector<AppDescriptor> listed = {
      {"Editor", "org.example.editor", 10},
      {"Bitwarden", "com.bitwarden.desktop", 11},
      {"Notes", std::nullopt, 12},
      // Linux identities: a Flatpak id, and a window class that is also the display name.
      {"KeePassXC", "org.keepassxc.KeePassXC", 20},
      {"Vault", "KeePass2", 21},
  };
  auto by_pid = [](std::int32_t pid) -> std::optional<AppCandidate> {
    if (pid == 50) return AppCandidate{AppDescriptor{"Daemon", "org.example.daemon", 50}, false};
    if (pid == 51) return AppCandidate{AppDescriptor{"", std::nullopt, 51}};
    if (pid == 11) return AppCandidate{AppDescriptor{"Bitwarden", "com.bitwarden.desktop", 11}};
    if (pid == 21) return AppCandidate{AppDescriptor{"Vault", "KeePass2", 21}};
    return std::nullopt;
  };
  struct Case {
    const char* query;
    std::string want;  // "name/pid" or "code: message"
  } cases[] = {
      {" \n\t", "invalid_argument: app query must not be empty"},
      {"editor", "Editor/10"},
      {"  ORG.EXAMPLE.EDITOR\n", "Editor/10"},
      {"notes", "Notes/12"},
      {"pid:50", "Daemon/50"},
      {"pid:+50", "Daemon/50"},
      {"pid:51", "app_not_found: app 'pid:51' not found"},
      {"pid:77", "app_not_found: app 'pid:77' not found"},
      {"pid:0", "app_not_found: app 'pid:0' not found"},
      {"pid:-3", "app_not_found: app 'pid:-3' not found"},
      {"pid:abc", "app_not_found: app 'pid:abc' not found"},
      {"pid:11", "app_blocked: app 'com.bitwarden.desktop' is blocked for safety"},
      {"com.bitwarden.desktop", "app_blocked: app 'com.bitwarden.desktop' is blocked for safety"},
      {"COM.BITWARDEN.DESKTOP", "app_blocked: app 'com.bitwarden.desktop' is blocked for safety"},
      {"com.1password.1password",
       "app_blocked: app 'com.1password.1password' is blocked for safety"},
      {"Missing", "app_not_found: app 'Missing' not found"},
      {"keepassxc", "app_blocked: app 'org.keepassxc.KeePassXC' is blocked for safety"},
      {"vault", "app_blocked: app 'KeePass2' is blocked for safety"},
      {"pid:21", "app_blocked: app 'KeePass2' is blocked for safety"},
  };
  for (const auto& c : cases) {
    auto got = resolve_app(c.query, listed, by_pid);
    EXPECT_EQ(got ? got->name + "/" + std::to_string(got->pid)
                  : got.error().code + ": " + got.error().message,
              c.want)
        << c.query;
  }
}

TEST(Applications, BrowserRules) {
  struct Case {
    const char* name;
    std::optional<std::string> id;
    bool browser, manual;
  } cases[] = {
      {"Chromium", std::nullopt, true, false},
      {"Web", "com.google.Chrome.canary", true, true},
      {"Arc", std::nullopt, true, false},
      {"Archive", std::nullopt, false, false},
      {"Slack", "com.tinyspeck.slackmacgap", false, true},
      {"Edit", "org.example.edgeless", false, false},
      {"Safari", "com.apple.Safari", true, false},
  };
  for (const auto& c : cases) {
    const AppDescriptor a{c.name, c.id, 1};
    EXPECT_EQ(is_known_browser(a), c.browser) << c.name;
    EXPECT_EQ(needs_manual_accessibility_mode(a), c.manual) << c.name;
  }
}

TEST(Applications, WindowCandidatesAndScreens) {
  const std::vector<WindowListEntry> list = {
      {1, 7, 0, {0, 0, 47, 400}, "narrow"},
      {2, 7, 0, {0, 0, 48, 48}, std::nullopt},
      {3, 7, 0, {0, 0, 100, 100}, "faded", 0.01},
      {4, 7, 0, {0, 0, 100, 100}, "private", std::nullopt, true, 0},
      {5, 8, 0, {0, 0, 900, 900}, "other owner"},
      {6, 7, 3, {0, 0, 800, 800}, "panel"},
      {7, 7, 0, {10, 10, 100, 100}, "a"},
      {8, 7, 0, {20, 20, 100, 100}, "b"},
      {9, 7, 0, {0, 0, 100, 100}, "dim", 0.5},
  };
  std::vector<std::uint32_t> order;
  for (const auto& c : window_candidates(list, 7)) order.push_back(c.window_id);
  // Equal scores (7 and 8) keep their front-to-back order; alpha 0.5 loses the bonus; the
  // panel of another layer comes last.
  EXPECT_EQ(order, (std::vector<std::uint32_t>{7, 8, 9, 2, 6}));
  EXPECT_EQ((WindowCandidate{2, 0, {0, 0, 48, 48}}).score(),
            1'000'000'000 + 2304 + 1'000'000 + 100'000);

  // Two screens side by side.
  const std::vector<WindowRect> screens = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  EXPECT_EQ(screen_index(screens, {2000, 100, 300, 300}), 1);
  EXPECT_EQ(screen_index(screens, {1800, 100, 300, 300}), 0);
  EXPECT_EQ(screen_index(screens, {4000, 100, 300, 300}), std::nullopt);
  EXPECT_EQ(screen_index(screens, {1920, 0, 0, 10}), std::nullopt);
  EXPECT_EQ(round_half_away(10.5), 11);
  EXPECT_EQ(round_half_away(-10.5), -11);
  EXPECT_EQ(round_half_away(10.49), 10);
}

}  // namespace
}  // namespace tep_computer_use

// The switch on the first argument, through the real executable. These runs have no
// display: a mode that wrongly reached the window path would fail with the display
// sentence instead of its own.
#include <gtest/gtest.h>

#include "tests/e2e/app_driver.hpp"

namespace vexa_e2e {
namespace {

struct ModeCase {
  std::vector<std::string> args;
  std::string stderr_has;
};

TEST(EntryPoint, EachToolServerSwitchRunsItsModeWithoutAWindow) {
  TempHome home;
  const std::vector<ModeCase> cases = {
      {{"--elabftw-mcp"}, "eLabFTW tool server"},
      {{"--elabftw-mcp", "cred-1", "extra"}, "eLabFTW tool server"},
      {{"--elabftw-mcp", std::string("\xff\xfe")}, "eLabFTW tool server"},
      {{"--quamor-tools-mcp"}, "Quamor tools: Missing Quamor tools endpoint"},
      {{"--quamor-tools-mcp", "http://127.0.0.1:1/mcp"},
       "Quamor tools: Quamor tools permission missing"},
      {{"--browser-mcp"}, "browser MCP proxy: missing agent-browser executable"},
      {{"--browser-mcp", "/nonexistent/agent-browser", "mcp"},
       "browser MCP proxy: could not start agent-browser: "},
      {{"--google-drive-mcp"}, "Google Drive tool server"},
      {{"--composio-mcp"}, "connected-services tool server"},
  };
  for (const auto& c : cases) {
    auto out = run_binary(home, c.args, /*keep_display=*/false);
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(out.status.code, std::optional<int>(1));
    EXPECT_NE(out.stderr_text.find(c.stderr_has), std::string::npos) << out.stderr_text;
    EXPECT_EQ(out.stderr_text.find("display"), std::string::npos) << out.stderr_text;
  }
  // A tool-server mode never creates the shared environment's data folder.
  EXPECT_FALSE(std::filesystem::exists(home.data_dir()));
}

TEST(EntryPoint, AnythingElseStartsTheWindowApplication) {
  TempHome home;
  // Switches count only as argument 1, whole and case-sensitive.
  const std::vector<std::vector<std::string>> window_cases = {
      {},
      {"--verbose", "--browser-mcp"},
      {"--Browser-MCP"},
      {"--browser-mcp=x"},
      {"--composio-mcp "},
  };
  for (const auto& args : window_cases) {
    auto out = run_binary(home, args, /*keep_display=*/false);
    SCOPED_TRACE(args.empty() ? std::string("(none)") : args[0]);
    // Without a display the window application says so clearly and ends; no crash.
    EXPECT_EQ(out.status.code, std::optional<int>(1)) << out.status.describe();
    const std::string expected = "error while building Quamor: Quamor needs a graphical display";
    EXPECT_EQ(out.stderr_text.rfind(expected, 0), 0u) << out.stderr_text;
  }
}

}  // namespace
}  // namespace vexa_e2e

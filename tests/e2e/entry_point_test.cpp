// The switch on the first argument, through the real executable. These runs have no
// display: a mode that wrongly reached the window path would fail with the display
// sentence instead of its own.
#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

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
      {{"--elabftw-mcp"}, "Invalid eLabFTW credential reference."},
      {{"--elabftw-mcp", "cred-1", "extra"}, "Invalid eLabFTW credential reference."},
      {{"--elabftw-mcp", std::string("\xff\xfe")}, "Invalid eLabFTW credential reference."},
      {{"--quamor-tools-mcp"}, "Quamor tools: Missing Quamor tools endpoint"},
      {{"--quamor-tools-mcp", "http://127.0.0.1:1/mcp"},
       "Quamor tools: Quamor tools permission missing"},
      {{"--browser-mcp"}, "browser MCP proxy: missing agent-browser executable"},
      {{"--browser-mcp", "/nonexistent/agent-browser", "mcp"},
       "browser MCP proxy: could not start agent-browser: "},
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

// The two connector tool servers over raw lines, for what an SDK client never sends:
// versions that are not strings, ids of every type, notifications, broken lines, CRLF, a
// call without params, and a line that is not UTF-8, which ends the server with 0.
TEST(EntryPoint, TheConnectorServersAnswerRawLines) {
  TempHome home;
  const std::string lines =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":"
      "\"2024-11-05\"}}\n"
      "{\"id\":2,\"method\":\"initialize\",\"params\":{\"protocolVersion\":3}}\n"
      "{\"id\":\"s\",\"method\":\"initialize\"}\n"
      "{\"id\":3,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"\"}}\n"
      "{\"method\":\"notifications/initialized\"}\n"
      "{\"id\":7,\"method\":\"notifications/initialized\"}\n"
      "{\"id\":null,\"method\":\"ping\"}\n"
      "{\"id\":{\"a\":1},\"method\":\"ping\"}\r\n"
      "\n"
      "{broken\n"
      "[1]\n"
      "{\"id\":[1],\"method\":\"tools/call\"}\n"
      "\xff\n"
      "{\"id\":99,\"method\":\"ping\"}\n";
  const auto initialized = [](const std::string& id, const std::string& version,
                              const std::string& name) {
    return "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"result\":{\"protocolVersion\":\"" + version +
           "\",\"capabilities\":{\"tools\":{}},\"serverInfo\":{\"name\":\"" + name +
           "\",\"version\":\"0.10.10\"}}}\n";
  };
  const std::vector<std::tuple<std::string, std::string, std::string>> servers = {
      {"--google-drive-mcp", "google-drive", "Unknown tool ."},
      {"--composio-mcp", "quamor-composio", "Unknown connector tool."},
  };
  // The lines reach the server's standard input from a file, as a pipe would hand them.
  const auto input = home.root() / "lines.jsonl";
  {
    std::ofstream file(input, std::ios::binary);
    file << lines;
  }
  const auto run_with_input = [&](const std::string& mode, const std::filesystem::path& from) {
    tep_core::process::Command cmd("/bin/sh");
    cmd.add_args({"-c", "exec \"$0\" \"$1\" < \"$2\"", VEXA_BIN, mode, from.string()});
    home.apply(cmd, /*keep_display=*/false);
    auto out = tep_core::process::run_capture(cmd, std::chrono::seconds(60));
    EXPECT_TRUE(out) << (out ? "" : out.error().message());
    return out ? *out : tep_core::process::Output{};
  };
  for (const auto& [mode, name, unknown] : servers) {
    SCOPED_TRACE(mode);
    auto out = run_with_input(mode, input);
    EXPECT_EQ(out.status.code, std::optional<int>(0)) << out.status.describe();
    EXPECT_EQ(out.stderr_text, "");
    EXPECT_EQ(out.stdout_text,
              initialized("1", "2024-11-05", name) + initialized("2", "2025-06-18", name) +
                  initialized("\"s\"", "2025-06-18", name) + initialized("3", "", name) +
                  "{\"jsonrpc\":\"2.0\",\"id\":7,\"error\":{\"code\":-32601,\"message\":"
                  "\"Method not found\"}}\n"
                  "{\"jsonrpc\":\"2.0\",\"id\":null,\"result\":{}}\n"
                  "{\"jsonrpc\":\"2.0\",\"id\":{\"a\":1},\"result\":{}}\n"
                  "{\"jsonrpc\":\"2.0\",\"id\":[1],\"result\":{\"content\":[{\"type\":\"text\","
                  "\"text\":\"" +
                  unknown + "\"}],\"isError\":true}}\n");
    // End of input alone ends it with 0 as well.
    EXPECT_EQ(run_with_input(mode, "/dev/null").status.code, std::optional<int>(0));
  }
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

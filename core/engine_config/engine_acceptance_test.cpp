// The real engine accepts what the engine-start chain writes: the engine installed by
// scripts/setup reads the generated file from the configuration home the application
// gives it and reports the resolved configuration. Skipped when the engine is not
// installed.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/base/json.hpp"
#include "core/base/process.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/engine_config/config_files.hpp"
#include "core/engine_config/engine_start.hpp"
#include "core/engine_config/login_import.hpp"
#include "core/env/env.hpp"

namespace tep_core::engine_config {
namespace {

namespace fs = std::filesystem;

// Climbs from this source file to the repository root: the three parent_path calls strip the file
// name, engine_config and core. If the compiler was given a relative path, the result is relative
// too and depends on the working directory.
fs::path engine_binary() {
  const fs::path root = fs::path(__FILE__).parent_path().parent_path().parent_path();
  return root / "tools" / "engine" / "node_modules" / "opencode-ai" / "bin" / "opencode.exe";
}

// Runs the whole start chain against a seeded data folder, then lets the engine resolve the result
// and checks a few values that different edits contributed. Everything the test writes lies below
// one temporary folder.
TEST(EngineAcceptance, RealEngineReadsTheGeneratedConfiguration) {
  const fs::path engine = engine_binary();
  if (!fs::exists(engine)) GTEST_SKIP() << "the agent engine is not installed (scripts/setup)";
  const tep_core::testing::TempDir dir{"tep-engine-accept"};
  fs::create_directories(dir / "res" / "tep-plugin");
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "work");
  // The unnamed stream is closed at the end of the statement, so the file is complete before the
  // chain looks for the plugin. The same holds for the configuration file seeded below.
  std::ofstream(dir / "res" / "tep-plugin" / "index.ts")
      << "export const Plugin = async () => ({});\n";

  // Full access selects the permission mode whose sudo rule is checked at the end.
  auto env = env::Env::create(dir / "data", dir / "res", std::nullopt, "test").with_full_access();
  EngineStartInputs inputs;
  // The test binary stands in for the application, whose path goes into the generated commands.
  // Reading /proc/self/exe ties this to Linux.
  inputs.executable = fs::read_symlink("/proc/self/exe").string();
  inputs.agent_browser = (dir / "agent-browser").string();
  inputs.app_instructions = "Application instructions.\n";
  inputs.research_prompt = "Research prompt.\n";
  inputs.cloud_enabled = true;
  inputs.relay_base_url = "http://127.0.0.1:1";
  inputs.relay_key = "capability";
  CatalogModel model;
  model.upstream = "alpha-mini";
  model.name = "Alpha";
  model.is_default = true;
  model.context = 65536;
  inputs.catalog = std::vector<CatalogModel>{model};
  // The browser proxy entry exists only once a person or the former version made one.
  const fs::path folder = dir / "data" / "runtime" / "xdg-config" / "opencode";
  fs::create_directories(folder);
  // Uses the former key on purpose. The chain has to move the entry to its present name before the
  // proxy edit can find it and rewrite its command, so this one entry covers both steps.
  std::ofstream(folder / "opencode.json")
      << R"({"mcp": {"browser-control": {"type": "local", "command": ["x", "--tools", "core"]}}})";
  auto file = prepare_engine_config(env, inputs);
  ASSERT_TRUE(file) << file.error().message();

  const fs::path runtime = dir / "data" / "runtime";
  // Asks the engine to print its resolved configuration. That shows more than reading the file
  // back would: the engine has to accept what was written.
  process::Command command(engine);
  command.arg("debug").arg("config").arg("--pure");
  // The configuration home must be the parent of the folder seeded above, since the engine looks
  // for its opencode folder there. Redirecting HOME and the other XDG folders keeps the settings
  // of whoever runs the test out of the result.
  command.set_env("HOME", (dir / "home").string())
      .set_env("XDG_CONFIG_HOME", (runtime / "xdg-config").string())
      .set_env("XDG_DATA_HOME", (runtime / "xdg-data").string())
      .set_env("XDG_CACHE_HOME", (runtime / "xdg-cache").string())
      .set_env("XDG_STATE_HOME", (runtime / "xdg-state").string())
      .current_dir(dir / "work")
      .set_stdin(process::Stdio::Null);
  auto output = process::run_capture(command, std::chrono::seconds(120));
  ASSERT_TRUE(output) << output.error().message();
  ASSERT_TRUE(output->status.success()) << output->status.describe() << "\n" << output->stderr_text;
  // Parsing starts at the first brace, so text printed ahead of the JSON does no harm.
  const auto start = output->stdout_text.find('{');
  ASSERT_NE(start, std::string::npos) << output->stdout_text;
  auto resolved = json::parse(std::string_view(output->stdout_text).substr(start));
  ASSERT_TRUE(resolved) << output->stdout_text;
  EXPECT_EQ((*resolved)["model"], "quamor/alpha-mini");
  EXPECT_EQ((*resolved)["permission"]["bash"]["* sudo *"], "ask");
  // Element 0 is the executable; the flag behind it shows that the seeded command was replaced by
  // the proxy.
  EXPECT_EQ((*resolved)["mcp"]["tepwork-browser"]["command"][1], "--browser-mcp");
  EXPECT_TRUE((*resolved)["provider"].contains("quamor"));
}

// The login import against a served engine of the pinned version. That version lists its
// integrations as JSON at GET /api/integration but has no POST /api/credential: the
// route answers 200 with the engine's web page, which must not count as an acceptance.
TEST(EngineAcceptance, LoginImportAgainstAServedEngine) {
  const fs::path engine = engine_binary();
  if (!fs::exists(engine)) GTEST_SKIP() << "the agent engine is not installed (scripts/setup)";
  const tep_core::testing::TempDir dir{"tep-engine-login"};
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "work");
  process::Command command(engine);
  // Port 0 lets the system pick a free port, so the real address has to be read from the engine's
  // output.
  command.arg("serve").arg("--port").arg("0").arg("--pure");
  // stdout is piped because the address is announced there; stderr is discarded, so the engine
  // cannot stall on a pipe that is not being read. The password must be the one passed to
  // import_login_file below.
  command.set_env("HOME", (dir / "home").string())
      .set_env("XDG_CONFIG_HOME", (dir / "config").string())
      .set_env("XDG_DATA_HOME", (dir / "data").string())
      .set_env("XDG_CACHE_HOME", (dir / "cache").string())
      .set_env("XDG_STATE_HOME", (dir / "state").string())
      .set_env("OPENCODE_SERVER_PASSWORD", "pw")
      .current_dir(dir / "work")
      .set_stdin(process::Stdio::Null)
      .set_stdout(process::Stdio::Pipe)
      .set_stderr(process::Stdio::Null);
  auto child = process::spawn(command);
  ASSERT_TRUE(child) << child.error().message();
  std::string seen;
  std::string url;
  char buffer[512];
  // Collects output until a complete address has arrived. One read may end in the middle of the
  // port number, so the address counts only once a blank or line break follows it. End of output
  // or a read error leaves url empty, and the assertion below then shows what was seen.
  while (url.empty()) {
    const ssize_t n = ::read(child->stdout_pipe().get(), buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
    const auto at = seen.find("http://127.0.0.1:");
    const auto end = seen.find_first_of(" \r\n", at);
    if (at != std::string::npos && end != std::string::npos) url = seen.substr(at, end - at);
  }
  ASSERT_FALSE(url.empty()) << seen;

  std::ofstream(dir / "auth.json") << R"({"mistral":{"type":"api","key":"sk-test"}})";
  auto imported = import_login_file(dir / "auth.json", url, "pw");
  // Two separate checks: the import itself must finish without an error, and its result must still
  // be false because the engine took over no login.
  ASSERT_TRUE(imported) << imported.error().message();
  EXPECT_FALSE(*imported);
  (void)child->kill_group(std::chrono::milliseconds(2000));
}

}  // namespace
}  // namespace tep_core::engine_config

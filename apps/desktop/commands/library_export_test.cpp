// export_library as the interface calls it: through the dispatcher, with a scripted folder
// dialog, and refused while an outside agent runs.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include "apps/desktop/commands/acp.hpp"
#include "apps/desktop/commands/dispatcher.hpp"
#include "apps/desktop/commands/table.hpp"
#include "apps/desktop/commands/terminal.hpp"
#include "apps/desktop/commands/testing/fixture.hpp"
#include "apps/desktop/commands/testing/invoke.hpp"
#include "apps/desktop/handle/async_runtime.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "apps/desktop/shell/testing/null_shell.hpp"
#include "core/base/crypto.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;
using shell::InvokeAnswer;
using tep_core::testing::read_file;

fs::path peers_dir() { return fs::path(ACP_PEERS_DIR); }

// A shell whose folder picker answers what the test put in `next_folder`.
class DialogShell : public shell::testing::NullShell {
 public:
  shell::DialogChoice pick_folder_dialog() override {
    ++dialogs;
    return next_folder;
  }

  std::atomic<int> dialogs = 0;
  shell::DialogChoice next_folder = std::optional<fs::path>();
};

class ExportLibraryCommand : public testing::CommandTest {
 protected:
  ExportLibraryCommand() : CommandTest(&shell_) {}
  void SetUp() override {
    fs::create_directories(destination_);
    manage_env(root_ / "data", root_ / "res", std::nullopt, "test");
    app_.states().manage(std::make_shared<acp::AcpState>());
  }
  void TearDown() override {
    app_.states().get<acp::AcpState>()->shutdown_existing();
    CommandTest::TearDown();
  }

  InvokeAnswer call(const std::string& cmd, Json args) {
    return answer(cmd, std::move(args), std::chrono::seconds(60));
  }

  fs::path destination_ = root_ / "Exports";
  DialogShell shell_;

  // The export is refused while something still runs, and nothing is written.
  void expect_refused_while_busy() {
    auto answer = call("export_library", {{"preferences", Json::object()}});
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.value,
              "Finish running work and close terminals, kernels, Jupyter, and external agents "
              "before exporting your data.");
    EXPECT_TRUE(fs::is_empty(destination_));
  }
};

TEST_F(ExportLibraryCommand, AnswersTheSummaryOrNullWhenTheDialogIsCancelled) {
  const Json preferences = {{"firstName", "Ada"}, {"theme", "dark"}};
  auto cancelled = call("export_library", {{"preferences", preferences}});
  ASSERT_TRUE(cancelled.ok) << cancelled.value.dump();
  EXPECT_EQ(cancelled.value, Json(nullptr));
  EXPECT_TRUE(fs::is_empty(destination_));

  shell_.next_folder = tep_core::fail("The chosen folder is not a local folder.");
  auto refused = call("export_library", {{"preferences", preferences}});
  EXPECT_EQ(refused.value, "The chosen folder is not a local folder.");

  shell_.next_folder = std::optional<fs::path>(destination_);
  auto answer = call("export_library", {{"preferences", preferences}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  std::vector<std::string> keys;
  for (const auto& [k, v] : answer.value.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"directory", "files", "conversations", "warnings"}));
  const fs::path out = answer.value["directory"].get<std::string>();
  EXPECT_EQ(out.parent_path(), fs::canonical(destination_));
  EXPECT_EQ(answer.value["files"], 1);
  EXPECT_EQ(answer.value["conversations"], 0);
  EXPECT_EQ(read_file(out / "preferences.json"),
            "{\n  \"firstName\": \"Ada\",\n  \"locale\": null,\n  \"theme\": \"dark\",\n  "
            "\"contentFontSize\": null\n}");
  EXPECT_EQ(shell_.dialogs, 3);
}

TEST_F(ExportLibraryCommand, PreferencesAreReadBeforeAnyDialog) {
  shell_.next_folder = std::optional<fs::path>(destination_);
  struct Case {
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {Json::object(),
       "invalid args `preferences` for command `export_library`: command export_library missing "
       "required key preferences"},
      {{{"preferences", nullptr}},
       "invalid args `preferences` for command `export_library`: invalid type: null, expected "
       "struct ExportPreferences"},
      {{{"preferences", {{"fontSize", 12}}}},
       "invalid args `preferences` for command `export_library`: unknown field `fontSize`, "
       "expected one of `firstName`, `locale`, `theme`, `contentFontSize`"},
  };
  for (const auto& c : cases) {
    auto answer = call("export_library", c.args);
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.error);
  }
  EXPECT_EQ(shell_.dialogs, 0);
  // Values outside the allowed ones are the export's refusal, after the dialog.
  auto answer = call("export_library", {{"preferences", {{"locale", "EN"}}}});
  EXPECT_EQ(answer.value, "Invalid export preferences");
  EXPECT_EQ(shell_.dialogs, 1);
  EXPECT_TRUE(fs::is_empty(destination_));
}

TEST_F(ExportLibraryCommand, RefusedWhileAnOutsideAgentRuns) {
  if (!fs::exists(peers_dir() / "node_modules")) GTEST_SKIP() << "run scripts/setup";
  shell_.next_folder = std::optional<fs::path>(destination_);
  fs::create_directories(root_ / "data" / "library");
  const Json args = Json::array({(peers_dir() / "scripted_agent.mjs").string(), "protocol"});
  auto started = call("acp_start", {{"agentId", "a"}, {"command", "node"}, {"args", args}});
  ASSERT_TRUE(started.ok) << started.value.dump();

  expect_refused_while_busy();

  app_.states().get<acp::AcpState>()->shutdown_existing();
  auto after = call("export_library", {{"preferences", Json::object()}});
  EXPECT_TRUE(after.ok) << after.value.dump();
}

TEST_F(ExportLibraryCommand, RefusedWhileATerminalIsOpen) {
  tep_core::testing::HomeSandbox home(root_);
  tep_core::testing::ScopedEnv shell("SHELL", "/bin/bash");
  terminal::manage_states(app_);
  shell_.next_folder = std::optional<fs::path>(destination_);
  fs::create_directories(root_ / "data" / "library");
  auto opened = call("terminal_open", {{"id", "t"}, {"cols", 80}, {"rows", 24}});
  ASSERT_TRUE(opened.ok) << opened.value.dump();

  expect_refused_while_busy();

  ASSERT_TRUE(call("terminal_close", {{"id", "t"}}).ok);
  auto after = call("export_library", {{"preferences", Json::object()}});
  EXPECT_TRUE(after.ok) << after.value.dump();
}

}  // namespace
}  // namespace vexa_workbench::commands

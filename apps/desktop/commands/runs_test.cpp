// The run commands and the runs index queries end to end through the dispatcher, on a real
// library folder.
#include "apps/desktop/commands/runs.hpp"

#include <gtest/gtest.h>

#include "apps/desktop/app/links.hpp"
#include "apps/desktop/commands/testing/fixture.hpp"
#include "apps/desktop/shell/testing/null_shell.hpp"
#include "core/base/testing/files.hpp"
#include "core/library/links.hpp"
#include "core/provenance/links.hpp"
#include "core/provenance/testing/git_repo.hpp"
#include "core/runs/index.hpp"
#include "core/runs/recording.hpp"

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;
using tep_core::provenance::testing::GitSandbox;
using tep_core::testing::read_file;
using tep_core::testing::write_file;

// Keeps the library as the active workspace and leaves out the interpreter, so a record depends
// only on the files a test writes.
class RunCommands : public testing::CommandTest {
 protected:
  void SetUp() override {
    fs::create_directories(library_);
    manage_env(root_.path() / "data", root_.path() / "res", std::nullopt, "4.5.6");
    // No interpreter: the capture is quick and probes nothing.
    app::env_of(app_).set_links(tep_core::provenance::Links{
        .python_bin = [](const auto&) { return std::optional<std::string>(); }});
  }

  GitSandbox git_;
  fs::path library_ = root_.path() / "data" / "library";
};

TEST_F(RunCommands, RecordListLogAndQuery) {
  // The script is never run. It is found through the command line and counts as code; in.csv is
  // found through the open() in its text and counts as input.
  write_file(library_ / "fit.py", "open('in.csv')\n");
  write_file(library_ / "in.csv", "1\n");
  Json record = value_or_error("record_run", {{"command", "python3 fit.py"},
                                              {"log", "fitted"},
                                              {"status", "ok"},
                                              {"startedAt", 1'700'000'000'000},
                                              {"surface", nullptr}});
  ASSERT_TRUE(record.is_object()) << record.dump();
  // The id follows from the start time and the command, so the test can compute it instead of
  // reading it from the answer.
  EXPECT_EQ(record["runId"], tep_core::runs::run_id(1'700'000'000'000, "python3 fit.py"));
  EXPECT_EQ(record["code"][0]["path"], "fit.py");
  EXPECT_EQ(record["inputs"][0]["path"], "in.csv");
  EXPECT_FALSE(record.contains("wallMs")) << "no end, no duration";
  EXPECT_EQ(record["outputs"], Json::array());
  EXPECT_EQ(record["env"]["app"], "4.5.6");

  Json listed = value_or_error("list_runs");
  ASSERT_TRUE(listed.is_array());
  ASSERT_EQ(listed.size(), 1u);
  // The list gives back the same record that the recording answered.
  EXPECT_EQ(listed[0], record);
  EXPECT_EQ(value_or_error("read_run_log", {{"hash", record["logHash"]}}), "fitted");
  EXPECT_EQ(value_or_error("read_run_log", {{"hash", "../x"}}), "!invalid log id");

  Json page = value_or_error("query_runs_cmd", {{"query", Json::object()}});
  ASSERT_TRUE(page.is_object()) << page.dump();
  EXPECT_EQ(page["total"], 1);
  EXPECT_EQ(page["rows"][0], record);
  // The single row fits on the page, so there is no mark for a following one.
  EXPECT_FALSE(page.contains("next"));
  // A request the reader refuses never runs.
  Json refused = value_or_error("query_runs_cmd", {{"query", {{"limit", -1}}}});
  ASSERT_TRUE(refused.is_string());
  EXPECT_TRUE(
      refused.get<std::string>().starts_with("!invalid args `query` for command "
                                             "`query_runs_cmd`: "))
      << refused;
  // The scope is well formed and passes the reader, so this refusal comes from the query and lacks
  // the "invalid args" wording.
  Json artifacts = value_or_error("query_artifacts_cmd", {{"query", {{"scope", "/etc"}}}});
  EXPECT_EQ(artifacts, "!invalid artifact scope");
}

TEST_F(RunCommands, ARelativeDirectoryIsRefusedBeforeAnythingIsWritten) {
  Json refused = value_or_error(
      "record_run", {{"command", "ls"}, {"status", "ok"}, {"directory", "relative/dir"}});
  EXPECT_EQ(refused, "!workspace directory must be absolute");
  // The bad directory didn't fall back to the active workspace either: no run file appeared there.
  EXPECT_FALSE(fs::exists(library_ / ".tepwork" / "runs.jsonl"));
}

TEST_F(RunCommands, TheAssemblyRebuildsTheIndexOfARelocatedLibrary) {
  // Installs the real links between the subsystems, among them the index rebuild called below.
  app::link_subsystems(app::env_of(app_));
  write_file(library_ / ".tepwork" / "runs.jsonl",
             "{\"runId\":\"a\",\"ts\":1,\"command\":\"c\",\"status\":\"ok\"}\n");
  // This query fills the index while the library is still at its old place, which leaves
  // watermarks with the old path.
  ASSERT_TRUE(value_or_error("query_runs_cmd", {{"query", Json::object()}}).is_object());
  // The library moved: the old watermarks name files that are gone.
  const fs::path moved = root_.path() / "moved";
  fs::rename(library_, moved);
  auto links = app::env_of(app_).links<tep_core::library::Links>();
  // The new path is passed in, because the environment still names the old folder.
  ASSERT_TRUE(links->rebuild_library_index(moved));
  auto db = tep_core::runs::open_index(moved);
  ASSERT_TRUE(db);
  // The lowest key is the telling one: under the same root, "data/library" sorts before "moved",
  // so a leftover old watermark would come first and fail the check.
  auto stmt = db->prepare("SELECT key FROM meta WHERE key LIKE 'wm:%' ORDER BY key LIMIT 1");
  ASSERT_TRUE(stmt);
  // An error in the step counts as no row, and both end the test.
  ASSERT_TRUE(stmt->step().value_or(false));
  EXPECT_TRUE(stmt->column_text(0).starts_with("wm:" + moved.string())) << stmt->column_text(0);
}

// A window whose open-file dialog for one file answers what the test chose: nothing (a
// cancel) or a path. The chooser of several files is counted, and must stay unused.
class PickingShell : public shell::testing::NullShell {
 public:
  // Counts before it answers, so a cancelled dialog is counted too.
  shell::DialogChoice open_file_dialog() override {
    ++opened;
    return choice;
  }
  std::vector<tep_core::Result<fs::path>> open_files_dialog() override {
    ++opened_for_several;
    return {};
  }
  // Stays set until a test changes it, so later dialogs return the same file.
  std::optional<fs::path> choice;
  int opened = 0;
  int opened_for_several = 0;
};

class WorkflowCommands : public testing::CommandTest {
 protected:
  // The base receives the address of shell_ before that member is constructed and may only keep
  // it. The body runs after all members exist, so the environment can be set up here.
  WorkflowCommands() : CommandTest(&shell_) {
    manage_env(root_.path() / "data", root_.path() / "res", std::nullopt, "4.5.6");
    app::link_subsystems(app::env_of(app_));
  }
  PickingShell shell_;
  fs::path library_ = root_.path() / "data" / "library";
};

TEST_F(WorkflowCommands, DefinitionsRunsAndThePickedInput) {
  EXPECT_EQ(value_or_error("workflows_list"), Json::array());
  const std::string definition = "{\"id\": \"flow\"}";
  // Saving answers the workflow's folder, while workflow_dir below answers the "files" folder
  // inside it.
  EXPECT_EQ(value_or_error("workflow_save", {{"id", "flow"}, {"json", definition}}),
            (library_ / "workflows" / "flow").string());
  // The text comes back with the space after its colon, so it is stored as written and not
  // formatted anew.
  EXPECT_EQ(value_or_error("workflows_list"), Json::array({definition}));
  EXPECT_EQ(value_or_error("workflow_read", {{"id", "flow"}}), definition);
  EXPECT_EQ(value_or_error("workflow_dir", {{"id", "flow"}}),
            (library_ / "workflows" / "flow" / "files").string());
  const std::string run_id = "20260101-120000-ab12";
  // The session "s" in this text is what the conversation query finds further down.
  const std::string run =
      "{\"id\":\"" + run_id + "\",\"workflowId\":\"flow\",\"originSessionId\":\"s\"}";
  EXPECT_EQ(value_or_error("workflow_save_run", {{"id", "flow"}, {"runId", run_id}, {"json", run}}),
            nullptr);
  EXPECT_EQ(value_or_error("workflow_run", {{"id", "flow"}, {"runId", run_id}}), run);
  // Well formed but unknown, so the answer is null; the malformed "bad" further down is an error.
  EXPECT_EQ(value_or_error("workflow_run", {{"id", "flow"}, {"runId", "20260101-120000-zzzz"}}),
            nullptr);
  // A limit of 0 means no rows, although one run is saved.
  EXPECT_EQ(value_or_error("workflow_runs", {{"id", "flow"}, {"limit", 0}}), Json::array());
  EXPECT_TRUE(value_or_error("workflow_runs", {{"id", "flow"}})
                  .get<std::string>()
                  .starts_with("!invalid args `limit`"));
  EXPECT_EQ(value_or_error("workflow_conversation_runs", {{"sessionId", "s"}}), Json::array({run}));

  // The dialog: a cancel copies nothing; a chosen file lands in the run's input folder; a
  // malformed run id still opens the dialog and is refused after the choice.
  EXPECT_EQ(value_or_error("workflow_pick_input", {{"id", "flow"}, {"runId", run_id}}), nullptr);
  // Not even the parent folder of the run inputs is created by a cancel.
  EXPECT_FALSE(fs::exists(library_ / "workflows" / "flow" / "files" / "runs"));
  write_file(root_.path() / "in.csv", "x");
  shell_.choice = root_.path() / "in.csv";
  // The answer is relative to the workflow's "files" folder, where the next check finds the copy.
  EXPECT_EQ(value_or_error("workflow_pick_input", {{"id", "flow"}, {"runId", run_id}}),
            "runs/" + run_id + "/in.csv");
  EXPECT_EQ(read_file(library_ / "workflows" / "flow" / "files" / "runs" / run_id / "in.csv"), "x");
  EXPECT_EQ(value_or_error("workflow_pick_input", {{"id", "flow"}, {"runId", "bad"}}),
            "!Not a valid run id: bad");
  // The cancel, the copied file and the malformed id each opened the dialog once.
  EXPECT_EQ(shell_.opened, 3);
  EXPECT_EQ(shell_.opened_for_several, 0) << "a run takes one input file per pick";

  // A notebook of the library becomes a workflow under an id of its path.
  write_file(library_ / "a.ipynb",
             R"({"cells":[{"cell_type":"code","source":"1"}],"metadata":{}})");
  Json id = value_or_error("workflow_from_notebook", {{"path", "a.ipynb"}});
  ASSERT_TRUE(id.is_string() && id.get<std::string>().starts_with("nb-")) << id;
  // A path that climbs out of the workspace is refused before any workflow is made.
  EXPECT_EQ(value_or_error("workflow_from_notebook", {{"path", "../a.ipynb"}}),
            "!Invalid notebook path");

  EXPECT_EQ(value_or_error("workflow_delete", {{"id", "flow"}}), nullptr);
  // rfind from position 0 tests the beginning only, since the reason after the colon is left open.
  EXPECT_EQ(value_or_error("workflow_read", {{"id", "flow"}})
                .get<std::string>()
                .rfind("!Cannot read workflow flow: ", 0),
            0u);
}

}  // namespace
}  // namespace vexa_workbench::commands

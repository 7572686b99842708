/*
 * Drives the project commands by name and checks their JSON answers, where a text starting with
 * "!" is a failure. The fixture moves HOME and the base workspace into the sandbox, then installs
 * links that record snapshot requests and hand folder opening to a fake launcher. A scripted shell
 * plays the person at the panels. A test therefore checks both the answer and its side effects:
 * the files on disk, the snapshots requested, the launches tried and the panels shown. The
 * environment has to be managed before the links are set on it.
 */
#include "apps/desktop/commands/projects.hpp"

#include <mutex>

#include <gtest/gtest.h>

#include "apps/desktop/commands/testing/fixture.hpp"
#include "apps/desktop/commands/workspace_files.hpp"
#include "apps/desktop/shell/testing/null_shell.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/platform/launcher.hpp"
#include "core/projects/links.hpp"
#include "core/projects/meta.hpp"

namespace vexa_workbench::commands {
namespace {
namespace fs = std::filesystem;
using tep_core::testing::write_file;

// A shell whose open panels answer from a script and remember which kind was asked for.
class PanelShell final : public shell::testing::NullShell {
 public:
  std::vector<Result<fs::path>> open_files_dialog() override { return answer("files"); }
  std::vector<Result<fs::path>> open_folders_dialog() override { return answer("folders"); }
  shell::DialogChoice pick_folder_dialog() override {
    std::lock_guard lock(mutex_);
    asked.push_back("pick");
    // An empty optional is a choice without a path, not an error, so the command takes its cancel
    // branch.
    return std::optional<fs::path>();  // cancelled
  }
  // Serves one panel only: answer() empties it, and an unset script reads as a cancelled panel.
  std::vector<Result<fs::path>> chosen;
  // The tests read this without the lock, once the command has answered.
  std::vector<std::string> asked;

 private:
  std::vector<Result<fs::path>> answer(const std::string& kind) {
    std::lock_guard lock(mutex_);
    asked.push_back(kind);
    // The exchange hands the list out and leaves an empty one, so a second panel can't reuse the
    // first one's paths.
    return std::exchange(chosen, {});
  }
  std::mutex mutex_;
};

class ProjectCommands : public testing::CommandTest {
 protected:
  // The base is constructed before shell_, so at this point only the address of shell_ may be
  // used, not the object.
  ProjectCommands() : CommandTest(&shell_) {}
  void SetUp() override {
    // Set in SetUp rather than in an initialiser, because the path needs root_ and TearDown has to
    // choose when it ends.
    home_.emplace("HOME", (root_ / "home").string());
    fs::create_directories(root_ / "home");
    // The base workspace lies outside the internal library, so folders open in place.
    base_ = root_ / "base";
    fs::create_directories(base_ / "projects");
    // This file names the base workspace. It isn't read once and kept: a later test rewrites it
    // and the next command follows the new path.
    write_file(root_ / "data" / "runtime" / "base-workspace.txt", base_.string());
    manage_env(root_ / "data", root_ / "res", std::nullopt, "test");
    // The callback captures the fixture and takes its lock, so a request may arrive on another
    // thread than the test's.
    env().set_links(tep_core::project::Links{.request_snapshot = [this](const fs::path& folder) {
      std::lock_guard lock(mutex_);
      snapshots_.push_back(folder);
    }});
    // Links are kept by their type, so this call adds to the snapshot link above instead of
    // replacing it.
    env().set_links(WorkspaceFileCommandLinks{.launcher = launcher_});
  }
  // The base is torn down first, while HOME still points into the sandbox; only then does the
  // override end.
  void TearDown() override {
    CommandTest::TearDown();
    home_.reset();
  }
  tep_core::env::Env env() { return app::env_of(app_); }
  std::string make(const std::string& name) {
    // A failed create answers a string, and at("id") throws on a string, so the test ends here
    // rather than running on with a bad id.
    auto made = value_or_error("create_project", {{"name", name}});
    return made.at("id").get<std::string>();
  }
  // Returns a copy made under the lock, so a late request can't change the vector while a test
  // compares it.
  std::vector<fs::path> snapshots() {
    std::lock_guard lock(mutex_);
    return snapshots_;
  }

  PanelShell shell_;
  fs::path base_;
  std::optional<tep_core::testing::ScopedEnv> home_;
  // Shared with the installed link, so a test can read the calls and script a failure on the
  // object the command uses.
  std::shared_ptr<tep_core::platform::FakeLauncher> launcher_ =
      std::make_shared<tep_core::platform::FakeLauncher>();
  std::mutex mutex_;
  std::vector<fs::path> snapshots_;
};

TEST_F(ProjectCommands, FileCommandsRequestOneSnapshotPerChange) {
  const std::string id = make("Lab");
  const fs::path folder = base_ / "projects" / "Lab";
  write_file(folder / "a.txt", "a");
  EXPECT_EQ(
      value_or_error("move_project_entry", {{"projectId", id}, {"path", "a.txt"}, {"to", "b.txt"}}),
      Json(nullptr));
  // The moved file already holds the name b.txt, so the new folder gets a number before the
  // extension, and the answer is the name really used.
  EXPECT_EQ(
      value_or_error("create_project_folder", {{"projectId", id}, {"dir", ""}, {"name", "b.txt"}}),
      Json("b-1.txt"));
  EXPECT_EQ(value_or_error("trash_project_entry", {{"projectId", id}, {"path", "b.txt"}}),
            Json(nullptr));
  // Move, create and trash each ask once, and for the project folder rather than for the entry
  // that changed.
  EXPECT_EQ(snapshots(), (std::vector<fs::path>{folder, folder, folder}));
  // Failures request nothing.
  EXPECT_EQ(value_or_error("trash_project_entry", {{"projectId", id}, {"path", "b.txt"}}),
            Json("!b.txt: not found"));
  EXPECT_EQ(
      value_or_error("move_project_entry", {{"projectId", "nope"}, {"path", "x"}, {"to", "y"}}),
      Json("!project not found"));
  EXPECT_EQ(snapshots().size(), 3u);
}

TEST_F(ProjectCommands, ImportPathsWithAndWithoutAPanel) {
  const std::string id = make("Lab");
  const fs::path folder = base_ / "projects" / "Lab";
  write_file(root_ / "in" / "one.txt", "1");
  write_file(root_ / "in" / "three.txt", "3");
  // Three paths, the second missing: the first stays copied with its snapshot, the third
  // is never tried.
  Json paths = {(root_ / "in" / "one.txt").string(), (root_ / "in" / "two.txt").string(),
                (root_ / "in" / "three.txt").string()};
  auto answer =
      value_or_error("import_project_paths", {{"projectId", id}, {"dir", ""}, {"paths", paths}});
  // The message names the file without its folder.
  EXPECT_EQ(answer, Json("!two.txt: No such file or directory (os error 2)"));
  EXPECT_TRUE(fs::exists(folder / "one.txt"));
  EXPECT_FALSE(fs::exists(folder / "three.txt"));
  // The import failed as a whole, yet one.txt is on disk, so that change still needs its snapshot.
  EXPECT_EQ(snapshots().size(), 1u);
  // An empty list shows no panel, still checks the project, copies nothing.
  EXPECT_EQ(value_or_error("import_project_paths",
                           {{"projectId", "nope"}, {"dir", ""}, {"paths", Json::array()}}),
            Json("!project not found"));
  EXPECT_EQ(value_or_error("import_project_paths",
                           {{"projectId", id}, {"dir", ""}, {"paths", Json::array()}}),
            Json(nullptr));
  EXPECT_TRUE(shell_.asked.empty());
  // Without paths the panel asks; a cancelled panel answers null without any check.
  EXPECT_EQ(value_or_error("import_project_paths", {{"projectId", "nope"}, {"dir", ""}}),
            Json(nullptr));
  // A folder is scripted, and the folder flag in the next call selects the panel that returns it.
  shell_.chosen = {root_ / "in"};
  EXPECT_EQ(
      value_or_error("import_project_paths", {{"projectId", id}, {"dir", ""}, {"folder", true}}),
      Json(nullptr));
  // The picked folder arrives under its own name with its content inside, not spilled into the
  // project.
  EXPECT_TRUE(fs::exists(folder / "in" / "three.txt"));
  // "files" comes from the cancelled call and "folders" from the second; the calls that passed a
  // list added nothing.
  EXPECT_EQ(shell_.asked, (std::vector<std::string>{"files", "folders"}));
  // One from the partial import and one from the folder; the empty list and the cancel requested
  // none.
  EXPECT_EQ(snapshots().size(), 2u);
}

TEST_F(ProjectCommands, OpensFoldersOrExportsThemFromTheLibrary) {
  const std::string id = make("Lab");
  EXPECT_EQ(value_or_error("open_project_folder", {{"id", id}}), Json(nullptr));
  ASSERT_EQ(launcher_->calls().size(), 1u);
  EXPECT_EQ(launcher_->calls()[0].target, (base_ / "projects" / "Lab").string());
  launcher_->fail_with("IO error");
  EXPECT_EQ(value_or_error("open_project_folder", {{"id", id}}), Json("!open failed: IO error"));
  EXPECT_EQ(value_or_error("open_project_folder", {{"id", "nope"}}), Json("!project not found"));
  // A project inside the internal library is exported through a folder picker instead.
  const fs::path library = root_ / "data" / "library";
  fs::create_directories(library / "projects");
  write_file(root_ / "data" / "runtime" / "base-workspace.txt", library.string());
  // Created after the switch, so this project lies below the library, while Lab stays in the old
  // base.
  const std::string inside = make("Inside");
  EXPECT_EQ(value_or_error("open_project_folder", {{"id", inside}}), Json(nullptr));
  EXPECT_EQ(shell_.asked, (std::vector<std::string>{"pick"}));
  // The first open and the failed one. The unknown id and the library project never reached the
  // launcher.
  EXPECT_EQ(launcher_->calls().size(), 2u);
}

TEST_F(ProjectCommands, ThinCommandsPassThrough) {
  const std::string id = make("Alpha");
  auto listed = value_or_error("list_projects");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].at("name"), "Alpha");
  // Renaming moves the folder and answers both full paths. The id stays valid, as the calls below
  // still use it.
  EXPECT_EQ(value_or_error("rename_project", {{"id", id}, {"name", "Beta"}}),
            (Json{{"from", (base_ / "projects" / "Alpha").string()},
                  {"to", (base_ / "projects" / "Beta").string()}}));
  EXPECT_EQ(value_or_error("set_project_pinned", {{"id", id}, {"pinned", true}}), Json(nullptr));
  EXPECT_EQ(value_or_error("set_project_icon", {{"id", id}, {"icon", "Bad"}}),
            Json("!invalid icon name"));
  EXPECT_EQ(value_or_error("clear_project_moves", {{"id", id}, {"done", Json::array()}}),
            Json(nullptr));
  // Source and target are the same project, which is refused before the protocol "p", never
  // created here, matters.
  EXPECT_EQ(value_or_error("copy_protocol", {{"from", id}, {"folder", "p"}, {"to", id}}),
            Json("!This protocol is already in this biome"));
  write_file(root_ / "outside" / "x.txt", "x");
  auto imported =
      value_or_error("import_project", {{"path", (root_ / "outside").string()}, {"mode", nullptr}});
  EXPECT_EQ(imported.at("importMode"), "in-place");
  // The renamed project and the imported one.
  EXPECT_EQ(value_or_error("list_projects").size(), 2u);
}

}  // namespace
}  // namespace vexa_workbench::commands

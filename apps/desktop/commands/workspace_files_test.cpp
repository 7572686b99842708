/*
 * Runs the workspace file commands against a temporary folder tree and checks their results, error
 * messages and side effects. The fixture builds a data folder with a library, a separate home
 * folder, and an application handle wired to a scripted shell and a recording launcher. Tests
 * queue dialog answers, invoke a handler directly, then compare the returned JSON, the dialogs
 * asked, the launcher calls and the files on disk. Answers and picked files are used up as dialogs
 * open, so they must be queued before the call that needs them.
 */
#include "apps/desktop/commands/workspace_files.hpp"

#include <stdlib.h>

#include <deque>
#include <fstream>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include "apps/desktop/commands/library.hpp"
#include "apps/desktop/handle/async_runtime.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "apps/desktop/shell/testing/null_shell.hpp"
#include "core/base/crypto.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/platform/launcher.hpp"
#include "core/workspace_files/links.hpp"

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;
using tep_core::Result;
using tep_core::testing::write_file;

// A shell whose dialogs answer from a script and remember what they were asked.
class FakeShell final : public shell::testing::NullShell {
 public:
  shell::DialogChoice save_file_dialog(const shell::SaveDialogOptions& options) override {
    std::lock_guard lock(mutex_);
    // The entry is "save:" plus the suggested name, and the first filter's name when there is one,
    // so "save:image.png:PNG" shows both in one comparison.
    asked.push_back("save:" + options.initial_name +
                    (options.filters.empty() ? "" : ":" + options.filters[0].name));
    return next();
  }
  shell::DialogChoice pick_folder_dialog() override {
    std::lock_guard lock(mutex_);
    asked.push_back("folder");
    return next();
  }
  std::vector<Result<fs::path>> open_files_dialog() override {
    std::lock_guard lock(mutex_);
    asked.push_back("open");
    // Picked files serve one dialog only. The clear leaves the list definitely empty after the
    // move, so the next dialog returns no files unless the test fills it again.
    auto out = std::move(files);
    files.clear();
    return out;
  }

  std::deque<shell::DialogChoice> answers;  // nothing left: cancelled
  std::vector<Result<fs::path>> files;
  std::vector<std::string> asked;

 private:
  // Both callers already hold mutex_, which is not recursive, so this must not lock it again.
  shell::DialogChoice next() {
    if (answers.empty()) return std::optional<fs::path>();
    auto a = std::move(answers.front());
    answers.pop_front();
    return a;
  }
  std::mutex mutex_;
};

class WorkspaceCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = top_ / "data";
    library_ = data_ / "library";
    home_ = top_ / "home";
    fs::create_directories(library_ / "projects");
    fs::create_directories(library_ / "sessions");
    fs::create_directories(home_);
    // Commands given the root "home" are expected to work below this folder, which keeps the tests
    // out of the real home folder.
    home_variable_.emplace("HOME", home_.string());
    // The registry keeps the first value of a type, so a test cannot swap this environment by
    // managing a second one; it changes the links on it instead.
    app_.states().manage(std::make_shared<app::EnvState>(
        app::EnvState{tep_core::env::Env::create(data_, top_ / "res", std::nullopt, "test")}));
    app::env_of(app_).set_links(WorkspaceFileCommandLinks{.launcher = launcher_});
  }
  void TearDown() override {
    // Joins the worker threads while the shell, launcher and handle still exist, and before HOME
    // is given up. The runtime's destructor calls shutdown again, which then does nothing.
    runtime_.shutdown();
    home_variable_.reset();
  }

  // Calls the handler on the test's own thread without going through the command table, so its
  // Sync or Async kind plays no part. A null raw body means the input is in args alone.
  Result<Json> call(Result<Json> (*handler)(CommandContext&), Json args,
                    std::shared_ptr<const std::string> raw = nullptr,
                    std::map<std::string, std::string> headers = {}) {
    shell::Invoke invoke;
    invoke.command = "test";
    invoke.args = std::move(args);
    invoke.raw_body = std::move(raw);
    invoke.headers = std::move(headers);
    CommandContext ctx(app_, invoke);
    return handler(ctx);
  }

  // Folds success and failure into one string so that a table can hold either; the "ok:" prefix
  // keeps a path from being mistaken for a message.
  std::string outcome(const Result<tep_core::workspace_files::Folder>& r) {
    if (!r) return r.error().message();
    return "ok:" + r->path.string();
  }

  tep_core::testing::TempDir top_{"wscmd"};
  fs::path data_, library_, home_;
  std::optional<tep_core::testing::ScopedEnv> home_variable_;
  FakeShell shell_;
  app::AsyncRuntime runtime_{2};
  // The handle stores plain pointers to the shell and the runtime, so both are declared before it
  // and destroyed after it.
  app::AppHandle app_{&shell_, &runtime_};
  std::shared_ptr<tep_core::platform::FakeLauncher> launcher_ =
      std::make_shared<tep_core::platform::FakeLauncher>();
};

TEST_F(WorkspaceCommands, CheckedDirectoryAcceptsOnlyTheKnownPlaces) {
  const fs::path project = top_ / "elsewhere" / "project";
  const fs::path active = top_ / "active";
  fs::create_directories(project / "sub");
  fs::create_directories(active / "sub");
  fs::create_directories(library_ / "notes");
  // Its path begins with the same characters as the library's, so a check that compared text
  // instead of whole path components would wrongly accept it.
  fs::create_directories(top_ / "data" / "libraryx");
  // By its text this link lies in the library, but it resolves to a folder outside, which must be
  // refused.
  fs::create_directory_symlink(top_ / "elsewhere", library_ / "out");
  write_file(library_ / "file.txt", "x");
  fs::create_directories(data_ / "runtime");
  write_file(data_ / "runtime" / "active-workspace.txt", active.string());
  // The lambda refers to the local project path, so it may only be called while this test's body
  // is running.
  app::env_of(app_).set_links(tep_core::workspace_files::Links{
      .list_projects = [&](const auto&) -> Result<std::vector<std::string>> {
        return std::vector<std::string>{project.string()};
      }});
  struct Case {
    std::string dir;
    AllowHome home;
    std::string expect;
  };
  const std::string ok = "ok:";
  // Folders below the library are accepted, while the active workspace and a registered project
  // match only exactly, so their "sub" folders are refused. A trailing "." is dropped from the
  // answer, but ".." is refused even where it would lead back to an accepted folder.
  for (const auto& c : std::vector<Case>{
           {"data", AllowHome::No, "workspace directory must be absolute"},
           {(top_ / "missing").string(), AllowHome::No, "project directory not found"},
           {(library_ / "file.txt").string(), AllowHome::No, "directory is not a Quamor workspace"},
           {library_.string(), AllowHome::No, ok + library_.string()},
           {(library_ / "notes" / ".").string(), AllowHome::No, ok + (library_ / "notes").string()},
           {(library_ / "out").string(), AllowHome::No, "directory is not a Quamor workspace"},
           {(top_ / "data" / "libraryx").string(), AllowHome::No,
            "directory is not a Quamor workspace"},
           {active.string(), AllowHome::No, ok + active.string()},
           {(active / "sub").string(), AllowHome::No, "directory is not a Quamor workspace"},
           {home_.string(), AllowHome::No, "directory is not a Quamor workspace"},
           {home_.string(), AllowHome::Yes, ok + home_.string()},
           {project.string(), AllowHome::No, ok + project.string()},
           {(project / "sub").string(), AllowHome::No, "directory is not a Quamor workspace"},
           {(library_ / "notes" / ".." / "notes").string(), AllowHome::No,
            "Parent traversal is not allowed in library paths"},
       }) {
    EXPECT_EQ(outcome(checked_directory(app_, c.dir, c.home)), c.expect) << c.dir;
  }
}

TEST_F(WorkspaceCommands, ListDirChoosesBetweenTheCheckedDirAndTheScope) {
  write_file(home_ / "h.txt", "h");
  write_file(library_ / "b.txt", "b");
  auto home_list = call(&list_dir, {{"rel", ""}, {"dir", home_.string()}});
  ASSERT_TRUE(home_list);
  EXPECT_EQ((*home_list)[0]["name"], "h.txt");
  // With "root" "base", "dir" is ignored without being checked.
  auto base_list = call(&list_dir, {{"rel", ""}, {"root", "base"}, {"dir", "not absolute"}});
  ASSERT_TRUE(base_list);
  // SetUp already put the folders projects and sessions here. By name b.txt would sort before
  // both, yet neither may be listed behind it.
  EXPECT_EQ(base_list->back()["name"], "b.txt");
  // The home folder that list_dir has just accepted is refused as a place to add files.
  EXPECT_EQ(call(&add_text_to_workspace,
                 {{"filename", "a.txt"}, {"content", "x"}, {"directory", home_.string()}})
                .error()
                .message(),
            "directory is not a Quamor workspace");
  EXPECT_EQ(*call(&add_text_to_workspace, {{"filename", "a.txt"}, {"content", "x"}}), "a.txt");
  EXPECT_TRUE(fs::exists(library_ / "a.txt"));
}

TEST_F(WorkspaceCommands, SavePngChecksTheImageBeforeAnyDialog) {
  const std::string png("\x89PNG\r\n\x1a\n", 8);
  auto raw = [](std::string s) { return std::make_shared<const std::string>(std::move(s)); };
  struct Case {
    std::shared_ptr<const std::string> body;
    Json args;
    std::string expect;
  };
  // The bounds are tried from just outside: seven bytes fall one short of the signature, and 8 +
  // 67,108,864 - 7 gives 67,108,865, one byte over the limit. In JSON arrays, 256 and -1 are the
  // nearest values that do not fit a byte.
  for (const auto& c : std::vector<Case>{
           {raw(""), Json::object(), "empty image"},
           {raw(png.substr(0, 7)), Json::object(), "not a PNG image"},
           {raw("GIF89a.."), Json::object(), "not a PNG image"},
           {raw(png + std::string(67'108'864 - 7, 'x')), Json::object(), "image too large"},
           {nullptr, Json("a string"), "image bytes expected"},
           {nullptr, Json::array({137, 80, 256}), "image bytes expected"},
           {nullptr, Json::array({137, 80, -1}), "image bytes expected"},
           {nullptr, Json::object(), "image bytes expected"},
       }) {
    auto got = call(&save_png_file, c.args, c.body);
    EXPECT_EQ(got ? std::string("ok") : got.error().message(), c.expect);
  }
  EXPECT_TRUE(shell_.asked.empty());

  // Exactly 64 MiB passes the checks; the dialog is cancelled: null, nothing written.
  auto at_limit = call(&save_png_file, Json::object(), raw(png + std::string(67'108'864 - 8, 'x')));
  ASSERT_TRUE(at_limit);
  EXPECT_TRUE(at_limit->is_null());
  EXPECT_EQ(shell_.asked.back(), "save:image.png:PNG");

  // A JSON byte array, a chosen location and the header's name.
  shell_.answers.push_back(std::optional<fs::path>(top_ / "out.png"));
  Json bytes = Json::array();
  // The loop variable must be unsigned: where char is signed, the first byte, 0x89, would be
  // pushed as -119 instead of 137 and fall outside the byte range.
  for (unsigned char c : png) bytes.push_back(c);
  auto saved = call(&save_png_file, bytes, nullptr, {{"filename", "My Plot.PNG"}});
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, (top_ / "out.png").string());
  EXPECT_EQ(shell_.asked.back(), "save:My Plot.PNG:PNG");
  // The eight signature bytes alone are saved, so the checks cover the start and the size, not the
  // image's further structure.
  EXPECT_EQ(fs::file_size(top_ / "out.png"), 8u);
}

TEST(PngName, UsesTheHeaderOnlyWhenItIsAPlainPngName) {
  struct Case {
    std::optional<std::string> header;
    const char* expect;
  };
  // The extension matches in either case but needs a name before it. Both kinds of slash and
  // control characters bring back the default name.
  for (const auto& c : std::vector<Case>{{"My Plot.PNG", "My Plot.PNG"},
                                         {"fig.png", "fig.png"},
                                         {std::nullopt, "image.png"},
                                         {"", "image.png"},
                                         {"plot", "image.png"},
                                         {".png", "image.png"},
                                         {"a/b.png", "image.png"},
                                         {"a\\b.png", "image.png"},
                                         {"tab\t.png", "image.png"}}) {
    EXPECT_EQ(png_name(c.header), c.expect) << c.header.value_or("<none>");
  }
}

TEST_F(WorkspaceCommands, OpenUrlTakesOnlyWebLinks) {
  // The scheme is matched exactly as written: upper case is refused and a leading space is not
  // trimmed.
  for (const char* bad : {"HTTPS://x", " https://x", "mailto:a@b", "file:///etc/passwd", "ftp://x"})
    EXPECT_EQ(call(&open_url, {{"url", bad}}).error().message(), "only http(s) URLs can be opened");
  ASSERT_TRUE(call(&open_url, {{"url", "https://example.org/"}}));
  launcher_->fail_with("IO error");
  EXPECT_EQ(call(&open_url, {{"url", "http://example.org/"}}).error().message(),
            "open failed: IO error");
  // The five refused links never reached the launcher, while the failed launch still counts as a
  // call.
  ASSERT_EQ(launcher_->calls().size(), 2u);
  EXPECT_EQ(launcher_->calls()[0].target, "https://example.org/");
}

TEST_F(WorkspaceCommands, RevealAndOpenHandOverOutsideItemsButExportLibraryItems) {
  write_file(home_ / "docs" / "a.txt", "a");
  ASSERT_TRUE(call(&reveal_path, {{"path", "docs/a.txt"}, {"root", "home"}}));
  ASSERT_TRUE(call(&open_path, {{"path", "docs"}, {"root", "home"}}));
  auto calls = launcher_->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind + ":" + calls[0].target, "reveal:" + (home_ / "docs" / "a.txt").string());
  EXPECT_EQ(calls[1].kind + ":" + calls[1].target, "open:" + (home_ / "docs").string());
  launcher_->fail_with("command 'xdg-open' did not execute successfully; exited with status 4");
  EXPECT_EQ(call(&open_path, {{"path", "docs"}, {"root", "home"}}).error().message(),
            "open failed: command 'xdg-open' did not execute successfully; exited with status 4");
  // Root names are case-sensitive, so "Home" is an error and does not fall back to another root.
  EXPECT_EQ(call(&reveal_path, {{"path", "x"}, {"root", "Home"}}).error().message(),
            "unknown root scope: Home");

  // A file of the internal library: the export dialog instead, and nothing opened.
  write_file(library_ / "result.csv", "1,2");
  shell_.answers.push_back(std::optional<fs::path>(top_ / "exported.csv"));
  auto opened = call(&open_path, {{"path", "result.csv"}});
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->is_null());
  EXPECT_EQ(shell_.asked.back(), "save:result.csv");
  // Still the three earlier calls: one reveal and two opens, the second of which failed. Neither
  // the unknown root nor the export adds one.
  EXPECT_EQ(launcher_->calls().size(), 3u);
  std::ifstream in(top_ / "exported.csv");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "1,2");
}

TEST_F(WorkspaceCommands, AddFilesChecksTheFolderOnlyWhenFilesWereChosen) {
  write_file(top_ / "pick" / "p.txt", "p");
  // No files are queued, so the dialog counts as cancelled and the relative directory goes
  // unnoticed.
  EXPECT_EQ(*call(&add_files_to_workspace, {{"directory", "relative"}}), Json::array());
  shell_.files = {top_ / "pick" / "p.txt"};
  EXPECT_EQ(call(&add_files_to_workspace, {{"directory", "relative"}}).error().message(),
            "workspace directory must be absolute");
  // Queued again because the refused call above had already emptied the list: the dialog comes
  // before the folder check.
  shell_.files = {top_ / "pick" / "p.txt"};
  auto added = call(&add_files_to_workspace, {{"directory", library_.string()}});
  ASSERT_TRUE(added);
  // Comparing the dumped text also fixes the key order, name before copied, which is not
  // alphabetical.
  EXPECT_EQ(added->dump(), R"([{"name":"p.txt","copied":true}])");
}

TEST_F(WorkspaceCommands, ExportLibraryItemCopiesOutsideTheDataFolderOnly) {
  write_file(library_ / "set" / "a.txt", "a");
  // This folder contains the data folder but is not inside it, so it is an allowed destination;
  // the item lands there under its own name.
  shell_.answers.push_back(std::optional<fs::path>(top_));
  auto exported = call(&export_library_item, {{"path", "set"}});
  ASSERT_TRUE(exported) << exported.error().message();
  EXPECT_EQ(*exported, (top_ / "set").string());
  EXPECT_EQ(shell_.asked.back(), "folder");
  EXPECT_TRUE(fs::exists(top_ / "set" / "a.txt"));

  shell_.answers.push_back(std::optional<fs::path>(data_));
  EXPECT_EQ(call(&export_library_item, {{"path", "set"}}).error().message(),
            "Choose an export location outside Quamor's internal storage");
  // The refused export consumed the only queued answer, so this dialog finds none.
  EXPECT_TRUE(call(&export_library_item, {{"path", "set"}})->is_null());  // cancelled
  EXPECT_EQ(*call(&library_item_is_managed, {{"path", "set/a.txt"}}), true);
  EXPECT_EQ(*call(&library_item_is_managed, {{"path", "."}, {"root", "home"}}), false);
  EXPECT_EQ(call(&library_item_is_managed, {{"path", "set/../x"}}).error().message(),
            "Parent traversal is not allowed in library paths");
}

}  // namespace
}  // namespace vexa_workbench::commands

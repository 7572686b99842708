// The runtime's commands through the real dispatcher and command table: argument
// handling, which folders the memory and example commands admit, the steps that follow
// a change of the active workspace, and the folder dialog answers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "apps/desktop/commands/dispatcher.hpp"
#include "apps/desktop/commands/runtime.hpp"
#include "apps/desktop/commands/table.hpp"
#include "apps/desktop/commands/testing/fixture.hpp"
#include "apps/desktop/handle/async_runtime.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "apps/desktop/shell/testing/null_shell.hpp"
#include "core/base/crypto.hpp"
#include "core/base/process.hpp"
#include "core/base/testing/files.hpp"
#include "core/runtime/links.hpp"

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::read_file;
using tep_core::testing::write_file;

// A shell whose folder dialog answers what the test put in `next_folder`.
class DialogShell : public shell::testing::NullShell {
 public:
  shell::DialogChoice pick_folder_dialog() override {
    ++dialogs;
    return next_folder;
  }

  shell::DialogChoice next_folder = std::optional<fs::path>();
  int dialogs = 0;
};

class RuntimeCommandsTest : public testing::CommandTest {
 protected:
  RuntimeCommandsTest() : CommandTest(&shell_) {}
  void SetUp() override {
    manage_env(data_, VEXA_SOURCE_RESOURCES, std::nullopt, "0.10.10");
    app::env_of(app_).set_links(RuntimeCommandLinks{
        .reroot_jupyter = [this](app::AppHandle&) { ++reroots_; },
        .materialize_active = [this](app::AppHandle&) { ++materialized_; },
    });
  }
  // The answer's value, or the error text prefixed by "!".
  Json call(const std::string& cmd, Json args = Json::object()) {
    return value_or_error(cmd, std::move(args));
  }

  fs::path data_ = root_ / "data";
  DialogShell shell_;
  int reroots_ = 0, materialized_ = 0;
};

TEST_F(RuntimeCommandsTest, ProjectMemoryOnlyInsideTheWorkspace) {
  const fs::path library = data_ / "library";
  ASSERT_EQ(call("workspace_base"), library.string());
  const fs::path project = library / "projects" / "p1";
  fs::create_directories(project);
  const fs::path outside = root_ / "elsewhere";
  write_file(outside / "AGENTS.md", "not ours");

  EXPECT_EQ(call("write_memory",
                 {{"scope", "project"}, {"directory", project.string()}, {"text", "remember"}}),
            nullptr);
  EXPECT_EQ(call("read_memory", {{"scope", "project"}, {"directory", project.string()}}),
            "remember");

  // A folder outside the workspace is refused for reading and for a blank write (which
  // would delete its AGENTS.md); a blank append does nothing and so succeeds.
  const Json blank_outside{{"scope", "project"}, {"directory", outside.string()}, {"text", " "}};
  EXPECT_EQ(call("read_memory", blank_outside), "!directory is not a Quamor workspace");
  EXPECT_EQ(call("write_memory", blank_outside), "!directory is not a Quamor workspace");
  EXPECT_EQ(call("append_memory", blank_outside), nullptr);
  // A blank write would have deleted it; a blank append succeeds without touching it.
  EXPECT_EQ(read_file(outside / "AGENTS.md"), "not ours");
  EXPECT_EQ(
      call("write_memory", {{"scope", "project"}, {"directory", outside.string()}, {"text", "x"}}),
      "!directory is not a Quamor workspace");
  EXPECT_EQ(call("read_memory", {{"scope", "project"}, {"directory", "relative"}}),
            "!workspace directory must be absolute");
  EXPECT_EQ(call("read_memory", {{"scope", "project"}, {"directory", ""}}), "!no project folder");
  EXPECT_EQ(call("read_memory", {{"scope", "global"}}), "");
}

TEST_F(RuntimeCommandsTest, WorkspaceChangesFollowWithWatcherJupyterAndMachines) {
  std::vector<std::string> watched;
  app::env_of(app_).set_links(tep_core::runtime::Links{
      .watch_workspace = [&](const std::string& f) { watched.push_back(f); }});
  const fs::path target = root_ / "ws";
  EXPECT_EQ(call("set_workspace", {{"path", target.string()}}), target.string());
  EXPECT_EQ(reroots_, 1);
  EXPECT_EQ(materialized_, 1);

  const Json quiet = call("new_dated_workspace", {{"name", "draft"}, {"activate", false}});
  ASSERT_TRUE(quiet.is_string()) << quiet;
  EXPECT_EQ(call("workspace_path"), target.string());
  EXPECT_EQ(reroots_, 1);
  // The shipped harness was seeded into the new folder.
  EXPECT_TRUE(fs::exists(fs::path(quiet.get<std::string>()) / ".quamor" / "AGENTS.md"));

  const Json active = call("new_dated_workspace", {{"name", "draft"}});
  EXPECT_EQ(active, (data_ / "library" / "sessions" / "draft-1").string());
  EXPECT_EQ(call("workspace_path"), active);
  EXPECT_EQ(reroots_, 2);
  EXPECT_EQ(materialized_, 2);
  EXPECT_EQ(call("new_dated_workspace", {{"name", "../x"}}), "!invalid folder name");
  EXPECT_EQ(reroots_, 2);
}

TEST_F(RuntimeCommandsTest, FolderDialogAnswers) {
  EXPECT_EQ(call("pick_folder"), nullptr);
  shell_.next_folder = std::optional<fs::path>(root_ / "chosen");
  EXPECT_EQ(call("pick_folder"), (root_ / "chosen").string());
  shell_.next_folder = tep_core::fail("The chosen item is not a local folder.");
  EXPECT_EQ(call("pick_folder"), "!The chosen item is not a local folder.");

  // The base workspace is exported into the chosen folder under its own name; the
  // command answers null after an export and after a cancelled dialog alike.
  write_file(data_ / "library" / "projects" / "p" / "notes.md", "kept");
  shell_.next_folder = std::optional<fs::path>();
  EXPECT_EQ(call("open_workspace_base"), nullptr);
  fs::create_directories(root_ / "backup");
  shell_.next_folder = std::optional<fs::path>(root_ / "backup");
  EXPECT_EQ(call("open_workspace_base"), nullptr);
  EXPECT_EQ(read_file(root_ / "backup" / "library" / "projects" / "p" / "notes.md"), "kept");
}

TEST_F(RuntimeCommandsTest, ProxyAndMirrorCommands) {
  EXPECT_EQ(call("set_proxy_setting", {{"mode", "custom"}, {"url", "socks5://h:1"}})
                .get<std::string>()
                .substr(0, 6),
            "!SOCKS");
  EXPECT_EQ(call("set_proxy_setting", {{"mode", "none"}, {"url", ""}}),
            (data_ / "runtime" / "proxy.txt").string());
  const Json setting = call("get_proxy_setting");
  EXPECT_EQ(setting["mode"], "none");
  EXPECT_EQ(setting["effective"], nullptr);
  EXPECT_EQ(call("set_mirror_setting", {{"pypi", "https://pypi.lab"}, {"python", ""}}), nullptr);
  EXPECT_EQ(call("get_mirror_setting"), (Json{{"pypi", "https://pypi.lab"}, {"python", ""}}));
}

// The shipped examples install into a project, never overwrite, and their analyses run
// with a plain python3.
TEST_F(RuntimeCommandsTest, InstallShippedExamplesAndRunThem) {
  ASSERT_TRUE(call("workspace_base").is_string());
  const fs::path project = data_ / "library" / "projects" / "demo";
  fs::create_directories(project);
  EXPECT_EQ(
      call("install_example", {{"name", "climate-trends"}, {"directory", root_.path().string()}}),
      "!directory is not a Quamor workspace");
  EXPECT_FALSE(fs::exists(root_ / "climate-trends"));

  struct Example {
    const char* name;
    const char* script;
    const char* result;
  };
  for (const auto& ex :
       {Example{"airway-dexamethasone", "scripts/differential_expression.py",
                "results/differential_expression.csv"},
        Example{"climate-trends", "scripts/trend.py", "results/trend_summary.txt"}}) {
    SCOPED_TRACE(ex.name);
    EXPECT_EQ(call("install_example", {{"name", ex.name}, {"directory", project.string()}}),
              ex.name);
    const fs::path folder = project / ex.name;
    write_file(folder / "README.md", "my notes");
    EXPECT_EQ(call("install_example", {{"name", ex.name}, {"directory", project.string()}}),
              ex.name);
    EXPECT_EQ(read_file(folder / "README.md"), "my notes");

    tep_core::process::Command run("python3");
    run.search_path(tep_core::process::PathSearch::Yes)
        .arg(ex.script)
        .current_dir(folder)
        .set_stdout(tep_core::process::Stdio::Pipe)
        .set_stderr(tep_core::process::Stdio::Pipe);
    auto out = tep_core::process::run_capture(run, std::chrono::seconds(60));
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->status.success()) << out->stderr_text;
    EXPECT_TRUE(fs::exists(folder / ex.result));
  }
  EXPECT_EQ(call("install_example", {{"name", "Climate-Trends"}, {"directory", project.string()}}),
            "!unknown example: Climate-Trends");
}

// Every command that takes a folder, run while another thread keeps exchanging that
// folder with a link to a folder outside the workspace (renameat2 RENAME_EXCHANGE). The
// folder is held open from its check to its use, so a call may fail or work inside, but
// nothing outside may be created, changed, deleted or answered.
TEST_F(RuntimeCommandsTest, AFolderSwappedForALinkNeverLeadsOutside) {
  const fs::path library = data_ / "library";
  ASSERT_EQ(call("workspace_base"), library.string());
  const fs::path swapdir = library / "swapdir", swaplink = library / "swaplink";
  const fs::path outside = root_ / "outside";
  fs::create_directories(swapdir);
  write_file(outside / "AGENTS.md", "outside memory");
  write_file(outside / "victim.txt", "outside victim");
  write_file(outside / "secret.txt", "outside secret");
  write_file(root_ / "picked" / "attached.csv", "a,b");
  fs::create_directory_symlink(outside, swaplink);
  const auto listing = [](const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      out[entry.path().lexically_relative(folder).string()] =
          entry.is_regular_file() ? read_file(entry.path()) : "<folder>";
    return out;
  };
  const auto before = listing(outside);

  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    while (!stop) {
      if (::syscall(SYS_renameat2, AT_FDCWD, swapdir.c_str(), AT_FDCWD, swaplink.c_str(),
                    RENAME_EXCHANGE) == 0)
        ++swaps;
    }
  });
  const std::string dir = swapdir.string();
  const std::vector<std::pair<std::string, Json>> calls{
      {"discard_workspace_file", {{"name", "victim.txt"}, {"directory", dir}}},
      {"add_paths_to_workspace",
       {{"paths", Json::array({(root_ / "picked" / "attached.csv").string()})},
        {"directory", dir}}},
      {"add_text_to_workspace", {{"filename", "t.txt"}, {"content", "x"}, {"directory", dir}}},
      {"add_binary_to_workspace", {{"filename", "b.bin"}, {"base64", "eA=="}, {"directory", dir}}},
      {"install_example", {{"name", "climate-trends"}, {"directory", dir}}},
      {"write_memory", {{"scope", "project"}, {"directory", dir}, {"text", "inside"}}},
      {"append_memory", {{"scope", "project"}, {"directory", dir}, {"text", "more"}}},
      {"read_memory", {{"scope", "project"}, {"directory", dir}}},
      {"read_detached_artifact", {{"directory", dir}, {"path", "secret.txt"}}},
      {"list_dir", {{"rel", ""}, {"dir", dir}}},
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int rounds = 0, answered = 0;
  for (; rounds < 300 && std::chrono::steady_clock::now() < deadline; ++rounds) {
    for (const auto& [name, args] : calls) {
      const Json answer = call(name, args);
      ASSERT_NE(answer, "!timeout") << name;
      if (!(answer.is_string() && answer.get<std::string>().starts_with("!"))) ++answered;
      EXPECT_EQ(answer.dump().find("outside"), std::string::npos) << name << ": " << answer.dump();
      // Only the base64 of "outside secret" could hide the content in an answer.
      EXPECT_EQ(answer.dump().find("b3V0c2lkZS"), std::string::npos) << name;
    }
  }
  stop = true;
  swapper.join();
  EXPECT_GT(swaps.load(), 0);
  EXPECT_GT(answered, 0) << "no call ever succeeded, so the test proved nothing";
  EXPECT_EQ(listing(outside), before) << "after " << rounds << " rounds";
}

}  // namespace
}  // namespace vexa_workbench::commands

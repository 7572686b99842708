#include "core/runtime/workspace.hpp"

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "core/env/coordinator.hpp"
#include "core/runtime/test_support.hpp"

namespace tep_core::runtime {
namespace {

using namespace testing;

class WorkspaceTest : public RuntimeTest {};

TEST_F(WorkspaceTest, FreshInstallationUsesTheDefaultLibraryForBothWorkspaces) {
  auto env = make_env();
  auto base = workspace_base(env);
  auto active = workspace_path(env);
  ASSERT_TRUE(base) << base.error().message();
  ASSERT_TRUE(active) << active.error().message();
  EXPECT_EQ(*base, (data() / "library").string());
  EXPECT_EQ(*active, *base);
  EXPECT_TRUE(fs::is_directory(data() / "library" / "projects"));
  EXPECT_TRUE(fs::is_directory(data() / "library" / "sessions"));
  EXPECT_EQ(projects_dir(env).value(), data() / "library" / "projects");
}

// What the base workspace resolves to for each state of the settings file and of the
// older Documents library.
TEST_F(WorkspaceTest, BaseWorkspaceResolutionOrder) {
  const fs::path chosen = dir_ / "chosen";
  fs::create_directories(chosen);
  struct Case {
    const char* label;
    std::optional<std::string> record;  // content of base-workspace.txt
    enum { None, Folder, DanglingLink } documents_library;
    std::string expected;  // path, or "!" + error
  };
  const std::vector<Case> cases{
      {"recorded with a line feed", chosen.string() + "\r\n", Case::None, chosen.string()},
      {"recorded wins over Documents", chosen.string(), Case::Folder, chosen.string()},
      {"recorded but gone", (dir_ / "gone").string(), Case::None,
       "!The saved library is unavailable: " + (dir_ / "gone").string()},
      {"empty record", "  \n", Case::None, "!The saved library is unavailable: "},
      {"older library in Documents", std::nullopt, Case::Folder,
       "!Initialize the Quamor library before opening workspaces"},
      {"dangling link in Documents", std::nullopt, Case::DanglingLink,
       (data() / "library").string()},
      {"nothing at all", std::nullopt, Case::None, (data() / "library").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(data());
    fs::remove_all(documents());
    fs::create_directories(documents());
    if (c.record) write_file(data() / "runtime" / "base-workspace.txt", *c.record);
    if (c.documents_library == Case::Folder) fs::create_directories(documents() / "Quamor");
    if (c.documents_library == Case::DanglingLink) {
      fs::create_symlink(dir_ / "nowhere", documents() / "Quamor");
    }
    auto env = make_env();
    auto base = workspace_base(env);
    if (c.expected.starts_with('!')) {
      ASSERT_FALSE(base) << *base;
      EXPECT_EQ(base.error().message(), c.expected.substr(1));
    } else {
      ASSERT_TRUE(base) << base.error().message();
      EXPECT_EQ(*base, c.expected);
      EXPECT_TRUE(fs::is_directory(fs::path(c.expected) / "sessions"));
    }
  }
}

TEST_F(WorkspaceTest, StaleActiveRecordFallsBackToTheBaseAndStays) {
  auto env = make_env();
  const fs::path record = data() / "runtime" / "active-workspace.txt";
  write_file(record, (dir_ / "deleted").string());
  EXPECT_EQ(workspace_path(env).value(), (data() / "library").string());
  EXPECT_EQ(read_file(record), (dir_ / "deleted").string());
}

TEST_F(WorkspaceTest, SetWorkspaceBaseRecordsTheCanonicalFolder) {
  auto env = make_env();
  fs::create_directories(dir_ / "real");
  fs::create_symlink(dir_ / "real", dir_ / "link");
  auto recorded = set_workspace_base(env, (dir_ / "link").string());
  ASSERT_TRUE(recorded) << recorded.error().message();
  EXPECT_EQ(*recorded, (dir_ / "real").string());
  EXPECT_EQ(read_file(data() / "runtime" / "base-workspace.txt"), (dir_ / "real").string());
  EXPECT_TRUE(fs::is_directory(dir_ / "real" / "projects"));
  EXPECT_EQ(workspace_base(env).value(), (dir_ / "real").string());
}

TEST_F(WorkspaceTest, ChangesAreRefusedWithTheirSentencesAndLeaveTheRecords) {
  auto env = make_env();
  ASSERT_TRUE(set_workspace_base(env, (dir_ / "first").string()));
  ASSERT_TRUE(set_workspace(env, (dir_ / "active").string()));
  const std::string base_before = read_file(data() / "runtime" / "base-workspace.txt");
  const std::string active_before = read_file(data() / "runtime" / "active-workspace.txt");

  EXPECT_EQ(set_workspace_base(env, "relative/base").error().message(),
            "workspace base must be absolute");
  EXPECT_EQ(set_workspace(env, "relative").error().message(), "workspace path must be absolute");
  EXPECT_EQ(set_workspace(env, (dir_ / "a" / ".." / "b").string()).error().message(),
            "Parent traversal is not allowed in library paths");
  write_file(dir_ / "a-file", "x");
  EXPECT_TRUE(set_workspace(env, (dir_ / "a-file" / "sub").string())
                  .error()
                  .message()
                  .starts_with("could not create folder: "));

  env.set_links(Links{.migration_phase = [](const env::Env&) -> Result<MigrationPhase> {
    return MigrationPhase::Complete;
  }});
  EXPECT_EQ(set_workspace_base(env, (dir_ / "second").string()).error().message(),
            "Quamor manages its internal library. Import an external project or export a copy "
            "instead.");
  EXPECT_FALSE(fs::exists(dir_ / "second"));

  {
    auto maintenance = env.library().value()->try_maintenance();
    ASSERT_TRUE(maintenance);
    EXPECT_EQ(set_workspace(env, (dir_ / "third").string()).error().message(),
              "Library maintenance is in progress");
    EXPECT_EQ(new_dated_workspace(env, "x", Activate::Yes).error().message(),
              "Library maintenance is in progress");
  }
  EXPECT_EQ(read_file(data() / "runtime" / "base-workspace.txt"), base_before);
  EXPECT_EQ(read_file(data() / "runtime" / "active-workspace.txt"), active_before);
}

// A workspace is written freely by agents and the page, so it may not reach the data
// folder's settings: not the data folder, nothing containing it, nothing inside it but
// the library.
TEST_F(WorkspaceTest, TheDataFolderAndWhatContainsItAreNeverAWorkspace) {
  auto env = make_env();
  ASSERT_TRUE(workspace_base(env));
  const std::string refusal =
      "A workspace cannot be Quamor's own data folder, a folder that contains it, or a folder "
      "inside it other than the library; choose another folder.";
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directory_symlink(data() / "runtime", dir_ / "runtime-link");
  struct Case {
    fs::path folder;
    bool refused;
  };
  const Case cases[] = {
      {data(), true},
      {data() / "runtime", true},
      {data() / "runtime" / "new-folder", true},
      {dir_ / "runtime-link", true},  // a link into the data folder is followed first
      {dir_, true},
      {"/", true},
      {data() / "library", false},
      {data() / "library" / "projects" / "p", false},
      {dir_ / "elsewhere", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    for (bool base : {false, true}) {
      auto set =
          base ? set_workspace_base(env, c.folder.string()) : set_workspace(env, c.folder.string());
      if (c.refused) {
        ASSERT_FALSE(set);
        EXPECT_EQ(set.error().message(), refusal);
      } else {
        EXPECT_TRUE(set) << set.error().message();
      }
    }
  }
  EXPECT_FALSE(fs::exists(data() / "runtime" / "new-folder"));
}

// The record files are small settings: a link, a pipe or a huge file is refused with a
// sentence that names the file, never waited on, and never repeated into the answer.
TEST_F(WorkspaceTest, RecordsThatAreNotSmallRegularFilesAreRefusedWithoutTheirContent) {
  auto env = make_env();
  const fs::path record = data() / "runtime" / "base-workspace.txt";
  const fs::path active = data() / "runtime" / "active-workspace.txt";
  write_file(dir_ / "passwd", "root:x:0:0:secret line");
  fs::create_directories(record.parent_path());
  struct Case {
    const char* label;
    std::function<void()> plant;
    std::string refusal;
  };
  const std::vector<Case> cases{
      {"link to an outside file", [&] { fs::create_symlink(dir_ / "passwd", record); },
       record.string() + " is a symbolic link, which Quamor does not follow here."},
      {"named pipe", [&] { ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0); },
       record.string() + " is not a regular file."},
      {"over 1 MiB", [&] { write_file(record, std::string(2 * 1024 * 1024, 'x')); },
       record.string() + " is larger than 1 MiB and was not read."},
      {"a long path that is no folder",
       [&] { write_file(record, "/" + std::string(500'000, 'x')); },
       "/" + std::string(199, 'x') + "\xE2\x80\xA6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(record);
    c.plant();
    auto base = workspace_base(env);
    ASSERT_FALSE(base);
    EXPECT_EQ(base.error().message(), "The saved library is unavailable: " + c.refusal);
    EXPECT_EQ(base.error().message().find("secret"), std::string::npos);
  }
  // An active record that is a pipe falls back to the base at once.
  fs::remove(record);
  ASSERT_EQ(::mkfifo(active.c_str(), 0600), 0);
  EXPECT_EQ(workspace_path(env).value(), (data() / "library").string());
}

TEST_F(WorkspaceTest, SetWorkspaceCreatesRecordsAndPointsTheWatcher) {
  auto env = make_env();
  std::vector<std::string> watched;
  env.set_links(
      Links{.watch_workspace = [&](const std::string& folder) { watched.push_back(folder); }});
  const fs::path target = dir_ / "new" / "deep" / "ws";
  auto recorded = set_workspace(env, target.string() + "/");
  ASSERT_TRUE(recorded) << recorded.error().message();
  EXPECT_EQ(*recorded, target.string());
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_FALSE(fs::exists(target / "projects"));
  EXPECT_EQ(workspace_path(env).value(), target.string());
  EXPECT_EQ(watched, std::vector<std::string>{target.string()});
}

TEST_F(WorkspaceTest, NewDatedWorkspaceNames) {
  auto env = make_env();
  ASSERT_TRUE(workspace_base(env));
  for (const char* bad : {"", "a/b", "a\\b", "..", "x..y"}) {
    EXPECT_EQ(new_dated_workspace(env, bad, Activate::No).error().message(), "invalid folder name")
        << bad;
  }
  const fs::path sessions = data() / "library" / "sessions";
  EXPECT_EQ(fs::directory_iterator(sessions), fs::directory_iterator());

  EXPECT_EQ(new_dated_workspace(env, "2026-12-17", Activate::No).value(),
            (sessions / "2026-12-17").string());
  EXPECT_EQ(new_dated_workspace(env, "2026-12-17", Activate::No).value(),
            (sessions / "2026-12-17-1").string());
  EXPECT_EQ(new_dated_workspace(env, "2026-12-17", Activate::No).value(),
            (sessions / "2026-12-17-2").string());
  // A dangling link holds its name too.
  fs::create_symlink(dir_ / "nowhere", sessions / "run.v2");
  EXPECT_EQ(new_dated_workspace(env, "run.v2", Activate::No).value(),
            (sessions / "run-1.v2").string());
}

TEST_F(WorkspaceTest, NewDatedWorkspaceSeedsSnapshotsAndActivatesOnRequest) {
  write_file(resources() / "harness" / ".quamor" / "AGENTS.md", "# rules\n");
  auto env = make_env();
  std::vector<std::pair<std::string, std::string>> commits;
  std::vector<std::string> watched;
  env.set_links(Links{
      .watch_workspace = [&](const std::string& f) { watched.push_back(f); },
      .commit_best_effort = [&](const std::string& folder,
                                const std::string& msg) { commits.emplace_back(folder, msg); }});
  const std::string before = workspace_path(env).value();
  auto quiet = new_dated_workspace(env, "quiet", Activate::No);
  ASSERT_TRUE(quiet) << quiet.error().message();
  EXPECT_EQ(workspace_path(env).value(), before);
  EXPECT_FALSE(fs::exists(data() / "runtime" / "active-workspace.txt"));
  EXPECT_EQ(read_file(fs::path(*quiet) / ".quamor" / "AGENTS.md"), "# rules\n");
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0], std::make_pair(*quiet, std::string("Initialize workspace")));
  EXPECT_TRUE(watched.empty());

  auto active = new_dated_workspace(env, "active", Activate::Yes);
  ASSERT_TRUE(active) << active.error().message();
  EXPECT_EQ(workspace_path(env).value(), *active);
  EXPECT_EQ(watched, std::vector<std::string>{*active});
}

// Many threads asking for the same name at once all get a folder of their own.
TEST_F(WorkspaceTest, ConcurrentCallersNeverShareAFolder) {
  auto env = make_env();
  ASSERT_TRUE(workspace_base(env));
  constexpr int kThreads = 8;
  std::vector<std::string> results(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      auto made = new_dated_workspace(env, "same", Activate::No);
      results[i] = made ? *made : "error: " + made.error().message();
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(results.begin(), results.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads));
  for (const auto& r : results) EXPECT_TRUE(fs::is_directory(r)) << r;
}

TEST_F(WorkspaceTest, FollowMovedWorkspaceOnlyOnAnExactMatch) {
  auto env = make_env();
  std::vector<std::string> watched;
  env.set_links(Links{.watch_workspace = [&](const std::string& f) { watched.push_back(f); }});
  const fs::path old_folder = dir_ / "old";
  ASSERT_TRUE(set_workspace(env, old_folder.string()));
  watched.clear();
  const fs::path record = data() / "runtime" / "active-workspace.txt";

  ASSERT_TRUE(follow_moved_workspace(env, old_folder.string() + "/", (dir_ / "new").string()));
  EXPECT_EQ(read_file(record), old_folder.string());
  EXPECT_TRUE(watched.empty());

  ASSERT_TRUE(follow_moved_workspace(env, old_folder.string(), (dir_ / "new").string()));
  EXPECT_EQ(read_file(record), (dir_ / "new").string());
  EXPECT_EQ(watched, std::vector<std::string>{(dir_ / "new").string()});
}

}  // namespace
}  // namespace tep_core::runtime

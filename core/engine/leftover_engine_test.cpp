// The finder of an engine left behind by an earlier run, against processes started here
// with chosen programs, ports and environments: only the one that is provably the
// recorded engine of this data folder is ended.
#include "core/engine/leftover_engine.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace tep_core::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Serves nothing, but runs like the engine: a long-lived process with a child of its own
// in its group.
constexpr const char* kStandIn = "#!/bin/sh\nsleep 600 &\nwait\n";

// Live (non-zombie) members of the process group `pgid`.
std::set<int> group_members(int pgid) {
  std::set<int> members;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::size_t paren = text.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream fields(text.substr(paren + 1));
    std::string state, ppid, group;
    fields >> state >> ppid >> group;
    if (state != "Z" && group == std::to_string(pgid)) members.insert(std::stoi(name));
  }
  return members;
}

bool alive(process::Child& child) {
  auto done = child.try_wait();
  return done && !*done;
}

class LeftoverEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_ = dir_.path() / "opencode";
    std::ofstream(standin_) << kStandIn;
    fs::permissions(standin_, fs::perms::owner_all);
    fs::create_directories(root_);
  }

  // Starts `program` as an engine would be started for the runtime folder `runtime`.
  process::Child start(const fs::path& program, const fs::path& runtime, std::uint16_t port) {
    process::Command command(program);
    command.add_args({"serve", "--hostname", "127.0.0.1", "--port", std::to_string(port)})
        .set_env("XDG_DATA_HOME", (runtime / "xdg-data").string())
        .set_stdout(process::Stdio::Null);
    auto child = process::spawn(command);
    if (!child) ADD_FAILURE() << child.error().message();
    return std::move(*child);
  }

  // Waits until the shell has started its own child, so that the group is complete.
  static void wait_for_group(const process::Child& child) {
    for (int i = 0; i < 500 && group_members(child.pgid()).size() < 2; ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_GE(group_members(child.pgid()).size(), 2u) << "the stand-in never started its child";
  }

  tep_core::testing::TempDir dir_{"leftover"};
  fs::path root_ = dir_.path() / "runtime";
  fs::path standin_;
};

TEST_F(LeftoverEngineTest, OnlyTheRecordedEngineOfThisDataFolderIsEnded) {
  struct Case {
    const char* name;
    bool other_program;      // a `sleep` sits at the recorded process id
    bool other_data_folder;  // the engine program, serving another data folder
    int port_shift;          // the record names another port
    int start_shift;         // the record names another start time (a reused id)
  };
  const Case cases[] = {
      {"another program at the recorded id", true, false, 0, 0},
      {"the engine of another data folder", false, true, 0, 0},
      {"an engine on another port", false, false, 1, 0},
      {"a process that took over the recorded id", false, false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path runtime = c.other_data_folder ? dir_.path() / "other" : root_;
    process::Child child = c.other_program ? [&] {
      process::Command sleeper("sleep");
      sleeper.arg("600")
          .search_path(process::PathSearch::Yes)
          .set_env("XDG_DATA_HOME", (root_ / "xdg-data").string());
      return std::move(*process::spawn(sleeper));
    }()
                                           : start(standin_, runtime, 41000);
    ASSERT_TRUE(write_engine_record(root_, child, 41000, standin_));
    auto record = read_engine_record(root_);
    ASSERT_TRUE(record);
    record->port = static_cast<std::uint16_t>(record->port + c.port_shift);
    record->started += static_cast<std::uint64_t>(c.start_shift);
    ASSERT_TRUE(write_atomic(engine_record_file(root_),
                             json::dump(Json{{"pid", record->pid},
                                             {"pgid", record->pgid},
                                             {"port", record->port},
                                             {"program", record->program},
                                             {"started", record->started}}),
                             FileMode::Private));

    const LeftoverOutcome outcome = end_leftover_engine(root_, 5s);
    EXPECT_EQ(outcome.kind, Leftover::NotOurs);
    EXPECT_EQ(outcome.pid, child.pid());
    EXPECT_TRUE(alive(child)) << "a process that is not the recorded engine was killed";
    (void)child.kill_group(0ms);
  }
}

// An engine that its guard still ties to a running application (here: this test) is that
// application's, also when it runs for the same data folder.
TEST_F(LeftoverEngineTest, AnEngineWhoseApplicationStillRunsIsLeftAlone) {
  process::Command command(standin_);
  command.add_args({"serve", "--port", "41002"})
      .set_env("XDG_DATA_HOME", (root_ / "xdg-data").string())
      .on_parent_death(process::ParentDeath::EndGroup);
  auto guarded = process::spawn(command);
  ASSERT_TRUE(guarded) << guarded.error().message();
  ASSERT_TRUE(write_engine_record(root_, *guarded, 41002, standin_));
  // The guarded start runs its program a moment after the spawn returns.
  bool recognised = false;
  for (int i = 0; i < 500 && !recognised; ++i) {
    recognised = is_recorded_engine(*read_engine_record(root_), root_);
    if (!recognised) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(recognised) << "the guarded stand-in was not seen running as the engine in 5 s";
  EXPECT_EQ(end_leftover_engine(root_, 5s).kind, Leftover::Guarded);
  EXPECT_TRUE(alive(*guarded));
}

TEST_F(LeftoverEngineTest, ARecordedEngineStillRunningIsEndedWithItsGroup) {
  process::Child leftover = start(standin_, root_, 41001);
  wait_for_group(leftover);
  ASSERT_TRUE(write_engine_record(root_, leftover, 41001, standin_));
  ASSERT_TRUE(is_recorded_engine(*read_engine_record(root_), root_));

  const LeftoverOutcome outcome = end_leftover_engine(root_, 10s);
  EXPECT_EQ(outcome.kind, Leftover::Ended);
  EXPECT_EQ(outcome.pid, leftover.pid());
  auto status = leftover.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
  // The engine's own child in its group went too.
  for (int i = 0; i < 500 && !group_members(leftover.pgid()).empty(); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(group_members(leftover.pgid()).empty());

  // Once it has ended, the record names nothing that runs.
  EXPECT_EQ(end_leftover_engine(root_, 1s).kind, Leftover::None);
}

TEST_F(LeftoverEngineTest, AMissingOrDamagedRecordNamesNothing) {
  EXPECT_EQ(end_leftover_engine(root_, 1s).kind, Leftover::None);
  for (const char* text :
       {"", "{", "[]", R"({"pid":1,"pgid":1,"port":4,"program":"x","started":0})",
        R"({"pid":"12","pgid":12,"port":4,"program":"x","started":0})"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(write_atomic(engine_record_file(root_), text, FileMode::Private));
    EXPECT_FALSE(read_engine_record(root_));
    EXPECT_EQ(end_leftover_engine(root_, 1s).kind, Leftover::None);
  }
}

}  // namespace
}  // namespace tep_core::engine

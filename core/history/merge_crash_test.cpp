// A merge killed (SIGKILL) at each of its steps: afterwards the engine holds its old or the
// merged conversation, or the named backup holds the engine's copy; never neither. The
// backup's new folder and the backup itself were put on storage before the kill.
#include <signal.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/process.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/history/testing/fake_engine.hpp"
#include "core/library/crash_points.hpp"

namespace tep_core::history {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::Reply;
using tep_core::testing::SeenRequest;

// A message without an id becomes "-", so it keeps its place and makes a comparison with the
// expected ids fail instead of going unnoticed.
std::vector<std::string> ids_of(const Json& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.value("id", std::string("-")));
  return out;
}

Json message(const std::string& id, double created) {
  return {{"id", id}, {"time", {{"created", created}}}};
}

// Runs the merge in a child process, so that the kill ends only the driver while the engine,
// living in the test process, keeps what it had received. Each of the ten combinations of step and
// refusal starts from fresh folders and a fresh engine.
TEST(MergeCrash, EveryStepLeavesTheConversationSomewhere) {
  const std::vector<std::string> old_ids{"m1", "m3"};
  // The ids follow the creation times 1, 2 and 3: the copy's m2 belongs between the two messages
  // the engine holds.
  const std::vector<std::string> merged_ids{"m1", "m2", "m3"};
  for (bool refuse_merged : {false, true}) {
    for (const char* step : {"merge.backed_up", "merge.deleted", "merge.merged_sent",
                             "merge.restored", "merge.child_sent"}) {
      SCOPED_TRACE(std::string(step) + (refuse_merged ? ", merged copy refused" : ""));
      tep_core::testing::TempDir top{"merge-crash"};
      tep_core::testing::HomeSandbox home{top / "home"};
      testing::FakeEngine engine;
      engine.hold("ses_a", Json::array({message("m1", 1), message("m3", 3)}));
      engine.hold("ses_c", Json::array(), "child", "ses_a");
      if (refuse_merged) {
        // Counting from 0, the comparison with 1 makes the second POST fail and lets the others
        // through. The counter is shared so that copies of the intercept keep one count.
        auto posts = std::make_shared<int>(0);
        engine.set_intercept([posts](const SeenRequest& r) -> std::optional<Reply> {
          if (r.method == "POST" && (*posts)++ == 1) return testing::json_reply(500, {});
          return std::nullopt;
        });
      }
      fs::create_directories(top / "mirror");
      std::ofstream(top / "mirror" / "ses_a.json")
          << json::dump({{"info", {{"id", "ses_a"}, {"title", "t"}}},
                         {"messages", Json::array({message("m2", 2)})}});

      process::Command cmd(MERGE_CRASH_DRIVER);
      cmd.add_args({(top / "data").string(), (top / "mirror").string(), engine.url(), "ses_a"});
      cmd.set_env("VEXA_LIBRARY_CRASH_AFTER", step).set_env("VEXA_LIBRARY_CRASH_BY", "kill");
      const fs::path record = top / "flushes";
      // The preloaded recorder is loaded ahead of the address sanitizer's runtime, which would
      // otherwise stop the program over the link order; the option turns that check off.
      cmd.set_env("LD_PRELOAD", FLUSH_RECORDER)
          .set_env("FLUSH_RECORD", record.string())
          .set_env("ASAN_OPTIONS", "verify_asan_link_order=0");
      auto child = process::spawn(cmd);
      ASSERT_TRUE(child) << child.error().message();
      auto status = child->wait();
      ASSERT_TRUE(status);
      // Death by SIGKILL shows that the crash point was reached; a step that is never reached lets
      // the driver run to its end.
      const bool reached = status->signal == SIGKILL;
      // The restore runs only after a refused merged copy.
      if (std::string(step) == "merge.restored" && !refuse_merged) {
        EXPECT_TRUE(status->success()) << status->describe();
      } else {
        EXPECT_TRUE(reached) << status->describe();
      }

      bool in_engine = false;
      if (auto held = engine.held("ses_a")) {
        const auto ids = ids_of((*held)["messages"]);
        // Only the complete old or complete merged list counts; a partly filled conversation does
        // not.
        in_engine = ids == old_ids || ids == merged_ids;
      }
      bool in_backup = false;
      std::error_code ec;
      // With an error code, a missing backup folder gives an empty loop instead of an exception.
      for (const auto& e : fs::directory_iterator(top / "data" / "runtime" / "sync-backup", ec)) {
        auto saved = json::parse(read_whole_file(e.path()).value().value_or(""));
        // A backup counts only if it parses, holds the engine's old messages and includes the one
        // subagent.
        if (saved && ids_of((*saved)["session"]["messages"]) == old_ids &&
            (*saved)["subagents"].size() == 1)
          in_backup = true;
      }
      EXPECT_TRUE(in_engine || in_backup);
      // The subagent must still be in the engine itself; its presence in the backup is not enough
      // here.
      EXPECT_TRUE(engine.held("ses_c"));

      // The new backup folder's entry in the runtime folder was synchronised after the
      // folder was made, and the backup folder after the backup was renamed into it.
      const fs::path runtime = fs::canonical(top / "data" / "runtime");
      std::ifstream lines(record);
      std::string line;
      int made = -1, runtime_flushed = -1, backups_flushed = -1;
      for (int n = 0; std::getline(lines, line); ++n) {
        if (line.starts_with("mkdir ") && line.ends_with("/sync-backup")) made = n;
        // Takes the first flush after the mkdir; an earlier one could not have covered the new
        // folder's entry.
        if (made >= 0 && runtime_flushed < 0 && line == "fsync " + runtime.string())
          runtime_flushed = n;
        // Keeps the last such flush, and only those after the runtime folder's flush.
        if (runtime_flushed >= 0 && line == "fsync " + (runtime / "sync-backup").string())
          backups_flushed = n;
      }
      // The whole record is printed on failure, because the order of its lines is what explains
      // it.
      EXPECT_GE(made, 0) << read_whole_file(record).value().value_or("");
      EXPECT_GT(runtime_flushed, made) << read_whole_file(record).value().value_or("");
      EXPECT_GT(backups_flushed, runtime_flushed) << read_whole_file(record).value().value_or("");
    }
  }
}

}  // namespace
}  // namespace tep_core::history

/*
 * Exercises the path from an agent's raw tool-call updates to stored provenance. The early tests
 * feed small JSON updates to the command filter, the model lookup and a ScientificTurn, which
 * merges updates by call id until a call finishes and hands back a Tool. The later tests build a
 * Tool by hand and pass it to record_tool, first with a fake recorder that keeps what it was
 * given, then with the default one that writes histories and runs into a temporary workspace.
 * Baselines tie the two halves together: a picture of the workspace taken at the start of a shell
 * call decides later which files count as its outputs.
 */
#include "core/acp/science.hpp"
#include "core/runs/recording.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/acp/host_test_support.hpp"
#include "core/base/json.hpp"
#include "core/provenance/versions.hpp"

namespace tep_core::acp {
namespace {

// Throws on malformed text through value(), so a typo in a test literal fails loudly instead of
// testing an empty object.
Json parse(const std::string& text) { return json::parse(text).value(); }

// An empty argument leaves its member out altogether instead of sending an empty string. That lets
// a test send the partial updates an agent sends, for example a final status without the kind.
Json call(const std::string& id, const std::string& status = "",
          const std::string& kind = "execute", const std::string& command = "python3 run.py") {
  Json u = Json::object();
  u["toolCallId"] = id;
  if (!kind.empty()) u["kind"] = kind;
  if (!status.empty()) u["status"] = status;
  if (!command.empty()) u["rawInput"] = Json::object({{"command", command}});
  return u;
}

// The rows pin down three rules. A line counts if one of its segments, split at unquoted
// separators, starts a known program after wrappers such as env, nohup or timeout are peeled off.
// Quoted separators do not split, so the echo rows stay out, and so does a line with an unclosed
// quote. One remote or notebook command vetoes the whole line: "python3 a.py; ssh host ls" is
// refused although its first half alone would pass.
TEST(CommandFilter, AcceptsLocalScientificRunsOnly) {
  struct Case {
    const char* line;
    bool recorded;
  } cases[] = {
      {"python3 run.py", true},
      {"python run.py", true},
      {"python3.12 -m pkg", true},
      {"cd work && python3 run.py", true},
      {"python3 run.py | tee log.txt", true},
      {"ls; Rscript fit.R", true},
      {"FOO=1 BAR_2=x nohup time env python3 run.py &", true},
      {"stdbuf -oL -eL python3 run.py", true},
      {"timeout 60 make all", true},
      {"./train.sh --fast", true},
      {"bash ./train.sh", true},
      {"C:\\Tools\\python.EXE x.py", true},
      {"snakemake.cmd -j4", true},
      {"echo 'a; python3 x.py'", false},
      {"echo \"x && python3 y.py\"", false},
      {"sbatch job.sh", false},
      {"python3 a.py; ssh host ls", false},
      {"python3 a.py && jupyter nbconvert x", false},
      {"'python3 run.py", false},
      {"Python3 run.py", false},
      {"python3x run.py", false},
      {"sh -c x", false},
      {"bash a.sh", true},
      {"bash -x", false},
      {"ls -la", false},
      {"", false},
  };
  // Streaming the line names the failing row, since all rows share this one expectation.
  for (const auto& c : cases) EXPECT_EQ(is_scientific_command(c.line), c.recorded) << c.line;
}

TEST(ModelLookup, PrefersConfigOptionsAndBoundsTheLength) {
  // Both places name a model here, and the config option "m1" wins over "m2".
  EXPECT_EQ(model_of(parse(R"({"configOptions":[{"id":"model","currentValue":"m1"}],)"
                           R"("models":{"currentModelId":"m2"}})")),
            "m1");
  // An option is recognised by its category as well as by its id.
  EXPECT_EQ(model_of(parse(R"({"configOptions":[{"category":"model","currentValue":"m3"}]})")),
            "m3");
  EXPECT_EQ(model_of(parse(R"({"models":{"currentModelId":"m2"}})")), "m2");
  // A name of 257 characters gives no model at all; it is not cut down to fit.
  EXPECT_EQ(model_of(Json::object({{"models", {{"currentModelId", std::string(257, 'm')}}}})),
            std::nullopt);
  // The id has to match in full: "mode" is not taken for "model".
  EXPECT_EQ(model_of(parse(R"({"configOptions":[{"id":"mode","currentValue":"x"}]})")),
            std::nullopt);
}

// Walks one call through pending, in_progress and failed. value() unwraps the Result, and the
// optional inside it is filled just once, by the update that finishes the call.
TEST(ScientificTurn, FollowsACallToItsFinishAndIgnoresLateUpdates) {
  ScientificTurn turn;
  EXPECT_FALSE(turn.update(call("c", "pending"), FromPermission::No).value());
  EXPECT_FALSE(turn.update(call("c", "in_progress"), FromPermission::No).value());
  // Asking for the baseline also claims it. The second request gets nothing, so two pictures can't
  // be taken for the same call.
  auto budget = turn.begin_snapshot("c");
  ASSERT_TRUE(budget);
  EXPECT_EQ(*budget, kBaselineBudget);
  EXPECT_FALSE(turn.begin_snapshot("c")) << "one baseline per call";
  turn.set_snapshot("c", Baseline{"/w", 10, nullptr});
  // The final update carries no kind, yet the finished Tool reports "execute": fields missing from
  // an update keep the value of an earlier one.
  auto done = turn.update(call("c", "failed", ""), FromPermission::No).value();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->kind, "execute");
  EXPECT_EQ(done->command, "python3 run.py");
  EXPECT_FALSE(done->succeeded);
  EXPECT_TRUE(done->started_ms && done->ended_ms);
  ASSERT_TRUE(done->baseline);
  EXPECT_FALSE(turn.update(call("c", "completed"), FromPermission::No).value()) << "finished";
  // A slow capture can end after its call did. The entry is still listed in tools(), but it must
  // not take up a baseline that nobody will use and that would eat into the shared budget.
  turn.set_snapshot("c", Baseline{"/w", 10, nullptr});
  EXPECT_FALSE(turn.tools().at("c").baseline) << "set_snapshot after the finish is ignored";
}

// Covers calls first seen in a permission request. The answer decides whether the call can ever
// finish as a recorded Tool, and it may bring the baseline along.
TEST(ScientificTurn, RefusedCallsAreNeverRecorded) {
  ScientificTurn turn;
  ASSERT_TRUE(turn.update(call("c"), FromPermission::Yes));
  // An id the turn has not seen has no budget, while the waiting call "c" has one.
  EXPECT_FALSE(turn.snapshot_budget("x"));
  ASSERT_TRUE(turn.snapshot_budget("c"));
  // The refusal arrives together with a baseline, which is dropped; the "completed" that follows
  // yields nothing either.
  turn.permission("c", false, Baseline{"/w", 1, nullptr});
  EXPECT_FALSE(turn.tools().at("c").baseline);
  EXPECT_FALSE(turn.update(call("c", "completed"), FromPermission::No).value());

  ASSERT_TRUE(turn.update(call("d"), FromPermission::Yes));
  // Approval stores the baseline at once, so the later begin_snapshot finds it already there and
  // declines.
  turn.permission("d", true, Baseline{"/w", 1, nullptr});
  EXPECT_FALSE(turn.begin_snapshot("d")) << "the baseline came with the permission";
  auto done = turn.update(call("d", "completed"), FromPermission::No).value();
  ASSERT_TRUE(done);
  // The start time is set although "d" never reported in_progress, so a call that goes straight
  // from approval to completion still has a duration.
  EXPECT_TRUE(done->succeeded && done->baseline && done->started_ms);
}

TEST(ScientificTurn, TrackingLimits) {
  ScientificTurn turn;
  // Ids may be up to 512 bytes long; 513 is over the limit.
  EXPECT_TRUE(turn.update(call(std::string(512, 'i')), FromPermission::No));
  EXPECT_EQ(turn.update(call(std::string(513, 'i')), FromPermission::No).error().message(),
            "The agent exceeded the scientific tool tracking limit");
  // The 512-byte id is already tracked, so the 4095 ids added here bring the total to 4096. The
  // refused 513-byte id took no slot, or the loop would fail on its last round.
  for (int i = 1; i < 4096; ++i)
    ASSERT_TRUE(turn.update(call(std::to_string(i)), FromPermission::No));
  EXPECT_EQ(turn.update(call("one-more"), FromPermission::No).error().message(),
            "The agent exceeded the scientific tool tracking limit");
  // The cap stops new ids only. Calls already tracked must still be able to finish when the table
  // is full.
  EXPECT_TRUE(turn.update(call("7", "in_progress"), FromPermission::No)) << "known ids still work";

  ScientificTurn files;
  Json u = call("f", "", "edit", "");
  u["content"] = Json::array();
  // The paths p0 to p200 are all different, so a single update can trip the file limit; it need
  // not build up over several.
  for (int i = 0; i < 201; ++i)
    u["content"].push_back(Json::object({{"type", "diff"}, {"path", "p" + std::to_string(i)}}));
  EXPECT_EQ(files.update(u, FromPermission::No).error().message(),
            "The agent exceeded the scientific file tracking limit");
}

// Checks how one update is reduced to a kind, a set of paths and a text output, and then how
// baselines share a budget.
TEST(ScientificTurn, PathsOutputsAndBudgets) {
  ScientificTurn turn;
  Json u = call("e", "", "Edit", "");
  u["rawInput"] = Json::object({{"file_path", "a.txt"}, {"path", "b.txt"}});
  // The paths come from both rawInput members and from the diffs: a.txt and b.txt first, then the
  // delete diff takes b.txt out again and the last diff adds c.txt. That leaves a.txt and c.txt.
  // The kind "Edit" is lowered to "edit".
  u["content"] = Json::array(
      {Json::object({{"type", "diff"}, {"path", "b.txt"}, {"_meta", {{"kind", "delete"}}}}),
       Json::object({{"type", "diff"}, {"path", "c.txt"}}),
       Json::object({{"type", "content"},
                     {"content", {{"type", "text"}, {"text", std::string(250000, 'x')}}}})});
  ASSERT_TRUE(turn.update(u, FromPermission::No));
  const Tool& tool = turn.tools().at("e");
  EXPECT_EQ(tool.kind, "edit");
  EXPECT_EQ(tool.paths, (std::set<std::string>{"a.txt", "c.txt"}));
  // Of the 250000 characters the first 200000 are kept, and the marker follows on a line of its
  // own, so the stored text is slightly longer than the cut.
  EXPECT_EQ(*tool.output, std::string(200000, 'x') + "\n[Output shortened]");
  EXPECT_FALSE(turn.snapshot_budget("e")) << "only shell calls get baselines";

  // Baselines held by other calls shrink the next call's budget.
  ScientificTurn shells;
  const std::uint64_t mib = 1048576;
  // Each round stores a 3 MiB baseline. With 3 MiB held, "next" may still use 4 MiB; with 15 MiB
  // held it gets 1 MiB. Both figures fit a cap of 4 MiB per call within 16 MiB for the turn.
  for (int i = 0; i < 5; ++i) {
    std::string id = "b" + std::to_string(i);
    ASSERT_TRUE(shells.update(call(id, "in_progress"), FromPermission::No));
    ASSERT_TRUE(shells.begin_snapshot(id));
    shells.set_snapshot(id, Baseline{"/w", 3 * mib, nullptr});
    // "next" only asks for its budget and never begins a snapshot, so the same call can be asked
    // again after the loop.
    if (i == 0) {
      ASSERT_TRUE(shells.update(call("next", "in_progress"), FromPermission::No));
      EXPECT_EQ(shells.snapshot_budget("next"), 4 * mib);
    }
  }
  EXPECT_EQ(shells.snapshot_budget("next"), 1 * mib);
}

}  // namespace
}  // namespace tep_core::acp

namespace tep_core::acp {
namespace {

using testing_support::FakeRecorder;
using testing_support::TempDir;

TEST(RecordTool, FileToolsVersionEachExistingFileUnderTheWorkspace) {
  TempDir data, workspace, outside;
  auto env = env::Env::create(data.path(), data.path(), std::nullopt, "2.0.0");
  std::filesystem::create_directories(workspace.path() / "sub");
  std::ofstream(workspace.path() / "a.txt") << "a";
  std::ofstream(workspace.path() / "sub" / "b.txt") << "b";
  std::ofstream(outside.path() / "o.txt") << "o";
  FakeRecorder recorder;
  Tool edit;
  edit.kind = "edit";
  edit.succeeded = true;
  // Five spellings lead to two recordable files: "sub/../a.txt" is a.txt again and must not give a
  // second version, while the missing file and the one outside the workspace fail.
  edit.paths = {"a.txt", (workspace.path() / "sub" / "b.txt").string(), "missing.txt",
                (outside.path() / "o.txt").string(), "sub/../a.txt"};
  auto recorded = record_tool(edit, env, recorder, workspace.path(), "s1", "m1");
  ASSERT_EQ(recorder.versions.size(), 2u);
  std::set<std::string> paths;
  for (const auto& v : recorder.versions) {
    paths.insert(v.relative_path);
    EXPECT_EQ(v.tool, "edit");
    EXPECT_EQ(v.session_id, "s1");
    EXPECT_EQ(v.model, "m1");
    EXPECT_EQ(v.env_info.app, "2.0.0");
    EXPECT_EQ(v.env_info.platform, provenance::platform_text());
    // The recorder gets the canonical workspace. The temporary folder may itself be reached
    // through a link, so the raw path might not compare equal.
    EXPECT_EQ(v.workspace, std::filesystem::canonical(workspace.path()));
  }
  EXPECT_EQ(paths, (std::set<std::string>{"a.txt", "sub/b.txt"}));
  // A failing path doesn't stop the others, so the two versions above exist although the call as a
  // whole reports an error. Two paths fail here, and either message is accepted.
  ASSERT_FALSE(recorded) << "the last failed path is reported";
  EXPECT_TRUE(recorded.error().message() == "file not found" ||
              recorded.error().message() == "path escapes the workspace");

  // The missing and outside paths are still in the list, yet the result is a success: a failed
  // edit returns before its paths are looked at.
  edit.succeeded = false;
  recorder.versions.clear();
  EXPECT_TRUE(record_tool(edit, env, recorder, workspace.path(), "s1", std::nullopt));
  EXPECT_TRUE(recorder.versions.empty()) << "a failed edit records nothing";

  // The Tool is still marked as failed, so this error also shows that the workspace is resolved
  // before the success flag is considered. Only the start of the message is compared, because the
  // rest depends on the system.
  EXPECT_EQ(record_tool(edit, env, recorder, workspace.path() / "gone", "s1", std::nullopt)
                .error()
                .message()
                .rfind("Scientific workspace unavailable: ", 0),
            0u);
}

// Runs record_tool against real storage: two file edits first, then a shell run whose inputs,
// outputs, code and log are read back.
TEST(RecordTool, TheDefaultRecorderNumbersVersionsInTheWorkspaceHistory) {
  TempDir data, workspace;
  auto env = env::Env::create(data.path(), data.path(), std::nullopt, "2.0.0");
  std::filesystem::create_directories(workspace.path() / "notes");
  std::ofstream(workspace.path() / "notes" / "a.md") << "first";
  std::ofstream(workspace.path() / "b.txt") << "b";
  auto recorder = default_recorder();
  Tool write;
  write.kind = "write";
  write.succeeded = true;
  write.paths = {"notes/a.md"};
  ASSERT_TRUE(record_tool(write, env, *recorder, workspace.path(), "s1", "m1"));
  std::ofstream(workspace.path() / "notes" / "a.md") << "second";
  // One path fails; the version of the other is kept all the same.
  write.kind = "edit";
  // "./notes/a.md" must land in the same history as "notes/a.md" and become version 2 there. The
  // log line keeps the path as the agent wrote it.
  write.paths = {"./notes/a.md", "gone.txt", "b.txt"};
  EXPECT_FALSE(record_tool(write, env, *recorder, workspace.path(), "s2", std::nullopt));

  const auto root = std::filesystem::canonical(workspace.path());
  auto versions = provenance::versions_for(root, "notes/a.md");
  ASSERT_TRUE(versions) << versions.error().message();
  ASSERT_EQ(versions->size(), 2u);
  const auto& first = (*versions)[0];
  EXPECT_EQ(first.version, 1u);
  EXPECT_EQ(first.tool, "write");
  EXPECT_EQ(first.session_id, "s1");
  EXPECT_EQ(first.model, "m1");
  EXPECT_EQ(first.log, "write \u2192 notes/a.md");
  EXPECT_EQ(first.content, std::nullopt);
  EXPECT_EQ(first.run_id, std::nullopt);
  provenance::EnvInfo own{std::nullopt, std::string(provenance::platform_text()), "2.0.0",
                          std::nullopt, std::nullopt};
  EXPECT_EQ(first.env, own) << "the host probes no interpreter and no hardware";
  const auto& second = (*versions)[1];
  EXPECT_EQ(second.version, 2u);
  EXPECT_EQ(second.log, "edit \u2192 ./notes/a.md");
  EXPECT_EQ(second.model, std::nullopt);
  // Read back from the snapshot, not from the workspace, which shows that the content was copied
  // when the version was recorded.
  auto copy = provenance::read_snapshot_version(root, "notes/a.md", 2);
  ASSERT_TRUE(copy) << copy.error().message();
  EXPECT_EQ(*copy, "second");
  auto other = provenance::versions_for(root, "b.txt");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->size(), 1u);

  // A shell call becomes a run record whose outputs are the files changed since the
  // baseline the host took when the call started; the code file it ran is no output.
  std::ofstream(root / "run.py") << "open('data.csv')\n";
  std::ofstream(root / "data.csv") << "x\n1\n";
  // The order of these writes is the test. data.csv exists before the capture and stays unchanged,
  // so it can only be an input; result.txt appears afterwards and is an output. run.py is edited
  // afterwards too, and would count as an output if code files were not excluded.
  auto baseline = recorder->capture(root, kBaselineBudget);
  ASSERT_TRUE(baseline);
  EXPECT_GT(baseline->size, 0u) << "the picture counts against the turn's budget";
  std::ofstream(root / "result.txt") << "done";
  std::ofstream(root / "run.py") << "open('data.csv')\n# edited\n";
  Tool run;
  run.kind = "bash";
  run.command = "python3 run.py";
  run.output = "finished";
  // The two times are 500 ms apart, which is the wall_ms expected below. The start time also goes
  // into the run id, together with the command.
  run.started_ms = 1'700'000'000'000;
  run.ended_ms = 1'700'000'000'500;
  run.succeeded = true;
  run.baseline = *baseline;
  ASSERT_TRUE(record_tool(run, env, *recorder, workspace.path(), "s1", std::nullopt));
  auto runs = runs::read_runs(root);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].run_id, runs::run_id(1'700'000'000'000, "python3 run.py"));
  EXPECT_EQ(runs[0].surface, "local");
  EXPECT_EQ(runs[0].status, "ok");
  EXPECT_EQ(runs[0].wall_ms, 500u);
  ASSERT_EQ(runs[0].code.size(), 1u);
  EXPECT_EQ(runs[0].code[0].path, "run.py");
  ASSERT_EQ(runs[0].outputs.size(), 1u);
  EXPECT_EQ(runs[0].outputs[0].path, "result.txt");
  ASSERT_EQ(runs[0].inputs.size(), 1u);
  // data.csv is found through the open() call in run.py; the command line doesn't mention it.
  EXPECT_EQ(runs[0].inputs[0].path, "data.csv");
  ASSERT_TRUE(runs[0].log_hash);
  // The run record holds just the hash of the output; the text is stored separately and looked up
  // by that hash.
  EXPECT_EQ(runs::read_log(root, *runs[0].log_hash), "finished");
  auto linked = provenance::versions_for(root, "result.txt");
  ASSERT_TRUE(linked);
  ASSERT_EQ(linked->size(), 1u);
  // Recording the run also gives its output file a version, linked back by run id, so a file can
  // be traced to the command that made it.
  EXPECT_EQ((*linked)[0].run_id, runs[0].run_id);
}

TEST(RecordTool, ShellToolsBecomeRunsWithTheirBaselineOnlyForTheSameWorkspace) {
  TempDir data, workspace, other;
  auto env = env::Env::create(data.path(), data.path(), std::nullopt, "2.0.0");
  FakeRecorder recorder;
  // succeeded is left unset, which is why the first run is expected to have the status "failed".
  // Unlike a failed edit, a failed run is still recorded.
  Tool run;
  run.kind = "bash";
  run.command = "cd x && python3 run.py";
  run.output = "log";
  run.started_ms = 1;
  run.ended_ms = 2;
  run.baseline = Baseline{std::filesystem::canonical(workspace.path()), 10, nullptr};
  ASSERT_TRUE(record_tool(run, env, recorder, workspace.path(), "s1", std::nullopt));
  // A baseline from another folder says nothing about changes in this one. It is dropped and the
  // run is recorded without it.
  run.baseline = Baseline{std::filesystem::canonical(other.path()), 10, nullptr};
  ASSERT_TRUE(record_tool(run, env, recorder, workspace.path(), "s1", std::nullopt));
  // The filter applies here as well: "ls -la" returns success but adds no run, so the count stays
  // at two.
  run.command = "ls -la";
  ASSERT_TRUE(record_tool(run, env, recorder, workspace.path(), "s1", std::nullopt));
  ASSERT_EQ(recorder.runs.size(), 2u);
  EXPECT_EQ(recorder.runs[0].status, "failed");
  EXPECT_EQ(recorder.runs[0].command, "cd x && python3 run.py");
  EXPECT_EQ(recorder.run_baselines[0], std::filesystem::canonical(workspace.path()));
  EXPECT_EQ(recorder.run_baselines[1], std::nullopt);
}

}  // namespace
}  // namespace tep_core::acp

// The host with the real agent engine in protocol mode, its model replaced by the
// loopback fake model server of tests/acp. Skipped when the engine is not installed
// (scripts/setup installs it under tools/engine).
#include <fstream>
#include <thread>

#include "core/acp/host_test_support.hpp"

namespace tep_core::acp {
namespace {

using namespace testing_support;

fs::path engine_binary() {
  return repo_root() / "tools" / "engine" / "node_modules" / "opencode-ai" / "bin" / "opencode.exe";
}

// Each test gets its own model server, home folder and host. The engine's configuration points at
// the server's port, so that port has to be known before the configuration is written.
class EngineTest : public HostTest {
 protected:
  TempDir home;
  std::optional<process::Child> model_server;
  int port = 0;

  void SetUp() override {
    // The skip leaves `SetUp` here, but `TearDown` still runs, which is why it tests
    // `model_server` before using it.
    if (!fs::exists(engine_binary())) GTEST_SKIP() << "the agent engine is not installed";
    response_limit = 180s;
    process::Command server("python3");
    server.search_path(process::PathSearch::Yes)
        .arg((peers_dir() / "fake_model_server.py").string())
        .arg("--log")
        .arg((home.path() / "model-requests.jsonl").string())
        .set_stdout(process::Stdio::Pipe);
    model_server = process::spawn(server).value();
    // The server's first output line is its port. Reading one byte at a time blocks until the
    // server has printed it and takes nothing past the line end. If the server dies first, the
    // text is empty and `stoi` throws, which fails the test.
    std::string first;
    char c;
    while (::read(model_server->stdout_pipe().get(), &c, 1) == 1 && c != '\n') first += c;
    port = std::stoi(first);
    fs::create_directories(home.path() / "config" / "opencode");
    // The tests lean on the two permissions: "ask" for bash makes a shell call raise a question,
    // while "allow" for edit lets a file be written without one.
    Json config = Json::object(
        {{"provider",
          {{"fake",
            {{"npm", "@ai-sdk/openai-compatible"},
             {"name", "Fake"},
             {"options",
              {{"baseURL", "http://127.0.0.1:" + std::to_string(port) + "/v1"},
               {"apiKey", "loopback"}}},
             {"models", {{"fake-model", {{"name", "Fake model"}, {"tool_call", true}}}}}}}}},
         {"model", "fake/fake-model"},
         {"small_model", "fake/fake-model"},
         {"autoupdate", false},
         {"share", "disabled"},
         {"permission", {{"bash", "ask"}, {"edit", "allow"}}}});
    // The unnamed stream is closed at the end of its statement, so the file is complete before an
    // engine starts.
    std::ofstream(home.path() / "config" / "opencode" / "opencode.json") << json::dump(config);
    std::ofstream(workspace.path() / "make_output.py")
        << "open('output.txt', 'w').write('result\\n')\n";
    host = make_host().value();
  }
  void TearDown() override {
    HostTest::TearDown();
    if (model_server) (void)model_server->kill_group(0ms);
  }

  // The host calls this only when it starts a new process, not when a window re-attaches. The home
  // and XDG folders all lie under `home`, so the engine does not pick up the user's own settings,
  // and two engines of one test share their data.
  CommandBuilder engine() {
    return [this]() -> Result<process::Command> {
      process::Command cmd(engine_binary());
      cmd.arg("acp")
          .current_dir(workspace.path())
          .set_env("HOME", home.path().string())
          .set_env("XDG_CONFIG_HOME", (home.path() / "config").string())
          .set_env("XDG_DATA_HOME", (home.path() / "data").string())
          .set_env("XDG_CACHE_HOME", (home.path() / "cache").string())
          .set_env("XDG_STATE_HOME", (home.path() / "state").string());
      return cmd;
    };
  }
  // A failed start is reported and gives an empty attachment, so the calls that follow fail on its
  // lease instead of throwing here.
  Attachment start_engine(const std::string& id) {
    auto a = host->start(id, "opencode", {"acp"}, engine());
    EXPECT_TRUE(a) << (a ? "" : a.error().message());
    return a ? *a : Attachment{};
  }
  // The engine's permission question of a conversation.
  std::optional<Json> question(const std::string& id, const std::string& session) {
    return wait_line(
        id,
        [&](const Json& m) {
          return m.value("method", "") == "session/request_permission" &&
                 m["params"]["sessionId"] == session;
        },
        180s);
  }
  // Looks the option up by kind, because the option ids are the engine's own. The reply repeats
  // the id of the question, which is how the host finds the pending entry.
  Status answer(const std::string& id, const Attachment& a, const Json& q,
                const std::string& kind) {
    for (const auto& option : q["params"]["options"])
      if (option["kind"] == kind)
        return send(
            id, a,
            Json::object(
                {{"jsonrpc", "2.0"},
                 {"id", q["id"]},
                 {"result",
                  {{"outcome", {{"outcome", "selected"}, {"optionId", option["optionId"]}}}}}}));
    return fail("no option of kind " + kind);
  }
};

// One connection serves four conversations. The prompt ids 10, 30, 50 and 70 differ because the
// host refuses an id that was already sent on the same connection.
TEST_F(EngineTest, RealTurnsCompleteAreRejectedAreCancelledAndAreRecorded) {
  auto a = start_engine("engine");
  const std::string s1 = open_session("engine", a, 0);
  ASSERT_FALSE(s1.empty());
  // An allowed shell call runs, writes its output and becomes a recorded run.
  ASSERT_TRUE(send("engine", a, prompt(10, s1, "RUN:python3 make_output.py")));
  auto q1 = question("engine", s1);
  ASSERT_TRUE(q1);
  std::set<std::string> kinds;
  for (const auto& o : (*q1)["params"]["options"]) kinds.insert(o["kind"]);
  EXPECT_TRUE(kinds.count("allow_once") && kinds.count("allow_always") &&
              kinds.count("reject_once"));
  ASSERT_TRUE(answer("engine", a, *q1, "allow_once"));
  auto r1 = wait_response("engine", 10);
  ASSERT_TRUE(r1);
  EXPECT_EQ((*r1)["result"]["stopReason"], "end_turn");
  EXPECT_EQ(turn_state("engine", s1), "completed");
  EXPECT_TRUE(fs::exists(workspace.path() / "output.txt"));
  {
    // The recorder is filled from the host's reader thread, hence the lock.
    std::lock_guard lock(recorder->mutex);
    ASSERT_EQ(recorder->runs.size(), 1u);
    EXPECT_EQ(recorder->runs[0].command, "python3 make_output.py");
    EXPECT_EQ(recorder->runs[0].status, "ok");
    EXPECT_EQ(recorder->runs[0].session_id, s1);
    EXPECT_EQ(recorder->runs[0].model, "fake/fake-model");
    // The baseline is compared with the canonical path because the host resolves the folder before
    // it captures it.
    EXPECT_EQ(recorder->run_baselines[0], fs::canonical(workspace.path()));
  }

  // A rejected call never runs and is never recorded. This engine then lets the model
  // finish the turn, so the turn itself ends normally.
  fs::remove(workspace.path() / "output.txt");
  const std::string s2 = open_session("engine", a, 20);
  ASSERT_TRUE(send("engine", a, prompt(30, s2, "RUN:python3 make_output.py")));
  auto q2 = question("engine", s2);
  ASSERT_TRUE(q2);
  ASSERT_TRUE(answer("engine", a, *q2, "reject_once"));
  ASSERT_TRUE(wait_response("engine", 30));
  EXPECT_FALSE(fs::exists(workspace.path() / "output.txt"));
  // The one run is still that of the first conversation.
  EXPECT_EQ(recorder->runs.size(), 1u);

  // A cancelled turn's outcome is unknown, and a late approval is refused.
  const std::string s3 = open_session("engine", a, 40);
  ASSERT_TRUE(send("engine", a, prompt(50, s3, "RUN:python3 make_output.py")));
  auto q3 = question("engine", s3);
  ASSERT_TRUE(q3);
  ASSERT_TRUE(send(
      "engine", a,
      Json::object(
          {{"jsonrpc", "2.0"}, {"method", "session/cancel"}, {"params", {{"sessionId", s3}}}})));
  // The refusal returns before the host erases the question, so the question stays pending and the
  // "cancelled" answer below, with the same id, is still accepted.
  EXPECT_EQ(answer("engine", a, *q3, "allow_once").error().message(),
            "This approval no longer belongs to running work");
  ASSERT_TRUE(send("engine", a,
                   Json::object({{"jsonrpc", "2.0"},
                                 {"id", (*q3)["id"]},
                                 {"result", {{"outcome", {{"outcome", "cancelled"}}}}}})));
  ASSERT_TRUE(wait_response("engine", 50));
  // The host looks at its own cancelled mark before the stop reason, so the outcome is "unknown"
  // whatever the engine answers.
  EXPECT_EQ(turn_state("engine", s3), "unknown");
  EXPECT_FALSE(fs::exists(workspace.path() / "output.txt"));

  // A file the engine writes becomes a provenance version of that file.
  const std::string s4 = open_session("engine", a, 60);
  ASSERT_TRUE(send("engine", a, prompt(70, s4, "WRITE:notes.txt")));
  ASSERT_TRUE(wait_response("engine", 70));
  EXPECT_TRUE(fs::exists(workspace.path() / "notes.txt"));
  {
    std::lock_guard lock(recorder->mutex);
    ASSERT_EQ(recorder->versions.size(), 1u);
    EXPECT_EQ(recorder->versions[0].relative_path, "notes.txt");
    EXPECT_EQ(recorder->versions[0].session_id, s4);
  }

  // A second window re-attaches; the first is told and the journal comes along.
  auto second = start_engine("engine");
  // Re-attaching keeps the process and so its generation; only the client id is new.
  EXPECT_EQ(second.generation, a.generation);
  EXPECT_GT(second.frames.size(), 10u);
  // The exit event names the old client id, so only the window that lost the connection takes it
  // as its own.
  auto moved = sink->wait_for([&](const Event& e) {
    return e.kind == Event::Kind::Exit && e.payload["clientId"] == a.client_id;
  });
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->payload["reason"], "The agent connection moved to another window");
  expect_out_frames_valid(second);
}

// Cancelling the tasks of the parent conversation has to send "session/cancel" to another agent,
// the one that runs the child conversation.
TEST_F(EngineTest, CancellingAParentReachesTheChildEngine) {
  // The two engines share one data folder: the child starts once the parent has
  // created its database, or the engine's first-start migration finds it locked.
  auto parent = start_engine("parent");
  const std::string ps = open_session("parent", parent, 0);
  auto child = start_engine("child");
  const std::string cs = open_session("child", child, 0);
  ASSERT_TRUE(send("child", child, prompt(10, cs, "RUN:python3 make_output.py")));
  // Waiting for the question also makes sure the child's prompt is pending: the host skips
  // children that are not busy.
  ASSERT_TRUE(question("child", cs));  // the child's turn now waits on its question
  // This task is the host's only link between the two conversations: `cancel_related` matches the
  // parent session and finds the child's agent through "accountId".
  queue->snapshot["tasks"] = Json::array({Json::object({{"parentSessionId", ps},
                                                        {"parentAccountId", "parent"},
                                                        {"accountId", "child"},
                                                        {"childSessionId", cs},
                                                        {"state", "running"}})});
  ASSERT_TRUE(host->cancel_tasks(ps));
  auto r = wait_response("child", 10);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["result"]["stopReason"], "cancelled");
  EXPECT_EQ(turn_state("child", cs), "unknown");
  EXPECT_FALSE(fs::exists(workspace.path() / "output.txt"));
}

}  // namespace
}  // namespace tep_core::acp

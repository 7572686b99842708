/*
 * Drives a running host through the HostTest fixture against real child processes and checks what
 * comes back on three sides: events in the sink, calls seen by the queue double, and files on
 * disk. The usual path is start, open_session, a queue item placed in the snapshot, a prompt, then
 * a wait for its response before state is read. The Attachment from start carries the generation
 * and client id that later sends must present. Calling start again with the same command
 * re-attaches, which is how tests read the journal.
 */
#include "core/acp/host.hpp"

#include <fstream>
#include <future>
#include <thread>

#include <gmock/gmock.h>

#include "core/acp/host_test_support.hpp"
#include "core/provenance/versions.hpp"

namespace tep_core::acp {
namespace {

using namespace testing_support;

// The agent picks its behaviour from the prompt text, so each row leads to a different ending. The
// rows share one agent, one queue and one sink, so counts grow by one per row and lookups have to
// name the row's own session.
TEST_F(HostTest, TurnOutcomesAreRecordedAndSettleTheirReceipts) {
  // One agent, one conversation per row; every prompt delivers a queue item.
  struct Case {
    const char* prompt;
    // A non-empty value other than "cancel" is sent back as the optionId of the permission answer.
    const char* answer;  // "" = no permission question; "cancel" = the window cancels
    // The state the turn must have in the host's list once the prompt is answered.
    const char* stored;
    const char* delivery;
    // No value means the settle call must lack the "error" key altogether; a null there would fail
    // the row.
    std::optional<std::string> settle_error;
  } cases[] = {
      {"plain", "", "completed", "delivered", std::nullopt},
      {"tool", "reject", "failed", "failed",
       "An action was denied and the agent ended this turn. Check any earlier effects before "
       "continuing. Nothing was retried."},
      {"wait", "cancel", "unknown", "unknown",
       "The turn did not finish normally. Check its effects before resending."},
      {"tool:write", "once", "completed", "delivered", std::nullopt},
  };
  auto a = start("agent", "protocol");
  int id = 0;
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    // Opening a session uses two request ids and the prompt a third, so sessions open at ids 0, 3,
    // 6 and 9 and the prompts are 2, 5, 8 and 11. An id sent twice to one agent could be refused
    // as already sent.
    const std::string session = open_session("agent", a, id);
    id += 2;
    ASSERT_FALSE(session.empty());
    // The row counter is raised here and then doubles as the number of settle and finish calls
    // expected so far: q1 expects one of each, q4 four.
    const std::string item = "q" + std::to_string(++row);
    // The item must be in the snapshot before the prompt goes out, because a receipt is refused
    // unless it belongs to the same conversation, account and workspace.
    queue->snapshot["items"].push_back(Json::object({{"id", item},
                                                     {"attempt", "a1"},
                                                     {"state", "dispatching"},
                                                     {"sessionId", session},
                                                     {"agentId", "agent"},
                                                     {"directory", workspace.path().string()}}));
    const int prompt_id = id++;
    // Taken before the send, so that a change announced at any point of this turn raises the count
    // above it.
    const std::size_t told = sink->count(Event::Kind::TasksChanged);
    ASSERT_TRUE(send("agent", a, prompt(prompt_id, session, c.prompt),
                     Json::object({{"queueReceipt", {{"id", item}, {"attempt", "a1"}}}})));
    // A turn the agent holds open (a permission question, or a prompt it waits on) is
    // running now; a plain prompt may already have been answered by the stand-in agent.
    if (*c.answer) {
      EXPECT_EQ(turn_state("agent", session), "running");
    } else {
      EXPECT_THAT(turn_state("agent", session), ::testing::AnyOf("running", "completed"));
    }
    if (std::string(c.answer) == "cancel") {
      ASSERT_TRUE(send("agent", a,
                       Json::object({{"jsonrpc", "2.0"},
                                     {"method", "session/cancel"},
                                     {"params", {{"sessionId", session}}}})));
    } else if (*c.answer) {
      // Rows two and four both raise a question on the same agent, so the session id is compared
      // to avoid answering the question of an earlier row. The id in the answer is copied from the
      // question, since the host refuses an answer to a question that is not pending.
      auto question = wait_line("agent", [&](const Json& m) {
        return m.value("method", "") == "session/request_permission" &&
               m["params"]["sessionId"] == session;
      });
      ASSERT_TRUE(question);
      ASSERT_TRUE(send(
          "agent", a,
          Json::object(
              {{"jsonrpc", "2.0"},
               {"id", (*question)["id"]},
               {"result", {{"outcome", {{"outcome", "selected"}, {"optionId", c.answer}}}}}})));
    }
    // The checks below read state and queue calls without waiting, so they rely on the turn having
    // been stored and the item settled by the time this response is visible.
    ASSERT_TRUE(wait_response("agent", prompt_id));
    EXPECT_EQ(turn_state("agent", session), c.stored);
    auto settles = queue->of("settle");
    ASSERT_EQ(settles.size(), static_cast<std::size_t>(row));
    // The windows read the queue again once the host settled the item.
    EXPECT_GT(sink->count(Event::Kind::TasksChanged), told);
    EXPECT_EQ(settles.back()["id"], item);
    EXPECT_EQ(settles.back()["state"], c.delivery);
    if (c.settle_error)
      EXPECT_EQ(settles.back()["error"], *c.settle_error);
    else
      EXPECT_FALSE(settles.back().contains("error"));
    auto finishes = queue->of("finish");
    ASSERT_EQ(finishes.size(), static_cast<std::size_t>(row));
    if (std::string(c.prompt) == "plain") {
      EXPECT_EQ(finishes.back()["output"], "hello world");
    }
  }
  // One begin and one end for each of the four rows, including the denied and the cancelled turn:
  // a bad outcome still closes what was opened.
  EXPECT_EQ(queue->of("begin").size(), 4u);
  EXPECT_EQ(queue->of("end").size(), 4u);

  // Only the allowed call ran and was recorded, with the baseline taken at approval.
  ASSERT_EQ(recorder->runs.size(), 1u);
  EXPECT_EQ(recorder->runs[0].command, "python3 make_output.py");
  EXPECT_EQ(recorder->runs[0].status, "ok");
  EXPECT_EQ(recorder->runs[0].log, "ran");
  // The canonical path is expected because the temporary folder may itself be reached through a
  // symbolic link.
  EXPECT_EQ(recorder->run_baselines[0], fs::canonical(workspace.path()));
  EXPECT_TRUE(fs::exists(workspace.path() / "output.txt"));

  // The command is unchanged, so this re-attaches and hands over the journal, whose outgoing lines
  // are then checked as a whole.
  expect_out_frames_valid(start("agent", "protocol"));

  // The store on disk is the list the host answers.
  std::ifstream in(data.path() / "acp-turns.json");
  // The whole file is compared as text, so key order and spacing count as well as the values.
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, json::dump(turns_to_json(host->turns())));
}

// Edits the same file twice and reads the history back through the provenance functions, which
// shows that the records reach the workspace and not just a test double.
TEST_F(HostTest, AFileAnAgentEditsBecomesAVersionInTheWorkspaceHistoryByDefault) {
  // The host as the application builds it: no recorder given, so its own default records.
  host->shutdown();
  // A fresh set of links with the recorder left unset; carrying over the fixture's links could
  // bring its recorder along and hide the default.
  HostLinks links;
  links.events = sink;
  links.queue = [q = queue](instruction_queue::QueueRequest r) { return (*q)(std::move(r)); };
  host = AcpHost::create(env, std::move(links)).value();

  auto a = start("agent", "protocol");
  const std::string session = open_session("agent", a, 0);
  ASSERT_FALSE(session.empty());
  // Two edits are needed to see numbering move on: the list is indexed from 0, so entry 1 is
  // version 2, and its snapshot holds two lines.
  for (int id : {10, 11}) {
    ASSERT_TRUE(send("agent", a, prompt(id, session, "edit:notes/a.md")));
    ASSERT_TRUE(wait_response("agent", id));
  }

  const auto root = fs::canonical(workspace.path());
  auto versions = provenance::versions_for(root, "notes/a.md");
  ASSERT_TRUE(versions) << versions.error().message();
  ASSERT_EQ(versions->size(), 2u);
  EXPECT_EQ((*versions)[1].version, 2u);
  EXPECT_EQ((*versions)[1].tool, "edit");
  EXPECT_EQ((*versions)[1].session_id, session);
  EXPECT_EQ((*versions)[1].log, "edit \u2192 notes/a.md");
  ASSERT_TRUE((*versions)[1].env);
  EXPECT_EQ((*versions)[1].env->app, "9.9.9");
  auto copy = provenance::read_snapshot_version(root, "notes/a.md", 2);
  ASSERT_TRUE(copy) << copy.error().message();
  EXPECT_EQ(*copy, "line\nline\n");
}

// Feeds more text than the limit, built from two-byte characters behind a single one-byte "a", so
// that the limit falls in the middle of a character.
TEST_F(HostTest, ATurnKeepsAtMost64KiBOfMessageTextOnACharacterBoundary) {
  auto a = start("agent", "protocol");
  const std::string session = open_session("agent", a, 0);
  queue->snapshot["items"].push_back(Json::object({{"id", "q"},
                                                   {"attempt", "1"},
                                                   {"state", "dispatching"},
                                                   {"sessionId", session},
                                                   {"agentId", "agent"},
                                                   {"directory", workspace.path().string()}}));
  ASSERT_TRUE(send("agent", a, prompt(5, session, "chunks"),
                   Json::object({{"queueReceipt", {{"id", "q"}, {"attempt", "1"}}}})));
  ASSERT_TRUE(wait_response("agent", 5));
  auto finishes = queue->of("finish");
  ASSERT_EQ(finishes.size(), 1u);
  std::string e_acute = "\xc3\xa9";
  std::string expected = "a";
  // 20000 + 12767 gives 32767 characters of two bytes; with the leading "a" that is 65535 bytes.
  // One more would end at 65537, past 65536, so it is dropped whole and the last byte stays
  // unused. The notice is added after the cut and does not count towards the limit.
  for (int i = 0; i < 20000 + 12767; ++i) expected += e_acute;
  expected += "\n[Output shortened; open the child transcript for details.]";
  EXPECT_EQ(finishes[0]["output"].get<std::string>(), expected);
}

// The task ties the conversation to a child through childSessionId and names the one instruction
// it may run through promptId, which equals the queue item's id. The outcome must go to that task,
// so no settle call may appear.
TEST_F(HostTest, ADelegatedChildTurnReportsToItsTaskInsteadOfSettling) {
  auto a = start("agent", "protocol");
  const std::string session = open_session("agent", a, 0);
  queue->snapshot["items"].push_back(Json::object({{"id", "p1"},
                                                   {"attempt", "a1"},
                                                   {"state", "dispatching"},
                                                   {"sessionId", session},
                                                   {"agentId", "agent"},
                                                   {"directory", workspace.path().string()}}));
  queue->snapshot["tasks"].push_back(Json::object({{"childSessionId", session},
                                                   {"accountId", "agent"},
                                                   {"directory", workspace.path().string()},
                                                   {"state", "running"},
                                                   {"promptId", "p1"}}));
  queue->finish_task = Json::object({{"id", "t1"}});
  // The same text is refused without a receipt and accepted below with one, so the receipt decides
  // here and not the prompt's content.
  EXPECT_EQ(send("agent", a, prompt(5, session, "plain")).error().message(),
            "A delegated child can only run its current durable task instruction");
  // The receipt is given as a two-element array, id then attempt; the other tests use the object
  // form, and the host has to accept both.
  ASSERT_TRUE(send("agent", a, prompt(6, session, "plain"),
                   Json::object({{"queueReceipt", Json::array({"p1", "a1"})}})));
  ASSERT_TRUE(wait_response("agent", 6));
  EXPECT_TRUE(sink->wait_for([](const Event& e) { return e.kind == Event::Kind::TasksChanged; }));
  EXPECT_TRUE(queue->of("settle").empty());
}

// The item starts with an empty list of reserved ids, which must block the prompt. Once the list
// is filled, the host writes the id into the line itself, and the journal shows the line as the
// agent got it.
TEST_F(HostTest, AReportPromptCarriesItsReservedMessageId) {
  auto a = start("agent", "protocol");
  const std::string session = open_session("agent", a, 0);
  Json item = Json::object({{"id", "agent-result:t1"},
                            {"attempt", "a1"},
                            {"state", "dispatching"},
                            {"sessionId", session},
                            {"agentId", "agent"},
                            {"directory", workspace.path().string()},
                            {"reportMessageIds", Json::array()}});
  queue->snapshot["items"].push_back(item);
  const Json receipt =
      Json::object({{"queueReceipt", {{"id", "agent-result:t1"}, {"attempt", "a1"}}}});
  EXPECT_EQ(send("agent", a, prompt(5, session, "plain"), receipt).error().message(),
            "The report has no reserved message identity. Resolve its delivery before retrying.");
  // Changes the stored item in place, so the receipt refused a moment ago now finds ids. With two
  // in the list the last one, "msg-current", must be used.
  queue->snapshot["items"][0]["reportMessageIds"] = Json::array({"msg-old", "msg-current"});
  Json bad_meta = prompt(6, session, "plain");
  // A string cannot take an added key, so the host has to refuse the line instead of replacing
  // what the sender put there.
  bad_meta["params"]["_meta"] = "x";
  EXPECT_EQ(send("agent", a, bad_meta, receipt).error().message(), "Invalid agent prompt metadata");
  ASSERT_TRUE(send("agent", a, prompt(7, session, "plain"), receipt));
  ASSERT_TRUE(wait_response("agent", 7));
  auto attachment = start("agent", "protocol");
  Json written;
  // The journal also holds answers with "id":7, hence the check on direction. The search is on raw
  // text and depends on the lines being written without spaces after the colon.
  for (const auto& f : attachment.frames)
    if (f.direction == Direction::Out && f.line.find("\"id\":7") != std::string::npos)
      written = json::parse(f.line).value();
  EXPECT_EQ(written["params"]["_meta"]["quamorReportMessageId"], "msg-current");
  EXPECT_EQ(written["params"]["prompt"][0]["text"], "plain") << "the rest of the line is kept";
  expect_out_frames_valid(attachment);
}

// A refused line must leave no trace in the host. Id 9 comes back in row after row, and if one
// refusal had kept it pending, later rows could fail with "already sent" in place of their own
// error.
TEST_F(HostTest, InterfaceLinesThatWouldBreakTheBookkeepingAreRefused) {
  auto a = start("agent", "protocol");
  const std::string session = open_session("agent", a, 0);  // ids 0 and 1 are used
  const std::string other = open_session("agent", a, 2);
  // Parts that are absent are left out of the message, not written as null: no id makes a
  // notification, null params drop the key, and an empty object keeps it as {}.
  auto line = [](Json params, std::optional<Json> id, std::optional<std::string> method) {
    Json m = Json::object({{"jsonrpc", "2.0"}});
    if (id) m["id"] = *id;
    if (method) m["method"] = *method;
    if (!params.is_null()) m["params"] = std::move(params);
    return m;
  };
  // The raw text allows lines that are not JSON at all. Id 0 was spent by open_session, which
  // makes "x/again" a repeat, while 42 matches no question the agent asked. An id of null in a
  // response counts as having none.
  struct Case {
    std::string raw;
    std::optional<Json> context;
    std::string error;
  } cases[] = {
      {"{not json", std::nullopt, "Invalid agent protocol message"},
      {json::dump(line({{"_meta", {{"quamorReportMessageId", nullptr}}}}, 9, "x/y")), std::nullopt,
       "Agent report message identities are assigned by the native host"},
      {json::dump(line(Json::object(), 9, "session/new")), Json::object({{"delegation", 1}}),
       "Delegation context requires a prompt"},
      {json::dump(line({{"sessionId", session}}, std::nullopt, "session/prompt")), std::nullopt,
       "A prompt requires a request ID"},
      {json::dump(line(Json::object(), 9, "session/prompt")), std::nullopt,
       "A prompt requires a conversation"},
      {json::dump(line({{"sessionId", "s-77"}}, 9, "session/prompt")), std::nullopt,
       "Load this conversation before sending"},
      {json::dump(line({{"sessionId", std::string(257, 's')}}, 9, "x/y")), std::nullopt,
       "Invalid agent conversation ID"},
      {json::dump(line({{"sessionId", "s-77"}}, std::nullopt, "session/cancel")), std::nullopt,
       "This account does not own that conversation"},
      {json::dump(line(Json::object(), std::nullopt, "session/cancel")), std::nullopt,
       "A cancellation requires a conversation"},
      {R"({"jsonrpc":"2.0","result":{}})", std::nullopt, "Invalid agent response"},
      {R"({"jsonrpc":"2.0","id":null,"result":{}})", std::nullopt, "Invalid agent response"},
      {R"({"jsonrpc":"2.0","id":42,"result":{}})", std::nullopt,
       "This agent question has already been answered or is no longer pending"},
      {json::dump(line(Json::object(), 0, "x/again")), std::nullopt,
       "This agent request was already sent"},
      {json::dump(line(Json::object(), std::string(257, 'i'), "x/y")), std::nullopt,
       "Agent request ID exceeds the protocol limit"},
      {json::dump(line({{"sessionId", session}}, 9, "session/prompt")),
       Json::object({{"queueReceipt", {{"id", "q"}}}}), "Invalid queue receipt"},
      {json::dump(line({{"sessionId", session}}, 9, "session/prompt")),
       Json::object({{"queueReceipt", {{"id", "q"}, {"attempt", "1"}}}}),
       "The instruction receipt does not belong to this conversation, account and workspace"},
      {json::dump(line({{"sessionId", session}}, 9, "session/prompt")),
       Json::object({{"delegation", {{"key", "k"}}}}), "Quamor delegation tools are unavailable"},
      {json::dump(line({{"sessionId", session}}, 9, "_session/steering")), std::nullopt,
       "A follow-up must keep the current prompt lifecycle"},
  };
  for (const auto& c : cases) {
    // No tools binder is passed, which is what makes the delegation row end in "tools are
    // unavailable".
    auto sent =
        host->send_with_tools("agent", a.generation, a.client_id, c.raw, c.context, nullptr);
    // An accepted line yields an empty string, which fails the row because no expected error is
    // empty.
    EXPECT_EQ(sent ? "" : sent.error().message(), c.error) << c.raw.substr(0, 100);
  }
  // The line is a bare "{}", yet the error is about the owner: the lease is looked at ahead of the
  // line's content. The next check shows the same for an agent that is not running.
  EXPECT_EQ(host->send_with_tools("agent", a.generation, "other-window", "{}", {}, nullptr)
                .error()
                .message(),
            "This window no longer owns the agent connection");
  EXPECT_EQ(host->send_with_tools("nobody", a.generation, a.client_id, "{}", {}, nullptr)
                .error()
                .message(),
            "That agent is not running");

  // The number 1 was sent (session/new); the string "1" is another id.
  ASSERT_TRUE(send("agent", a, line(Json::object(), "1", "x/unknown")));
  ASSERT_TRUE(wait_response("agent", "1"));
  // A running prompt blocks a second one and forgetting its turn.
  ASSERT_TRUE(send("agent", a, prompt(20, other, "wait")));
  EXPECT_EQ(send("agent", a, prompt(21, other, "plain")).error().message(),
            "This conversation already has a running prompt");
  EXPECT_EQ(host->forget_turn("agent", other).error().message(),
            "Stop this conversation before removing it");
  // A steering line with the right lifecycle is forwarded and kept pending.
  EXPECT_TRUE(send(
      "agent", a,
      line({{"sessionId", other}, {"_meta", {{"steering", {{"idleBehavior", "promptRequired"}}}}}},
           22, "_session/steering")));
}

// A second start with the same command keeps the process, and so the generation, but issues a new
// client id. From then on the first holder can neither send nor stop, and it learns of this
// through an exit event although the agent runs on.
TEST_F(HostTest, ReattachMovesTheLeaseAndCarriesTheJournal) {
  auto first = start("agent", "protocol");
  const std::string session = open_session("agent", first, 0);
  auto second = start("agent", "protocol");
  EXPECT_EQ(second.generation, first.generation);
  EXPECT_NE(second.client_id, first.client_id);
  EXPECT_EQ(second.frames.size(), 4u) << "two lines out, two answers in";
  EXPECT_EQ(second.sequence, 4u);
  EXPECT_EQ(second.frames[0].direction, Direction::Out);
  EXPECT_EQ(second.to_json()["frames"][1]["direction"], "in");
  // The event is picked by the old client id, because the exit is meant for that holder alone.
  auto moved = sink->wait_for([&](const Event& e) {
    return e.kind == Event::Kind::Exit && e.payload["clientId"] == first.client_id;
  });
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->payload["reason"], "The agent connection moved to another window");
  EXPECT_EQ(send("agent", first, prompt(5, session, "plain")).error().message(),
            "This window no longer owns the agent connection");
  EXPECT_EQ(host->stop("agent", Lease{first.generation, first.client_id}).error().message(),
            "This window no longer owns the agent connection");
  ASSERT_TRUE(send("agent", second, prompt(5, session, "plain")));
  auto line = sink->wait_for([](const Event& e) {
    return e.kind == Event::Kind::Line && parse_line(e).value("id", -1) == 5;
  });
  ASSERT_TRUE(line);
  // Numbering goes on across the re-attach and counts both directions: after four frames the
  // prompt line itself takes 5, so its answer comes later still.
  EXPECT_GT(line->payload["sequence"].get<std::uint64_t>(), 4u);

  // One extra argument is enough to make it a different command; the running agent is kept and the
  // call refused.
  EXPECT_EQ(
      host->start("agent", "node", {"protocol", "x"}, node_agent("protocol")).error().message(),
      "Stop this agent before changing its command");
  EXPECT_EQ(host->start("", "node", {}, node_agent("protocol")).error().message(),
            "Invalid agent identity or command");
  EXPECT_EQ(host->start("b", "  ", {}, node_agent("protocol")).error().message(),
            "Invalid agent identity or command");
  // The error names the command the caller gave, not the path the builder produced. The system's
  // text after the colon varies, so just the beginning is compared.
  auto missing = host->start("b", "no-such-agent", {}, [] {
    return Result<process::Command>(process::Command("/nonexistent/agent"));
  });
  EXPECT_EQ(missing.error().message().rfind("Could not start no-such-agent: ", 0), 0u)
      << missing.error().message();

  ASSERT_TRUE(host->stop("agent", Lease{second.generation, second.client_id}));
  // The sink still holds the exit event from the move and wait_exit returns that one, so the event
  // of the stop has to be found by the second client id.
  EXPECT_EQ(wait_exit("agent"), "The agent connection moved to another window");
  auto stopped = sink->wait_for([&](const Event& e) {
    return e.kind == Event::Kind::Exit && e.payload["clientId"] == second.client_id;
  });
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->payload["reason"], "The agent was stopped; check effects before resending");
  EXPECT_TRUE(host->running().empty());
}

// Each row starts an agent that fails in its own way and checks both the reason given and how many
// of its lines got through first. A line that breaks a rule is not forwarded: of 1025 requests,
// 1024 arrive and the last one ends the agent.
TEST_F(HostTest, AgentsThatBreakTheTransportAreStoppedWithAReason) {
  // The expected part of a 5000-digit error output: 500 characters starting 1904 from the end, at
  // position 3096. The repeating digits make a shift visible, as this piece has to begin with 6.
  const std::string first500 = [] {
    std::string all;
    for (int i = 0; all.size() < 5000; ++i) all += std::to_string(i % 10);
    all.resize(5000);
    return all.substr(5000 - 1904, 500);
  }();
  struct Case {
    std::string mode, arg, reason;
    std::size_t lines;  // agent lines forwarded before the stop
  } cases[] = {
      {"frame", "16777217", "The agent exceeded the protocol frame limit", 0},
      {"badutf8", "", "Could not read the agent output: stream did not contain valid UTF-8", 0},
      {"request-ids", "", "The agent reused an unanswered request ID", 2},
      {"long-id", "", "Agent request ID exceeds the protocol limit", 1},
      {"many-requests", "1025", "The agent exceeded the pending request limit", 1024},
      {"options", "129", "The agent exceeded the permission option limit", 0},
      {"stderr-exit", "", "The agent exited (code 3): boom: the agent could not start", 0},
      {"stderr-flood", "", "The agent exited (code 0): " + first500, 0},
      {"stderr-signal", "", "The agent exited (a signal): killed by its own hand", 0},
      {"nonjson", "", "The agent exited (code 0)", 2},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Numbered by row, so the tenth row, "nonjson", is agent-9. The check after the loop uses that
    // name, and a row added ahead of it would shift it.
    const std::string id = "agent-" + std::to_string(n++);
    start(id, c.mode, c.arg);
    // The exit is awaited before counting, so that the lines forwarded ahead of it are already in
    // the sink. Events of earlier rows are still there, hence the filter on the agent id.
    EXPECT_EQ(wait_exit(id), c.reason);
    std::size_t lines = 0;
    for (const auto& e : sink->events())
      lines += e.kind == Event::Kind::Line && e.payload["agentId"] == id;
    EXPECT_EQ(lines, c.lines);
  }
  // The non-JSON agent's lines went out unchanged; blank lines and carriage returns did not.
  std::vector<std::string> forwarded;
  for (const auto& e : sink->events())
    if (e.kind == Event::Kind::Line && e.payload["agentId"] == "agent-9")
      forwarded.push_back(e.payload["line"]);
  EXPECT_EQ(forwarded, (std::vector<std::string>{"this is not json",
                                                 R"({"jsonrpc":"2.0","method":"x/last"})"}));
  EXPECT_TRUE(host->running().empty());
}

// The limit is 16777216 bytes with the line end included, so the longest line handed over is
// 16777215 characters. One byte more is the "frame" row of the test above.
TEST_F(HostTest, AFrameOfExactlyTheLimitIsHandedOver) {
  start("agent", "frame", "16777216");
  auto after = wait_line("agent", [](const Json& m) { return m.value("method", "") == "x/after"; });
  ASSERT_TRUE(after);
  // Mode and argument must match the first start, or the call would be refused as a changed
  // command. Sequence 2 with a single frame shows that a dropped line still uses up its number.
  auto second = start("agent", "frame", "16777216");
  EXPECT_EQ(second.sequence, 2u);
  EXPECT_TRUE(second.truncated) << "the first frame filled the journal, the second was dropped";
  ASSERT_EQ(second.frames.size(), 1u);
  EXPECT_EQ(second.frames[0].line.size(), 16777215u);
}

// The agent writes ticks but does not read, so a line far larger than a pipe holds leaves the
// write unfinished. Ticks, running and stop must all still work meanwhile.
TEST_F(HostTest, AnAgentThatStopsReadingNeverStallsTheHost) {
  auto a = start("agent", "deaf");
  std::string big = R"({"jsonrpc":"2.0","id":5,"method":"x/big","params":{"p":")";
  // The 3 stands for the closing quote and two braces, so the line comes to exactly 16777216
  // bytes: as long as the limit allows, and not refused for its size.
  big += std::string(16777216 - big.size() - 3, 'a') + "\"}}";
  ASSERT_EQ(big.size(), 16777216u);
  // Sent from another thread because the call does not return until its line is written or the
  // write fails.
  auto sending = std::async(std::launch::async, [&] {
    return host->send_with_tools("agent", a.generation, a.client_id, big, std::nullopt, nullptr);
  });
  // Once the line is journalled (the tick sequence numbers move one ahead of the tick
  // count), the agent's lines keep arriving and other calls are answered while the write
  // waits on the full pipe.
  auto journalled = sink->wait_for([](const Event& e) {
    if (e.kind != Event::Kind::Line) return false;
    auto m = parse_line(e);
    // Ticks count from 0 and sequences from 1, so tick i has sequence i + 1 until the big line
    // takes a number. If that follows tick 6, the line gets 8 and tick 7 gets 9, which is 7 + 2.
    return m.value("method", "") == "x/tick" &&
           e.payload["sequence"].get<int>() == m["params"]["i"].get<int>() + 2;
  });
  ASSERT_TRUE(journalled);
  const int tick = parse_line(*journalled)["params"]["i"].get<int>();
  ASSERT_TRUE(wait_line("agent", [&](const Json& m) {
    return m.value("method", "") == "x/tick" && m["params"]["i"].get<int>() >= tick + 50;
  }));
  EXPECT_EQ(host->running(), std::vector<std::string>{"agent"});
  // A wait of zero just asks for the state: a timeout here means the send is still held up by the
  // full pipe.
  EXPECT_EQ(sending.wait_for(0s), std::future_status::timeout);
  // Ending the agent breaks the pipe, which is what releases the waiting send; it must then report
  // a write error and not success.
  ASSERT_TRUE(host->stop("agent", Lease{a.generation, a.client_id}));
  ASSERT_EQ(sending.wait_for(30s), std::future_status::ready);
  auto result = sending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message().rfind("Could not write to the agent: ", 0), 0u)
      << result.error().message();
}

// Two agents each hold a "wait" prompt, and the task in the snapshot is the sole link between
// them. The cancellation goes to the parent alone, so the child's prompt can end only if the host
// follows that link. Both use request id 10, as ids are separate for each agent.
TEST_F(HostTest, CancellingAParentCancelsItsRunningChild) {
  auto parent = start("parent", "protocol");
  auto child = start("child", "protocol");
  const std::string parent_session = open_session("parent", parent, 0);
  const std::string child_session = open_session("child", child, 0);
  ASSERT_TRUE(send("parent", parent, prompt(10, parent_session, "wait")));
  ASSERT_TRUE(send("child", child, prompt(10, child_session, "wait")));
  queue->snapshot["tasks"] = Json::array({Json::object({{"parentSessionId", parent_session},
                                                        {"parentAccountId", "parent"},
                                                        {"accountId", "child"},
                                                        {"childSessionId", child_session},
                                                        {"state", "running"}})});
  ASSERT_TRUE(send("parent", parent,
                   Json::object({{"jsonrpc", "2.0"},
                                 {"method", "session/cancel"},
                                 {"params", {{"sessionId", parent_session}}}})));
  ASSERT_TRUE(wait_response("child", 10)) << "the child's prompt ended after its cancellation";
  ASSERT_TRUE(wait_response("parent", 10));
  EXPECT_EQ(turn_state("child", child_session), "unknown");
  EXPECT_EQ(turn_state("parent", parent_session), "unknown");
  auto cancels = queue->of("cancel");
  ASSERT_FALSE(cancels.empty());
  EXPECT_EQ(cancels[0]["sessionId"], parent_session);
  EXPECT_GE(sink->count(Event::Kind::TasksChanged), 1u);
  // Re-attaching gives the child's journal, the one place that shows what the host wrote to it on
  // its own account.
  auto reattached = start("child", "protocol");
  int cancel_lines = 0;
  for (const auto& f : reattached.frames)
    cancel_lines +=
        f.direction == Direction::Out && f.line.find("session/cancel") != std::string::npos;
  EXPECT_EQ(cancel_lines, 1) << "the host wrote one cancellation to the child";
  expect_out_frames_valid(reattached);
}

// Covers both ways a prompt can be cut short from the host's side: a stop, which sends an exit
// event, and a shutdown, which does not. Either way the turn ends as "unknown", since its effects
// cannot be told.
TEST_F(HostTest, StopsAndShutdownEndRunningTurnsAsUnknown) {
  auto a = start("agent", "protocol");
  const std::string s1 = open_session("agent", a, 0);
  ASSERT_TRUE(send("agent", a, prompt(10, s1, "wait")));
  // "p-1" is not a conversation opened here, so the stop can find this task only by its
  // parentAccountId.
  queue->snapshot["tasks"] =
      Json::array({Json::object({{"parentSessionId", "p-1"}, {"parentAccountId", "agent"}})});
  // A stop without a lease (an account being disconnected) also cancels the tasks the
  // agent delegated.
  ASSERT_TRUE(host->stop("agent", std::nullopt));
  EXPECT_EQ(wait_exit("agent"), "The agent was stopped; check effects before resending");
  EXPECT_EQ(turn_state("agent", s1), "unknown");
  auto cancels = queue->of("cancel");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0]["sessionId"], "p-1");
  EXPECT_TRUE(host->stop("agent", Lease{a.generation, a.client_id})) << "already gone";

  auto b = start("other", "protocol");
  const std::string s2 = open_session("other", b, 0);
  ASSERT_TRUE(send("other", b, prompt(10, s2, "wait")));
  // Counted before the shutdown, as the earlier stop has already left an exit event in the sink.
  const auto exits = sink->count(Event::Kind::Exit);
  host->shutdown();
  EXPECT_EQ(turn_state("other", s2), "unknown");
  EXPECT_TRUE(host->running().empty());
  // An event that must not come cannot be waited for, so the test allows a short time for a late
  // one to show up.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sink->count(Event::Kind::Exit), exits) << "shutdown gives no exit events";

  // A new host of the same data folder sees the outcomes; forgetting removes one.
  auto again = make_host().value();
  EXPECT_EQ(again->turns().size(), 2u);
  ASSERT_TRUE(again->forget_turn("agent", s1));
  // Forgetting a conversation that has no turn succeeds and changes nothing, so one turn is left
  // and not zero.
  ASSERT_TRUE(again->forget_turn("agent", "never"));
  EXPECT_EQ(again->turns().size(), 1u);
}

// The file is there before any prompt was sent, because creation writes the store back even when
// it holds no turns.
TEST_F(HostTest, CreationNeedsTheQueueAndWritesTheStore) {
  EXPECT_TRUE(fs::exists(data.path() / "acp-turns.json"));
  // Creation lists the queue first, so a queue that fails prevents it, and the queue's own message
  // is passed on unchanged.
  queue->fail_with = "Library maintenance is in progress";
  EXPECT_EQ(make_host().error().message(), "Library maintenance is in progress");
}

}  // namespace
}  // namespace tep_core::acp

// The route table against the real pinned engine with the scripted fake model: every row
// is driven and its effect checked (what reached the model, what the engine lists
// afterwards), not only its status. A row the engine stops serving in this shape fails
// here first.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/base/testing/temp_dir.hpp"
#include "core/engine_api/engine_api.hpp"
#include "core/engine_api/testing/real_engine.hpp"

namespace tep_core::engine_api {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;

class EngineRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(testing::placed_engine()))
      GTEST_SKIP() << "no engine placed beside the build: " << testing::placed_engine();
    workspace_ = fs::canonical(workspace_dir_.path());
    auto started = engine_.start(workspace_);
    ASSERT_TRUE(started) << started.error().message();
    at_ = *started;
  }

  // Calls a row and remembers that it was driven.
  Outcome<Json> drive(Op op, const Args& args = {}) {
    driven_.insert(op);
    return call(at_, op, args);
  }
  Args here() const { return {.query = {{"location%5Bdirectory%5D", workspace_.string()}}}; }
  bool listed(const std::string& id) {
    auto page = call(at_, Op::ListSessions, {.query = {{"limit", "200"}}});
    if (!page) return false;
    for (const auto& session : (*page)["data"])
      if (session.value("id", "") == id) return true;
    return false;
  }
  std::string create() {
    auto created = drive(Op::CreateSession, {.input = {{"directory", workspace_.string()}}});
    EXPECT_TRUE(created) << created.error().message;
    return created ? created->value("id", "") : "";
  }
  bool idle() {
    auto active = call(at_, Op::ActiveSessions);
    return active && active->empty();
  }

  tep_core::testing::TempDir workspace_dir_{"engine-contract-ws"};
  tep_core::testing::TempDir elsewhere_dir_{"engine-contract-elsewhere"};
  fs::path workspace_;
  testing::RealEngine engine_;
  Endpoint at_;
  std::set<Op> driven_;
};

TEST_F(EngineRoutes, EveryRowDoesWhatItsCallersCountOn) {
  // The health route names the pinned version.
  auto health = drive(Op::Health, {.timeout_ms = 5000});
  ASSERT_TRUE(health) << health.error().message;
  EXPECT_EQ(json::dump(*health), R"({"healthy":true,"version":"1.18.32"})");

  // Create, then the title on the conversation the list shows.
  const std::string id = create();
  ASSERT_TRUE(id.starts_with("ses_")) << id;
  ASSERT_TRUE(drive(Op::SetTitle, {.path = {id}, .input = {{"title", "Contract title"}}}));
  auto page = drive(Op::ListSessions, {.query = {{"limit", "200"}, {"order", "desc"}}});
  ASSERT_TRUE(page) << page.error().message;
  bool titled = false;
  for (const auto& session : (*page)["data"])
    if (session.value("id", "") == id) titled = session.value("title", "") == "Contract title";
  EXPECT_TRUE(titled) << json::dump(*page);

  // Agent and model choice, then a prompt with its own message id: its text reaches the
  // model, and the same id sent again is admitted once.
  ASSERT_TRUE(drive(Op::SetAgent, {.path = {id}, .input = {{"agent", "build"}}}));
  auto model =
      drive(Op::SetModel,
            {.path = {id}, .input = {{"model", {{"providerID", "fake"}, {"id", "fake-model"}}}}});
  ASSERT_TRUE(model) << model.error().message;
  // The conversation names its folder and the model just chosen.
  auto info = drive(Op::SessionInfo, {.path = {id}});
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(json::dump((*info)["location"]), json::dump(Json{{"directory", workspace_.string()}}));
  EXPECT_EQ((*info)["model"].value("providerID", ""), "fake") << json::dump(*info);
  EXPECT_EQ((*info)["model"].value("id", ""), "fake-model") << json::dump(*info);
  driven_.insert(Op::ListModels);
  ASSERT_TRUE(engine_.models_ready(workspace_)) << "the folder's models never appeared";
  const Args prompt{
      .path = {id},
      .input = {{"text", "SAY:contract words arrive"}, {"id", "msg_contract00000000000001"}}};
  auto first = drive(Op::Prompt, prompt);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(call(at_, Op::Prompt, prompt));
  ASSERT_TRUE(
      eventually([&] { return engine_.model_requests_with("contract words arrive") > 0; }, 60s))
      << "the prompt's text never reached the model; the conversation holds "
      << json::dump(call(at_, Op::Messages, {.path = {id}}).value_or(Json(nullptr)));
  ASSERT_TRUE(eventually([&] { return idle(); }, 60s)) << "the turn did not end";
  EXPECT_EQ(engine_.model_requests_with("contract words arrive"), 1u)
      << "a repeated message id was admitted twice";
  auto messages =
      drive(Op::Messages, {.path = {id}, .query = {{"limit", "200"}, {"order", "asc"}}});
  ASSERT_TRUE(messages) << messages.error().message;
  EXPECT_NE(json::dump((*messages)["data"]).find("contract words arrive"), std::string::npos);
  // The root family keeps the turns it ran apart: none of these /api turns is among them.
  auto root = drive(Op::RootMessages, {.path = {id}});
  ASSERT_TRUE(root) << root.error().message;
  EXPECT_EQ(json::dump(*root), "[]");

  // The running list names the conversation during a slow turn and is empty after it;
  // an interrupt ends the turn.
  ASSERT_TRUE(call(at_, Op::Prompt, {.path = {id}, .input = {{"text", "SLOW:100"}}}));
  ASSERT_TRUE(eventually(
      [&] {
        auto active = drive(Op::ActiveSessions);
        return active && active->contains(id);
      },
      60s))
      << "the running list never named the conversation mid-turn";
  ASSERT_TRUE(drive(Op::Interrupt, {.path = {id}}));
  EXPECT_TRUE(eventually([&] { return idle(); }, 60s)) << "the interrupt did not end the turn";

  // A shell command waits on its permission; the reply lets it run.
  ASSERT_TRUE(call(at_, Op::Prompt, {.path = {id}, .input = {{"text", "RUN:echo contract-ran"}}}));
  std::string request;
  ASSERT_TRUE(eventually(
      [&] {
        auto open = drive(Op::SessionPermissions, {.path = {id}});
        if (!open || open->empty()) return false;
        request = (*open)[0].value("id", "");
        return true;
      },
      60s))
      << "no permission request came";
  auto everywhere = drive(Op::OpenPermissions, here());
  ASSERT_TRUE(everywhere) << everywhere.error().message;
  EXPECT_NE(json::dump(*everywhere).find(request), std::string::npos);
  auto replied = drive(Op::ReplyPermission, {.path = {id, request}, .input = {{"reply", "once"}}});
  ASSERT_TRUE(replied) << replied.error().message;
  EXPECT_TRUE(eventually([&] { return engine_.model_requests_with("contract-ran\\n") > 0; }, 60s))
      << "the command's output never reached the model after the reply";
  EXPECT_TRUE(eventually([&] { return idle(); }, 60s));

  // A question of the agent is listed with its text, header and options.
  ASSERT_TRUE(call(at_, Op::Prompt, {.path = {id}, .input = {{"text", "ASK:Which way now?"}}}));
  Json question;
  ASSERT_TRUE(eventually(
      [&] {
        auto open = drive(Op::OpenQuestions, here());
        if (!open || open->empty()) return false;
        question = (*open)[0];
        return true;
      },
      60s))
      << "the open question was never listed";
  const Json& asked = question["questions"][0];
  EXPECT_EQ(question.value("sessionID", ""), id);
  EXPECT_EQ(asked.value("question", ""), "Which way now?");
  EXPECT_EQ(asked.value("header", ""), "Choice");
  EXPECT_EQ(json::dump(asked["options"]),
            R"([{"label":"Yes","description":"Go on"},{"label":"No","description":"Stop here"}])");
  ASSERT_TRUE(call(at_, Op::Interrupt, {.path = {id}}));

  // Children of a conversation without subagents: an empty list.
  auto children = drive(Op::SessionChildren, {.path = {id}});
  ASSERT_TRUE(children) << children.error().message;
  EXPECT_TRUE(children->empty());

  // Delete answers true, and the conversation is gone from the list.
  ASSERT_TRUE(listed(id));
  auto deleted = drive(Op::DeleteSession, {.path = {id}});
  ASSERT_TRUE(deleted) << deleted.error().message;
  EXPECT_FALSE(listed(id));
  auto again = call(at_, Op::DeleteSession, {.path = {id}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().status, 404u);

  // An API key lands as a connection of its provider under the import's label.
  ASSERT_TRUE(drive(Op::ConnectKey,
                    {.path = {"openai"},
                     .input = {{"key", "sk-contract"}, {"label", "Imported from OpenCode"}}}));
  auto integrations = drive(Op::ListIntegrations);
  ASSERT_TRUE(integrations) << integrations.error().message;
  bool connected = false;
  for (const auto& integration : *integrations)
    if (integration.value("id", "") == "openai")
      connected = json::dump(integration["connections"]).find("Imported from OpenCode") !=
                  std::string::npos;
  EXPECT_TRUE(connected) << json::dump(*integrations);

  // The event log of a conversation that went through prompts, a shell command with its
  // permission and a question: only its own events, from its creation on, each of a type
  // the table knows. A type the engine renamed fails here with its new name.
  const std::string logged = create();
  ASSERT_TRUE(call(at_, Op::Prompt, {.path = {logged}, .input = {{"text", "SAY:logged words"}}}));
  ASSERT_TRUE(eventually([&] { return engine_.model_requests_with("logged words") > 0; }, 60s));
  ASSERT_TRUE(eventually([&] { return idle(); }, 60s));
  // A turn of the root family (the interface's road for its turns) in the same
  // conversation: its messages and parts are events of the same log.
  auto root_prompt = send(at_, {.method = "POST",
                                .target = "/session/" + logged + "/prompt_async",
                                .body = R"({"model":{"providerID":"fake","modelID":"fake-model"},)"
                                        R"("parts":[{"type":"text","text":"SAY:root words"}]})"});
  ASSERT_TRUE(root_prompt) << root_prompt.error().message();
  ASSERT_EQ(root_prompt->status, 204) << root_prompt->body;
  ASSERT_TRUE(eventually(
      [&] {
        auto root = call(at_, Op::RootMessages, {.path = {logged}});
        return root && json::dump(*root).find("\"finish\":\"stop\"") != std::string::npos;
      },
      60s))
      << "the root turn did not end";
  auto sessions = all_sessions(at_);
  ASSERT_TRUE(sessions) << sessions.error().message;
  driven_.insert(Op::SyncHistory);
  auto log = session_events(at_, logged, *sessions);
  ASSERT_TRUE(log) << log.error().message;
  ASSERT_GE(log->size(), 3u);
  EXPECT_EQ((*log)[0].value("type", ""), kSessionCreatedEvent);
  std::set<std::string> seen_types;
  for (const auto& event : *log) {
    EXPECT_EQ(event.value("aggregateID", ""), logged);
    seen_types.insert(event.value("type", ""));
  }
  auto whole = call(at_, Op::SyncHistory, {.input = Json::object()});
  ASSERT_TRUE(whole) << whole.error().message;
  for (const auto& event : *whole) seen_types.insert(event.value("type", ""));
  const auto& known = known_event_types();
  for (const auto& type : seen_types)
    EXPECT_TRUE(std::find(known.begin(), known.end(), type) != known.end())
        << "the engine writes the event type \"" << type
        << "\", which the route table does not know: check what changed in the engine's event "
           "log and update the table";

  // Its own log replayed into the same engine changes nothing: the replay takes the events
  // it holds once.
  for (int round = 0; round < 2; ++round) {
    auto replayed =
        drive(Op::SyncReplay, {.input = {{"directory", workspace_.string()}, {"events", *log}}});
    ASSERT_TRUE(replayed) << replayed.error().message;
  }
  auto after = session_events(at_, logged, all_sessions(at_).value());
  ASSERT_TRUE(after);
  EXPECT_EQ(json::dump(*after), json::dump(*log));

  // A move lands the conversation in another folder, which its next shell command runs in.
  const fs::path elsewhere = fs::canonical(elsewhere_dir_.path());
  ASSERT_TRUE(drive(Op::MoveSession,
                    {.input = {{"sessionID", logged}, {"directory", elsewhere.string()}}}));
  bool moved = false;
  const auto listed_now = all_sessions(at_);
  ASSERT_TRUE(listed_now) << listed_now.error().message;
  for (const auto& session : *listed_now)
    if (session.value("id", "") == logged)
      moved = session["location"].value("directory", "") == elsewhere.string();
  EXPECT_TRUE(moved);
  ASSERT_TRUE(engine_.models_ready(elsewhere)) << "the new folder's models never appeared";
  ASSERT_TRUE(
      call(at_, Op::Prompt, {.path = {logged}, .input = {{"text", "RUN:pwd; echo pwd-done"}}}));
  std::string waiting;
  ASSERT_TRUE(eventually(
      [&] {
        auto open = call(at_, Op::SessionPermissions, {.path = {logged}});
        if (!open || open->empty()) return false;
        waiting = (*open)[0].value("id", "");
        return true;
      },
      60s));
  ASSERT_TRUE(
      call(at_, Op::ReplyPermission, {.path = {logged, waiting}, .input = {{"reply", "once"}}}));
  EXPECT_TRUE(eventually(
      [&] { return engine_.model_requests_with(elsewhere.string() + "\\npwd-done") > 0; }, 60s))
      << "the moved conversation's command did not run in its new folder";
  EXPECT_TRUE(eventually([&] { return idle(); }, 60s));

  // The root road: a turn names its model itself and reaches the model; its message is
  // found by id (an unknown one is 404); a permission and a question are listed in the
  // folder's instance and answered there; the folder's status names a running turn, and
  // an abort ends it.
  const std::string rooted = create();
  const Args in_folder{.path = {rooted}, .query = {{"directory", workspace_.string()}}};
  auto turn_on_root = [&](const std::string& text, const std::string& message) {
    Args args = in_folder;
    args.input = {
        {"text", text}, {"id", message}, {"model", {{"providerID", "fake"}, {"id", "fake-model"}}}};
    return drive(Op::RootPrompt, args);
  };
  auto root_idle = [&] {
    auto status = drive(Op::RootStatus, {.query = in_folder.query});
    return status && status->empty();
  };
  ASSERT_TRUE(turn_on_root("SAY:root words arrive", "msg_contract0000000000root01"));
  ASSERT_TRUE(eventually([&] { return engine_.model_requests_with("root words arrive") > 0; }, 60s))
      << "the root turn's text never reached the model";
  Args stored = in_folder;
  stored.path.push_back("msg_contract0000000000root01");
  EXPECT_TRUE(eventually([&] { return drive(Op::RootMessage, stored).has_value(); }, 30s));
  Args unknown = in_folder;
  unknown.path.push_back("msg_contract0000000000root99");
  auto none = call(at_, Op::RootMessage, unknown);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().status, 404u);
  ASSERT_TRUE(eventually(root_idle, 60s)) << "the root turn did not end";

  ASSERT_TRUE(turn_on_root("RUN:echo root-ran", "msg_contract0000000000root02"));
  std::string asked_root;
  ASSERT_TRUE(eventually(
      [&] {
        auto open = drive(Op::RootPermissions, {.query = in_folder.query});
        if (!open || open->empty()) return false;
        EXPECT_EQ((*open)[0].value("sessionID", ""), rooted);
        EXPECT_EQ((*open)[0].value("permission", ""), "bash");
        asked_root = (*open)[0].value("id", "");
        return true;
      },
      60s))
      << "the root turn's permission request was never listed";
  ASSERT_TRUE(
      drive(Op::RootReplyPermission,
            {.path = {asked_root}, .query = in_folder.query, .input = {{"reply", "once"}}}));
  EXPECT_TRUE(eventually([&] { return engine_.model_requests_with("root-ran\\n") > 0; }, 60s))
      << "the command did not run after the root reply";
  ASSERT_TRUE(eventually(root_idle, 60s));

  ASSERT_TRUE(turn_on_root("ASK:Root question?", "msg_contract0000000000root03"));
  EXPECT_TRUE(eventually(
      [&] {
        auto open = drive(Op::RootQuestions, {.query = in_folder.query});
        return open && json::dump(*open).find("Root question?") != std::string::npos;
      },
      60s))
      << "the root turn's question was never listed";
  ASSERT_TRUE(drive(Op::RootAbort, in_folder));
  EXPECT_TRUE(eventually(root_idle, 60s)) << "the abort did not end the waiting root turn";

  // Every row of the table was driven above.
  for (const auto& row : routes())
    EXPECT_TRUE(driven_.contains(row.op)) << row.name << " is not driven by this test";
}

// The transport's own rules on the real engine: a path it does not serve is its web page,
// a refusal carries the engine's status and sentence, and no engine is a sentence too.
TEST_F(EngineRoutes, PagesRefusalsAndAMissingEngineAreFailures) {
  auto page = send(at_, {.target = "/no/such/route"});
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_TRUE(page->page());
  auto refused = call(at_, Op::Prompt, {.path = {"ses_none"}, .input = {{"text", "x"}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 404u);
  EXPECT_EQ(refused.error().message, "Session not found: ses_none");
  engine_.stop();
  auto gone = call(at_, Op::ActiveSessions);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().status, 0u);
  EXPECT_FALSE(gone.error().page);
}

}  // namespace
}  // namespace tep_core::engine_api

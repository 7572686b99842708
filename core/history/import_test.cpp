/*
 * Runs import_session against an in-process fake engine and checks the result from both sides: the
 * exact error text the caller gets, and the replays, calls, events and folders the engine
 * recorded. Copies are written to a temporary mirror folder as {id}.json, so each import takes the
 * whole path from reading the file through the checks to replay and, where needed, a move. The
 * engine's request records add up within one test, so the expected counts cover the imports made
 * so far in it. FolderChoice alone skips the engine and calls choose_folder directly.
 */
#include "core/history/import.hpp"

#include <algorithm>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/env/layout.hpp"
#include "core/history/links.hpp"
#include "core/history/testing/fake_engine.hpp"

namespace tep_core::history {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::Reply;
using tep_core::testing::SeenRequest;
using testing::event_log;
using testing::FakeEngine;
using testing::html_page;
using testing::ids_of;
using testing::json_reply;

using Ids = std::vector<std::string>;

// Gives every test its own data folder, engine and mirror. Member order matters: top comes first
// because env and mirror are built from its path, and it is therefore destroyed after them.
class Import : public ::testing::Test {
 protected:
  Import() {
    // An import looks the engine up through env, so the fake has to be published there before any
    // test imports.
    engine.publish(env);
    // choose_folder returns an accepted folder in canonical form, and folders are compared as
    // text. Without canonical here, a temporary folder reached through a symlink would make equal
    // folders look different.
    base = fs::canonical(env::base_workspace_dir(env).value());
    // The project folder must really exist, because choose_folder falls back to the base for a
    // path it cannot canonicalise.
    fs::create_directories(base / "projects" / "p");
    fs::create_directories(mirror);
  }

  // Writes the copy `{mirror}/{id}.json` as an export would: the list row and the log.
  void copy(const std::string& id, const Ids& events, const fs::path& folder) {
    // The folder goes in twice: choose_folder reads it from info, while the events carry the
    // folder the conversation has after the replay. A folder unknown here therefore leads to a
    // move.
    const Json info = {{"id", id}, {"title", "t"}, {"location", {{"directory", folder.string()}}}};
    std::ofstream(mirror / (id + ".json"))
        << json::dump_pretty({{"info", info}, {"events", event_log(id, events, folder.string())}});
  }
  Status import(const std::string& id) { return import_session(env, mirror.string(), id); }
  // Counts exact matches of method and path, such as "GET /session/ses_c/children"; a prefix does
  // not count.
  std::size_t count(const std::string& call) const {
    const auto calls = engine.calls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
  }

  tep_core::testing::TempDir top{"import"};
  env::Env env = env::Env::create(top / "data", top / "resources", std::nullopt, "test");
  FakeEngine engine;
  fs::path base;
  const fs::path mirror = top / "mirror";
};

TEST_F(Import, NewConversationIsReplayedIntoItsFolderAndASecondImportChangesNothing) {
  // Written on a computer whose folder does not exist here: replayed, then moved to the
  // base workspace.
  copy("ses_a", {"e0", "e1"}, "/elsewhere/ws");
  // The second import in the message runs only when the assertion fails, because the streamed part
  // is not evaluated on success. The single replay expected next is therefore that of the first
  // call.
  ASSERT_TRUE(import("ses_a")) << import("ses_a").error().message();
  ASSERT_EQ(engine.replays().size(), 1u);
  // "/elsewhere/ws" does not resolve here, so choose_folder falls back to the base, and that is
  // the directory sent with the replay.
  EXPECT_EQ(engine.replays()[0]["directory"], base.string());
  EXPECT_EQ(ids_of(engine.replays()[0]["events"]), (Ids{"e0", "e1"}));
  EXPECT_EQ(engine.folder("ses_a"), base.string());
  EXPECT_EQ(count("POST /experimental/control-plane/move-session"), 1u);

  // The same copy again: the engine holds every event, nothing is sent.
  const auto held = engine.events("ses_a");
  // Two events held and two in the copy: the common part matches and the copy is no longer, so the
  // import returns before it asks for subagents or replays.
  ASSERT_TRUE(import("ses_a"));
  EXPECT_EQ(engine.replays().size(), 1u);
  EXPECT_EQ(engine.events("ses_a"), held);

  // A copy naming a project folder here goes there, and no move is needed when the replay
  // already put it there.
  copy("ses_b", {"b0"}, base / "projects" / "p");
  ASSERT_TRUE(import("ses_b"));
  EXPECT_EQ(engine.folder("ses_b"), (base / "projects" / "p").string());
  // Still the one move of ses_a, since the count covers the whole test.
  EXPECT_EQ(count("POST /experimental/control-plane/move-session"), 1u);

  // The root family's turns: message events carry the message as "info" and name the
  // conversation beside it.
  {
    // The first event stays the creation that a log must start with; only the later two are turned
    // into message events.
    Json events = event_log("ses_r", {"r0", "r1", "r2"}, "/elsewhere/ws");
    events[1]["type"] = "message.updated.1";
    // The id in info is msg_1, not ses_r. That passes only because types starting with "message."
    // are exempt from the info id check; the sessionID beside it is still compared.
    events[1]["data"]["info"] = {{"id", "msg_1"}, {"sessionID", "ses_r"}, {"role", "user"}};
    events[2]["type"] = "message.part.updated.1";
    events[2]["data"]["part"] = {{"id", "prt_1"}, {"sessionID", "ses_r"}, {"messageID", "msg_1"}};
    // With neither a location nor a directory in info, the base is chosen.
    const Json info = {{"id", "ses_r"}, {"title", "t"}};
    std::ofstream(mirror / "ses_r.json") << json::dump({{"info", info}, {"events", events}});
    ASSERT_TRUE(import("ses_r")) << import("ses_r").error().message();
    EXPECT_EQ(ids_of(engine.replays().back()["events"]), (Ids{"r0", "r1", "r2"}));
  }
}

TEST_F(Import, ACopyThatWentOnIsAppendedAndOneBehindChangesNothing) {
  // Two events held against three in the copy: e0 and e1 match and 3 > 2, so the whole log is
  // replayed and the engine adds just e2.
  engine.hold("ses_a", {"e0", "e1"}, "t", std::nullopt, (base / "projects" / "p").string());
  copy("ses_a", {"e0", "e1", "e2"}, base / "projects" / "p");
  ASSERT_TRUE(import("ses_a")) << import("ses_a").error().message();
  EXPECT_EQ(ids_of(engine.events("ses_a").value()), (Ids{"e0", "e1", "e2"}));

  // Overwrites the copy with a shorter one. Now the engine holds three events against two, which
  // counts as nothing to add, not as a conflict.
  copy("ses_a", {"e0", "e1"}, base / "projects" / "p");
  ASSERT_TRUE(import("ses_a"));
  EXPECT_EQ(engine.replays().size(), 1u);
  EXPECT_EQ(count("POST /experimental/control-plane/move-session"), 0u);
}

TEST_F(Import, AConversationMovedAwayByTheCopyComesBack) {
  const std::string here = (base / "projects" / "p").string();
  engine.hold("ses_a", {"e0"}, "t", std::nullopt, here);
  // The copy's log moved the conversation to the other computer's folder.
  Json events = event_log("ses_a", {"e0"}, here);
  // The event needs an integer seq and matching conversation ids in envelope and data, or the log
  // would be refused before the replay.
  events.push_back(
      {{"id", "e1"},
       {"aggregateID", "ses_a"},
       {"seq", 1},
       {"type", "session.next.moved.1"},
       {"data", {{"sessionID", "ses_a"}, {"location", {{"directory", "/other/ws"}}}}}});
  // For a conversation the engine already holds, the folder in info is not consulted; the folder
  // listed after the replay decides.
  std::ofstream(mirror / "ses_a.json")
      << json::dump({{"info", {{"id", "ses_a"}, {"location", {{"directory", "/other/ws"}}}}},
                     {"events", events}});
  ASSERT_TRUE(import("ses_a")) << import("ses_a").error().message();
  // After the replay the list says "/other/ws", which choose_folder would not pick, so the
  // conversation returns to the folder it had before, not to the base.
  EXPECT_EQ(engine.folder("ses_a"), here);
}

TEST_F(Import, ConversationsThatBothWentOnAreNotMerged) {
  // The common length is min(3, 4) = 3 and the ids differ at index 2, "here" against "there". The
  // longer copy does not win.
  engine.hold("ses_a", {"e0", "e1", "here"});
  copy("ses_a", {"e0", "e1", "there", "more"}, base);
  const std::string path = (mirror / "ses_a.json").string();
  EXPECT_EQ(import("ses_a").error().message(),
            "ses_a went on both here and in the copy " + path +
                "; the runtime cannot merge two conversations that both went on, so each keeps "
                "its own copy");
  EXPECT_EQ(ids_of(engine.events("ses_a").value()), (Ids{"e0", "e1", "here"}));
  EXPECT_TRUE(engine.replays().empty());
  // The refusal must leave the copy's file as it was too, since it holds the only record of
  // "there" and "more".
  EXPECT_EQ(ids_of(json::parse(read_whole_file(path).value().value()).value()["events"]),
            (Ids{"e0", "e1", "there", "more"}));
}

TEST_F(Import, ARunningConversationOrSubagentWaitsForTheNextSync) {
  engine.hold("ses_a", {"e0"});
  engine.hold("ses_c", {"c0"}, "child", "ses_a");
  engine.hold("ses_d", {"d0"}, "grandchild", "ses_c");
  copy("ses_a", {"e0", "e1"}, base);
  // One run has the conversation itself answering, the other a subagent two levels down, which is
  // found only if the family is followed past the direct children.
  for (const std::string running : {"ses_a", "ses_d"}) {
    engine.set_running({running});
    EXPECT_EQ(import("ses_a").error().message(), "ses_a is answering: merged at the next sync")
        << running;
  }
  // The check for running members comes before the replay, so a refused import has sent no events.
  EXPECT_TRUE(engine.replays().empty());
  // The family is read through the children route, one conversation at a time.
  EXPECT_EQ(count("GET /session/ses_c/children"), 2u);
  engine.set_running({});
  ASSERT_TRUE(import("ses_a"));
  EXPECT_EQ(ids_of(engine.events("ses_a").value()), (Ids{"e0", "e1"}));
}

TEST_F(Import, RefusalsOfTheCopyAndOfTheEngine) {
  const std::string path = (mirror / "ses_a.json").string();
  // Refusals by the engine are prefixed with what was asked; refusals of the copy itself are not.
  const std::string import_of = "import " + path + ": ";
  auto write = [&](const std::string& text) { std::ofstream(path) << text; };
  // Method, prefix and reply are captured by value because the intercept outlives this call. It
  // stays in force until another case sets its own.
  auto engine_answers = [&](std::string method, std::string prefix, Reply reply) {
    engine.set_intercept([=](const SeenRequest& r) -> std::optional<Reply> {
      if (r.method == method && r.path.rfind(prefix, 0) == 0) return reply;
      return std::nullopt;
    });
  };
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string id;
    std::string error;  // empty: the JSON reader's sentence after the prefix
  };
  // The order matters: the cases share one engine and one file path, and some build on the file or
  // intercept left by the case before.
  const std::vector<Case> cases = {
      {"bad id", [] {}, "ses_a.b", "not a session id: ses_a.b"},
      {"missing", [] {}, "ses_a", "no such file: " + path},
      {"a folder", [&] { fs::create_directory(path); }, "ses_a", "no such file: " + path},
      {"not JSON",
       [&] {
         // The case before left a folder at this path, which must go before a file can be written
         // there.
         fs::remove(path);
         write("{x");
       },
       "ses_a", ""},
      {"no info", [&] { write(R"({"events":[]})"); }, "ses_a", path + " is not an export"},
      {"messages not an array", [&] { write(R"({"info":{},"messages":{}})"); }, "ses_a",
       path + " is not an export"},
      {"older engine's copy", [&] { write(R"({"info":{},"messages":[{"info":{},"parts":[]}]})"); },
       "ses_a", "ses_a: copy written by an older Quamor (OpenCode 1), not importable"},
      {"copy of messages", [&] { write(R"({"info":{},"messages":[{"id":"m"}]})"); }, "ses_a",
       "ses_a: copy written before conversations were kept as event logs; the runtime cannot "
       "take it back. Export it again from the computer that holds the conversation."},
      {"another conversation's log",
       [&] {
         // This log is consistent in itself; it fails because its events belong to ses_b while the
         // import asks for ses_a.
         write(json::dump({{"info", Json::object()}, {"events", event_log("ses_b", {"e"})}}));
       },
       "ses_a", path + " is not an export"},
      {"an event naming another conversation in its data",
       [&] {
         Json events = event_log("ses_a", {"e0", "e1"});
         // The envelope still names ses_a, so only the check of the data can catch this.
         events[1]["data"]["sessionID"] = "ses_b";
         write(json::dump({{"info", Json::object()}, {"events", events}}));
       },
       "ses_a", path + " is not an export"},
      {"a root-family message or part naming another conversation",
       [&] {
         Json events = event_log("ses_a", {"e0", "e1", "e2"});
         events[1]["type"] = "message.updated.1";
         // This message is acceptable, which leaves the part in the next event as the one reason
         // to refuse.
         events[1]["data"]["info"] = {{"id", "msg_1"}, {"sessionID", "ses_a"}};
         events[2]["type"] = "message.part.updated.1";
         events[2]["data"]["part"] = {{"id", "prt_1"}, {"sessionID", "ses_b"}};
         write(json::dump({{"info", Json::object()}, {"events", events}}));
       },
       "ses_a", path + " is not an export"},
      {"a root-family message naming another conversation",
       [&] {
         Json events = event_log("ses_a", {"e0", "e1"});
         events[1]["type"] = "message.updated.1";
         events[1]["data"]["info"] = {{"id", "msg_1"}, {"sessionID", "ses_b"}};
         write(json::dump({{"info", Json::object()}, {"events", events}}));
       },
       "ses_a", path + " is not an export"},
      {"a creation naming another conversation",
       [&] {
         Json events = event_log("ses_a", {"e0"});
         // A creation is not a message event, so the id in its info must be the conversation's
         // own.
         events[0]["data"]["info"]["id"] = "ses_b";
         write(json::dump({{"info", Json::object()}, {"events", events}}));
       },
       "ses_a", path + " is not an export"},
      {"permission rules in the copy",
       [&] {
         Json events = event_log("ses_a", {"e0"});
         // The presence of the member is enough to refuse; the rules in it are not evaluated.
         events[0]["data"]["info"]["permission"] =
             Json::array({{{"permission", "bash"}, {"action", "allow"}}});
         write(json::dump({{"info", Json::object()}, {"events", events}}));
       },
       "ses_a",
       "ses_a: the copy sets permission rules for the conversation, which an import never takes "
       "over; nothing was imported"},
      {"a log without its start",
       [&] {
         Json events = event_log("ses_a", {"e0", "e1"});
         // The remaining event is well formed, but the log no longer begins with the creation.
         events.erase(events.begin());
         write(json::dump({{"info", Json::object()}, {"events", events}}));
       },
       "ses_a", path + " is not an export"},
      {"an HTML page under 200",
       [&] {
         copy("ses_a", {"e0"}, base);
         engine_answers("POST", "/sync/history", html_page());
       },
       "ses_a", import_of + "the runtime refused"},
      {"replay refused with a message",
       [&] {
         // Imports the file written by the HTML page case. The engine still holds nothing for
         // ses_a, so the import gets as far as the replay.
         engine_answers("POST", "/sync/replay", json_reply(400, {{"message", "bad body"}}));
       },
       "ses_a", import_of + "bad body"},
      {"replay refused without one",
       [&] { engine_answers("POST", "/sync/replay", Reply::text(500, "E", "")); }, "ses_a",
       import_of + "the runtime refused"},
      {"move refused",
       [&] {
         // A folder that does not exist here makes a move necessary, so the replay succeeds and
         // only the step after it is refused.
         copy("ses_a", {"e0"}, "/elsewhere/ws");
         engine_answers("POST", "/experimental/", json_reply(404, {{"message", "no folder"}}));
       },
       "ses_a", import_of + "no folder"},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto result = import(c.id);
    ASSERT_FALSE(result) << c.name;
    if (c.error.empty()) {
      EXPECT_EQ(result.error().message().rfind(path + " is not an export: ", 0), 0u) << c.name;
    } else {
      EXPECT_EQ(result.error().message(), c.error) << c.name;
    }
    // A refused move comes after a successful replay, so there the engine already holds the
    // events. That case stands last because a later import of ses_a would take the path for a held
    // conversation.
    if (c.name != "move refused") {
      EXPECT_FALSE(engine.events("ses_a")) << c.name;
    }
  }
}

TEST_F(Import, OlderFormatIsRefusedWithoutAnEngine) {
  {
    // The engine's address is shared runtime state, so it is cleared under its mutex.
    std::lock_guard lock(env.runtime().lifecycle_mutex);
    env.runtime().lifecycle.url.reset();
  }
  std::ofstream(mirror / "ses_a.json") << R"({"info":{},"messages":[{"info":{"id":"m"}}]})";
  EXPECT_EQ(import("ses_a").error().message(),
            "ses_a: copy written by an older Quamor (OpenCode 1), not importable");
  // A copy with an event log passes the checks of the file and then needs the engine, which shows
  // that the first refusal came from the file alone.
  copy("ses_a", {"e0"}, base);
  EXPECT_EQ(import("ses_a").error().message(), "the agent runtime is not running");
}

TEST_F(Import, FolderChoice) {
  fs::create_directories(top / "elsewhere" / "q");
  fs::create_directories(top / "registered");
  // choose_folder hands the registry a canonical folder, so the equality test below needs the
  // canonical form as well.
  const fs::path registered = fs::canonical(top / "registered");
  env.set_links(Links{.is_registered_project_path = [&](const env::Env&, const fs::path& p) {
    return p == registered;
  }});
  // The path with ".." would resolve to the existing project, so its refusal comes from
  // library::mapped_path, before anything is canonicalised. In the last case the older member is
  // ignored: it is read only when location.directory is absent, not when it has the wrong type.
  const struct {
    std::string name;
    Json info;
    fs::path expected;
  } cases[] = {
      {"inside the base",
       {{"location", {{"directory", (base / "projects/./p").string()}}}},
       base / "projects" / "p"},
      {"the older member",
       {{"directory", (base / "projects" / "p").string()}},
       base / "projects" / "p"},
      {"a registered project", {{"location", {{"directory", registered.string()}}}}, registered},
      {"outside", {{"location", {{"directory", (top / "elsewhere" / "q").string()}}}}, base},
      {"a parent component",
       {{"location", {{"directory", (base / "projects" / "p" / ".." / "p").string()}}}},
       base},
      {"vanished", {{"location", {{"directory", (base / "gone").string()}}}}, base},
      {"not a text", {{"location", {{"directory", 3}}}}, base},
      {"location wins over the older member",
       {{"location", {{"directory", 3}}}, {"directory", (base / "projects" / "p").string()}},
       base},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_folder(env, c.info, base), c.expected) << c.name;
}

}  // namespace
}  // namespace tep_core::history

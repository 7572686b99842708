#include "core/history/import.hpp"

#include <chrono>
#include <fstream>
#include <thread>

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
using testing::FakeEngine;
using testing::html_page;
using testing::json_reply;

Json message(const std::string& id, std::optional<double> created) {
  Json m = {{"id", id}};
  if (created) m["time"] = {{"created", *created}};
  return m;
}

std::vector<std::string> ids_of(const Json& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.value("id", std::string("-")));
  return out;
}

class Import : public ::testing::Test {
 protected:
  Import() {
    engine.publish(env);
    base = env::base_workspace_dir(env).value();
    fs::create_directories(base);
    fs::create_directories(mirror);
  }

  // Writes the copy `{mirror}/{id}.json` as an export would.
  void copy(const std::string& id, const Json& messages, Json info = {}) {
    if (info.is_null()) info = {{"id", id}, {"title", "t"}};
    std::ofstream(mirror / (id + ".json")) << json::dump_pretty({{"info", info}, {"messages", messages}});
  }
  Status import(const std::string& id) { return import_session(env, mirror.string(), id); }
  std::vector<fs::path> backups() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(top / "data" / "runtime" / "sync-backup", ec))
      out.push_back(e.path());
    return out;
  }
  // Answers the n-th import POST (counting from 0) with `reply`.
  void refuse_import(std::map<int, Reply> replies) {
    auto count = std::make_shared<int>(0);
    engine.set_intercept([count, replies](const SeenRequest& r) -> std::optional<Reply> {
      if (r.method != "POST") return std::nullopt;
      auto it = replies.find((*count)++);
      if (it == replies.end()) return std::nullopt;
      return it->second;
    });
  }

  tep_core::testing::TempDir top{"import"};
  env::Env env = env::Env::create(top / "data", top / "resources", std::nullopt, "test");
  FakeEngine engine;
  fs::path base;
  const fs::path mirror = top / "mirror";
};

TEST_F(Import, NewConversationGoesInWithOneRequest) {
  copy("ses_a", Json::array({message("m1", 1)}));
  ASSERT_TRUE(import("ses_a"));
  EXPECT_EQ(engine.calls(), std::vector<std::string>{"POST /api/experimental/session/import"});
  EXPECT_EQ(engine.imports()[0]["location"], (Json{{"directory", base.string()}}));
  EXPECT_EQ(engine.held("ses_a").value()["messages"].size(), 1u);
  EXPECT_FALSE(fs::exists(top / "data" / "runtime" / "sync-backup"));
}

TEST_F(Import, RefusalsOfTheCopyAndOfTheEngine) {
  const std::string path = (mirror / "ses_a.json").string();
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string id;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"bad id", [] {}, "ses_a.b", "not a session id: ses_a.b"},
      {"missing", [] {}, "ses_a", "no such file: " + path},
      {"a folder", [&] { fs::create_directory(mirror / "ses_a.json"); }, "ses_a",
       "no such file: " + path},
      {"not JSON", [&] { fs::remove(mirror / "ses_a.json"); std::ofstream(path) << "{x"; },
       "ses_a", ""},
      {"no info", [&] { std::ofstream(path) << R"({"messages":[]})"; }, "ses_a",
       path + " is not an export"},
      {"messages not an array", [&] { std::ofstream(path) << R"({"info":{},"messages":{}})"; },
       "ses_a", path + " is not an export"},
      {"older format",
       [&] { copy("ses_a", Json::array({{{"info", {{"id", "m"}}}, {"parts", Json::array()}}})); },
       "ses_a", "ses_a: copy written by an older Quamor (OpenCode 1), not importable"},
      {"an HTML page under 200",
       [&] {
         copy("ses_a", Json::array());
         engine.set_intercept([](const SeenRequest&) { return std::optional(html_page()); });
       },
       "ses_a", "import " + path + ": the runtime refused"},
      {"refusal with a message",
       [&] {
         engine.set_intercept([](const SeenRequest&) {
           return std::optional(json_reply(400, {{"message", "bad body"}}));
         });
       },
       "ses_a", "import " + path + ": bad body"},
      {"refusal without one",
       [&] {
         engine.set_intercept(
             [](const SeenRequest&) { return std::optional(Reply::text(500, "E", "")); });
       },
       "ses_a", "import " + path + ": the runtime refused"},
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
  }
  EXPECT_FALSE(engine.held("ses_a"));
}

TEST_F(Import, OlderFormatIsRefusedWithoutAnEngine) {
  {
    std::lock_guard lock(env.runtime().lifecycle_mutex);
    env.runtime().lifecycle.url.reset();
  }
  copy("ses_a", Json::array({{{"info", {{"id", "m"}}}}}));
  EXPECT_EQ(import("ses_a").error().message(),
            "ses_a: copy written by an older Quamor (OpenCode 1), not importable");
  copy("ses_a", Json::array());
  EXPECT_EQ(import("ses_a").error().message(), "the agent runtime is not running");
}

TEST_F(Import, FolderChoice) {
  fs::create_directories(base / "projects" / "p");
  fs::create_directories(top / "elsewhere" / "q");
  fs::create_directories(top / "registered");
  const fs::path registered = fs::canonical(top / "registered");
  env.set_links(Links{.is_registered_project_path = [&](const env::Env&, const fs::path& p) {
    return p == registered;
  }});
  const struct {
    std::string name;
    Json info;
    fs::path expected;
  } cases[] = {
      {"inside the base", {{"location", {{"directory", (base / "projects/./p").string()}}}},
       fs::canonical(base / "projects" / "p")},
      {"the older member", {{"directory", (base / "projects" / "p").string()}},
       fs::canonical(base / "projects" / "p")},
      {"a registered project", {{"location", {{"directory", registered.string()}}}}, registered},
      {"outside", {{"location", {{"directory", (top / "elsewhere" / "q").string()}}}}, base},
      {"a parent component",
       {{"location", {{"directory", (base / "projects" / "p" / ".." / "p").string()}}}}, base},
      {"vanished", {{"location", {{"directory", (base / "gone").string()}}}}, base},
      {"not a text", {{"location", {{"directory", 3}}}}, base},
      {"location wins over the older member",
       {{"location", {{"directory", 3}}}, {"directory", (base / "projects" / "p").string()}}, base},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_folder(env, c.info, base), c.expected) << c.name;
}

TEST(UnionMessages, OrdersByTimeThenId) {
  const Json local = Json::array({message("b", 2), message("a", 5), message("n", std::nullopt)});
  const struct {
    std::string name;
    Json incoming;
    std::optional<std::vector<std::string>> expected;
  } cases[] = {
      {"nothing new", Json::array({message("a", 5), {{"text", "no id"}}}), std::nullopt},
      {"equal times by id", Json::array({message("c", 2), message("a2", 2)}),
       std::vector<std::string>{"a2", "b", "c", "a", "n"}},
      {"missing or odd time last", Json::array({{{"id", "m"}, {"time", {{"created", "x"}}}},
                                                message("z", -1)}),
       std::vector<std::string>{"z", "b", "a", "m", "n"}},
      {"a number id is never new", Json::array({{{"id", 7}, {"time", {{"created", 0}}}}}),
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto united = union_messages(local, c.incoming);
    if (!c.expected) {
      EXPECT_FALSE(united) << c.name;
    } else {
      ASSERT_TRUE(united) << c.name;
      EXPECT_EQ(ids_of(*united), *c.expected) << c.name;
    }
  }
  EXPECT_FALSE(union_messages(Json::object(), Json::array({message("x", 1)})));
  // Messages without an id sort first among equal times.
  auto united = union_messages(Json::array({{{"time", {{"created", 1}}}}}),
                               Json::array({message("x", 1)}));
  EXPECT_EQ(ids_of(*united), (std::vector<std::string>{"-", "x"}));
}

class Merge : public Import {
 protected:
  Merge() {
    engine.hold("ses_a", Json::array({message("m1", 1), message("m3", 3)}), "engine");
    engine.hold("ses_c", Json::array({message("c1", 1)}), "child", "ses_a");
    copy("ses_a", Json::array({message("m2", 2), message("m1", 1)}));
  }
  bool unchanged() const {
    return engine.held("ses_a") && ids_of(engine.held("ses_a").value()["messages"]) ==
                                       std::vector<std::string>{"m1", "m3"};
  }
};

TEST_F(Merge, UnitesTheCopiesAndKeepsTheBackupUntilDone) {
  bool backup_checked = false;
  engine.set_intercept([&](const SeenRequest& r) -> std::optional<Reply> {
    if (r.method == "DELETE") {
      // The backup is complete on disk before the engine's copy goes.
      auto files = backups();
      EXPECT_EQ(files.size(), 1u);
      auto saved = json::parse(read_whole_file(files.at(0)).value().value()).value();
      EXPECT_EQ(ids_of(saved["session"]["messages"]), (std::vector<std::string>{"m1", "m3"}));
      EXPECT_EQ(saved["subagents"].size(), 1u);
      backup_checked = true;
    }
    return std::nullopt;
  });
  ASSERT_TRUE(import("ses_a")) << import("ses_a").error().message();
  EXPECT_TRUE(backup_checked);
  EXPECT_EQ(ids_of(engine.held("ses_a").value()["messages"]),
            (std::vector<std::string>{"m1", "m2", "m3"}));
  EXPECT_EQ(engine.held("ses_a").value()["info"]["title"], "t");
  EXPECT_TRUE(backups().empty());
  // The child, still held by the engine, was re-sent and answered 409.
  EXPECT_EQ(engine.imports().back()["info"]["id"], "ses_c");
}

TEST_F(Merge, NothingNewNeedsOneExportOnly) {
  copy("ses_a", Json::array({message("m3", 3)}));
  ASSERT_TRUE(import("ses_a"));
  EXPECT_EQ(engine.calls(), (std::vector<std::string>{"POST /api/experimental/session/import",
                                                      "GET /api/experimental/session/ses_a/export"}));
}

TEST_F(Merge, FailureAtEachEngineCall) {
  const std::string backup_prefix = "merge ses_a: this machine's copy could not all come back; "
                                    "it is saved in ";
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;  // a prefix
    bool engine_unchanged;
    std::size_t backups_left;
  };
  auto on = [&](std::string method, std::string path, Reply reply) {
    engine.set_intercept([=](const SeenRequest& r) -> std::optional<Reply> {
      if (r.method == method && r.path.rfind(path, 0) == 0) return reply;
      return std::nullopt;
    });
  };
  const std::vector<Case> cases = {
      {"running child", [&] { engine.set_running({"ses_c"}); },
       "ses_a is answering: merged at the next sync", true, 0},
      {"session list refused",
       [&] { on("GET", "/api/session?", json_reply(500, {{"message", "busy"}})); },
       "subagents of ses_a: busy", true, 0},
      {"running sessions refused", [&] { on("GET", "/api/session/active", html_page()); },
       "merge ses_a: the runtime refused", true, 0},
      {"child export refused",
       [&] { on("GET", "/api/experimental/session/ses_c", json_reply(404, {})); },
       "export ses_c: the runtime refused", true, 0},
      {"delete refused", [&] { on("DELETE", "/", json_reply(403, {{"message", "no"}})); },
       "merge ses_a: no", true, 0},
      {"delete answered with a page", [&] { on("DELETE", "/", html_page()); },
       "merge ses_a: the runtime refused", true, 0},
      {"delete lost in transport", [&] { on("DELETE", "/", Reply::raw("")); }, "", true, 1},
      {"merged copy refused, restore accepted",
       [&] { refuse_import({{1, json_reply(500, {})}}); },
       "merge ses_a: the runtime refused the merged copy; this machine's copy is unchanged", true,
       0},
      {"merged copy answered with a page, restore accepted",
       [&] { refuse_import({{1, html_page()}}); },
       "merge ses_a: the runtime refused the merged copy; this machine's copy is unchanged", true,
       0},
      {"restore refused",
       [&] { refuse_import({{1, json_reply(500, {})}, {2, json_reply(500, {})}}); },
       backup_prefix, false, 1},
      {"child refused", [&] { refuse_import({{2, json_reply(500, {})}}); }, backup_prefix, false,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine.set_intercept(nullptr);
    engine.set_running({});
    engine.hold("ses_a", Json::array({message("m1", 1), message("m3", 3)}), "engine");
    fs::remove_all(top / "data" / "runtime" / "sync-backup");
    c.arrange();
    auto result = import("ses_a");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message().rfind(c.error, 0), 0u) << result.error().message();
    if (c.engine_unchanged) {
      EXPECT_TRUE(unchanged());
    }
    ASSERT_EQ(backups().size(), c.backups_left);
    if (c.error == backup_prefix) {
      EXPECT_EQ(result.error().message(), backup_prefix + backups()[0].string());
      auto saved = json::parse(read_whole_file(backups()[0]).value().value()).value();
      EXPECT_EQ(ids_of(saved["session"]["messages"]), (std::vector<std::string>{"m1", "m3"}));
      EXPECT_EQ(saved["subagents"][0]["info"]["id"], "ses_c");
    }
  }
}

TEST_F(Merge, OverlappingImportsOfOneConversationKeepEveryMessage) {
  // Two folders hold copies of one conversation, each with a message the other lacks. The
  // engine's export is slow, so without the per-conversation lock both merges would read the
  // same engine copy and the later one would replace the earlier one's union.
  const fs::path other = top / "other";
  fs::create_directories(other);
  std::ofstream(other / "ses_a.json")
      << json::dump({{"info", {{"id", "ses_a"}, {"title", "t"}}},
                     {"messages", Json::array({message("m4", 4)})}});
  engine.set_intercept([](const SeenRequest& r) -> std::optional<Reply> {
    if (r.method == "GET" && r.path.ends_with("/ses_a/export"))
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return std::nullopt;
  });
  Status first, second;
  std::thread a([&] { first = import_session(env, mirror.string(), "ses_a"); });
  std::thread b([&] { second = import_session(env, other.string(), "ses_a"); });
  a.join();
  b.join();
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(ids_of(engine.held("ses_a").value()["messages"]),
            (std::vector<std::string>{"m1", "m2", "m3", "m4"}));
}

TEST_F(Merge, FamilyPagesAreFollowedOnlyWhenFullAndNew) {
  for (int i = 0; i < 201; ++i)
    engine.hold(fmt::format("ses_k{:03}", i), Json::array(), "k", "ses_a");
  // The last child is only on the second page: finding it running proves that page was read.
  engine.set_running({"ses_k200"});
  EXPECT_EQ(import("ses_a").error().message(), "ses_a is answering: merged at the next sync");

  // A page of 199 ends the listing even with a cursor.
  engine.set_intercept([](const SeenRequest& r) -> std::optional<Reply> {
    if (r.method != "GET" || r.path.rfind("/api/session?", 0) != 0) return std::nullopt;
    Json data = Json::array();
    if (r.path.find("parentID=ses_a&") != std::string::npos)
      for (int i = 0; i < 199; ++i) data.push_back({{"id", fmt::format("ses_k{:03}", i)}});
    return json_reply(200, {{"data", data}, {"cursor", {{"next", "more"}}}});
  });
  engine.set_running({"ses_a"});
  EXPECT_EQ(import("ses_a").error().message(), "ses_a is answering: merged at the next sync");
  for (const auto& r : engine.requests()) EXPECT_EQ(r.path.find("cursor=more"), std::string::npos);
}

}  // namespace
}  // namespace tep_core::history

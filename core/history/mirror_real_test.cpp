// The mirror against the real pinned engine, with the scripted fake model and HOME and the
// XDG folders in temporary folders: a conversation exported from one engine and imported
// into a second engine with its own data folder is listed there and continues with its
// context; importing the same copy again changes nothing; copies of a conversation that
// went on on both sides are refused with a sentence, each side keeping its own. The library
// export's conversation documents, read from the running engine's database, carry the same
// event log.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/sqlite.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/engine_api/engine_api.hpp"
#include "core/engine_api/testing/real_engine.hpp"
#include "core/env/layout.hpp"
#include "core/history/import.hpp"
#include "core/history/mirror.hpp"
#include "core/history/testing/real_computer.hpp"
#include "core/library/history_export.hpp"

namespace tep_core::history {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine_api::Op;
using engine_api::testing::eventually;
using engine_api::testing::RealEngine;
using testing::Computer;

class MirrorRealEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(engine_api::testing::placed_engine()))
      GTEST_SKIP() << "no engine placed beside the build: " << engine_api::testing::placed_engine();
  }
  tep_core::testing::TempDir mirror_dir_{"mirror-real"};
  tep_core::testing::TempDir library_dir_{"mirror-real-library"};
  tep_core::testing::TempDir home_dir_{"mirror-real-home"};
  tep_core::testing::HomeSandbox home_{home_dir_.path()};
  const fs::path mirror_ = mirror_dir_.path();
};

TEST_F(MirrorRealEngine, AConversationMovesToAFreshEngineWithItsContext) {
  Computer here("mirror-here");
  Computer there("mirror-there");
  ASSERT_TRUE(here.start());
  ASSERT_TRUE(there.start());

  auto created = engine_api::call(here.at, Op::CreateSession,
                                  {.input = {{"directory", here.workspace.string()}}});
  ASSERT_TRUE(created) << created.error().message;
  const std::string id = created->value("id", "");
  ASSERT_TRUE(valid_session_id(id)) << id;
  ASSERT_TRUE(here.turn(id, "earlier turn words"));
  // A turn of the root family, the interface's road for its turns: its messages travel
  // in the same log.
  auto root_turn = engine_api::send(
      here.at, {.method = "POST",
                .target = "/session/" + id + "/prompt_async",
                .body = R"({"model":{"providerID":"fake","modelID":"fake-model"},)"
                        R"("parts":[{"type":"text","text":"SAY:root turn words"}]})"});
  ASSERT_TRUE(root_turn) << root_turn.error().message();
  ASSERT_EQ(root_turn->status, 204) << root_turn->body;
  auto root_text = [&](Computer& computer) {
    auto root = engine_api::call(computer.at, Op::RootMessages, {.path = {id}});
    return root ? json::dump(*root) : std::string();
  };
  ASSERT_TRUE(eventually(
      [&] { return root_text(here).find("\"finish\":\"stop\"") != std::string::npos; }, 60s))
      << "the root turn did not end: " << root_text(here);

  // The copy holds the conversation's log in the replay's shape, starting with its creation.
  auto exported = export_session(here.env, id, mirror_.string(), std::nullopt);
  ASSERT_TRUE(exported) << exported.error().message();
  ASSERT_TRUE(exported->written);
  const Json copy = json::parse(read_whole_file(mirror_ / (id + ".json")).value().value()).value();
  ASSERT_EQ(copy["events"].size(), here.events(id));
  EXPECT_EQ(copy["events"][0]["type"], engine_api::kSessionCreatedEvent);
  EXPECT_EQ(copy["info"]["location"]["directory"], here.workspace.string());
  // The library export reads the same log from the running engine's database, read-only:
  // its document of the conversation carries the very events of the copy.
  {
    auto db = sqlite::Database::open(here.engine.database(), sqlite::OpenMode::ReadOnly);
    ASSERT_TRUE(db) << db.error().message();
    const fs::path documents = library_dir_.path();
    auto written = library::export_session_documents(*db, documents);
    ASSERT_TRUE(written) << written.error().message();
    const Json document =
        json::parse(read_whole_file(documents / (id + ".json")).value().value()).value();
    EXPECT_EQ(json::dump(document["events"]), json::dump(copy["events"]));
    EXPECT_EQ(document["info"]["location"], copy["info"]["location"]);
  }
  // Exported again unchanged: the same hash, nothing written.
  auto again = export_session(here.env, id, mirror_.string(), exported->hash);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_FALSE(again->written);

  // Into the other computer's engine: listed there, in the folder chosen there (the first
  // computer's folder is not one of its own).
  auto imported = import_session(there.env, mirror_.string(), id);
  ASSERT_TRUE(imported) << imported.error().message();
  auto listed = there.listed(id);
  ASSERT_TRUE(listed) << "the imported conversation is not listed";
  EXPECT_EQ((*listed)["location"]["directory"], there.workspace.string()) << json::dump(*listed);

  // The root family's turn came along, answer and all.
  EXPECT_NE(root_text(there).find("SAY:root turn words"), std::string::npos) << root_text(there);
  EXPECT_NE(root_text(there).find("\"finish\":\"stop\""), std::string::npos);

  // Importing the same copy again changes nothing.
  const std::size_t held = there.events(id);
  ASSERT_TRUE(import_session(there.env, mirror_.string(), id));
  EXPECT_EQ(there.events(id), held);

  // The next prompt there carries the earlier turn to the model.
  ASSERT_TRUE(there.turn(id, "later turn words"));
  bool carried = false;
  for (const auto& request : there.engine.model_requests()) {
    const std::string text = json::dump(request);
    if (text.find("later turn words") != std::string::npos)
      carried = text.find("earlier turn words") != std::string::npos;
  }
  EXPECT_TRUE(carried) << "the model request of the continued conversation lacks the earlier turn";

  // Both go on: the copy from here cannot be merged there, and neither side changes.
  ASSERT_TRUE(here.turn(id, "only here words"));
  ASSERT_TRUE(export_session(here.env, id, mirror_.string(), std::nullopt));
  const std::size_t there_before = there.events(id);
  auto merged = import_session(there.env, mirror_.string(), id);
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().message(),
            id + " went on both here and in the copy " + (mirror_ / (id + ".json")).string() +
                "; the runtime cannot merge two conversations that both went on, so each keeps "
                "its own copy");
  EXPECT_EQ(there.events(id), there_before);
}

TEST_F(MirrorRealEngine, SubagentsAreFoundThroughTheChildrenRoute) {
  Computer here("mirror-family");
  ASSERT_TRUE(here.start());
  auto parent = engine_api::call(here.at, Op::CreateSession,
                                 {.input = {{"directory", here.workspace.string()}}});
  ASSERT_TRUE(parent) << parent.error().message;
  const std::string id = parent->value("id", "");
  // The engine makes a subagent's conversation with its parent's id on the root route.
  std::vector<std::string> expected{id};
  std::string below = id;
  for (int depth = 0; depth < 2; ++depth) {
    auto child = engine_api::send(
        here.at,
        {.method = "POST", .target = "/session", .body = json::dump({{"parentID", below}})});
    ASSERT_TRUE(child && child->status == 200) << (child ? child->body : child.error().message());
    below = json::parse(child->body).value()["id"].get<std::string>();
    expected.push_back(below);
  }
  // Another conversation is no member of the family.
  ASSERT_TRUE(engine_api::call(here.at, Op::CreateSession,
                               {.input = {{"directory", here.workspace.string()}}}));
  auto family = session_family(here.at, id);
  ASSERT_TRUE(family) << family.error().message();
  EXPECT_EQ(*family, expected);
}

TEST_F(MirrorRealEngine, OlderCopiesAreRefusedBeforeTheEngineIsAsked) {
  Computer here("mirror-older");
  const std::string fresh = "ses_mirrorrealtest0001";
  std::ofstream(mirror_ / (fresh + ".json"))
      << R"({"info":{"id":"ses_mirrorrealtest0001"},"messages":[{"info":{},"parts":[]}]})";
  EXPECT_EQ(import_session(here.env, mirror_.string(), fresh).error().message(),
            fresh + ": copy written by an older Quamor (OpenCode 1), not importable");
}

}  // namespace
}  // namespace tep_core::history

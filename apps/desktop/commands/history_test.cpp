#include "apps/desktop/commands/history.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "apps/desktop/commands/testing/fixture.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/history/mirror.hpp"
#include "core/history/testing/fake_engine.hpp"

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;

class HistoryCommands : public testing::CommandTest {
 protected:
  HistoryCommands() {
    manage_env(root_ / "data", root_ / "resources", std::nullopt, "test");
    engine.publish(app::env_of(app_));
  }
  tep_core::testing::HomeSandbox sandbox{root_ / "home"};
  tep_core::history::testing::FakeEngine engine;
  const std::string dir = (root_ / "mirror").string();
};

TEST_F(HistoryCommands, ExportListImportThroughTheBridge) {
  engine.hold("ses_a", {"e0", "e1"});
  EXPECT_EQ(value_or_error("sync_check_dir", {{"dir", dir}}), Json(nullptr));
  auto first = value_or_error("sync_export_session", {{"sessionId", "ses_a"}, {"dir", dir}});
  ASSERT_TRUE(first.is_object()) << first;
  EXPECT_EQ(first["written"], true);
  EXPECT_EQ(first["path"], dir + "/ses_a.json");
  auto again =
      value_or_error("sync_export_session",
                     {{"sessionId", "ses_a"}, {"dir", dir}, {"previousHash", first["hash"]}});
  EXPECT_EQ(again["written"], false);
  EXPECT_EQ(
      value_or_error("sync_export_session",
                     {{"sessionId", "ses_a"}, {"dir", dir}, {"previousHash", nullptr}})["written"],
      true);
  auto listed = value_or_error("sync_list_mirror", {{"dir", dir}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["session_id"], "ses_a");

  // A copy the engine does not hold goes in as it is.
  EXPECT_EQ(value_or_error("sync_import_session", {{"dir", dir}, {"sessionId", "ses_b"}}),
            "!no such file: " + dir + "/ses_b.json");
  std::ofstream(fs::path(dir) / "ses_n.json")
      << tep_core::json::dump({{"info", {{"id", "ses_n"}}},
                               {"events", tep_core::history::testing::event_log("ses_n", {"n0"})}});
  EXPECT_EQ(value_or_error("sync_import_session", {{"dir", dir}, {"sessionId", "ses_n"}}),
            Json(nullptr));
  EXPECT_TRUE(engine.events("ses_n"));
  EXPECT_EQ(value_or_error("sync_export_session", {{"sessionId", 3}, {"dir", dir}})
                .get<std::string>()
                .rfind("!invalid args `sessionId`", 0),
            0u);
}

}  // namespace
}  // namespace vexa_workbench::commands

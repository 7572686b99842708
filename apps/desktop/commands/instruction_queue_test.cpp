// The queue command through the real table and dispatcher, as the page sees it.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "apps/desktop/commands/dispatcher.hpp"
#include "apps/desktop/commands/table.hpp"
#include "apps/desktop/commands/testing/fixture.hpp"
#include "apps/desktop/handle/async_runtime.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "core/base/crypto.hpp"

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;

class QueueCommand : public testing::CommandTest {
 protected:
  // The workspace folder must exist before the test adds an instruction that names it as its
  // directory.
  void SetUp() override {
    fs::create_directories(root_ / "ws");
    manage_env(root_ / "data", root_ / "res", std::nullopt, "test");
  }

  // The answer of the queue command as the page receives it.
  Json call(Json request) { return page("instruction_queue", {{"request", std::move(request)}}); }
};

TEST_F(QueueCommand, AnswersSnapshotsAndRefusesUnreadableRequestsBeforeRunning) {
  // With a fresh data folder the queue is empty and nothing is claimed.
  EXPECT_EQ(call({{"type", "list"}}), Json::parse(R"({"ok":{"items":[],"claimed":null}})"));
  // The reader is strict about fields: the extra `why` refuses the whole request, though `type`
  // and `id` are fine.
  EXPECT_EQ(call({{"type", "remove"}, {"id", "a"}, {"why", 1}}),
            Json({{"error",
                   "invalid args `request` for command `instruction_queue`: unknown field `why`, "
                   "expected `id`"}}));
  const Json instruction = {{"id", "a"},
                            {"sessionId", "s"},
                            {"directory", (root_ / "ws").string()},
                            {"text", "Plot it."}};
  const Json added = call({{"type", "add"}, {"instruction", instruction}});
  ASSERT_TRUE(added.contains("ok")) << added.dump();
  EXPECT_EQ(added["ok"]["items"][0]["id"], "a");
  EXPECT_EQ(added["ok"]["items"][0]["state"], "queued");
  // This request reads well and fails in the queue itself, so the error comes without the "invalid
  // args" prefix.
  EXPECT_EQ(call({{"type", "edit"}, {"id", "nope"}, {"text", "x"}}),
            Json({{"error", "Instruction no longer exists"}}));
  // The outer `type` selects the task request and the inner one its action. Listing changes no
  // delegated work, so `acp-tasks-changed` is not sent for it.
  const Json tasks = call({{"type", "agentTask"}, {"request", {{"type", "list"}}}});
  EXPECT_EQ(tasks["ok"]["tasks"], Json::array());
}

}  // namespace
}  // namespace vexa_workbench::commands

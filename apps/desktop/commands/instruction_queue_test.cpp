// The queue command through the real table and dispatcher, as the page sees it.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "apps/desktop/app/async_runtime.hpp"
#include "apps/desktop/app/env_state.hpp"
#include "apps/desktop/commands/dispatcher.hpp"
#include "apps/desktop/commands/table.hpp"
#include "core/base/crypto.hpp"

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;

class QueueCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("queue-cmd-" + tep_core::random_hex(6));
    fs::create_directories(root_ / "ws");
    app_.states().manage(std::make_shared<app::EnvState>(app::EnvState{
        tep_core::env::Env::create(root_ / "data", root_ / "res", std::nullopt, "test")}));
  }
  void TearDown() override {
    runtime_.shutdown();
    fs::remove_all(root_);
  }

  Json call(Json request) {
    auto promise = std::make_shared<std::promise<shell::InvokeAnswer>>();
    auto future = promise->get_future();
    shell::Invoke invoke;
    invoke.command = "instruction_queue";
    invoke.args = {{"request", std::move(request)}};
    invoke.window_label = "main";
    invoke.responder = [promise](shell::InvokeAnswer a) { promise->set_value(std::move(a)); };
    if (!dispatcher_.handle(std::move(invoke))) return Json("unhandled");
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      return Json("no answer");
    auto answer = future.get();
    return Json{{answer.ok ? "ok" : "error", answer.value}};
  }

  fs::path root_;
  app::AsyncRuntime runtime_{2};
  app::AppHandle app_{nullptr, &runtime_};
  Dispatcher dispatcher_{app_, &find_command};
};

TEST_F(QueueCommand, AnswersSnapshotsAndRefusesUnreadableRequestsBeforeRunning) {
  EXPECT_EQ(call({{"type", "list"}}), Json::parse(R"({"ok":{"items":[],"claimed":null}})"));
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
  EXPECT_EQ(call({{"type", "edit"}, {"id", "nope"}, {"text", "x"}}),
            Json({{"error", "Instruction no longer exists"}}));
  const Json tasks = call({{"type", "agentTask"}, {"request", {{"type", "list"}}}});
  EXPECT_EQ(tasks["ok"]["tasks"], Json::array());
}

}  // namespace
}  // namespace vexa_workbench::commands

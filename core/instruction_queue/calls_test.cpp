/*
 * Checks the queue's entry points against an Env in a temporary folder, with one test that moves
 * through normal use, maintenance and an unreadable request.
 */
#include "core/instruction_queue/calls.hpp"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/base/testing/temp_dir.hpp"
#include "core/env/coordinator.hpp"

namespace tep_core::instruction_queue {
namespace {

namespace fs = std::filesystem;
using env::Env;

class QueueCallsTest : public ::testing::Test {
 protected:
  tep_core::testing::TempDir dir_{"tep-queue-calls"};
};

TEST_F(QueueCallsTest, QueueCallsTakeTheAdmissionButRelocationDoesNot) {
  Env env = Env::create(dir_ / "data", dir_, std::nullopt, "1");
  auto coordinator = env.library();
  ASSERT_TRUE(coordinator);
  const Json list = Json::object({{"type", "list"}});
  // This first call also opens the queue, so the relocation below finds it already in the slot.
  auto empty = call(env, list, false);
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(*empty, Json::parse(R"({"items":[],"claimed":null})"));
  {
    // The guard lives to the end of this block, so both calls inside it run during maintenance.
    auto guard = (*coordinator)->try_maintenance();
    ASSERT_TRUE(guard) << guard.error().message();
    EXPECT_EQ(call(env, list, true).error().message(), "Library maintenance is in progress");
    // The queue is empty, so this shows that relocation is admitted and succeeds with no record to
    // change.
    EXPECT_TRUE(relocate_queue(env, "/old", "/new"));
  }
  // The admission was released with the call: maintenance can start again.
  EXPECT_TRUE(call(env, list, false));
  EXPECT_TRUE((*coordinator)->try_maintenance());
  // A request that cannot be read is the reader's sentence.
  EXPECT_EQ(call(env, Json::object({{"type", "lst"}}), false).error().message(),
            "unknown variant `lst`, expected one of `agentTask`, `reports`, `list`, `add`, "
            "`edit`, `remove`, `claim`, `settle`, `retry`, `resolve`, `deleteSession`");
}

}  // namespace
}  // namespace tep_core::instruction_queue

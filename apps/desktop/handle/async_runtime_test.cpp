#include "apps/desktop/handle/async_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

namespace vexa_workbench::app {
namespace {

using namespace std::chrono_literals;

// Twelve commands each wait for a dialog nobody answers, on a pool of four workers; the
// other asynchronous commands must still run meanwhile, and the pool must still end
// cleanly once the dialogs are answered.
TEST(AsyncRuntime, WorkersWaitingForAPersonLendTheirPlaces) {
  AsyncRuntime runtime(4);
  constexpr int kDialogs = 12;
  std::promise<void> person_answers;
  std::shared_future<void> answered = person_answers.get_future().share();
  std::atomic<int> open{0};
  std::promise<void> all_open;
  for (int i = 0; i < kDialogs; ++i) {
    runtime.spawn([&, answered] {
      AsyncRuntime::waiting_on_person_begins();
      if (++open == kDialogs) all_open.set_value();
      answered.wait();
      AsyncRuntime::waiting_on_person_ends();
    });
  }
  ASSERT_EQ(all_open.get_future().wait_for(20s), std::future_status::ready)
      << "not every dialog command got a worker while the earlier ones waited";

  std::atomic<int> ran{0};
  std::promise<void> others_done;
  for (int i = 0; i < 20; ++i) {
    runtime.spawn([&] {
      if (++ran == 20) others_done.set_value();
    });
  }
  EXPECT_EQ(others_done.get_future().wait_for(20s), std::future_status::ready)
      << "the other commands waited for the open dialogs";

  person_answers.set_value();
  runtime.shutdown();
}

}  // namespace
}  // namespace vexa_workbench::app

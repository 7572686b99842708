// Settling of a trust probe, both grants captured at once, the status text, and the refresh
// coordinator that keeps one check in flight.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

#include "native/computer-use-macos/core/permission_status_snapshot.hpp"
#include "native/computer-use-macos/core/trust_settling.hpp"

namespace tep_computer_use {
namespace {

TEST(TrustSettling, Table) {
  struct Case {
    const char* name;
    std::int64_t timeout, interval;
    int true_on_call;  // 0: never
    SettleOutcome want;
    std::vector<std::int64_t> sleeps;
  } cases[] = {
      {"granted at once", 1500, 100, 1, {true, 1, 0}, {}},
      {"true on the third call", 1500, 100, 3, {true, 3, 200}, {100, 100}},
      {"timeout 0 asks once", 0, 100, 0, {false, 1, 0}, {}},
      {"250 over 100 shortens the last sleep", 250, 100, 0, {false, 4, 250}, {100, 100, 50}},
      {"accessibility never", 1500, 100, 0, {false, 16, 1500}, {}},
      {"screen recording never", 2000, 100, 0, {false, 21, 2000}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int64_t> slept;
    int calls = 0;
    auto outcome = settle(
        c.timeout, c.interval, [&](std::int64_t ms) { slept.push_back(ms); },
        [&] { return ++calls == c.true_on_call; });
    EXPECT_EQ(outcome, c.want);
    if (!c.sleeps.empty() || c.want.attempts == 1) {
      EXPECT_EQ(slept, c.sleeps);
    }
  }
}

TEST(PermissionStatus, TextAndWords) {
  EXPECT_EQ(permission_status_text({true, false}),
            R"({"accessibility":"granted","screenshots":"not-granted"})");
  EXPECT_EQ(permission_status_text({false, true}),
            R"({"accessibility":"not-granted","screenshots":"granted"})");
  EXPECT_EQ(permission_kind_of_word("accessibility"), PermissionKind::Accessibility);
  for (const char* word : {"screenshots", "screen", "screen-recording"})
    EXPECT_EQ(permission_kind_of_word(word), PermissionKind::Screenshots) << word;
  for (const char* word : {"Accessibility", "", "camera"})
    EXPECT_EQ(permission_kind_of_word(word), std::nullopt) << word;
}

TEST(PermissionStatus, CaptureRunsBothProbesAtOnce) {
  // Each probe waits for the other to have started: run one after the other, they would
  // never both finish.
  std::atomic<int> started{0};
  auto probe = [&](bool answer) {
    return [&, answer] {
      ++started;
      while (started < 2) std::this_thread::yield();
      return answer;
    };
  };
  EXPECT_EQ(capture_permission_status(probe(true), probe(false)),
            (PermissionStatusSnapshot{true, false}));
}

// A queue the test drains by hand.
struct ManualQueue {
  std::deque<std::function<void()>> tasks;
  Executor executor() {
    return [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
  }
  void drain() {
    while (!tasks.empty()) {
      auto task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
  }
};

TEST(PermissionStatus, QuickRefreshesStartOneProbeAndOneHandlerCall) {
  ManualQueue worker, callback;
  int probes = 0;
  std::vector<PermissionStatusSnapshot> delivered;
  auto coordinator = std::make_shared<PermissionStatusRefreshCoordinator>(
      worker.executor(), callback.executor(),
      [&] {
        ++probes;
        return PermissionStatusSnapshot{true, probes > 1};
      },
      [&](PermissionStatusSnapshot s) { delivered.push_back(s); });
  coordinator->refresh();
  coordinator->refresh();
  coordinator->refresh();
  worker.drain();
  coordinator->refresh();  // the result is not delivered yet: still in flight
  callback.drain();
  EXPECT_EQ(probes, 1);
  ASSERT_EQ(delivered.size(), 1u);
  // Delivered: the next refresh starts a new check.
  coordinator->refresh();
  worker.drain();
  callback.drain();
  EXPECT_EQ(probes, 2);
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_TRUE(delivered[1].screenshots_granted);
}

}  // namespace
}  // namespace tep_computer_use

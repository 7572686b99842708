// The session's ownership as sequences of registrations and disconnections, and the hang-up
// monitor against real socket pairs.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "native/computer-use-macos/core/hangup_monitor.hpp"
#include "native/computer-use-macos/core/session_ownership.hpp"

namespace tep_computer_use {
namespace {

TEST(SessionOwnership, Sequences) {
  // Each step: "+N" registers N authenticated, "?N" registers N unauthenticated, "-N"
  // disconnects N; the expected answer is the registration or whether the session ended.
  struct Step {
    std::string op;
    std::string want;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"first claims, second retained, last out closes",
       {{"+1", "claimed"}, {"+2", "retained"}, {"-1", "open"}, {"-2", "closed"}}},
      {"unauthenticated never registers and never closes",
       {{"?1", "rejected"}, {"-1", "open"}, {"+2", "claimed"}, {"-2", "closed"}}},
      {"the same connection twice is rejected the second time",
       {{"+1", "claimed"}, {"+1", "rejected"}, {"-1", "closed"}}},
      {"nobody joins once closed", {{"+1", "claimed"}, {"-1", "closed"}, {"+2", "rejected"}}},
      {"a second disconnect of one connection changes nothing",
       {{"+1", "claimed"}, {"+2", "retained"}, {"-2", "open"}, {"-2", "open"}, {"-1", "closed"}}},
      {"disconnecting a stranger before any claim", {{"-7", "open"}, {"+1", "claimed"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionOwnership ownership;
    for (const auto& step : c.steps) {
      const ConnectionId id{std::stoull(step.op.substr(1))};
      std::string got;
      if (step.op[0] == '-') {
        got = ownership.disconnect(id) ? "closed" : "open";
      } else {
        auto r = ownership.register_connection(
            id, step.op[0] == '+' ? Authenticated::Yes : Authenticated::No);
        got = r == Registration::Claimed    ? "claimed"
              : r == Registration::Retained ? "retained"
                                            : "rejected";
      }
      EXPECT_EQ(got, step.want) << step.op;
    }
  }
}

// A connected pair: the monitor watches `watched`, the test plays the peer with `peer`.
struct Pair {
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    watched = fds[0];
    peer = fds[1];
  }
  ~Pair() {
    if (watched >= 0) ::close(watched);
    if (peer >= 0) ::close(peer);
  }
  void hang_up() {
    ::close(peer);
    peer = -1;
  }
  int watched = -1;
  int peer = -1;
};

// Counts callbacks and lets a test wait for them with a bound.
struct Observed {
  std::mutex lock;
  std::condition_variable changed;
  int hangups = 0;
  int events = 0;
  std::vector<int> closed;

  HangupMonitor::Callbacks callbacks() {
    return {[this] { bump(hangups); }, [this] { bump(events); },
            [this](int fd) {
              std::lock_guard guard(lock);
              closed.push_back(fd);
              ::close(fd);
              changed.notify_all();
            }};
  }
  void bump(int& counter) {
    std::lock_guard guard(lock);
    ++counter;
    changed.notify_all();
  }
  bool wait_for(const std::function<bool()>& done) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10), done);
  }
};

TEST(HangupMonitor, CancelBeforeStartClosesItsDescriptorOnce) {
  Pair pair;
  Observed seen;
  auto monitor = HangupMonitor::create(pair.watched, seen.callbacks());
  ASSERT_TRUE(monitor);
  (*monitor)->cancel();
  (*monitor)->cancel();
  (*monitor)->start();  // does nothing once cancelled
  pair.hang_up();
  monitor->reset();  // dropping it cancels again
  std::lock_guard guard(seen.lock);
  EXPECT_EQ(seen.closed.size(), 1u);
  EXPECT_EQ(seen.hangups, 0);
}

TEST(HangupMonitor, CancelAfterStartWakesTheWaitAndNeverReports) {
  Pair pair;
  Observed seen;
  auto monitor = HangupMonitor::create(pair.watched, seen.callbacks());
  ASSERT_TRUE(monitor);
  (*monitor)->start();
  (*monitor)->cancel();
  ASSERT_TRUE(seen.wait_for([&] { return seen.closed.size() == 1; }))
      << "the cancelled wait never finished";
  pair.hang_up();
  (*monitor)->cancel();
  std::lock_guard guard(seen.lock);
  EXPECT_EQ(seen.hangups, 0);
  EXPECT_EQ(seen.closed.size(), 1u);
}

TEST(HangupMonitor, DataDoesNotWakeItAndAHangupIsReportedOnce) {
  Pair pair;
  Observed seen;
  auto monitor = HangupMonitor::create(pair.watched, seen.callbacks());
  ASSERT_TRUE(monitor);
  (*monitor)->start();
  // Unread data is the connection reader's, not a hang-up: the monitor stays asleep while
  // the connection's thread is busy elsewhere (here: never reads).
  ASSERT_EQ(::write(pair.peer, "{\"id\":1}\n", 9), 9);
  pair.hang_up();
  ASSERT_TRUE(seen.wait_for([&] { return seen.hangups == 1 && seen.closed.size() == 1; }))
      << "the hang-up was not reported";
  (*monitor)->cancel();
  std::lock_guard guard(seen.lock);
  EXPECT_EQ(seen.hangups, 1);
  EXPECT_EQ(seen.events, 1) << "data woke the wait";
}

TEST(HangupMonitor, ANegativeDescriptorFailsWithEbadf) {
  Observed seen;
  auto monitor = HangupMonitor::create(-1, seen.callbacks());
  ASSERT_FALSE(monitor);
  EXPECT_EQ(monitor.error(), EBADF);
  EXPECT_EQ(seen.closed.size(), 1u) << "the epoll descriptor was not closed";
}

}  // namespace
}  // namespace tep_computer_use

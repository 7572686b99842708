/*
 * Runs both roles inside one process, which works because each acquire opens the lock file anew
 * and flock treats each open as a separate holder. The tests cover handing over and taking the
 * lock again, a leftover socket file, a lock holder that never answers, and the choice of the
 * fallback folder. Launches arrive on the listener thread, so the tests collect them in Received
 * and wait there before looking at them.
 */
#include "apps/desktop/shell/single_instance.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

namespace vexa_workbench::shell {
namespace {
namespace fs = std::filesystem;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { options_ = {"org.example.test", root_ / "run", root_ / "data"}; }

  tep_core::testing::TempDir root_{"single-instance"};
  SingleInstance::Options options_;
};

// Must outlive the instance whose callback fills it. The tests declare it first, so the instance
// is destroyed, and its thread joined, before this goes.
struct Received {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Launch> launches;

  void add(const Launch& l) {
    std::lock_guard lock(mutex);
    launches.push_back(l);
    cv.notify_all();
  }
  bool wait_for(size_t n) {
    std::unique_lock lock(mutex);
    // The predicate also covers launches that arrived before the wait began; false means that five
    // seconds passed without enough of them.
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return launches.size() >= n; });
  }
};

TEST_F(SingleInstanceTest, LaterLaunchesAreHandedToTheFirstAndTheLockIsReleasedAtTheEnd) {
  Received received;
  auto first = SingleInstance::acquire(options_, {{"vexa-workbench"}, "/"},
                                       [&](const Launch& l) { received.add(l); });
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_EQ(first->role, SingleInstance::Role::Primary);

  // Private from the start: folder 0700, socket 0600.
  struct stat st {};
  ASSERT_EQ(::stat(first->instance->socket_path().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(first->instance->socket_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second open of the lock file is a separate lock holder, as in another process.
  for (int i = 0; i < 2; ++i) {
    // The line feed inside the argument is the hard case: sent raw, it would cut the message
    // short, since the protocol ends a message at the first one.
    Launch later{{"vexa-workbench", "--flag", "ünïcode \"quoted\"\n"}, "/home/x y"};
    auto second = SingleInstance::acquire(options_, later, nullptr);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->role, SingleInstance::Role::HandedOver);
    EXPECT_EQ(second->instance, nullptr);
  }
  // acquire returns on "ok", which is sent before the callback runs, so the second launch may not
  // be recorded yet.
  ASSERT_TRUE(received.wait_for(2));
  EXPECT_EQ(received.launches[1].argv,
            (std::vector<std::string>{"vexa-workbench", "--flag", "ünïcode \"quoted\"\n"}));
  EXPECT_EQ(received.launches[1].cwd, "/home/x y");

  // Joins the listener, removes the socket and releases the lock, so the next acquire can become
  // Primary in the same folder.
  first->instance.reset();
  auto third = SingleInstance::acquire(options_, {}, nullptr);
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_EQ(third->role, SingleInstance::Role::Primary);
}

TEST_F(SingleInstanceTest, StaleSocketOfADeadInstanceDoesNotBlockTheStart) {
  fs::create_directories(options_.runtime_dir / options_.application_id);
  ::chmod((options_.runtime_dir / options_.application_id).c_str(), 0700);
  // An ordinary file in the socket's place is enough: bind fails on any existing path unless
  // acquire removes it first.
  std::ofstream(options_.runtime_dir / options_.application_id / "instance.sock") << "stale";
  Received received;
  auto first = SingleInstance::acquire(options_, {}, [&](const Launch& l) { received.add(l); });
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_EQ(first->role, SingleInstance::Role::Primary);
  // A completed handover shows that the leftover was replaced by a socket that really listens.
  auto second = SingleInstance::acquire(options_, {{"again"}, "/"}, nullptr);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_TRUE(received.wait_for(1));
}

TEST_F(SingleInstanceTest, LockHeldByAnInstanceThatDoesNotAnswerIsAnError) {
  // Hold the lock without listening: the later launch must not wait forever
  // or claim to have handed over.
  auto dir = options_.runtime_dir / options_.application_id;
  fs::create_directories(dir);
  ::chmod(dir.c_str(), 0700);
  int fd = ::open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  // Takes about five seconds: there is no socket file, so every connect fails at once and all 50
  // tries are used up.
  auto second = SingleInstance::acquire(options_, {{"x"}, "/"}, nullptr);
  ::close(fd);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message().find("did not answer"), std::string::npos);
}

TEST_F(SingleInstanceTest, FallsBackToTheDataFolderWithoutRuntimeDir) {
  // An empty runtime_dir makes acquire look at the environment.
  options_.runtime_dir.clear();
  auto first = [&] {
    // The variable needs to be absent only during acquire, which settles the folder once; the
    // lambda limits the change to that call.
    tep_core::testing::ScopedEnv no_runtime_dir("XDG_RUNTIME_DIR", std::nullopt);
    return SingleInstance::acquire(options_, {}, nullptr);
  }();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->instance->socket_path().parent_path(),
            options_.fallback_dir / options_.application_id);
}

}  // namespace
}  // namespace vexa_workbench::shell

// The agent runtime and socket listener in this process over the fake backend: the private
// bind, the session deadline on the virtual clock, and a hang-up noticed while a provider
// call of the same connection still runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>

#include "core/base/testing/temp_dir.hpp"
#include "native/computer-use-macos/app/helper.hpp"
#include "native/computer-use-macos/app/socket_listener.hpp"
#include "native/computer-use-macos/app/testing/agent_client.hpp"
#include "native/computer-use-macos/app/testing/fake_backend.hpp"

namespace tep_computer_use {
namespace {

using testing::AgentClient;
using testing::FakeBackend;

TEST(AgentRuntime, TheSocketIsPrivateFromItsCreation) {
  tep_core::testing::TempDir dir("cu-bind");
  const std::string path = (dir.path() / "s").string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // With an open umask, a plain bind makes a socket anyone may connect to until the chmod.
  const mode_t previous = ::umask(0);
  const int bound = bind_private(fd, address);
  ::umask(previous);
  ASSERT_EQ(bound, 0);
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u) << std::oct << (info.st_mode & 0777);
  ::close(fd);
}

TEST(AgentRuntime, TheDeadlineRunsOnTheVirtualClock) {
  tep_core::testing::TempDir dir("cu-deadline");
  FakeBackend backend(tep_core::Json::object());
  const auto started = backend.virtual_clock().now_ms();
  ::testing::internal::CaptureStderr();
  const int status =
      run_agent({(dir.path() / "agent.sock").string(), "token", ::getpid()}, backend);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(err, "computer-use agent received no authenticated session before its deadline\n");
  EXPECT_EQ(backend.virtual_clock().now_ms() - started, kUnclaimedSessionTimeoutMs);
}

TEST(AgentRuntime, AHangupIsNoticedWhileAProviderCallRuns) {
  tep_core::testing::TempDir dir("cu-hangup");
  const std::string path = (dir.path() / "agent.sock").string();
  FakeBackend backend(tep_core::Json::object());
  std::mutex lock;
  std::condition_variable changed;
  bool inside = false, release = false, closed = false;
  backend.on_list_apps = [&] {
    std::unique_lock guard(lock);
    inside = true;
    changed.notify_all();
    changed.wait(guard, [&] { return release; });
  };
  SocketListener::Callbacks callbacks;
  callbacks.on_session_closed = [&] {
    std::lock_guard guard(lock);
    closed = true;
    changed.notify_all();
  };
  auto listener = std::make_shared<SocketListener>(path, "token", ::getpid(),
                                                   std::make_unique<Provider>(backend), callbacks);
  ASSERT_TRUE(listener->bind_socket());
  listener->start_accepting();
  AgentClient client;
  ASSERT_TRUE(client.connect(path));
  ASSERT_TRUE(client.send({{"id", 1}, {"method", "listApps"}, {"token", "token"}}));
  std::unique_lock guard(lock);
  ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return inside; }))
      << "the request never reached the provider";
  guard.unlock();
  client.close();
  guard.lock();
  const bool noticed = changed.wait_for(guard, std::chrono::seconds(10), [&] { return closed; });
  release = true;
  changed.notify_all();
  guard.unlock();
  EXPECT_TRUE(noticed) << "the session stayed open until the provider call ended";
  listener->stop();
}

}  // namespace
}  // namespace tep_computer_use

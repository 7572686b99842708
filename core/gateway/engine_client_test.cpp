// The gateway's roads to an engine that has opened its port but does not serve yet. The
// pinned engine accepts connections as soon as it listens and may never answer a request
// that arrived before it serves, so a gateway that sends its first request at once waits
// out its own two-minute limit.
#include "core/gateway/engine_client.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/testing/http_server.hpp"
#include "core/engine/lifecycle.hpp"
#include "core/gateway/testing/gateway_fixture.hpp"

namespace tep_core::gateway {
namespace {

using namespace std::chrono_literals;
using testing::GatewayHarness;
using testing::Reply;

// A stand-in for an engine that is starting: it accepts every connection at once, leaves
// each request that arrives before it is ready unanswered on its open connection, and
// answers every later one (the health check as the engine does, anything else with an
// empty "data" list).
class StartingEngine {
 public:
  explicit StartingEngine(std::chrono::milliseconds ready_after)
      : ready_at_(std::chrono::steady_clock::now() + ready_after) {
    listen_fd_ = tep_core::testing::listen_loopback(port_, "the starting engine stand-in");
    thread_ = std::thread([this] { run(); });
  }
  ~StartingEngine() {
    stop_ = true;
    thread_.join();
    for (const auto& client : clients_) ::close(client.fd);
    ::close(listen_fd_);
  }
  StartingEngine(const StartingEngine&) = delete;
  StartingEngine& operator=(const StartingEngine&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The request lines left unanswered and the ones answered, in arrival order.
  std::vector<std::string> ignored() const {
    std::lock_guard lock(mutex_);
    return ignored_;
  }
  std::vector<std::string> answered() const {
    std::lock_guard lock(mutex_);
    return answered_;
  }

 private:
  struct Client {
    int fd;
    std::string data;
    bool done = false;
  };

  void run() {
    while (!stop_) {
      std::vector<pollfd> waiting{{listen_fd_, POLLIN, 0}};
      for (const auto& client : clients_) waiting.push_back({client.fd, POLLIN, 0});
      if (::poll(waiting.data(), waiting.size(), 50) <= 0) continue;
      if (waiting[0].revents & POLLIN) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) clients_.push_back({fd, {}});
      }
      for (std::size_t i = 1; i < waiting.size(); ++i)
        if (waiting[i].revents) read_from(clients_[i - 1]);
      std::erase_if(clients_, [](const Client& client) {
        if (client.done) ::close(client.fd);
        return client.done;
      });
    }
  }

  void read_from(Client& client) {
    char buffer[4096];
    const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      client.done = true;
      return;
    }
    const bool whole_before = client.data.find("\r\n\r\n") != std::string::npos;
    client.data.append(buffer, static_cast<std::size_t>(n));
    if (whole_before || client.data.find("\r\n\r\n") == std::string::npos) return;
    const std::string line = client.data.substr(0, client.data.find("\r\n"));
    if (std::chrono::steady_clock::now() < ready_at_) {
      std::lock_guard lock(mutex_);
      ignored_.push_back(line);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      answered_.push_back(line);
    }
    const std::string body = line.find(" /global/health") != std::string::npos
                                 ? R"({"healthy":true,"version":"0.0.0"})"
                                 : R"({"data":[]})";
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    [[maybe_unused]] auto sent = ::send(client.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    client.done = true;
  }

  const std::chrono::steady_clock::time_point ready_at_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<Client> clients_;  // the server thread's own
  mutable std::mutex mutex_;
  std::vector<std::string> ignored_;
  std::vector<std::string> answered_;
};

void publish(const env::Env& env, const std::string& url) {
  std::lock_guard lock(env.runtime().lifecycle_mutex);
  env.runtime().lifecycle.url = url;
  env.runtime().lifecycle.generation += 1;
}

void unpublish(const env::Env& env) {
  std::lock_guard lock(env.runtime().lifecycle_mutex);
  env.runtime().lifecycle.url.reset();
}

// The first request of each road reaches the engine only once it serves, and is answered,
// instead of waiting out the engine client's limit on a connection the engine never answers.
TEST(EngineNotServingYet, TheFirstRequestOfEachRoadWaitsUntilItServes) {
  struct Road {
    const char* target;
    const char* sent;  // the request line the engine gets for it
  };
  for (const Road& road :
       {Road{"/v1/sessions", "GET /api/session?limit=200&order=desc HTTP/1.1"},
        Road{"/api/permission/request", "GET /api/permission/request HTTP/1.1"}}) {
    GatewayHarness h;
    ASSERT_NE(h.start(), 0);
    StartingEngine engine(1500ms);
    publish(h.env(), engine.url());
    const Reply reply = h.authed("GET", road.target);
    EXPECT_EQ(reply.status, 200) << road.target << ": " << reply.raw;
    const auto answered = engine.answered();
    EXPECT_NE(std::find(answered.begin(), answered.end(), road.sent), answered.end())
        << road.target << ": the engine never answered " << road.sent;
    // Only readiness probes may arrive too early; the request itself never does.
    for (const auto& line : engine.ignored())
      EXPECT_EQ(line.rfind("GET /global/health ", 0), 0u) << road.target << ": " << line;
    unpublish(h.env());
  }
}

// An engine that never starts serving is given up on once the bound passes, with a sentence
// that says so.
TEST(EngineNotServingYet, AnEngineThatNeverServesIsGivenUpOnWithASentence) {
  GatewayHarness h;
  StartingEngine engine(std::chrono::hours(1));
  publish(h.env(), engine.url());
  const auto waited = engine::await_serving(h.env(), 2000ms);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message(),
            "The agent runtime did not start answering within 2 seconds. Wait a moment and try "
            "again, or restart the runtime if it stays silent.");
  EXPECT_TRUE(engine.answered().empty());
  unpublish(h.env());
  // With no engine published there is nothing to wait for; the call itself says so.
  EXPECT_TRUE(engine::await_serving(h.env(), 2000ms));
}

// The interface's readiness wait: true as soon as a starting engine serves, false for an
// engine that stays silent past the bound and when no engine runs, without waiting then.
TEST(EngineNotServingYet, ServingWithinTellsWhetherTheEngineServesInTime) {
  GatewayHarness h;
  EXPECT_FALSE(engine::serving_within(h.env(), 5000ms));  // nothing published: at once

  StartingEngine silent(std::chrono::hours(1));
  publish(h.env(), silent.url());
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(engine::serving_within(h.env(), 400ms));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms);
  unpublish(h.env());

  // The probes sent before it serves go unanswered; the wait still ends soon after it
  // serves, not once such a probe has waited out the three seconds an answer may take.
  StartingEngine starting(300ms);
  publish(h.env(), starting.url());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(engine::serving_within(h.env(), 10000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2000ms);
  EXPECT_FALSE(starting.ignored().empty());
  // Once this start has answered, the next wait does not probe again.
  const auto probes = starting.answered().size();
  EXPECT_TRUE(engine::serving_within(h.env(), 10000ms));
  EXPECT_EQ(starting.answered().size(), probes);
  unpublish(h.env());
}

}  // namespace
}  // namespace tep_core::gateway

#include "core/base/http_server.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>

#include "core/base/testing/http_server.hpp"

namespace tep_core::http_server {
namespace {

using namespace std::chrono_literals;

using tep_core::testing::connect_loopback;

// Reads until `count` answers (each ended by its body "ok\n") have arrived, or the peer
// closed, or ten seconds passed.
std::string read_answers(int fd, std::size_t count) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + 10s;
  // An answer counts only when its blank line is followed directly by the body "ok" and a line
  // feed. A 503 with an empty body never counts, so a call that meets one returns when the peer
  // closes or the time is up.
  auto answers = [&] {
    std::size_t n = 0;
    for (std::size_t at = got.find("\r\n\r\nok\n"); at != std::string::npos;
         at = got.find("\r\n\r\nok\n", at + 1))
      ++n;
    return n;
  };
  while (answers() < count && std::chrono::steady_clock::now() < end) {
    pollfd entry{fd, POLLIN, 0};
    // The short wait lets the loop look at its ten-second end again even when nothing arrives.
    if (::poll(&entry, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  // May hold fewer answers than asked for, or more: bytes past the last wanted answer are returned
  // too and are not kept for the next call.
  return got;
}

// Counts the threads of the whole process, the test runner's included, so only the difference
// between two calls says anything about a server.
int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

const std::string kRequest = "GET /x HTTP/1.1\r\nHost: h\r\n\r\n";

TEST(RequestHead, AHeadStillArrivingWaitsForItsEnd) {
  Limits limits;
  // Small enough for the 75-byte line in the table to break it, while every other line there stays
  // below.
  limits.max_line = 64;
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<HeadFailure> failure;
    bool strict = false;
  };
  // The blank last line case shows that a line of two spaces ends the head just as an empty one
  // does: otherwise the result would be Pending. It only costs the head its strict mark.
  const Case cases[] = {
      {"nothing yet", "", HeadFailure::Pending},
      {"half a request line", "GET /x HT", HeadFailure::Pending},
      {"no empty line yet", "GET /x HTTP/1.1\r\nHost: h\r\n", HeadFailure::Pending},
      {"a line already too long", "GET /" + std::string(70, 'a'), HeadFailure::BadRequest},
      {"whole and strict", kRequest, std::nullopt, true},
      {"bare line feeds", "GET /x HTTP/1.1\nHost: h\n\n", std::nullopt, false},
      {"two blanks", "GET  /x HTTP/1.1\r\n\r\n", std::nullopt, false},
      {"no version", "GET /x\r\n\r\n", std::nullopt, false},
      {"header without colon", "GET /x HTTP/1.1\r\nBroken\r\n\r\n", std::nullopt, false},
      {"blank last line", "GET /x HTTP/1.1\r\n  \r\n", std::nullopt, false},
      {"control in a value", "GET /x HTTP/1.1\r\nA: \x01\r\n\r\n", std::nullopt, false},
  };
  for (const auto& c : cases) {
    StringLineSource source(c.bytes, true);
    auto head = read_head(source, limits);
    if (c.failure) {
      ASSERT_FALSE(head) << c.name;
      EXPECT_EQ(head.error(), *c.failure) << c.name;
      continue;
    }
    ASSERT_TRUE(head) << c.name;
    EXPECT_EQ(head->strict, c.strict) << c.name;
    // The parser must stop right after the line that ends the head, having taken every byte of it.
    EXPECT_EQ(source.position(), c.bytes.size()) << c.name;
  }
  // Needs a name of its own: the source keeps only a view, which would dangle if it were built
  // from a temporary string.
  const std::string bytes = kRequest + "body";
  StringLineSource with_body(bytes, true);
  ASSERT_TRUE(read_head(with_body, limits));
  EXPECT_EQ(with_body.rest(), "body");
}

// A server whose handlers wait until the test lets them go, counting how many run at once.
struct Gate {
  // Guards every field below; handlers on worker threads and the test thread both use them.
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int most = 0;
  int served = 0;
  // Never set back to false, so a handler that enters after the release passes without waiting.
  bool open = false;

  void enter() {
    std::unique_lock lock(mutex);
    ++running;
    most = std::max(most, running);
    changed.notify_all();
    // Waiting gives up the mutex, so further handlers can enter and raise the running count while
    // this one is held.
    changed.wait(lock, [&] { return open; });
    --running;
    ++served;
    changed.notify_all();
  }
  // The condition runs with the mutex held: it may read the fields directly but must not call
  // another method of the gate, which would lock the mutex twice.
  bool wait_for(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, done);
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TEST(ServerCore, RequestsBeyondThePoolWaitForAWorker) {
  Gate gate;
  Limits limits;
  limits.workers = 2;
  auto listener = bind_listener("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  const auto port = *bound_port(listener->get());
  // Taken before the server starts, so that its accept thread counts among the three threads
  // allowed below.
  const int before = thread_count();
  auto server = Server::start(std::move(*listener), limits, [&](Connection& connection) {
    auto head = read_head(connection, connection.limits());
    if (!head) return;
    gate.enter();
    connection.write_all("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nok\n");
  });
  ASSERT_TRUE(server) << server.error().message();
  std::vector<int> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(connect_loopback(port));
    ASSERT_GE(clients.back(), 0);
    ::send(clients.back(), kRequest.data(), kRequest.size(), MSG_NOSIGNAL);
  }
  ASSERT_TRUE(gate.wait_for([&] { return gate.running == 2; }))
      << "the two workers never took a request";
  // The accept thread and two workers, however many connections wait.
  EXPECT_LE(thread_count(), before + 3);
  // Must come before the reads: no handler writes its answer until the gate opens.
  gate.release();
  for (int fd : clients) {
    EXPECT_NE(read_answers(fd, 1).find("\r\n\r\nok\n"), std::string::npos)
        << "a request waiting for a worker was never answered";
    ::close(fd);
  }
  EXPECT_EQ(gate.most, 2);
  // Each handler leaves the gate before it writes, so once all five answers have been read the
  // count is final.
  EXPECT_EQ(gate.served, 5);
}

TEST(ServerCore, AKeptConnectionServesItsNextRequestsWithoutHoldingAWorker) {
  Server::Options options;
  options.limits.workers = 1;
  // A default Screening means Serve, so every whole head goes to a worker, or gets the busy answer
  // when there is none free.
  options.screen = [](const Request&, std::string_view) { return Screening{}; };
  options.busy_answer = "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n";
  auto listener = bind_listener("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  const auto port = *bound_port(listener->get());
  std::atomic<int> served{0};
  auto server = Server::start(std::move(*listener), std::move(options),
                              [&](Connection& connection, std::optional<Request>& request) {
                                EXPECT_TRUE(request.has_value());
                                ++served;
                                connection.write_all(
                                    "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: "
                                    "keep-alive\r\n\r\nok\n");
                                return After::KeepOpen;
                              });
  ASSERT_TRUE(server) << server.error().message();
  const int kept = connect_loopback(port);
  ASSERT_GE(kept, 0);
  ::send(kept, kRequest.data(), kRequest.size(), MSG_NOSIGNAL);
  EXPECT_NE(read_answers(kept, 1).find("ok\n"), std::string::npos);
  // Two requests sent at once on the kept connection are both answered on it.
  const std::string two = kRequest + kRequest;
  ::send(kept, two.data(), two.size(), MSG_NOSIGNAL);
  const std::string answers = read_answers(kept, 2);
  // The first and last match differ only when there are at least two answers; with one, or with
  // none, both searches give the same position and the check fails.
  EXPECT_NE(answers.find("ok\n"), answers.rfind("ok\n")) << answers;
  // The kept connection is idle: the one worker is free for another client (once it has
  // come back from the answer it just wrote, so the client asks again while it is busy).
  bool answered = false;
  for (int attempt = 0; attempt < 200 && !answered; ++attempt) {
    const int other = connect_loopback(port);
    ::send(other, kRequest.data(), kRequest.size(), MSG_NOSIGNAL);
    const std::string got = read_answers(other, 1);
    ::close(other);
    answered = got.find("200 OK") != std::string::npos;
    if (!answered) {
      EXPECT_NE(got.find("503 Busy"), std::string::npos) << got;
    }
  }
  EXPECT_TRUE(answered) << "an idle kept connection held the only worker";
  ::close(kept);
  // One request alone, two sent together and one from the other client make four.
  EXPECT_GE(served.load(), 4);
}

// A server whose handlers read their own heads keeps a connection too: its next requests,
// sent one by one or together, are answered on it, whether the worker that answered waits
// for them (a linger) or hands the connection back to the accept thread at once. Without
// a linger an idle kept connection holds no worker.
TEST(ServerCore, AKeptConnectionOfHandlersThatReadTheirHeadsServesItsNextRequests) {
  // Zero hands the connection back at once; five seconds is far longer than the client needs to
  // ask again, so the worker itself picks up the next request.
  for (const auto linger : {std::chrono::microseconds(0), std::chrono::microseconds(5s)}) {
    SCOPED_TRACE(linger.count());
    Server::Options options;
    options.limits.workers = 1;
    options.limits.keep_linger = linger;
    auto listener = bind_listener("127.0.0.1", 0);
    ASSERT_TRUE(listener);
    const auto port = *bound_port(listener->get());
    std::atomic<int> served{0};
    auto server =
        Server::start(std::move(*listener), std::move(options),
                      [&](Connection& connection, std::optional<Request>& request) {
                        EXPECT_FALSE(request.has_value());
                        // Also the way out when the client closes the kept connection: no further
                        // head can be read, so the handler lets it go.
                        if (!read_head(connection, connection.limits())) return After::Close;
                        ++served;
                        connection.write_all("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok\n");
                        return After::KeepOpen;
                      });
    ASSERT_TRUE(server) << server.error().message();
    const int kept = connect_loopback(port);
    ASSERT_GE(kept, 0);
    for (int i = 0; i < 3; ++i) {
      ::send(kept, kRequest.data(), kRequest.size(), MSG_NOSIGNAL);
      EXPECT_NE(read_answers(kept, 1).find("ok\n"), std::string::npos) << "request " << i;
    }
    const std::string two = kRequest + kRequest;
    ::send(kept, two.data(), two.size(), MSG_NOSIGNAL);
    const std::string answers = read_answers(kept, 2);
    EXPECT_NE(answers.find("ok\n"), answers.rfind("ok\n")) << answers;
    // Only checked without a linger, since a lingering worker may stay with the kept connection
    // for up to five seconds. One attempt is enough here: with no screen, a connection that finds
    // the worker busy waits for it instead of being turned away.
    if (linger.count() == 0) {
      const int other = connect_loopback(port);
      ::send(other, kRequest.data(), kRequest.size(), MSG_NOSIGNAL);
      EXPECT_NE(read_answers(other, 1).find("ok\n"), std::string::npos)
          << "an idle kept connection held the only worker";
      ::close(other);
    }
    ::close(kept);
    // Three requests one by one and two together; the run without a linger adds a sixth from the
    // other client.
    EXPECT_GE(served.load(), 5);
  }
}

}  // namespace
}  // namespace tep_core::http_server

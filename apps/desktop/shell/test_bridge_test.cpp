/*
 * Drives a real bridge over loopback sockets and checks its HTTP answers, its event streams and
 * its use of the environment. Most tests start a bridge on a free port with a FakeShell behind it,
 * send hand-written HTTP, then compare the status and body with what the shell recorded. Plain
 * calls go through request(), which uses one connection per call; tests about half-sent requests,
 * streams or closing work on a Client directly. The shell is declared before the bridge wherever
 * both appear, so the bridge is destroyed first and its submit callback never outlives the object
 * it points to.
 */
#include "apps/desktop/shell/test_bridge.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "core/base/json.hpp"

namespace vexa_workbench::shell {
namespace {

using tep_core::Json;

constexpr const char* kToken = "s3cret-token";

// A raw loopback client. The receive timeout only keeps a broken server from
// hanging the test run; nothing is asserted about time.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Ten seconds for one recv. Tests that expect the bridge to hang up depend on this being far
    // from the bridge's own limits, so that a timeout here can be told from a close there.
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Success only means the kernel completed the handshake. A connection the bridge is about to
    // turn away can still count as connected, so the connection cap is tested by reading until the
    // close instead.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { ::close(fd_); }

  bool connected() const { return connected_; }

  void send(const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
      // One call may take only part of the text, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed connection into an error return instead of a SIGPIPE that would kill the test run.
      // The error ends the send quietly, because the bridge may answer from the head and close
      // before the rest is written.
      const ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  // Reads until `needle` has arrived (or the peer closes); returns all read so far.
  std::string read_until(const std::string& needle) {
    // The search covers everything received since the connection opened, so text that arrived with
    // an earlier read is found without another recv, and later results still contain the earlier
    // events.
    while (received_.find(needle) == std::string::npos) {
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // Zero is an orderly close; ECONNRESET is what a client can see when the server closes with
      // unread input pending. A receive timeout fails with another errno and leaves this false.
      closed_by_peer_ = n == 0 || (n < 0 && errno == ECONNRESET);
      if (n <= 0) break;
      received_.append(buf, static_cast<std::size_t>(n));
    }
    return received_;
  }
  // The needle is a NUL byte followed by "never", which no answer here contains, so reading goes
  // on until a close or the timeout. The NUL is built separately because a literal starting with
  // \0 would convert to an empty string, which is found at once.
  std::string read_to_end() { return read_until(std::string(1, '\0') + "never"); }
  // Whether the last read ended because the server closed the connection (rather than
  // because the receive timeout ran out).
  bool closed_by_peer() const { return closed_by_peer_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_by_peer_ = false;
  std::string received_;
};

// The status stays 0 when the connection ended without an HTTP answer; the cap and shutdown tests
// rely on that.
struct HttpAnswer {
  int status = 0;
  std::string body;
};

// Connection: close is what lets read_to_end finish promptly, since the bridge otherwise keeps the
// connection open for another request. An empty authorization leaves the header out entirely,
// which differs from sending it with an empty value.
HttpAnswer request(std::uint16_t port, const std::string& method, const std::string& target,
                   const std::string& body, const std::string& authorization) {
  Client client(port);
  EXPECT_TRUE(client.connected());
  std::string text =
      method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!authorization.empty()) text += "Authorization: " + authorization + "\r\n";
  text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\n\r\n" + body;
  client.send(text);
  const std::string raw = client.read_to_end();
  HttpAnswer answer;
  // "HTTP/1.1 " takes nine characters, so the three digits of the status start at index 9. The
  // size check also keeps substr from throwing on an empty answer.
  if (raw.size() > 12) answer.status = std::atoi(raw.substr(9, 3).c_str());
  if (const auto split = raw.find("\r\n\r\n"); split != std::string::npos) {
    answer.body = raw.substr(split + 4);
  }
  return answer;
}

HttpAnswer invoke(std::uint16_t port, const std::string& body) {
  return request(port, "POST", "/invoke", body, std::string("Bearer ") + kToken);
}

// A stand-in for the shell: answers from another thread, as the real one may.
struct FakeShell {
  // Guards the containers below: the submit callback fills them while the test's own thread may be
  // looking at them.
  std::mutex mutex;
  std::vector<Invoke> seen;
  std::vector<std::thread> workers;
  std::vector<Responder> held;  // responders deliberately left unanswered

  ~FakeShell() {
    // Destroying a thread that is still joinable would terminate the process.
    for (auto& t : workers) t.join();
  }

  TestBridge::Submit submit() {
    return [this](Invoke call) {
      std::lock_guard lock(mutex);
      seen.push_back(call);
      // The copy in seen carries the responder too. Left there, it would keep the responder alive,
      // and the "drop" command would never end unanswered.
      seen.back().responder = nullptr;  // only the call itself decides whether it answers
      if (call.command == "echo") {
        // The worker takes its own copy of the call, because the parameter is gone once submit
        // returns.
        workers.emplace_back([call] { call.responder(InvokeAnswer::resolve(call.args)); });
      } else if (call.command == "fail") {
        // Answered before submit returns, so the bridge has to cope with an answer arriving inside
        // its own call as well as with a later one from a worker.
        call.responder(InvokeAnswer::reject("The thing could not be done."));
      } else if (call.command == "cloud_fail") {
        call.responder(InvokeAnswer::reject(Json{{"code", "quota"}, {"status", 429}}));
      } else if (call.command == "hold") {
        held.push_back(call.responder);
      }
      // "drop": the responder is dropped without an answer.
    };
  }
};

std::unique_ptr<TestBridge> start_bridge(FakeShell& shell,
                                         TestBridge::Limits limits = TestBridge::Limits()) {
  auto bridge = TestBridge::start(0, kToken, shell.submit(), limits);
  EXPECT_TRUE(bridge.has_value()) << bridge.error().message();
  // Port 0 was requested; port() must report the one actually bound, since the clients connect to
  // it.
  EXPECT_NE((*bridge)->port(), 0);
  return std::move(*bridge);
}

TEST(TestBridge, RefusesRequestsWithoutTheRightToken) {
  FakeShell shell;
  auto bridge = start_bridge(shell);
  const std::string body = R"({"cmd":"echo","args":{}})";
  // Near misses matter most here: the token one character short and one character long would catch
  // a comparison that stops at the shorter length. The others vary the scheme: lower case, absent,
  // or a different one.
  const std::string refused[] = {"",
                                 "Bearer",
                                 "Bearer ",
                                 "Bearer s3cret-toke",
                                 "Bearer s3cret-token2",
                                 "bearer s3cret-token",
                                 "s3cret-token",
                                 "Basic s3cret-token"};
  for (const std::string& authorization : refused) {
    SCOPED_TRACE(authorization);
    HttpAnswer answer = request(bridge->port(), "POST", "/invoke", body, authorization);
    EXPECT_EQ(answer.status, 401);
    EXPECT_TRUE(tep_core::json::parse(answer.body)->contains("error"));
    answer = request(bridge->port(), "GET", "/events", "", authorization);
    EXPECT_EQ(answer.status, 401);
  }
  EXPECT_TRUE(shell.seen.empty());
}

// A caller without the token must not make the bridge read (and hold) a body: each of
// these heads announces 60 MB that never come, and is answered from the head alone.
TEST(TestBridge, JudgesEveryRequestFromItsHeadBeforeReadingTheBody) {
  FakeShell shell;
  TestBridge::Limits limits;
  // 1 MiB, so the announced 60000000 bytes are past the cap in three cases that expect 401 or 400.
  // Those answers therefore also show that the authorization is judged before the size; only the
  // request with a single right token gets 413.
  limits.max_body = 1 << 20;
  auto bridge = start_bridge(shell, limits);
  const std::string right = std::string("Authorization: Bearer ") + kToken + "\r\n";
  struct Case {
    std::string name;
    std::string headers;
    std::string length;
    int status;
  };
  const Case cases[] = {
      {"no token", "", "60000000", 401},
      {"wrong token", "Authorization: Bearer nope\r\n", "60000000", 401},
      {"the token twice", right + right, "60000000", 400},
      {"a wrong token beside the right one", right + "Authorization: Bearer nope\r\n", "10", 400},
      {"the token, but a body past the cap", right, "60000000", 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(bridge->port());
    client.send("POST /invoke HTTP/1.1\r\nHost: x\r\n" + c.headers +
                "Content-Type: application/json\r\nContent-Length: " + c.length + "\r\n\r\n");
    const std::string raw = client.read_to_end();
    // The default idle and body limits are 60 s and 120 s, both longer than the client's 10 s
    // timeout, so a close seen here comes from the answer and not from an expired limit.
    ASSERT_TRUE(client.closed_by_peer()) << "the bridge waited for a body it should not read";
    ASSERT_GT(raw.size(), 12u);
    EXPECT_EQ(std::atoi(raw.substr(9, 3).c_str()), c.status) << raw;
    EXPECT_NE(raw.find("{\"error\":\"The request"), std::string::npos) << raw;
  }
  EXPECT_TRUE(shell.seen.empty());
}

TEST(TestBridge, ClosesConnectionsThatStopSending) {
  FakeShell shell;
  TestBridge::Limits limits;
  // Far below the client's 10 s timeout, so each connection should be closed by the bridge well
  // before the client gives up.
  limits.idle = std::chrono::milliseconds(300);
  limits.body = std::chrono::milliseconds(300);
  auto bridge = start_bridge(shell, limits);
  const std::string auth = std::string("Authorization: Bearer ") + kToken + "\r\n";
  // One case for each stage at which a client can fall silent. The half body announces 100 bytes
  // and sends 7. The last request is complete, its body being exactly 14 bytes, and does not ask
  // for a close, so the connection stays open and the idle limit has to end it.
  const std::pair<std::string, std::string> cases[] = {
      {"nothing sent", ""},
      {"half a head", "POST /invoke HTTP/1.1\r\nHost: x\r\n"},
      {"half a body",
       "POST /invoke HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 100\r\n\r\n{\"cmd\":"},
      {"idle after an answer", "POST /invoke HTTP/1.1\r\nHost: x\r\n" + auth +
                                   "Content-Length: 14\r\n\r\n{\"cmd\":\"fail\"}"},
  };
  for (const auto& [name, sent] : cases) {
    SCOPED_TRACE(name);
    Client client(bridge->port());
    client.send(sent);
    client.read_to_end();
    EXPECT_TRUE(client.closed_by_peer()) << "the idle connection was still open after 10 s";
  }
}

TEST(TestBridge, TurnsAwayConnectionsPastTheCapAndServesAgainOnceOneCloses) {
  FakeShell shell;
  TestBridge::Limits limits;
  limits.max_connections = 3;
  auto bridge = start_bridge(shell, limits);
  std::vector<std::unique_ptr<Client>> held;
  // These clients send nothing; an open connection is enough to take a slot. The default idle
  // limit of 60 s keeps them from being closed while the test runs.
  for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<Client>(bridge->port()));
  Client extra(bridge->port());
  extra.read_to_end();
  EXPECT_TRUE(extra.closed_by_peer()) << "a connection past the cap was kept open";

  // Destroying the Client closes its socket, which frees one of the three slots.
  held.pop_back();
  // The bridge notices the closed connection on its own thread; until then a new
  // connection may still be turned away.
  HttpAnswer answer;
  // A connection turned away leaves the status at 0 and is tried again after 20 ms. The sleeps add
  // up to 4 s at most.
  for (int attempt = 0; attempt < 200 && answer.status != 200; ++attempt) {
    answer = invoke(bridge->port(), R"({"cmd":"fail"})");
    if (answer.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(answer.status, 200) << "no request was served after a held connection closed";
}

TEST(TestBridge, AnswersInvokesAsTheWindowWouldSeeThem) {
  FakeShell shell;
  auto bridge = start_bridge(shell);
  const std::uint16_t port = bridge->port();

  HttpAnswer answer = invoke(port, R"({"cmd":"echo","args":{"b":1,"a":[true,null]}})");
  EXPECT_EQ(answer.status, 200);
  // Compared byte for byte, so the keys must also keep the order they were sent in, "b" before
  // "a".
  EXPECT_EQ(answer.body, R"({"ok":{"b":1,"a":[true,null]}})");

  answer = invoke(port, R"({"cmd":"fail","args":{},"window":"viewer-42"})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"error":"The thing could not be done."})");

  answer = invoke(port, R"({"cmd":"cloud_fail"})");
  EXPECT_EQ(answer.body, R"({"error":{"code":"quota","status":429}})");

  // A responder that is dropped unanswered still answers the client.
  answer = invoke(port, R"({"cmd":"drop"})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"error":"The command ended without an answer."})");

  std::lock_guard lock(shell.mutex);
  ASSERT_EQ(shell.seen.size(), 4u);
  EXPECT_EQ(shell.seen[0].command, "echo");
  EXPECT_EQ(shell.seen[0].window_label, "main");
  EXPECT_EQ(shell.seen[1].window_label, "viewer-42");
  EXPECT_EQ(shell.seen[2].args, Json::object());  // absent args become {}
}

TEST(TestBridge, RejectsMalformedRequests) {
  FakeShell shell;
  auto bridge = start_bridge(shell);
  const std::string auth = std::string("Bearer ") + kToken;
  struct Case {
    std::string method, target, body;
    int status;
  };
  // The bodies fail one step further each time: not JSON, empty, not an object, no command, a
  // command that is no string, args that are no object, an empty window label. The last three
  // separate a known path with the wrong method (405) from an unknown path (404).
  const Case cases[] = {
      {"POST", "/invoke", "{not json", 400},
      {"POST", "/invoke", "", 400},
      {"POST", "/invoke", R"(["echo"])", 400},
      {"POST", "/invoke", R"({"args":{}})", 400},
      {"POST", "/invoke", R"({"cmd":7})", 400},
      {"POST", "/invoke", R"({"cmd":"echo","args":[1]})", 400},
      {"POST", "/invoke", R"({"cmd":"echo","window":""})", 400},
      {"GET", "/invoke", "", 405},
      {"POST", "/events", "", 405},
      {"GET", "/elsewhere", "", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    const HttpAnswer answer = request(bridge->port(), c.method, c.target, c.body, auth);
    EXPECT_EQ(answer.status, c.status);
    auto body = tep_core::json::parse(answer.body);
    ASSERT_TRUE(body.has_value());
    ASSERT_TRUE((*body)["error"].is_string());
    EXPECT_EQ((*body)["error"].get<std::string>().back(), '.');  // a sentence
  }
  EXPECT_TRUE(shell.seen.empty());
}

// A body nested deeper than the workbench reads is told so, with the depth it may use,
// rather than that it is no JSON at all; the command never runs.
TEST(TestBridge, SaysWhenTheArgumentsNestTooDeeply) {
  FakeShell shell;
  auto bridge = start_bridge(shell);
  const std::string auth = std::string("Bearer ") + kToken;
  // The 300 arrays sit inside the args object, itself inside the request object: 302 levels
  // against the 127 accepted. The brackets are balanced, so depth is the only thing wrong with the
  // body.
  const std::string body =
      R"({"cmd":"echo","args":{"a":)" + std::string(300, '[') + std::string(300, ']') + "}}";
  const HttpAnswer answer = request(bridge->port(), "POST", "/invoke", body, auth);
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body, Json({{"error",
                                "The request body is nested too deeply: at most 127 levels of "
                                "arrays and objects are accepted."}})
                             .dump());
  std::lock_guard lock(shell.mutex);
  EXPECT_TRUE(shell.seen.empty());
}

TEST(TestBridge, StreamsTheEventsOfOneWindow) {
  FakeShell shell;
  auto bridge = start_bridge(shell);
  const std::string auth = std::string("Authorization: Bearer ") + kToken + "\r\n";

  Client main_window(bridge->port());
  main_window.send("GET /events HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n");
  // The stream opens with a line starting with a colon, which is a comment in the event-stream
  // format. Waiting for it ensures the stream is in place before anything is published.
  const std::string head = main_window.read_until(": connected\n\n");
  EXPECT_NE(head.find("200 OK"), std::string::npos);
  EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos);

  Client viewer(bridge->port());
  viewer.send("GET /events?window=viewer-1 HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n");
  viewer.read_until(": connected\n\n");

  // Published first, so that if it leaked into the main window's stream it would already have been
  // read by the time "theme" arrives. That last event marks the end for both clients.
  bridge->publish("viewer-1", "only-viewer", Json{{"n", 1}});
  // The line break inside the text has to stay escaped as \n in the JSON, since a raw one would
  // split the data line of the event.
  bridge->publish("main", "run:progress", Json{{"step", 2}, {"text", "a\nb"}});
  bridge->publish_channel("main", "17", Json{{"done", true}});
  bridge->publish("", "theme", "dark");  // every window

  const std::string main_events = main_window.read_until("\"theme\"");
  // One contiguous string, so the search also proves the order of the three events and that
  // nothing came between them.
  const std::string expected =
      "data: {\"event\":\"run:progress\",\"payload\":{\"step\":2,\"text\":\"a\\nb\"}}\n\n"
      "data: {\"event\":\"__channel:17\",\"payload\":{\"done\":true}}\n\n"
      "data: {\"event\":\"theme\",\"payload\":\"dark\"}\n\n";
  EXPECT_NE(main_events.find(expected), std::string::npos) << main_events;
  EXPECT_EQ(main_events.find("only-viewer"), std::string::npos);

  const std::string viewer_events = viewer.read_until("\"theme\"");
  EXPECT_NE(viewer_events.find("data: {\"event\":\"only-viewer\",\"payload\":{\"n\":1}}\n\n"),
            std::string::npos);
  EXPECT_EQ(viewer_events.find("run:progress"), std::string::npos);

  // A burst published faster than the bridge's thread takes it (as an agent's lines come)
  // arrives whole and in order.
  for (int i = 0; i < 3000; ++i) bridge->publish("main", "line", Json{{"n", i}});
  const std::string burst = main_window.read_until("{\"n\":2999}");
  // The client still holds the earlier events, so the check starts at the first "line" event. From
  // there each event must begin exactly where the previous one ended, which rules out gaps,
  // duplicates and swaps.
  std::size_t at = burst.find("data: {\"event\":\"line\"");
  for (int i = 0; i < 3000; ++i) {
    const std::string one =
        "data: {\"event\":\"line\",\"payload\":{\"n\":" + std::to_string(i) + "}}\n\n";
    const std::size_t found = burst.find(one, at);
    ASSERT_EQ(found, at) << "event " << i << " is missing or out of order";
    at = found + one.size();
  }
}

TEST(TestBridge, StopsWithOpenStreamsAndUnansweredCalls) {
  FakeShell shell;
  auto bridge = start_bridge(shell);
  const std::uint16_t port = bridge->port();
  const std::string auth = std::string("Authorization: Bearer ") + kToken + "\r\n";

  Client stream(port);
  stream.send("GET /events HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n");
  stream.read_until(": connected\n\n");
  // Runs on its own thread because "hold" never answers and the request blocks until the bridge
  // goes away. It captures the port by value, so it does not touch the bridge that is reset below.
  auto pending =
      std::async(std::launch::async, [port] { return invoke(port, R"({"cmd":"hold"})"); });
  // Until the call has reached the shell; bounded so a broken bridge cannot hang the run.
  bool reached = false;
  for (int i = 0; i < 1000 && !reached; ++i) {
    {
      std::lock_guard lock(shell.mutex);
      reached = !shell.held.empty();
    }
    if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(reached);

  // The destructor has to join the server thread although a stream is open and a call is still
  // waiting; if it waited for either to finish, the test would hang here.
  bridge.reset();
  // The stream and the waiting call are cut off rather than left hanging.
  stream.read_to_end();
  // Status 0 means the connection ended without any HTTP answer.
  EXPECT_EQ(pending.get().status, 0);
  // The shell may still answer after the bridge is gone; the answer is dropped.
  shell.held.front()(InvokeAnswer::resolve(1));
}

TEST(TestBridge, StartsFromTheEnvironmentOnlyWhenFullyConfigured) {
  // A null pointer stands for a variable that is not set, as distinct from one set to an empty
  // string.
  struct Case {
    const char* port;
    const char* token;
    bool starts;
    std::string message;
  };
  // A token alone is expected to start nothing and print nothing. An empty token counts as not
  // set, while an empty port is a bad port. 65536 is one past the largest 16-bit value, and "80 "
  // shows that trailing characters are refused even after a valid number.
  const Case cases[] = {
      {nullptr, kToken, false, ""},
      {"0", nullptr, false, "VEXA_TEST_BRIDGE_TOKEN is not set"},
      {"0", "", false, "VEXA_TEST_BRIDGE_TOKEN is not set"},
      {"", kToken, false, "must be a port number"},
      {"abc", kToken, false, "must be a port number"},
      {"-1", kToken, false, "must be a port number"},
      {"65536", kToken, false, "must be a port number"},
      {"80 ", kToken, false, "must be a port number"},
      {"0", kToken, true, "test bridge listening on 127.0.0.1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.port ? c.port : "(unset)") + " / " +
                 (c.token ? c.token : "(unset)"));
    c.port ? ::setenv("VEXA_TEST_BRIDGE", c.port, 1) : ::unsetenv("VEXA_TEST_BRIDGE");
    c.token ? ::setenv("VEXA_TEST_BRIDGE_TOKEN", c.token, 1) : ::unsetenv("VEXA_TEST_BRIDGE_TOKEN");
    testing::internal::CaptureStderr();
    // Declared outside the if so that the bridge is still running when its port is compared with
    // the printed one.
    std::unique_ptr<TestBridge> bridge;
    if (auto settings = TestBridge::take_environment()) {
      bridge = TestBridge::start_logged(*settings, [](Invoke) {});
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // Read once, and gone for every child started afterwards.
    EXPECT_EQ(std::getenv("VEXA_TEST_BRIDGE"), nullptr);
    EXPECT_EQ(std::getenv("VEXA_TEST_BRIDGE_TOKEN"), nullptr);
    EXPECT_EQ(bridge != nullptr, c.starts);
    if (c.message.empty()) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    if (bridge) {
      // The environment asked for port 0, so the line must name the port really bound. The newline
      // in the search makes the whole number match, not just its first digits.
      EXPECT_NE(err.find(":" + std::to_string(bridge->port()) + "\n"), std::string::npos);
    }
  }
  ::unsetenv("VEXA_TEST_BRIDGE");
  ::unsetenv("VEXA_TEST_BRIDGE_TOKEN");
}

}  // namespace
}  // namespace vexa_workbench::shell

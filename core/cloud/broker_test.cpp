/*
 * Drives a real relay over loopback sockets, with a scripted fake cloud behind it, and checks both
 * the bytes that come back and the requests the cloud logged. A test starts a relay through the
 * fixture, builds a request around that relay's port and capability, sends it on a raw connection
 * and usually reads until the relay closes. In the answers compared here the reason phrase "Error"
 * marks the relay's own refusal and "OK" an answer passed on, whatever its status, so "502 Error"
 * and "502 OK" are different outcomes. The profile tests add a data directory and a runtime, which
 * brings in the cloud switch, Drive answers and the capability file.
 */
#include "core/cloud/broker.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/cloud/links.hpp"
#include "core/cloud/testing/fake_cloud.hpp"

namespace tep_core::cloud {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tep_core::testing::ScopedEnv;
using tep_core::testing::TempDir;

std::uint16_t port_of(const Broker& relay) {
  const std::string& url = relay.local_url();
  return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

// A raw client connection to the relay: requests are written byte for byte, so that the
// relay's own checks (not a client library's) decide.
class Client {
 public:
  // A successful connect only means that the kernel queued the connection on the listener. The
  // relay may not have accepted it yet, so connected() says nothing about whether a permit was
  // granted.
  explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  bool connected() const { return connected_; }
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
      // connection the relay has closed into a false result; without it SIGPIPE would end the
      // whole test program.
      const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Closes only the sending half: the relay sees the end of the input while its answer can still
  // be read. A full close would lose the answer.
  void end_sending() { ::shutdown(fd_.get(), SHUT_WR); }
  // Reads until the relay closes (or `until` appears); fails the test after `limit`.
  std::string read(std::chrono::milliseconds limit = 20s, std::string_view until = {}) {
    // One deadline covers the whole answer. A limit for each poll would let a relay that trickles
    // bytes keep the test running far longer.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The search covers everything received so far, so a marker split between two recv calls is
    // still found. An empty `until` leaves only the relay's close, or the deadline, to end the
    // loop.
    while (until.empty() || received_.find(until) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) {
        ADD_FAILURE() << "The relay's answer did not end within " << limit.count()
                      << " ms; received so far: " << received_.substr(0, 300);
        break;
      }
      pollfd fd{fd_.get(), POLLIN, 0};
      // A timeout or an interrupted poll goes back to the top, where the deadline check is the one
      // place that reports a failure.
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[16384];
      const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
      // Zero is an orderly close and a negative result an error such as a reset. Both end the
      // reading and keep what had arrived, so the caller's comparison decides.
      if (n <= 0) break;
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    // The buffer is never emptied, so a second read on the same client answers the earlier bytes
    // as well.
    return received_;
  }
  void close() { fd_.reset(); }

 private:
  UniqueFd fd_;
  bool connected_ = false;
  std::string received_;
};

// Without a line end, find answers npos and substr gives the whole text, so an empty answer
// becomes an empty status line and fails the comparison instead of throwing.
std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

std::string body_of(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

// Answers a placeholder when the body is not JSON or has no "error", so that a failed comparison
// shows what was missing. The inner "code" is not checked: it must be there as a string, or get
// throws.
std::string error_code(const std::string& answer) {
  auto value = json::parse(body_of(answer));
  if (!value || !value->contains("error")) return "(no error body)";
  return (*value)["error"]["code"].get<std::string>();
}

class BrokerTest : public testing::FakeCloudSuite {
 protected:
  void SetUp() override {
    FakeCloudSuite::SetUp();
    // A fatal assertion in the base SetUp returns from that function only. Without this check the
    // next line could use a fake cloud that never came up.
    if (HasFatalFailure()) return;
    token_ = fake_->token();
  }

  std::shared_ptr<Broker> start(TokenSource source = nullptr) {
    if (!source) {
      // The token is copied into the source because the relay calls it on its connection threads,
      // where reading the fixture's member would be shared access.
      source = [token = token_]() -> Result<std::optional<std::string>> { return token; };
    }
    auto relay = Broker::start(fake_->https_url(), std::move(source));
    // A failed start is recorded here and answered as null, so callers still need their own
    // ASSERT_TRUE before they use the relay.
    EXPECT_TRUE(relay) << (relay ? "" : relay.error().message());
    return relay ? *relay : nullptr;
  }

  // "METHOD target HTTP/1.1", the relay's Host and capability, then `extra` fields.
  static std::string request(const Broker& relay, std::string_view method, std::string_view target,
                             std::string_view extra = "", std::string_view body = "") {
    std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    text += "Host: 127.0.0.1:" + std::to_string(port_of(relay)) + "\r\n";
    text += "Authorization: Bearer " + relay.capability() + "\r\n";
    // Each extra field must bring its own "\r\n"; a missing one would merge it with Content-Length
    // or with the blank line that ends the head.
    text += std::string(extra);
    // An empty body sends no Content-Length at all, which is not the same request as one that
    // declares a length of 0.
    if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + std::string(body);
  }

  // Uses a fresh connection for each request, since the end of an answer is recognised by the
  // relay closing. Set `end_sending` when the request declares more body than it sends; otherwise
  // the relay would go on waiting for the rest.
  static std::string exchange(const Broker& relay, const std::string& bytes,
                              bool end_sending = false) {
    Client client(port_of(relay));
    EXPECT_TRUE(client.connected());
    // The result of send is ignored on purpose: a relay that refuses early may close before the
    // last byte is written, and the answer is what the tests judge.
    client.send(bytes);
    if (end_sending) client.end_sending();
    return client.read();
  }

  // Member initialisers run before SetUp, so `fake_` has to be tested for null here. The variable
  // points the TLS library at the fake cloud's own certificate authority, and it must be in place
  // before a test starts its relay.
  ScopedEnv ca_{"SSL_CERT_FILE",
                fake_ ? std::optional<std::string>(fake_->ca_file()) : std::nullopt};
  // libcurl honours this variable, so a proxy configured on the developer's machine could
  // otherwise come between the relay and the fake cloud.
  ScopedEnv proxy_{"https_proxy", std::nullopt};
  std::string token_;
};

TEST_F(BrokerTest, EveryRequestCheckAnswersAsItMust) {
  auto relay = start();
  ASSERT_TRUE(relay);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_of(*relay)) + "\r\n";
  const std::string auth = "Authorization: Bearer " + relay->capability() + "\r\n";
  // The Drive target is answered locally; with no profile bound nothing answers it, and
  // the relay's own 502, which no check before it gives, tells a request that passed every
  // check apart without any network.
  const std::string drive = "POST /api/google/drive HTTP/1.1\r\n";
  const std::string passed = "HTTP/1.1 502 Error";
  const std::string unanswered = "private_relay_unavailable";
  struct Case {
    const char* name;
    std::string bytes;
    std::string status;
    std::string code;
    // Needed where the relay accepts the declared length and waits for the body. Closing the
    // sending side makes the body end short at once instead of leaving the test to its read limit.
    bool end_sending = false;
  };
  // Most cases change one thing in the well-formed request, so the expected status names the check
  // that caught it: 401 for the capability, 400 for the form of the request, 413 for size, 403 for
  // method and target. The size boundary is 64 * 1024 * 1024 = 67108864: that length passes the
  // size check and fails with 400 only because two bytes arrive, while 67108865 gives 413. The
  // 40,000-byte head never sends its closing blank line, so it has to be refused on size alone.
  const std::vector<Case> cases = {
      {"well formed", drive + host + auth + "Content-Length: 2\r\n\r\n{}", passed, unanswered},
      {"field name in capitals",
       drive + host + "AUTHORIZATION: Bearer " + relay->capability() + "\r\n\r\n", passed,
       unanswered},
      {"scheme word in lower case",
       drive + host + "Authorization: bearer " + relay->capability() + "\r\n\r\n",
       "HTTP/1.1 401 Error", "device_unauthorized"},
      {"two authorization fields", drive + host + auth + auth + "\r\n", "HTTP/1.1 401 Error",
       "device_unauthorized"},
      {"no authorization", drive + host + "\r\n", "HTTP/1.1 401 Error", "device_unauthorized"},
      {"another capability",
       drive + host + "Authorization: Bearer " + relay->capability().substr(0, 75) +
           (relay->capability().back() == '0' ? "1" : "0") + "\r\n\r\n",
       "HTTP/1.1 401 Error", "device_unauthorized"},
      {"localhost with the right port",
       drive + "Host: localhost:" + std::to_string(port_of(*relay)) + "\r\n" + auth + "\r\n",
       "HTTP/1.1 400 Error", "private_relay_unavailable"},
      {"two hosts", drive + host + host + auth + "\r\n", "HTTP/1.1 400 Error",
       "private_relay_unavailable"},
      {"HTTP/1.0", "POST /api/google/drive HTTP/1.0\r\n" + host + auth + "\r\n",
       "HTTP/1.1 400 Error", "private_relay_unavailable"},
      {"chunked", drive + host + auth + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Error", "private_relay_unavailable"},
      {"expect", drive + host + auth + "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n",
       "HTTP/1.1 400 Error", "private_relay_unavailable"},
      {"length with a plus sign", drive + host + auth + "Content-Length: +2\r\n\r\n{}", passed,
       unanswered},
      {"negative length", drive + host + auth + "Content-Length: -2\r\n\r\n{}",
       "HTTP/1.1 400 Error", "private_relay_unavailable"},
      {"length with letters", drive + host + auth + "Content-Length: 2a\r\n\r\n{}",
       "HTTP/1.1 400 Error", "private_relay_unavailable"},
      {"two lengths", drive + host + auth + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}",
       "HTTP/1.1 400 Error", "private_relay_unavailable"},
      {"more body than declared", drive + host + auth + "Content-Length: 1\r\n\r\n{}",
       "HTTP/1.1 400 Error", "private_relay_unavailable"},
      // The largest length is accepted: the relay waits for the body, which is then cut.
      {"64 MiB declared, body cut short",
       drive + host + auth + "Content-Length: 67108864\r\n\r\n{}", "HTTP/1.1 400 Error",
       "private_relay_unavailable", true},
      {"one byte over 64 MiB", drive + host + auth + "Content-Length: 67108865\r\n\r\n{}",
       "HTTP/1.1 413 Error", "request_too_large", true},
      {"40,000-byte head", drive + host + auth + "X-Pad: " + std::string(40000, 'a'),
       "HTTP/1.1 413 Error", "private_relay_unavailable"},
      {"malformed head", "POST  /api/google/drive HTTP/1.1\r\n" + host + auth + "\r\n",
       "HTTP/1.1 400 Error", "private_relay_unavailable"},
      {"models with a query", "GET /api/llm/v1/models?all=1 HTTP/1.1\r\n" + host + auth + "\r\n",
       "HTTP/1.1 403 Error", "private_relay_unavailable"},
      {"models posted", "POST /api/llm/v1/models HTTP/1.1\r\n" + host + auth + "\r\n",
       "HTTP/1.1 403 Error", "private_relay_unavailable"},
      {"chat completions read",
       "GET /api/llm/v1/chat/completions HTTP/1.1\r\n" + host + auth + "\r\n", "HTTP/1.1 403 Error",
       "private_relay_unavailable"},
      {"trailing slash", "POST /api/google/drive/ HTTP/1.1\r\n" + host + auth + "\r\n",
       "HTTP/1.1 403 Error", "private_relay_unavailable"},
      {"connector without a profile",
       "POST /api/desktop/lab/composio/agent HTTP/1.1\r\n" + host + auth + "\r\n",
       "HTTP/1.1 403 Error", "private_relay_unavailable"},
  };
  // One relay serves the whole table, so a case that ended it or kept it busy would also disturb
  // the cases after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = exchange(*relay, c.bytes, c.end_sending);
    EXPECT_EQ(status_line(answer), c.status);
    EXPECT_EQ(error_code(answer), c.code);
  }
  // None of these reached the cloud, and none ended the relay.
  EXPECT_TRUE(relay->active());
  EXPECT_EQ(fake_->requests().size(), 0u) << fake_->requests().dump();
}

TEST_F(BrokerTest, TheThirtyThirdConnectionIsRefusedAtOnce) {
  auto relay = start();
  ASSERT_TRUE(relay);
  // Thirty-two connections that send nothing hold every permit while their heads are
  // awaited; the listener takes connections in order, so the next one finds none left.
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < Broker::kPermits; ++i) {
    held.push_back(std::make_unique<Client>(port_of(*relay)));
    ASSERT_TRUE(held.back()->connected());
  }
  // This client sends nothing either, so the 503 has to come from the count of connections and not
  // from reading a request.
  Client extra(port_of(*relay));
  ASSERT_TRUE(extra.connected());
  const std::string answer = extra.read(10s);
  EXPECT_EQ(status_line(answer), "HTTP/1.1 503 Error");
  EXPECT_EQ(error_code(answer), "private_relay_unavailable");

  // Once they leave, the drain ends.
  held.clear();
  // wait_idle has no time limit of its own. Running it on another thread lets wait_for report a
  // drain that does not end.
  auto idle = std::async(std::launch::async, [&] { return relay->wait_idle(); });
  ASSERT_EQ(idle.wait_for(20s), std::future_status::ready)
      << "wait_idle did not return after every connection closed.";
  EXPECT_TRUE(idle.get());
}

TEST_F(BrokerTest, ForwardsWithTheDeviceTokenAndStreamsTheEvents) {
  auto relay = start();
  ASSERT_TRUE(relay);
  Client client(port_of(*relay));
  ASSERT_TRUE(client.connected());
  const std::string body =
      R"({"model":"m","stream":true,"messages":[{"role":"user","content":"hello"}]})";
  // The two extra fields are bait: they must reach the relay and be absent from what the cloud
  // logs.
  client.send(request(*relay, "POST", "/api/llm/v1/chat/completions",
                      "X-Private: keep-me-here\r\nCookie: a=b\r\n", body));
  const std::string answer = client.read();
  // Adding 4 keeps the blank line, so the whole head is compared. It holds no Content-Length
  // because a streamed answer's size is unknown when the head is written; the close marks its end.
  EXPECT_EQ(answer.substr(0, answer.find("\r\n\r\n") + 4),
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: "
            "no-store\r\nConnection: close\r\n\r\n");
  EXPECT_NE(body_of(answer).find("data: {"), std::string::npos) << answer;
  EXPECT_NE(body_of(answer).find("chat.completion.chunk"), std::string::npos) << answer;

  const Json log = fake_->requests();
  ASSERT_EQ(log.size(), 1u) << log.dump();
  EXPECT_FALSE(log[0].contains("rejected")) << log.dump();
  EXPECT_EQ(log[0]["body"].get<std::string>(), body);
  std::string authorization;
  for (const auto& field : log[0]["headers"]) {
    const std::string name = field[0].get<std::string>();
    EXPECT_NE(name, "x-private");
    EXPECT_NE(name, "cookie");
    if (name == "authorization") authorization = field[1].get<std::string>();
  }
  // The client sent the relay's capability in this same field, so equality shows that it was
  // replaced by the device token and not passed along.
  EXPECT_EQ(authorization, "Bearer " + token_);
}

TEST_F(BrokerTest, EventsReachTheClientBeforeTheUpstreamAnswerEnds) {
  auto relay = start();
  ASSERT_TRUE(relay);
  fake_->script("POST", "/api/llm/v1/responses",
                Json{{"status", 200},
                     {"headers", {{"Content-Type", "text/event-stream"}}},
                     {"chunks", Json::array({Json{{"data", "data: first\n\n"}, {"pause", 30}},
                                             Json{{"data", "data: last\n\n"}}})}});
  Client client(port_of(*relay));
  ASSERT_TRUE(client.connected());
  client.send(request(*relay, "POST", "/api/llm/v1/responses", "", R"({"input":"x"})"));
  // The second event comes thirty seconds later: the first one must be here long before.
  const std::string answer = client.read(15s, "data: first\n\n");
  EXPECT_NE(answer.find("data: first\n\n"), std::string::npos);
  EXPECT_EQ(answer.find("data: last"), std::string::npos);
  client.close();
  // The relay notices the departure and lets its permit go.
  auto idle = std::async(std::launch::async, [&] { return relay->wait_idle(); });
  // These 20 seconds also end before the 30-second pause does, provided the first event came
  // promptly. The permit must therefore come back because the client left, not because the stream
  // ran out.
  ASSERT_EQ(idle.wait_for(20s), std::future_status::ready)
      << "The relay kept streaming to a client that had gone.";
}

TEST_F(BrokerTest, UpstreamAnswersArePassedOrRefusedByTheirStatus) {
  auto relay = start();
  ASSERT_TRUE(relay);
  struct Case {
    const char* name;
    Json answer;
    std::string expected;  // the whole answer
  };
  // The fields that close the head of a streamed answer, shared by the cases whose whole text is
  // compared.
  const std::string tail = "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  // A 404 is an answer like any other and is passed on with its body, but a redirect is neither
  // followed nor passed on and becomes the relay's own 502. A content type with a character
  // outside visible ASCII, such as the é in "text/café", is replaced by application/json while the
  // body stays as it was.
  const std::vector<Case> cases = {
      {"redirect", Json{{"mode", "redirect"}, {"status", 302}}, ""},
      {"not found",
       Json{{"status", 404}, {"body", "gone"}, {"headers", {{"Content-Type", "text/plain"}}}},
       "HTTP/1.1 404 OK\r\nContent-Type: text/plain\r\n" + tail + "gone"},
      {"type outside visible ASCII",
       Json{{"status", 200}, {"body", "{}"}, {"headers", {{"Content-Type", "text/caf\u00e9"}}}},
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + tail + "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->script("GET", "/api/llm/v1/models", c.answer);
    std::string answer = exchange(*relay, request(*relay, "GET", "/api/llm/v1/models"));
    if (std::string(c.name) == "redirect") {
      // The length is the body's, whatever it is; compare the rest.
      EXPECT_EQ(status_line(answer), "HTTP/1.1 502 Error");
      EXPECT_EQ(error_code(answer), "private_relay_unavailable");
    } else {
      EXPECT_EQ(answer, c.expected);
    }
  }
}

TEST_F(BrokerTest, TheTokenSourceDecidesBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    TokenSource source;
    std::string status;
  };
  // Having no token is a normal state, answered 401, while an error from the source means that the
  // state is unknown and gives 503. The two must stay apart, as only the first says that no device
  // is signed in.
  const std::vector<Case> cases = {
      {"no device", []() -> Result<std::optional<std::string>> { return std::nullopt; },
       "HTTP/1.1 401 Error"},
      {"store failed", []() -> Result<std::optional<std::string>> { return fail("locked"); },
       "HTTP/1.1 503 Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The token source is fixed when a relay starts, so each case needs a relay of its own.
    auto relay = start(c.source);
    ASSERT_TRUE(relay);
    EXPECT_EQ(status_line(exchange(*relay, request(*relay, "GET", "/api/llm/v1/models"))),
              c.status);
  }
  EXPECT_EQ(fake_->requests().size(), 0u);
}

class BrokerProfileTest : public BrokerTest {
 protected:
  // `env_` is built from `dir_`, so `dir_` must stay declared first: members are constructed in
  // declaration order, whatever the order in the initialiser list. It also means that the
  // directory outlives the runtime.
  BrokerProfileTest()
      : env_(env::Env::create(dir_.path() / "data", dir_.path(), std::nullopt, "test")) {}
  fs::path capability_file() const { return dir_.path() / "data" / "runtime" / "cap.json"; }
  // The path is captured by value, so the writer does not depend on the fixture. Tests compare the
  // file with exactly this JSON text, so a change of format here has to be made there too.
  CapabilityWriter writer() const {
    return [file = capability_file()](const std::string& capability) -> Status {
      return write_atomic(file, R"({"access_token":")" + capability + "\"}", FileMode::Private);
    };
  }

  TempDir dir_{"cloud-relay"};
  env::Env env_;
};

TEST_F(BrokerProfileTest, TheDriveAnswerIsWrittenWholeWithItsLength) {
  // A status of 502 is chosen because the relay has a 502 of its own: only "502 OK" with this body
  // shows that the answer came from the Drive link.
  const DriveAnswer expected{502, "application/json",
                             R"({"error":{"code":"google_not_configured","message":"m"}})"};
  Links links;
  links.drive_request = [expected](std::string_view body) {
    DriveAnswer out = expected;
    // The link is not called on the test's thread, so a wrong request body is reported through the
    // answer, where the final comparison shows it.
    if (body != R"({"action":"list"})") out.body = "the body did not arrive whole";
    return out;
  };
  env_.set_links(links);
  ASSERT_TRUE(set_enabled(env_, Switch::On));
  auto relay = start();
  ASSERT_TRUE(relay);
  ASSERT_TRUE(relay->bind_profile(env_));
  const std::string answer =
      exchange(*relay, request(*relay, "POST", "/api/google/drive", "", R"({"action":"list"})"));
  // Unlike a streamed answer, this one is complete before its head is written, so it carries a
  // Content-Length.
  EXPECT_EQ(answer, "HTTP/1.1 502 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(expected.body.size()) +
                        "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + expected.body);
}

TEST_F(BrokerProfileTest, TheGateRefusesBeforeTheTargetIsCompared) {
  ASSERT_TRUE(set_enabled(env_, Switch::Off));
  auto relay = start();
  ASSERT_TRUE(relay);
  ASSERT_TRUE(relay->bind_profile(env_));
  ASSERT_TRUE(relay->write_capability(capability_file(), writer()));
  // With the switch on, a target outside the fixed set would be refused with 403. Getting 401
  // instead shows that the gate is asked first, and the checks below show that its refusal also
  // ends the relay and removes the file.
  const std::string answer = exchange(*relay, request(*relay, "GET", "/not/one/of/the/six"));
  EXPECT_EQ(status_line(answer), "HTTP/1.1 401 Error");
  EXPECT_FALSE(relay->active());
  EXPECT_FALSE(fs::exists(capability_file()));
  // Ended for good: turning the switch back on does not bring it back.
  ASSERT_TRUE(set_enabled(env_, Switch::On));
  EXPECT_FALSE(relay->active());
  // An ended relay must not write its capability again, or agents would find a file whose
  // capability is refused.
  auto rewrite = relay->write_capability(capability_file(), writer());
  ASSERT_FALSE(rewrite);
  EXPECT_EQ(rewrite.error().message(), "Quamor private relay is no longer active");
}

TEST_F(BrokerProfileTest, ConnectorRequestsNeedTheBetaSwitchOfTheProfile) {
  ASSERT_TRUE(set_enabled(env_, Switch::On));
  auto relay = start();
  ASSERT_TRUE(relay);
  ASSERT_TRUE(relay->bind_profile(env_));
  const fs::path beta = dir_.path() / "data" / "composio-beta.json";
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::string status;
  };
  // Only the exact four bytes "true" open the connector path; a single trailing newline is enough
  // to keep it closed.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, "HTTP/1.1 403 Error"},
      {"white space around it", "true\n", "HTTP/1.1 403 Error"},
      {"off", "false", "HTTP/1.1 403 Error"},
      {"on", "true", "HTTP/1.1 200 OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // Clears the file left by the previous case, so that "no file" stays true even if the table is
    // reordered. The error_code overload keeps a failed removal from throwing.
    fs::remove(beta, ignored);
    if (c.file) {
      ASSERT_TRUE(write_atomic(beta, *c.file));
    }
    const std::string answer =
        exchange(*relay, request(*relay, "POST", "/api/desktop/lab/composio/agent", "", "{}"));
    EXPECT_EQ(status_line(answer), c.status);
  }
  // One relay saw all four requests while the file changed beneath it, so the switch is read anew
  // for each request. Only the "on" case may reach the cloud.
  EXPECT_EQ(fake_->requests().size(), 1u);
}

TEST_F(BrokerProfileTest, SwitchingOffWhileAForwardWaitsAnswers401) {
  ASSERT_TRUE(set_enabled(env_, Switch::On));
  auto relay = start();
  ASSERT_TRUE(relay);
  ASSERT_TRUE(relay->bind_profile(env_));
  ASSERT_TRUE(relay->write_capability(capability_file(), writer()));
  EXPECT_EQ(tep_core::testing::read_file(capability_file()),
            R"({"access_token":")" + relay->capability() + "\"}");
  // The cloud takes the request and never answers, so only the cancellation can end the forward.
  fake_->script("GET", "/api/llm/v1/models", Json{{"mode", "hang"}});

  Client client(port_of(*relay));
  ASSERT_TRUE(client.connected());
  client.send(request(*relay, "GET", "/api/llm/v1/models"));
  // Waits until the forward is waiting for the cloud's answer.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Switching off before the request is logged could have it refused at the gate, which also gives
  // 401, and the test would pass without ever interrupting a forward.
  while (fake_->requests().empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline)
        << "The relay never forwarded the request.";
    std::this_thread::sleep_for(20ms);
  }
  // Turning off returns only once the relay's operation has ended.
  auto off = std::async(std::launch::async, [&] { return set_enabled(env_, Switch::Off); });
  const std::string answer = client.read();
  if (off.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "Turning the switch off still waits for the relay's operation.";
    // Without this, the get below could block forever after the failure has already been recorded.
    client.close();  // the relay notices the departure and drops its operation
  }
  EXPECT_TRUE(off.get());
  EXPECT_EQ(status_line(answer), "HTTP/1.1 401 Error");
  EXPECT_EQ(error_code(answer), "device_unauthorized");
  EXPECT_FALSE(relay->active());
  EXPECT_FALSE(fs::exists(capability_file()));
}

TEST_F(BrokerProfileTest, ANewerRelaysCapabilityFileSurvivesTheOlderOnesEnd) {
  auto older = start();
  auto newer = start();
  ASSERT_TRUE(older && newer);
  ASSERT_TRUE(older->write_capability(capability_file(), writer()));
  // Both relays record the same path, and the second write replaces the first one's content.
  // Ending the older relay must therefore compare the capability in the file with its own before
  // deleting: here they differ, so the file stays.
  ASSERT_TRUE(newer->write_capability(capability_file(), writer()));
  older->invalidate();
  EXPECT_EQ(tep_core::testing::read_file(capability_file()),
            R"({"access_token":")" + newer->capability() + "\"}");
  // Dropping the last reference ends the newer one, and its own file goes with it.
  // (The accept thread may hold it for an instant, so the end is awaited.)
  newer.reset();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (fs::exists(capability_file())) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline)
        << "The last reference was dropped and the capability file stayed.";
    std::this_thread::sleep_for(10ms);
  }
}

TEST_F(BrokerProfileTest, OneKeySharesOneRelayUntilItIsInvalidated) {
  auto source = [token = token_]() -> Result<std::optional<std::string>> { return token; };
  auto first = Broker::shared("key", fake_->https_url(), source);
  auto second = Broker::shared("key", fake_->https_url(), source);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->get(), second->get());
  // The free function both unregisters the relay and hands it back. That is why the same call two
  // lines below finds nothing under the key and answers null.
  EXPECT_EQ(invalidate("key").get(), first->get());
  EXPECT_FALSE((*first)->active());
  EXPECT_EQ(invalidate("key"), nullptr);
  // `first` still keeps the ended relay alive at this point, so a new one here shows that the
  // registry does not hand out a relay merely because it still exists.
  auto third = Broker::shared("key", fake_->https_url(), source);
  ASSERT_TRUE(third);
  EXPECT_NE((*third)->local_url(), (*first)->local_url());
  EXPECT_NE((*third)->capability(), (*first)->capability());
  // A plain-HTTP origin never gets a relay.
  EXPECT_FALSE(Broker::start(fake_->http_url(), source));
}

}  // namespace
}  // namespace tep_core::cloud

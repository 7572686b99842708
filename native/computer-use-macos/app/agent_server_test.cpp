// The real helper in agent mode, driven over its socket by this test process (the authorized
// client) and by a second process that is not.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/base/testing/files.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "native/computer-use-macos/app/testing/agent_client.hpp"
#include "native/computer-use-macos/app/testing/helper_process.hpp"

namespace tep_computer_use {
namespace {

namespace fs = std::filesystem;
using tep_core::Json;
using testing::AgentClient;
using testing::error_of;
using testing::HelperProcess;

constexpr char kToken[] = "8F14E45F-CEEA-467F-A0E6-3F9A1C2B7D10";

class AgentServer : public ::testing::Test {
 protected:
  AgentServer() {
    tep_core::testing::write_file(dir_.path() / "token", std::string(kToken) + "\n");
  }
  std::string socket_path() const { return (dir_.path() / "agent.sock").string(); }
  std::unique_ptr<HelperProcess> start(const std::string& path) {
    return std::make_unique<HelperProcess>(
        std::vector<std::string>{"--agent", path, "--token-file", (dir_.path() / "token").string(),
                                 "--client-pid", std::to_string(::getpid())});
  }
  // A started helper with a connected client.
  std::unique_ptr<HelperProcess> start_and_connect(AgentClient& client) {
    auto helper = start(socket_path());
    EXPECT_TRUE(client.connect_when_listening(socket_path())) << helper->stderr_text();
    return helper;
  }
  static Json request(std::int64_t id, const std::string& method, Json params = nullptr,
                      std::optional<std::string> token = kToken) {
    Json r = Json{{"id", id}, {"method", method}};
    if (!params.is_null()) r["params"] = std::move(params);
    if (token) r["token"] = *token;
    return r;
  }

  tep_core::testing::TempDir dir_{"cu-agent"};
};

TEST_F(AgentServer, AnswersRequestsAndSkipsWhatDoesNotDecode) {
  AgentClient client;
  auto helper = start_and_connect(client);
  auto hello = client.call(request(1, "handshake"));
  ASSERT_TRUE(hello);
  EXPECT_EQ((*hello)["id"], 1);
  EXPECT_EQ((*hello)["result"]["provider"], "tep-computer-use-macos");
  EXPECT_EQ((*hello)["result"]["platform"], "linux");

  struct Case {
    Json request;
    std::string want;
  } cases[] = {
      {request(2, "handshake", nullptr, "wrong"),
       "permission_denied: invalid computer-use agent token"},
      {request(3, "handshake", nullptr, std::nullopt),
       "permission_denied: invalid computer-use agent token"},
      {request(7, "foo"), "invalid_argument: unknown method 'foo'"},
      {request(8, "listWindows"), "invalid_argument: missing app"},
      {request(9, "listWindows", Json::object()), "invalid_argument: missing app"},
      {request(10, "getAppState", Json{{"app", " "}}),
       "invalid_argument: app query must not be empty"},
      {request(11, "click", Json{{"app", "Editor"}}), "app_not_found: app 'Editor' not found"},
      {request(12, "click", Json{{"app", "Editor"}, {"windowId", "3"}}),
       "invalid_argument: windowId is out of range"},
      {request(13, "getAppState", Json{{"app", "com.1password.1password"}}),
       "app_blocked: app 'com.1password.1password' is blocked for safety"},
      {request(14, "listApps"), "ok"},
  };
  for (const auto& c : cases) {
    auto answer = client.call(c.request);
    ASSERT_TRUE(answer) << c.request.dump();
    EXPECT_EQ((*answer)["id"], c.request["id"]);
    EXPECT_EQ(error_of(*answer), c.want) << c.request.dump();
  }
  // Lines that do not decode get no answer; the next one does.
  ASSERT_TRUE(
      client.send_raw("not json\n{\"id\":\"5\",\"method\":\"handshake\"}\n{\"method\":\"x\"}\n"));
  auto next = client.call(request(15, "listApps"));
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)["id"], 15);
  EXPECT_EQ((*next)["result"], Json({{"apps", Json::array()}}));

  // Invalid UTF-8 closes this connection.
  ASSERT_TRUE(client.send_raw("{\"id\":16,\"method\":\"\xff\"}\n"));
  EXPECT_TRUE(client.closed_by_helper());
  EXPECT_EQ(helper->wait_exit(), 0) << "closing the only authenticated connection ends the helper";
  // The socket file stays, private.
  struct stat info {};
  ASSERT_EQ(::lstat(socket_path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AgentServer, APeerThatIsNotTheClientIsRefusedAndNeverClaims) {
  auto helper = start(socket_path());
  AgentClient probe;
  ASSERT_TRUE(probe.connect_when_listening(socket_path()));
  probe.close();
  // Another process sends the right token, then a wrong one, and hangs up.
  const std::string script =
      "import socket,sys\n"
      "s=socket.socket(socket.AF_UNIX)\n"
      "s.connect(sys.argv[1])\n"
      "f=s.makefile('rwb')\n"
      "for t in (sys.argv[2],'wrong'):\n"
      "  "
      "f.write(('{\"id\":1,\"method\":\"handshake\",\"token\":\"%s\"}\\n'%t).encode());f.flush()\n"
      "  sys.stdout.write(f.readline().decode())\n";
  tep_core::process::Command python("python3");
  python.search_path(tep_core::process::PathSearch::Yes)
      .add_args({"-c", script, socket_path(), kToken});
  auto other = tep_core::process::run_capture(python, std::chrono::seconds(10));
  ASSERT_TRUE(other);
  EXPECT_THAT(other->stdout_text,
              ::testing::HasSubstr("computer-use agent peer is not authorized"));
  EXPECT_THAT(other->stdout_text, ::testing::HasSubstr("invalid computer-use agent token"));
  // Had the other process claimed the session, its hang-up would have closed it, and this
  // connection would be refused without an answer.
  AgentClient client;
  ASSERT_TRUE(client.connect(socket_path()));
  auto answer = client.call(request(2, "handshake"));
  ASSERT_TRUE(answer) << "the other process claimed the session";
  EXPECT_EQ(error_of(*answer), "ok");
  client.close();
  EXPECT_EQ(helper->wait_exit(), 0);
}

TEST_F(AgentServer, LineLengthLimit) {
  AgentClient first, second;
  auto helper = start_and_connect(first);
  ASSERT_TRUE(second.connect(socket_path()));
  ASSERT_TRUE(first.call(request(1, "handshake")));  // claims the session
  const std::size_t limit = 25'165'824;
  auto padded = [&](std::size_t size) {
    std::string line =
        R"({"id":2,"method":"handshake","token":")" + std::string(kToken) + R"(","pad":")";
    line += std::string(size - line.size() - 2, 'x');
    line += "\"}";
    return line;
  };
  ASSERT_TRUE(second.send_raw(padded(limit) + "\n"));
  auto accepted = second.read_answer();
  ASSERT_TRUE(accepted) << "a line of exactly the limit was refused";
  EXPECT_EQ((*accepted)["id"], 2);
  ASSERT_TRUE(second.send_raw(padded(limit + 1) + "\n") || true);
  EXPECT_TRUE(second.closed_by_helper());
  // Only that connection ended.
  auto still = first.call(request(3, "handshake"));
  ASSERT_TRUE(still);
  EXPECT_EQ((*still)["id"], 3);
  EXPECT_THAT(helper->stderr_text(),
              ::testing::HasSubstr(
                  "computer-use request line exceeded 25165824 bytes; closing the connection\n"));
}

TEST_F(AgentServer, TwoConnectionsThenNobodyJoins) {
  AgentClient first, second;
  auto helper = start_and_connect(first);
  ASSERT_TRUE(first.call(request(1, "handshake")));
  ASSERT_TRUE(second.connect(socket_path()));
  ASSERT_TRUE(second.call(request(2, "handshake")));
  first.close();
  auto answer = second.call(request(3, "handshake"));
  ASSERT_TRUE(answer) << "closing one of two connections ended the helper";
  EXPECT_TRUE(helper->running());
  // A connection opened while the session is open but unauthenticated does not keep the
  // helper alive once the last authenticated one goes.
  AgentClient idle;
  ASSERT_TRUE(idle.connect(socket_path()));
  second.close();
  EXPECT_EQ(helper->wait_exit(), 0);
  // Nobody listens any more: a late client is refused or gets no answer.
  AgentClient late;
  if (late.connect(socket_path())) {
    EXPECT_FALSE(late.call(request(4, "handshake")));
  }
}

TEST_F(AgentServer, TerminateIsAnsweredBeforeTheHelperEnds) {
  AgentClient client;
  auto helper = start_and_connect(client);
  auto answer = client.call(request(5, "terminate"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, Json({{"id", 5}, {"ok", true}, {"result", {{"ok", true}}}}));
  EXPECT_EQ(helper->wait_exit(), 0);
  EXPECT_TRUE(fs::exists(socket_path())) << "the helper removed its socket file";
}

TEST_F(AgentServer, SocketPaths) {
  // 103 bytes bind, 104 are too long.
  auto path_of_length = [&](std::size_t length) {
    std::string base = (dir_.path() / "").string();
    return base + std::string(length - base.size(), 's');
  };
  {
    const std::string path = path_of_length(103);
    auto helper = start(path);
    AgentClient client;
    ASSERT_TRUE(client.connect_when_listening(path)) << helper->stderr_text();
    ASSERT_TRUE(client.call(request(1, "terminate")));
    EXPECT_EQ(helper->wait_exit(), 0);
  }
  struct Case {
    std::string path;
    std::function<void(const std::string&)> plant;
    std::string message;
  } cases[] = {
      {path_of_length(104), [](const std::string&) {},
       R"(coded("invalid_argument", "computer-use socket path is too long"))"},
      {socket_path() + ".file",
       [](const std::string& p) { tep_core::testing::write_file(p, "keep me"); },
       R"(coded("invalid_argument", "refusing to replace non-socket file at computer-use socket path"))"},
      // A socket left behind by an earlier helper is not replaced either.
      {socket_path() + ".stale",
       [](const std::string& p) {
         int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         std::strcpy(a.sun_path, p.c_str());
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
         ::close(fd);
       },
       R"(coded("accessibility_error", "failed to bind computer-use socket: Address already in use"))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    c.plant(c.path);
    auto helper = start(c.path);
    EXPECT_EQ(helper->wait_exit(), 0);
    EXPECT_EQ(helper->stderr_text(), "failed to start computer-use socket: " + c.message + "\n");
  }
  EXPECT_EQ(tep_core::testing::read_file(socket_path() + ".file"), "keep me");
}

TEST_F(AgentServer, TheUnclaimedDeadlineEndsTheHelperForReal) {
  auto helper = start(socket_path());
  // A client with a wrong token keeps talking; it does not hold the helper.
  AgentClient stranger;
  ASSERT_TRUE(stranger.connect_when_listening(socket_path()));
  auto refused = stranger.call(request(1, "handshake", nullptr, "wrong"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(error_of(*refused), "permission_denied: invalid computer-use agent token");
  EXPECT_EQ(helper->wait_exit(std::chrono::seconds(60)), 0);
  EXPECT_EQ(helper->stderr_text(),
            "computer-use agent received no authenticated session before its deadline\n");
}

}  // namespace
}  // namespace tep_computer_use

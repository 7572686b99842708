// The gateway as a browser or an attacker meets it: a real server on loopback, requests
// written byte for byte.
#include "core/gateway/handle.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "core/gateway/files.hpp"
#include "core/gateway/testing/gateway_fixture.hpp"

namespace tep_core::gateway {
namespace {

using testing::GatewayHarness;
using testing::Reply;
using testing::send_raw;

// Web client files for the tests: one script, and the same HTML page for any other path. It never
// reports a file as missing, so a test that needs missing files removes the whole object, as
// WebClientRoutes does.
class FakeAssets final : public Assets {
 public:
  std::optional<std::pair<std::string, std::string>> get(std::string_view path) const override {
    if (path == "assets/app.js")
      return std::make_pair(std::string("js();"), std::string("text/javascript"));
    // The second <head> is there to show that serve_index puts its script after the first one
    // alone.
    return std::make_pair(std::string("<html><head><title>t</title></head><head></html>"),
                          std::string("text/html"));
  }
};

// Gives each test its own harness and a server already started in full mode. A test that needs
// another mode or other assets calls h.start again, which replaces the server and with it the
// tickets issued so far.
class GatewayHandle : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the start, so that the server about to run serves these files.
    h.state().assets = std::make_shared<FakeAssets>();
    ASSERT_NE(h.start(), 0);
  }
  GatewayHarness h;
};

TEST_F(GatewayHandle, SecurityTable) {
  tep_core::testing::write_file(h.base() / "notes.txt", "hello");
  const std::string bearer = "Authorization: Bearer " + h.token;
  const std::string host = fmt::format("Host: 127.0.0.1:{}", h.port);
  struct Case {
    const char* name;
    std::string bytes;
    int status;
    // Empty when the row checks the status alone.
    std::string body;
  };
  const std::string line = fmt::format("GET /v1/whoami HTTP/1.1\r\n");
  // The rows follow the order of checks in handle() and route(): head limits, Host and Origin,
  // path, then the token. The first check that fails decides the answer. A foreign Host is refused
  // with 403 although its token is valid, and the over-long request line gets 400 although it
  // carries no Host, because its head is never accepted. The path rows carry no token and still
  // get 400 instead of 401. In "encoded dots" the percent sign itself is refused; nothing is
  // decoded first.
  const Case cases[] = {
      {"foreign host with a valid token",
       fmt::format("GET /v1/whoami HTTP/1.1\r\nHost: evil.example:{}\r\n{}\r\n\r\n", h.port,
                   bearer),
       403, ""},
      {"foreign origin with a valid token",
       fmt::format("GET /v1/whoami HTTP/1.1\r\n{}\r\nOrigin: http://evil.example\r\n{}\r\n\r\n",
                   host, bearer),
       403, ""},
      {"own origin",
       fmt::format("{}{}\r\nOrigin: http://127.0.0.1:{}\r\n{}\r\n\r\n", line, host, h.port, bearer),
       200, ""},
      {"missing token", fmt::format("{}{}\r\n\r\n", line, host), 401,
       R"({"error":"unauthorized"})"},
      {"wrong token", fmt::format("{}{}\r\nAuthorization: Bearer nope\r\n\r\n", line, host), 401,
       R"({"error":"unauthorized"})"},
      {"over-long request line", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", 400,
       R"({"error":"bad request"})"},
      {"over-long header line",
       fmt::format("{}{}\r\nX: {}\r\n\r\n", line, host, std::string(9000, 'a')), 400,
       R"({"error":"bad request"})"},
      {"too many headers",
       [&] {
         std::string text = line + host + "\r\n";
         // With Host this makes 102 headers, yet only about 1 KB of text, so the number of headers
         // is what causes the refusal and not their size.
         for (int i = 0; i < 101; ++i) text += fmt::format("X-{}: 1\r\n", i);
         return text + "\r\n";
       }(),
       400, R"({"error":"bad request"})"},
      {"head over 64 KiB",
       [&] {
         std::string text = line + host + "\r\n";
         // Nine values of 8000 bytes make 72,000, above the 65,536 of 64 KiB, while each line
         // stays shorter than the 9000 refused above and the number of headers stays small.
         for (int i = 0; i < 9; ++i) text += fmt::format("X-{}: {}\r\n", i, std::string(8000, 'a'));
         return text + "\r\n";
       }(),
       400, R"({"error":"bad request"})"},
      {"non-canonical path", fmt::format("GET /a//b HTTP/1.1\r\n{}\r\n\r\n", host), 400,
       R"({"error":"non-canonical path"})"},
      {"encoded dots", fmt::format("GET /%2e%2e/x HTTP/1.1\r\n{}\r\n\r\n", host), 400,
       R"({"error":"non-canonical path"})"},
      {"no leading slash", fmt::format("GET a HTTP/1.1\r\n{}\r\n\r\n", host), 400,
       R"({"error":"non-canonical path"})"},
      {"health without a token", fmt::format("GET /v1/health HTTP/1.1\r\n{}\r\n\r\n", host), 200,
       R"({"ok":true,"service":"tepwork-gateway"})"},
      {"POST health needs the token", fmt::format("POST /v1/health HTTP/1.1\r\n{}\r\n\r\n", host),
       401, R"({"error":"unauthorized"})"},
      {"empty ticket", fmt::format("GET /v1/fs/read?ticket= HTTP/1.1\r\n{}\r\n\r\n", host), 403,
       R"({"error":"ticket expired"})"},
      {"read without ticket needs the token",
       fmt::format("GET /v1/fs/read?path=notes.txt HTTP/1.1\r\n{}\r\n\r\n", host), 401,
       R"({"error":"unauthorized"})"},
  };
  // The last rows show what leaves the token-free routes. POST misses the health route, which
  // takes GET, and falls through to the token check. `ticket=` is present though empty, so it is
  // redeemed and refused with 403; without the parameter the same path needs the token and gives
  // 401.
  for (const auto& c : cases) {
    const Reply reply = send_raw(h.port, c.bytes);
    EXPECT_EQ(reply.status, c.status) << c.name << "\n" << reply.raw;
    if (!c.body.empty()) {
      EXPECT_EQ(reply.body, c.body) << c.name;
    }
  }
}

TEST_F(GatewayHandle, TicketsReplayExpireAndFollowTheFile) {
  tep_core::testing::write_file(h.base() / "plot.svg", "<svg/>");
  // Issuing a ticket takes the token; redeeming it below does not.
  Reply issued = h.authed("GET", "/v1/fs/ticket?path=plot.svg");
  ASSERT_EQ(issued.status, 200) << issued.raw;
  const std::string ticket = json::parse(issued.body)->at("ticket").get<std::string>();
  EXPECT_EQ(ticket.size(), 48u);

  for (int round = 0; round < 2; ++round) {  // a replay inside the lifetime is served again
    // send() carries no token. route() redeems the ticket before it looks at any credential, so
    // the ticket alone admits the read.
    Reply file = h.send("GET", "/v1/fs/read?ticket=" + ticket);
    ASSERT_EQ(file.status, 200) << file.raw;
    EXPECT_EQ(file.body, "<svg/>");
    // An SVG written by an agent must not run script on the gateway's origin.
    EXPECT_EQ(file.headers["content-security-policy"], "sandbox allow-scripts");
  }

  // Swapped for a link after issue: refused without the reason.
  std::filesystem::rename(h.base() / "plot.svg", h.base() / "real.svg");
  // The link leads to the very file the ticket was issued for, with the same bytes. Comparing
  // contents would find no difference, so the refusal has to come from the path now being a link.
  std::filesystem::create_symlink(h.base() / "real.svg", h.base() / "plot.svg");
  Reply swapped = h.send("GET", "/v1/fs/read?ticket=" + ticket);
  EXPECT_EQ(swapped.status, 403);
  EXPECT_EQ(swapped.body, R"({"error":"file changed"})");

  // Expiry on the injected monotonic clock.
  auto shared = h.shared();
  const auto offset = std::chrono::seconds(600);
  // Moves the ticket clock 600 s ahead instead of waiting. The file is still the link from the
  // step above, yet the answer changes to "ticket expired", because route() redeems the ticket
  // before it verifies the file.
  shared->clock = [offset] { return std::chrono::steady_clock::now() + offset; };
  Reply expired = h.send("GET", "/v1/fs/read?ticket=" + ticket);
  EXPECT_EQ(expired.status, 403);
  EXPECT_EQ(expired.body, R"({"error":"ticket expired"})");
}

TEST_F(GatewayHandle, TicketOfAnEarlierServerStartIsRefused) {
  tep_core::testing::write_file(h.base() / "a.png", "png");
  Reply issued = h.authed("GET", "/v1/fs/ticket?path=a.png");
  ASSERT_EQ(issued.status, 200);
  const std::string ticket = json::parse(issued.body)->at("ticket").get<std::string>();
  // Replaces the server while a.png stays as it was, so the refusal comes from the new server not
  // knowing the ticket. An unknown ticket and an expired one get the same answer.
  ASSERT_NE(h.start(), 0);
  Reply later = h.send("GET", "/v1/fs/read?ticket=" + ticket);
  EXPECT_EQ(later.status, 403);
  EXPECT_EQ(later.body, R"({"error":"ticket expired"})");
}

TEST_F(GatewayHandle, FileReadingAndListing) {
  tep_core::testing::write_file(h.base() / "page.html", "<p>");
  tep_core::testing::write_file(h.base() / "img.png", "png");
  // Lies two folders down, so that asking for the bare name `found.csv` has to find it there.
  tep_core::testing::write_file(h.base() / "deep" / "inner" / "found.csv", "a,b");
  struct Case {
    std::string target;
    int status;
    std::string body;
    // The expected Content-Security-Policy; nullopt means the header must be absent, not merely
    // different.
    std::optional<std::string> policy;
  };
  // HTML is sandboxed, while the image and the CSV file carry no policy. A path that climbs out
  // with `..` gets 404 as a missing file does, but a `dir` outside the workspace is named as such
  // with 400.
  const Case cases[] = {
      {"/v1/fs/read?path=page.html", 200, "<p>", "sandbox allow-scripts"},
      {"/v1/fs/read?path=img.png", 200, "png", std::nullopt},
      {"/v1/fs/read?path=found.csv", 200, "a,b", std::nullopt},  // the same name elsewhere
      {"/v1/fs/read?path=deep", 404, R"({"error":"not a file"})", std::nullopt},
      {"/v1/fs/read?path=../x", 404, "", std::nullopt},
      {"/v1/fs/read?path=missing.txt", 404, R"({"error":"file not found"})", std::nullopt},
      {"/v1/fs/list?path=img.png", 400, R"({"error":"not a directory"})", std::nullopt},
      {"/v1/fs/list?root=home", 400, R"({"error":"unknown root scope: home"})", std::nullopt},
      {"/v1/fs/list?root=nope", 400, R"({"error":"unknown root scope: nope"})", std::nullopt},
      {"/v1/fs/list?dir=/tmp", 400, R"({"error":"dir is outside the workspace"})", std::nullopt},
  };
  for (const auto& c : cases) {
    Reply reply = h.authed("GET", c.target);
    EXPECT_EQ(reply.status, c.status) << c.target << "\n" << reply.raw;
    if (!c.body.empty()) {
      EXPECT_EQ(reply.body, c.body) << c.target;
    }
    if (c.policy)
      EXPECT_EQ(reply.headers["content-security-policy"], *c.policy) << c.target;
    else
      EXPECT_EQ(reply.headers.count("content-security-policy"), 0u) << c.target;
  }
  // Without parameters the listing is that of the workspace itself; `deep` exists there because
  // found.csv was written below it.
  Reply listing = h.authed("GET", "/v1/fs/list");
  ASSERT_EQ(listing.status, 200);
  EXPECT_NE(listing.body.find(R"("name":"deep")"), std::string::npos) << listing.body;
}

// The exact read the web client's record readers use: the desktop's detached-read answer,
// and no stand-in of the same name from another folder when the asked file is missing.
TEST_F(GatewayHandle, ArtifactReadIsExactInsideItsFolder) {
  // A folder inside the workspace, passed as `dir`; the `path` values are relative to it.
  const auto biome = h.base() / "culture";
  tep_core::testing::write_file(biome / "experiments" / "a" / "experiment.json", R"({"id":"a"})");
  // Experiment b has a journal and a has none. A read that fell back to a file of the same name
  // elsewhere, as /v1/fs/read does, would answer the request for a's journal with this one.
  tep_core::testing::write_file(biome / "experiments" / "b" / "events.jsonl", "{}\n");
  tep_core::testing::write_file(biome / "photo.png", std::string("\x89PNG", 4));
  const std::string dir = "dir=" + biome.string();
  struct Case {
    std::string query;
    int status;
    std::string body;
  };
  // `size` counts the bytes of the file, not of the encoded data: `{"id":"a"}` is 10 bytes, and
  // the photo is 4 although its base64 text has 8 characters. The photo's first byte, 0x89, cannot
  // begin a UTF-8 character, so it could not travel as utf8 text.
  const Case cases[] = {
      {dir + "&path=experiments/a/experiment.json", 200,
       R"({"path":"experiments/a/experiment.json","mime":"application/json","encoding":"utf8","data":"{\"id\":\"a\"}","size":10})"},
      {dir + "&path=photo.png", 200,
       R"({"path":"photo.png","mime":"image/png","encoding":"base64","data":"iVBORw==","size":4})"},
      // Another experiment's journal is never read in place of a missing one.
      {dir + "&path=experiments/a/events.jsonl", 404, ""},
      {dir + "&path=experiments/../../x", 400, ""},
      {dir + "&path=experiments", 404, ""},
      {"dir=%2Ftmp&path=x", 400, R"({"error":"dir is outside the workspace"})"},
  };
  for (const auto& c : cases) {
    Reply reply = h.authed("GET", "/v1/fs/artifact?" + c.query);
    EXPECT_EQ(reply.status, c.status) << c.query << "\n" << reply.raw;
    if (!c.body.empty()) {
      EXPECT_EQ(reply.body, c.body) << c.query;
    }
    // Rows that leave the body open must still be refused with a JSON error, not with an empty or
    // plain answer.
    if (c.status != 200) {
      EXPECT_NE(reply.body.find(R"("error":")"), std::string::npos) << c.query << reply.body;
    }
  }
}

TEST_F(GatewayHandle, ReadOnlyRefusesEveryOtherMethodAfterAuthentication) {
  ASSERT_NE(h.start("read-only"), 0);
  EXPECT_EQ(h.authed("GET", "/v1/whoami").body,
            R"({"mode":"read-only","directory":")" + h.base().string() + "\"}");
  // HEAD is a GET without the body (see HeadAnswersAsGetWithoutTheBody), so it is not refused.
  for (const auto* method : {"POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
    // One path of the /v1 API and one of the engine's side, because route() has a separate token
    // and read-only check for each.
    for (const auto* path : {"/v1/sessions", "/api/session"}) {
      Reply reply = h.authed(method, path);
      // The refusal comes before the request would be passed on, so no engine has to run for this
      // test.
      EXPECT_EQ(reply.status, 403) << method << " " << path;
      EXPECT_EQ(reply.body, R"({"error":"token is read-only"})") << method << " " << path;
      // Without a token the answer is 401, not 403: the credential is checked first, and a caller
      // without one does not learn the mode.
      EXPECT_EQ(h.send(method, path).status, 401) << method << " " << path;
    }
  }
}

// HEAD is answered as GET is, without the body, on every route: the web client's pages and
// files, the health answer, ticket and token reads of a file, the /v1 API, the engine's side
// and the refusals, in full and in read-only mode.
TEST_F(GatewayHandle, HeadAnswersAsGetWithoutTheBody) {
  tep_core::testing::write_file(h.base() / "notes.txt", "hello");
  struct Case {
    std::string target;
    bool with_token;
    int status;
  };
  for (const char* mode : {"full", "read-only"}) {
    ASSERT_NE(h.start(mode), 0);
    // Issued anew for each mode, because a ticket does not outlive the server that issued it.
    Reply issued = h.authed("GET", "/v1/fs/ticket?path=notes.txt");
    ASSERT_EQ(issued.status, 200) << issued.raw;
    const std::string ticket = json::parse(issued.body)->at("ticket").get<std::string>();
    // `/settings/general` is answered with the index page because its first segment is a client
    // route. `/history` is not one, so it belongs to the engine's side and needs the token.
    const Case cases[] = {
        {"/", false, 200},
        {"/index.html", false, 200},
        {"/settings/general", false, 200},
        {"/assets/app.js", false, 200},
        {"/v1/health", false, 200},
        {"/v1/fs/read?ticket=" + ticket, false, 200},
        {"/v1/fs/read?ticket=unknown", false, 403},
        {"/v1/fs/read?path=notes.txt", true, 200},
        {"/v1/fs/read?path=notes.txt", false, 401},
        {"/v1/whoami", true, 200},
        {"/v1/nothing", true, 404},
        {"/api/session", true, 503},  // no engine runs
        {"/history", false, 401},
    };
    for (const auto& c : cases) {
      Reply get = c.with_token ? h.authed("GET", c.target) : h.send("GET", c.target);
      // handle() turns HEAD into GET before any route or read-only check sees it, which is why the
      // same statuses hold in read-only mode.
      Reply head = c.with_token ? h.authed("HEAD", c.target) : h.send("HEAD", c.target);
      EXPECT_EQ(get.status, c.status) << mode << " GET " << c.target;
      EXPECT_EQ(head.status, get.status) << mode << " HEAD " << c.target;
      EXPECT_EQ(head.headers["content-type"], get.headers["content-type"])
          << mode << " " << c.target;
      // The header announces the length of the body that GET sent, although no body follows here.
      EXPECT_EQ(head.headers["content-length"], std::to_string(get.body.size()))
          << mode << " " << c.target;
      EXPECT_EQ(head.body, "") << mode << " HEAD " << c.target;
      // Guards the check above: if GET had no body either, an empty HEAD body would show nothing.
      EXPECT_FALSE(get.body.empty()) << mode << " GET " << c.target;
    }
  }
}

TEST_F(GatewayHandle, WebClientRoutes) {
  const std::string flagged =
      "<html><head><script>window.__TW_WEB__=true;</script><title>t</title></head><head></html>";
  // Only the first segment counts, with slashes at the ends trimmed: `/live/ses_1` gives `live`
  // and `/projects/` gives `projects`.
  for (const auto* path : {"/", "/index.html", "/settings/general", "/live/ses_1", "/projects/"}) {
    Reply reply = h.send("GET", path);
    EXPECT_EQ(reply.status, 200) << path;
    EXPECT_EQ(reply.body, flagged) << path;
    // serve_index sets this type itself; the assets object said plain `text/html`.
    EXPECT_EQ(reply.headers["content-type"], "text/html; charset=utf-8") << path;
  }
  // Unlike the page, an asset goes out with the bytes and type that the assets object gave.
  Reply asset = h.send("GET", "/assets/app.js");
  EXPECT_EQ(asset.body, "js();");
  EXPECT_EQ(asset.headers["content-type"], "text/javascript");
  // Not a client route, and a POST of a static path: both belong to the engine behind a token.
  EXPECT_EQ(h.send("GET", "/history").status, 401);
  EXPECT_EQ(h.send("POST", "/assets/app.js").status, 401);

  h.state().assets.reset();
  // Started again so that the new server runs without assets. A page then gets 503 with an
  // explanation, whereas a file path gets 404.
  ASSERT_NE(h.start(), 0);
  Reply none = h.send("GET", "/");
  EXPECT_EQ(none.status, 503);
  EXPECT_EQ(none.body, "This build carries no web client. The /v1 API is still served here.");
  EXPECT_EQ(h.send("GET", "/assets/app.js").body, R"({"error":"not found"})");
}

TEST_F(GatewayHandle, BodyLimitAndUnauthenticatedBodiesStayUnread) {
  // Without a credential the answer comes before any of the announced body.
  Reply refused = send_raw(
      h.port, testing::request_text(h.port, "POST", "/v1/sessions", {"Content-Length: 100000000"}));
  // The request announces 100,000,000 bytes and sends none. route() checks the token before
  // read_body, so the answer does not wait for them.
  EXPECT_EQ(refused.status, 401);
  // 8 MiB is 8,388,608 bytes, so this is one more. read_body refuses on the announced length
  // alone; no body is sent here.
  Reply over = h.authed("POST", "/v1/instruction-queue", {"Content-Length: 8388609"});
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(over.body, R"({"error":"bad request"})");
  // Exactly 8 MiB is read (and then refused by the queue reader, not by the size).
  const std::string big(8388608, ' ');
  Reply limit = h.authed("POST", "/v1/instruction-queue", {}, big);
  EXPECT_EQ(limit.status, 400);
  // `{"error":"` is 10 characters long, so the message must start right at the beginning of the
  // error text.
  EXPECT_EQ(limit.body.find("Invalid instruction queue request: "), 10u) << limit.body;
  // A body that ends before its announced length is a bad request.
  const int fd = testing::connect_loopback(h.port);
  const std::string cut =
      testing::request_text(h.port, "POST", "/v1/instruction-queue",
                            {"Authorization: Bearer " + h.token, "Content-Length: 10"}) +
      "abc";
  // Announces 10 bytes and sends 3. MSG_NOSIGNAL turns a connection already closed by the server
  // into a failed send instead of a SIGPIPE that would end the test program.
  ASSERT_EQ(::send(fd, cut.data(), cut.size(), MSG_NOSIGNAL), static_cast<ssize_t>(cut.size()));
  ::shutdown(fd, SHUT_WR);
  // Shutting down the write side alone tells the server that no more bytes will come, while the
  // reply can still be read.
  Reply shortened = testing::read_reply(fd);
  ::close(fd);
  EXPECT_EQ(shortened.status, 400);
}

TEST(GatewayConnections, IdleSocketsCannotStarveRequestsAndSilenceIsClosed) {
  GatewayHarness h;
  // Set before the start, and short, so that the silent connection at the end of the test is
  // closed soon.
  h.state().limits.head_time = std::chrono::milliseconds(1500);
  ASSERT_NE(h.start(), 0);
  std::vector<int> idle;
  // Nearly twice the 512 connections the server settles at, so the request that follows depends on
  // idle ones being closed.
  for (int i = 0; i < 1000; ++i) {
    const int fd = testing::connect_loopback(h.port);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  Reply health = h.send("GET", "/v1/health");
  EXPECT_EQ(health.status, 200) << "a request after 1,000 idle sockets was not answered";
  // Evicted connections leave as their threads see the shutdown; the count settles at the cap.
  std::shared_ptr<Server> server;
  {
    std::lock_guard lock(h.state().mutex);
    server = h.state().running->server;
  }
  // Polls for at most 10 s; the check after the loop decides, so running out of time shows up as a
  // failure and not as a hang.
  const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server->open_connections() > 512 && std::chrono::steady_clock::now() < settle)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_LE(server->open_connections(), 512u) << "the connection count did not settle at the cap";
  // A silent connection is closed once the head time has passed: the read sees the end.
  const auto started = std::chrono::steady_clock::now();
  // Status 0 stands for a connection that ended without a reply: handle() answers a malformed head
  // with 400, but says nothing when the head fails for another reason.
  Reply silent = testing::read_reply(idle.back(), std::chrono::seconds(20));
  EXPECT_EQ(silent.status, 0);
  // 15 s leaves ample room above the head time of 1.5 s, yet stays below the 20 s the read may
  // take, so a read that merely ran out of time would not pass.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  for (const int fd : idle) ::close(fd);
}

// Slow or stalled readers hold their slots only until someone needs one: past the cap the
// connection that has gone longest without taking a byte is closed, so a request beside
// 600 stalled downloads of a large file is answered.
TEST(GatewayConnections, StalledDownloadsCannotLockOthersOut) {
  GatewayHarness h;
  ASSERT_NE(h.start(), 0);
  // 4 << 20 is 4,194,304 bytes. A file small enough to fit into the socket buffers would be sent
  // whole and leave nothing stalled.
  tep_core::testing::write_file(h.base() / "large.bin", std::string(4 << 20, 'z'));
  tep_core::testing::write_file(h.base() / "notes.txt", "hello");
  const std::string request = testing::request_text(h.port, "GET", "/v1/fs/read?path=large.bin",
                                                    {"Authorization: Bearer " + h.token});
  // 600 downloads are more than the 512 connections the server keeps, so some have to give way. An
  // entry of -1 marks a download that never started.
  std::vector<int> stalled = testing::stalled_downloads(h.port, request, 600);
  EXPECT_EQ(std::count(stalled.begin(), stalled.end(), -1), 0) << "some downloads never started";
  Reply health = h.send("GET", "/v1/health");
  EXPECT_EQ(health.status, 200) << "a request beside 600 stalled downloads was not answered";
  // Reading a file with the token shows that ordinary work goes on as well, not just the health
  // answer.
  Reply file = h.authed("GET", "/v1/fs/read?path=notes.txt");
  EXPECT_EQ(file.body, "hello");
  // Closed only after both requests; closing them earlier would free the slots the test is about.
  for (const int fd : stalled)
    if (fd >= 0) ::close(fd);
}

}  // namespace
}  // namespace tep_core::gateway

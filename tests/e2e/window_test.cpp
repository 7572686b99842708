// The real executable in a real window (under Xvfb), driven through the test bridge.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "core/base/json.hpp"
#include "core/base/testing/files.hpp"
#include "tests/e2e/app_driver.hpp"

namespace vexa_e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using tep_core::testing::read_file;

// Waits until `pred` holds, up to `limit`.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return pred();
}

// The bridge's /events stream of the main window, read raw.
class EventStream {
 public:
  EventStream(int port, const std::string& token) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Bounds every read, so a missing event fails the test instead of hanging it.
    timeval timeout{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    const std::string request =
        "GET /events?window=main HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Authorization: Bearer " +
        token + "\r\n\r\n";
    (void)!::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
  }
  ~EventStream() { ::close(fd_); }
  bool open() { return read_until(": connected\n\n").find(": connected\n\n") != std::string::npos; }
  // Reads until `needle` has arrived, the stream ends or a read waited 60 s.
  std::string read_until(const std::string& needle) {
    while (received_.find(needle) == std::string::npos) {
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      received_.append(buf, static_cast<std::size_t>(n));
    }
    return received_;
  }

 private:
  int fd_ = -1;
  std::string received_;
};

// One page served on loopback to every request, from a thread of its own.
class LoopbackPage {
 public:
  explicit LoopbackPage(std::string html) : html_(std::move(html)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;  // the listening socket was shut down
        char buf[8192];
        (void)!::recv(client, buf, sizeof buf, 0);
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
            std::to_string(html_.size()) + "\r\nConnection: close\r\n\r\n" + html_;
        (void)!::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(client);
      }
    });
  }
  ~LoopbackPage() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  bool listening() const { return port_ != 0; }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  std::string html_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Every process below `root`, found through /proc.
std::vector<int> descendants(int root) {
  std::map<int, std::vector<int>> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    // The parent follows the command name, which is in parentheses and may hold spaces.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    int parent = 0;
    rest >> state >> parent;
    children[parent].push_back(std::stoi(name));
  }
  std::vector<int> found;
  std::vector<int> queue = {root};
  while (!queue.empty()) {
    const int pid = queue.back();
    queue.pop_back();
    for (int child : children[pid]) {
      found.push_back(child);
      queue.push_back(child);
    }
  }
  return found;
}

// The library's status is answered: the application lives and its asynchronous commands
// are served (it answers even while the page's start-up holds the library).
void expect_library_status_answers(RunningApp& app) {
  auto status = app.invoke("library_status");
  ASSERT_TRUE(status) << app.stderr_text();
  EXPECT_TRUE(status->contains("ok")) << status->dump();
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  }
};

TEST_F(WindowTest, PageLoadsFromTheEmbeddedFilesAndItsInvokesReachTheDebugLog) {
  TempHome home;
  RunningApp app(home);
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  fs::path log = home.data_dir() / "debug.log";
  // The page itself calls log_debug once it has loaded through the window bridge.
  EXPECT_TRUE(eventually([&] {
    return read_file(log).find(" interface loaded\n") != std::string::npos;
  })) << read_file(log)
      << app.stderr_text();
  // The page's probe of an invoke from a sandboxed (foreign-origin) frame has run, and
  // the shell refused it: the frame's line never reached the log.
  EXPECT_TRUE(eventually([&] {
    return read_file(log).find(" foreign-origin probe done") != std::string::npos;
  })) << read_file(log);
  EXPECT_EQ(read_file(log).find("foreign-origin invoke accepted"), std::string::npos);

  // The page prepares the library at the same time, and while that holds the library
  // for its maintenance a call is refused; the call is admitted once it is done.
  std::optional<Json> answer;
  EXPECT_TRUE(eventually([&] {
    auto sent = app.invoke("log_debug", Json{{"message", "first\nsecond"}});
    if (sent) answer = *sent;
    return answer && *answer != Json({{"error", "Library maintenance is in progress"}});
  })) << "the library stayed in maintenance";
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, Json({{"ok", nullptr}}));
  EXPECT_NE(read_file(log).find(" first\nsecond\n"), std::string::npos);
  // Private from the moment they exist.
  EXPECT_EQ(fs::status(home.data_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(WindowTest, BridgeAnswersLikeTheWindowDoes) {
  TempHome home;
  RunningApp app(home);
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();

  struct Case {
    std::string cmd;
    Json args;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"no_such_command", Json::object(), Json{{"error", "Command no_such_command not found"}}},
      {"LOG_DEBUG", Json::object(), Json{{"error", "Command LOG_DEBUG not found"}}},
      {"log_debug ", Json::object(), Json{{"error", "Command log_debug  not found"}}},
      {"log_debug", Json::object(),
       Json{{"error",
             "invalid args `message` for command `log_debug`: command log_debug missing required "
             "key message"}}},
      {"log_debug", Json{{"message", 5}},
       Json{{"error",
             "invalid args `message` for command `log_debug`: expected a string, found an "
             "integer"}}},
      {"plugin:dialog|open", Json::object(),
       Json{{"error", "Command plugin:dialog|open not allowed by ACL"}}},
      {"plugin:process|exit", Json::object(),
       Json{{"error", "Command plugin:process|exit not allowed by ACL"}}},
      // A name of any length comes back cut to 200 characters.
      {std::string(10'000, 'n'), Json::object(),
       Json{{"error", "Command " + std::string(200, 'n') + "\xE2\x80\xA6 not found"}}},
      {"plugin:" + std::string(10'000, 'p'), Json::object(),
       Json{{"error",
             "Command plugin:" + std::string(193, 'p') + "\xE2\x80\xA6 not allowed by ACL"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    auto answer = app.invoke(c.cmd, c.args);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, c.expected);
  }
  // An asynchronous command answers through the same path, argument errors included.
  auto pending = app.invoke("set_workspace", Json::object());
  ASSERT_TRUE(pending);
  EXPECT_EQ(*pending, Json({{"error",
                             "invalid args `path` for command `set_workspace`: command "
                             "set_workspace missing required key path"}}));

  // The bridge itself refuses callers without the token.
  EXPECT_EQ(app.post_status("/invoke", R"({"cmd":"log_debug","args":{"message":"x"}})", ""), 401);
  EXPECT_EQ(app.post_status("/invoke", R"({"cmd":"log_debug","args":{"message":"x"}})", "wrong"),
            401);
}

// The page's own call path (its fetches to quamor://app/__invoke) under hostile input,
// in the real window: every case gets a sentence, and the application lives on.
TEST_F(WindowTest, ThePagesCallPathAnswersHostileInputWithASentenceAndLivesOn) {
  TempHome home;
  RunningApp app(home);
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  const fs::path log = home.data_dir() / "debug.log";
  ASSERT_TRUE(eventually([&] {
    return read_file(log).find(" interface loaded\n") != std::string::npos;
  })) << "the page never loaded: "
      << read_file(log) << app.stderr_text();

  // Each script posts one body straight to the scheme, as a page's script could.
  const std::string send = R"(
    const r = await fetch('quamor://app/__invoke/log_debug',
                          {method: 'POST', headers: {'Content-Type': TYPE}, body: BODY});
    return {status: r.status, answer: await r.text()};)";
  const auto script = [&send](const std::string& type, const std::string& body) {
    std::string text = send;
    text.replace(text.find("TYPE"), 4, "'" + type + "'");
    text.replace(text.find("BODY"), 4, body);
    return text;
  };
  struct Case {
    std::string name;
    std::string script;
    int status;
    std::string error;
  };
  const std::string too_large =
      "The arguments of log_debug are larger than 64 MiB, the most a command accepts.";
  const std::vector<Case> cases = {
      {"an argument nested 60,000 levels deep",
       script("application/json", R"('{"message":' + '['.repeat(60000) + ']'.repeat(60000) + '}')"),
       400,
       "The arguments of log_debug are nested too deeply: at most 127 levels of arrays and "
       "objects are accepted."},
      {"a 100 MB JSON body",
       script("application/json", R"('{"message":"' + 'x'.repeat(100 * 1024 * 1024) + '"}')"), 413,
       too_large},
      {"a 100 MB binary body",
       script("application/octet-stream", "new Uint8Array(100 * 1024 * 1024)"), 413, too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = app.eval(c.script);
    ASSERT_TRUE(answer) << "the script got no answer: " << app.stderr_text();
    ASSERT_TRUE(answer->contains("ok")) << answer->dump();
    const Json& result = (*answer)["ok"];
    EXPECT_EQ(result["status"], c.status) << result.dump();
    EXPECT_EQ(result["answer"], Json(Json{{"error", c.error}}.dump())) << result.dump();
    // Still alive, through the bridge and through the page's own bridge script. The
    // library's status answers even while the page's start-up holds the library.
    expect_library_status_answers(app);
    auto from_page = app.eval("return await window.__vexa.invoke('library_status', {});");
    ASSERT_TRUE(from_page) << app.stderr_text();
    EXPECT_TRUE(from_page->contains("ok")) << from_page->dump();
  }
  EXPECT_FALSE(app.child().try_wait().value_or(std::nullopt)) << app.stderr_text();
}

// A frame of another origin cannot read the shell's answer, so the refusal is watched
// where the test bridge sees it: the shell reports every refused invoke to the bridge's
// event stream (never to a page). Two frames: the page's own start-up probe (sandboxed,
// so its origin is opaque), run again by a reload, and a page from a loopback server.
TEST_F(WindowTest, FramesOfAnotherOriginAreRefusedWith403) {
  TempHome home;
  RunningApp app(home);
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  const fs::path log = home.data_dir() / "debug.log";
  // The page's probe writes this line once it is done, one per load of the page.
  const auto probes_done = [&log] {
    const std::string text = read_file(log);
    int count = 0;
    for (auto at = text.find(" foreign-origin probe done"); at != std::string::npos;
         at = text.find(" foreign-origin probe done", at + 1)) {
      ++count;
    }
    return count;
  };
  ASSERT_TRUE(eventually([&] { return probes_done() == 1; }))
      << "the page's start-up probe never finished: " << read_file(log) << app.stderr_text();

  EventStream events(app.port(), app.token());
  ASSERT_TRUE(events.open()) << "the bridge's event stream did not open";
  ASSERT_TRUE(app.eval("window.setTimeout(() => location.reload(), 0); return null;"));
  const std::string opaque = events.read_until("\"origin\":\"null\"");
  EXPECT_NE(
      opaque.find(
          R"("event":"__test_bridge:invoke-refused","payload":{"command":"log_debug","status":403,"origin":"null"})"),
      std::string::npos)
      << "no refusal of the sandboxed probe frame arrived: " << opaque;

  // The reloaded page is settled before a frame is added to it.
  ASSERT_TRUE(eventually([&] { return probes_done() == 2; }))
      << "the reloaded page's probe never finished: " << read_file(log);
  LoopbackPage page(R"(<!doctype html><script>
    fetch('quamor://app/__invoke/log_debug', {method: 'POST', headers: {'Content-Type': 'text/plain'},
      body: JSON.stringify({message: 'loopback-origin invoke accepted'})})
      .then(r => parent.postMessage({frame: 'loopback', status: r.status}, '*'),
            e => parent.postMessage({frame: 'loopback', error: String(e)}, '*'));
    </script>)");
  ASSERT_TRUE(page.listening());
  auto added = app.eval(
      "const f = document.createElement('iframe'); f.src = '" + page.url() +
      "';"
      "const seen = new Promise(resolve => {"
      "  window.addEventListener('message', e => { if (e.data && e.data.frame) resolve(e.data); });"
      "  window.setTimeout(() => resolve('no message from the frame'), 10000); });"
      "document.body.appendChild(f); return await seen;");
  // The frame's own view: its call failed without an answer it could read.
  ASSERT_TRUE(added && added->contains("ok")) << (added ? added->dump() : app.stderr_text());
  EXPECT_TRUE((*added)["ok"].contains("error")) << added->dump();
  const std::string origin = "http://127.0.0.1:" + std::to_string(page.port());
  const std::string loopback = events.read_until("\"origin\":\"" + origin + "\"");
  EXPECT_NE(loopback.find(R"({"command":"log_debug","status":403,"origin":")" + origin + "\"}"),
            std::string::npos)
      << "no refusal of the loopback frame arrived: " << loopback;

  EXPECT_EQ(read_file(log).find("origin invoke accepted"), std::string::npos) << read_file(log);
}

// The page's commands go through the door script's world into the shell's message handler;
// the handler is in that world alone and the door in the top frame alone. The page's own
// calls take the door, the door answers what a fetch would have, refusals included, and a
// loopback frame finds neither the handler nor a door it could send to.
TEST_F(WindowTest, CommandsTakeTheDoorOfTheTopPageAndNoFrameReachesIt) {
  TempHome home;
  RunningApp app(home);
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  const fs::path log = home.data_dir() / "debug.log";
  // Interactive only once its start-up preparation of the library, which refuses writes
  // while it runs, is done.
  ASSERT_TRUE(eventually([&] {
    return read_file(log).find(" interface interactive\n") != std::string::npos;
  })) << "the page never became interactive: "
      << read_file(log) << app.stderr_text();

  // The page's bridge hands its calls to the door (which cancels the call's event), and the
  // page's own world has no handler of the shell. The page may make calls of its own
  // meanwhile; they take the door too.
  auto own = app.eval(R"(
    const taken = [];
    const watch = e => taken.push({door: e.defaultPrevented,
                                   ours: String(e.detail).includes('sent through the door')});
    document.addEventListener('__vexa:invoke', watch);
    const answer = await window.__vexa.invoke('log_debug', {message: 'sent through the door'});
    document.removeEventListener('__vexa:invoke', watch);
    return {answer, taken: taken.filter(t => t.ours).map(t => t.door),
            others: taken.filter(t => !t.ours).every(t => t.door),
            handler: !!(window.webkit && window.webkit.messageHandlers &&
                        window.webkit.messageHandlers.invoke)};)");
  ASSERT_TRUE(own && own->contains("ok")) << (own ? own->dump() : app.stderr_text());
  const Json& seen = (*own)["ok"];
  EXPECT_EQ(seen["answer"], nullptr) << seen.dump();
  EXPECT_EQ(seen["taken"], Json::array({true}))
      << "the call did not take the door: " << seen.dump();
  EXPECT_EQ(seen["others"], true) << "a call of the page's own did not take the door: "
                                  << seen.dump();
  EXPECT_EQ(seen["handler"], false) << seen.dump();
  EXPECT_NE(read_file(log).find(" sent through the door\n"), std::string::npos) << read_file(log);

  // What the door answers to calls written by hand: the text a fetch would have read.
  const auto through_door = [&app](const std::string& rest) {
    return app.eval(R"(
      const id = String(900000 + Math.floor(Math.random() * 100000));
      const name = '__vexa:answer:' + id;
      return await new Promise(resolve => {
        const on = e => { document.removeEventListener(name, on); resolve(e.detail); };
        document.addEventListener(name, on);
        const call = new CustomEvent('__vexa:invoke', {detail: id + '\n' + )" +
                    rest + R"(, cancelable: true});
        if (document.dispatchEvent(call)) resolve('no door took the call');
      });)");
  };
  const std::string too_large =
      "The arguments of log_debug are larger than 64 MiB, the most a command accepts.";
  struct Case {
    std::string rest;  // script text of what follows the id
    Json answer;
  };
  const std::vector<Case> cases = {
      {R"('"log_debug"\n{"message":"written by hand"}')", Json{{"ok", nullptr}}},
      {R"('"no_such_command"\n{}')", Json{{"error", "Command no_such_command not found"}}},
      {R"('"plugin:process|exit"\n')",
       Json{{"error", "Command plugin:process|exit not allowed by ACL"}}},
      {R"('"log_debug"\n[1]')",
       Json{{"error", "The arguments of log_debug are not a JSON object."}}},
      {R"('"log_debug"\n{"message":' + '['.repeat(60000) + ']'.repeat(60000) + '}')",
       Json{{"error",
             "The arguments of log_debug are nested too deeply: at most 127 levels of arrays and "
             "objects are accepted."}}},
      {R"('"log_debug"\n{"message":"' + 'x'.repeat(100 * 1024 * 1024) + '"}')",
       Json{{"error", too_large}}},
      {R"('log_debug\n{}')", Json{{"error", "The command could not be read."}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rest);
    auto answer = through_door(c.rest);
    ASSERT_TRUE(answer && answer->contains("ok")) << (answer ? answer->dump() : app.stderr_text());
    ASSERT_TRUE((*answer)["ok"].is_string()) << answer->dump();
    EXPECT_EQ(tep_core::json::parse((*answer)["ok"].get<std::string>()).value_or(nullptr),
              c.answer);
  }
  EXPECT_NE(read_file(log).find(" written by hand\n"), std::string::npos) << read_file(log);

  // A loopback page in a frame: no handler in its world, no door in its document, and the
  // top document out of its reach.
  LoopbackPage page(R"(<!doctype html><script>
    const detail = '1\n"log_debug"\n{"message":"loopback door accepted"}';
    const seen = {handler: !!(window.webkit && window.webkit.messageHandlers &&
                              window.webkit.messageHandlers.invoke)};
    seen.ownDoor = !document.dispatchEvent(new CustomEvent('__vexa:invoke', {detail, cancelable: true}));
    try {
      parent.document.dispatchEvent(new CustomEvent('__vexa:invoke', {detail, cancelable: true}));
      seen.topDoor = 'reached';
    } catch (e) {
      seen.topDoor = 'out of reach';
    }
    parent.postMessage({frame: 'loopback', seen}, '*');
    </script>)");
  ASSERT_TRUE(page.listening());
  auto framed = app.eval(
      "const f = document.createElement('iframe'); f.src = '" + page.url() +
      "';"
      "const seen = new Promise(resolve => {"
      "  window.addEventListener('message', e => { if (e.data && e.data.frame) "
      "resolve(e.data.seen); });"
      "  window.setTimeout(() => resolve('no message from the frame'), 10000); });"
      "document.body.appendChild(f); const result = await seen; f.remove(); return result;");
  ASSERT_TRUE(framed && framed->contains("ok")) << (framed ? framed->dump() : app.stderr_text());
  const Json& frame = (*framed)["ok"];
  EXPECT_EQ(frame["handler"], false) << frame.dump();
  EXPECT_EQ(frame["ownDoor"], false) << frame.dump();
  EXPECT_EQ(frame["topDoor"], "out of reach") << frame.dump();
  // Whatever the frame tried, the top page's own calls are still answered.
  auto after = app.eval("return await window.__vexa.invoke('log_debug', {message: 'still open'});");
  ASSERT_TRUE(after) << app.stderr_text();
  EXPECT_EQ(*after, Json({{"ok", nullptr}}));
  EXPECT_EQ(read_file(log).find("loopback door accepted"), std::string::npos) << read_file(log);
}

// Commands sent the moment the bridge listens find the application set up: the bridge
// starts only after the setup hook has run.
TEST_F(WindowTest, CallsSentAsSoonAsTheBridgeListensAreAnswered) {
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE("start " + std::to_string(start + 1));
    TempHome home;
    RunningApp app(home);
    ASSERT_TRUE(app.wait_listening()) << app.stderr_text();
    expect_library_status_answers(app);
    EXPECT_FALSE(app.child().try_wait().value_or(std::nullopt)) << app.stderr_text();
  }
}

// Neither the web engine's processes nor any other child inherit the bridge's switch or
// token.
TEST_F(WindowTest, NoChildProcessInheritsTheTestBridgeVariables) {
  TempHome home;
  RunningApp app(home);
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  const fs::path log = home.data_dir() / "debug.log";
  ASSERT_TRUE(eventually([&] {
    return read_file(log).find(" interface loaded\n") != std::string::npos;
  })) << "the page never loaded: "
      << read_file(log) << app.stderr_text();
  const std::vector<int> children = descendants(app.pid());
  ASSERT_FALSE(children.empty()) << "no web process was found below the application";
  for (int pid : children) {
    const std::string environment = read_file("/proc/" + std::to_string(pid) + "/environ");
    EXPECT_EQ(environment.find("VEXA_TEST_BRIDGE"), std::string::npos)
        << read_file("/proc/" + std::to_string(pid) + "/cmdline");
  }
}

// Folder dialogs left open, more of them than there are workers, do not starve the other
// asynchronous commands: each waiting worker lends its place to a stand-in thread.
TEST_F(WindowTest, OpenDialogsLeaveTheAsynchronousCommandsAnswering) {
  TempHome home;
  RunningApp app(home);
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  // The page's start-up holds the library for a moment; dialogs open only after it.
  ASSERT_TRUE(eventually([&] {
    auto answer = app.invoke("log_debug", Json{{"message", "before the dialogs"}});
    return answer && answer->contains("ok");
  })) << "the library never became free after the start-up";

  const int dialogs = static_cast<int>(std::max(4u, std::thread::hardware_concurrency())) + 4;
  std::vector<std::future<std::optional<Json>>> pending;
  for (int i = 0; i < dialogs; ++i) {
    pending.push_back(std::async(std::launch::async, [&app] { return app.invoke("pick_folder"); }));
  }
  const auto stand_ins = [&app] {
    int count = 0;
    const fs::path tasks = "/proc/" + std::to_string(app.pid()) + "/task";
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
      if (read_file(task.path() / "comm") == "async-stand-in\n") ++count;
    }
    return count;
  };
  ASSERT_TRUE(eventually([&] { return stand_ins() == dialogs; }))
      << "the workers waiting for the dialogs did not all lend their places: " << stand_ins()
      << " of " << dialogs << app.stderr_text();

  expect_library_status_answers(app);
  // Leaving closes the open dialogs, and the pool ends with its stand-ins.
  EXPECT_EQ(app.terminate().code, std::optional<int>(0)) << app.stderr_text();
  for (auto& p : pending) p.wait();
}

TEST_F(WindowTest, SecondLaunchShowsTheFirstWindowAndEnds) {
  TempHome home;
  RunningApp app(home);
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  auto second = run_binary(home, {}, /*keep_display=*/true);
  EXPECT_EQ(second.status.code, std::optional<int>(0)) << second.stderr_text;
  auto visible = app.invoke("plugin:window|is_visible", Json{{"label", "main"}});
  ASSERT_TRUE(visible);
  EXPECT_EQ(*visible, Json({{"ok", true}}));
  // Still the one application, still answering.
  EXPECT_TRUE(app.invoke("log_debug", Json{{"message", "still here"}}));
}

TEST_F(WindowTest, TerminationRunsTheShutdownAndExitsCleanlyEvenWhenAskedTwice) {
  TempHome home;
  RunningApp app(home);
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  ::kill(app.pid(), SIGTERM);
  ::kill(app.pid(), SIGTERM);
  auto status = app.terminate();
  EXPECT_EQ(status.code, std::optional<int>(0)) << status.describe() << app.stderr_text();
  EXPECT_EQ(app.stderr_text().find("shutdown step"), std::string::npos) << app.stderr_text();
}

TEST_F(WindowTest, InBackgroundModeClosingHidesTheMainWindowAndASecondLaunchShowsIt) {
  TempHome home;
  RunningApp app(home);
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  // The page holds the library for its start-up preparation, refusing writes meanwhile,
  // and draws its layout only once that is done.
  ASSERT_TRUE(eventually([&] {
    return read_file(home.data_dir() / "debug.log").find(" interface interactive\n") !=
           std::string::npos;
  })) << "the interface never became interactive: "
      << app.stderr_text();
  auto visible = [&] {
    auto answer = app.invoke("plugin:window|is_visible", Json{{"label", "main"}});
    return answer && *answer == Json({{"ok", true}});
  };
  auto on = app.invoke("background_set", Json{{"enabled", true}});
  ASSERT_TRUE(on) << app.stderr_text();
  ASSERT_EQ(*on, Json({{"ok", true}})) << app.stderr_text();
  EXPECT_EQ(read_file(home.data_dir() / "background.json"), "true");

  ASSERT_TRUE(app.invoke("plugin:window|close", Json{{"label", "main"}}));
  EXPECT_TRUE(eventually([&] { return !visible(); })) << "the main window stayed visible";
  // The application lives on and answers.
  auto alive = app.invoke("log_debug", Json{{"message", "hidden"}});
  ASSERT_TRUE(alive);
  EXPECT_EQ(*alive, Json({{"ok", nullptr}}));

  auto second = run_binary(home, {}, /*keep_display=*/true);
  EXPECT_EQ(second.status.code, std::optional<int>(0)) << second.stderr_text;
  EXPECT_TRUE(eventually([&] { return visible(); })) << "a second launch did not show it";

  // With the mode off a close is a close again; the page's window ends the application.
  auto off = app.invoke("background_set", Json{{"enabled", false}});
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, Json({{"ok", false}}));
  EXPECT_EQ(read_file(home.data_dir() / "background.json"), "false");
}

std::string run_xdotool(const std::vector<std::string>& args) {
  auto out = tep_core::process::run_capture(tep_core::process::Command("xdotool")
                                                .search_path(tep_core::process::PathSearch::Yes)
                                                .add_args(args),
                                            std::chrono::seconds(20));
  return out ? out->stdout_text : std::string();
}

// Files dragged from another application (the drag source stands in for a file manager)
// reach the page as the shell's drag events with their decoded paths, and the web view
// does not navigate to the file.
TEST_F(WindowTest, FilesDroppedFromAnotherApplicationReachThePageWithTheirPaths) {
  if (run_xdotool({"version"}).empty()) GTEST_SKIP() << "needs xdotool";
  // The drop lands on whatever window lies under the pointer: on a display of its own no
  // window of a test running beside this one can be there.
  PrivateDisplay display;
  ASSERT_FALSE(display.display().empty()) << display.error();
  TempHome home;
  RunningApp app(home);
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  ASSERT_TRUE(eventually([&] {
    auto answer = app.eval(
        "if (!window.__drops) { window.__drops = [];"
        " for (const e of ['window:drag-enter', 'window:drag-over', 'window:drag-drop', "
        "'window:drag-leave'])"
        "   window.__vexa.listen(e, (m) => window.__drops.push([e, m.payload])); }"
        " return location.href;");
    return answer && answer->contains("ok");
  })) << "the page never took the drop listeners";

  auto source = tep_core::process::spawn(tep_core::process::Command(VEXA_DRAG_SOURCE)
                                             .arg("file:///tmp/counts%20v2.csv")
                                             .arg("file:///tmp/notes.md")
                                             .set_stdout(tep_core::process::Stdio::Pipe));
  ASSERT_TRUE(source) << source.error().message();
  auto ready = read_line(*source, 20s);
  ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0) << "the drag source never showed its window";
  std::istringstream where(ready->substr(6));
  int sx = 0, sy = 0;
  where >> sx >> sy;

  const std::string window =
      run_xdotool({"search", "--sync", "--onlyvisible", "--name", "^Quamor$"});
  ASSERT_FALSE(window.empty()) << "the application window is not visible";
  const std::string id = window.substr(0, window.find('\n'));
  std::map<std::string, int> geometry;
  std::istringstream shell(run_xdotool({"getwindowgeometry", "--shell", id}));
  for (std::string line; std::getline(shell, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) geometry[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  }
  const int tx = geometry["X"] + geometry["WIDTH"] / 2;
  const int ty = geometry["Y"] + geometry["HEIGHT"] / 2;

  // Press on the source, move past the drag threshold, travel to the window in steps (each
  // motion is a protocol message between the two applications), then release.
  std::vector<std::string> drag = {"mousemove",        "--sync",    std::to_string(sx),
                                   std::to_string(sy), "mousedown", "1"};
  for (int step = 1; step <= 12; ++step) {
    drag.insert(drag.end(), {"mousemove", std::to_string(sx + (tx - sx) * step / 12),
                             std::to_string(sy + (ty - sy) * step / 12), "sleep", "0.1"});
  }
  drag.insert(drag.end(), {"mousemove", std::to_string(tx + 5), std::to_string(ty + 5), "sleep",
                           "0.3", "mouseup", "1"});
  run_xdotool(drag);
  auto dropped = read_line(*source, 20s);
  EXPECT_EQ(dropped.value_or("no end of the drag"), "dropped");

  std::optional<Json> drops;
  EXPECT_TRUE(eventually([&] {
    drops = app.eval("return window.__drops;");
    return drops && drops->contains("ok") && !drops->at("ok").empty() &&
           drops->at("ok").back().at(0) == "window:drag-drop";
  })) << (drops ? drops->dump() : std::string("no answer"))
      << app.stderr_text();
  ASSERT_TRUE(drops && drops->contains("ok"));
  const Json& events = drops->at("ok");
  EXPECT_EQ(events.front().at(0), "window:drag-enter");
  EXPECT_EQ(events.front().at(1).at("paths"), Json({"/tmp/counts v2.csv", "/tmp/notes.md"}));
  EXPECT_EQ(events.back().at(1).at("paths"), Json({"/tmp/counts v2.csv", "/tmp/notes.md"}));
  EXPECT_TRUE(events.back().at(1).at("position").contains("x"));
  for (const auto& e : events) EXPECT_NE(e.at(0), "window:drag-leave") << events.dump();
  // The page was not replaced by the file (the drop listeners survived) and stays on the
  // application's origin.
  EXPECT_EQ(app.eval("return location.origin;")->at("ok"), "quamor://app");
  (void)source->kill_group(1s);
}

}  // namespace
}  // namespace vexa_e2e

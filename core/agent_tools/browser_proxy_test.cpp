// The browser tool proxy through the real executable's `--browser-mcp` mode, in front of the
// scripted agent-browser: start failures, rewriting and the session gate, local answers,
// interleaved answers, tab isolation, the listing and the ends of the relay.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>
#include <thread>

#include "core/agent_tools/browser_rules.hpp"
#include "core/base/json.hpp"
#include "core/base/process.hpp"
#include "core/base/testing/http_server.hpp"
#include "core/base/testing/sandbox.hpp"
#include "tests/fake_agent_browser/fake_agent_browser.hpp"

namespace tep_core::browser_mcp_proxy {
namespace {

using testing::FakeAgentBrowser;
using namespace std::chrono_literals;

// One run of the proxy mode with pipes on its three standard streams.
class ProxyRun {
 public:
  // The lease reaches the proxy through its environment. An absent optional removes the variable,
  // so a value inherited from the test run cannot change the outcome. An empty string is still
  // set, which is a different case: the proxy refuses it as an invalid lease.
  ProxyRun(std::optional<std::string> lease, std::vector<std::string> args) {
    process::Command command(VEXA_BIN);
    command.arg("--browser-mcp")
        .add_args(args)
        .set_stdin(process::Stdio::Pipe)
        .set_stdout(process::Stdio::Pipe)
        .set_stderr(process::Stdio::Pipe);
    if (lease) {
      command.set_env("QUAMOR_ACP_BROWSER_LEASE", *lease);
    } else {
      command.remove_env("QUAMOR_ACP_BROWSER_LEASE");
    }
    auto child = process::spawn(command);
    EXPECT_TRUE(child) << child.error().message();
    child_.emplace(std::move(*child));
  }

  static ProxyRun fronting_fake(std::optional<std::string> lease) {
    return ProxyRun(std::move(lease), {FakeAgentBrowser::program(), "mcp", "--tools", "core"});
  }

  // Takes the text as it is, so a test can also send blank, malformed or wrongly encoded lines
  // that no Json value could produce.
  void send_raw(const std::string& line) {
    const std::string bytes = line + "\n";
    ASSERT_EQ(::write(child_->stdin_pipe().get(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  // The compact form escapes line feeds inside strings, so one message takes exactly one line of
  // the protocol.
  void send(const Json& message) { send_raw(json::dump(message)); }

  // The next line of standard output, parsed; a failure when none comes within `wait`.
  Json next(std::chrono::seconds wait = 20s) {
    // Fixed once for the whole call, so partial reads and early returns of poll use up the same
    // wait instead of starting it again.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      // Looks in the buffer before polling, because one read can bring several lines. With
      // "a\nb\n" buffered, this call takes "a" and the next one finds "b" without touching the
      // pipe, where poll could wait in vain.
      if (auto at = out_.find('\n'); at != std::string::npos) {
        std::string line = out_.substr(0, at);
        out_.erase(0, at + 1);
        auto value = json::parse(line);
        EXPECT_TRUE(value) << line;
        // An unparsable line marks the test as failed but still yields a null value, because this
        // function returns a value and cannot use the ASSERT macros.
        return value ? *value : Json();
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ADD_FAILURE() << "the proxy wrote no line within " << wait.count() << " seconds";
        return Json();
      }
      pollfd fd{child_->stdout_pipe().get(), POLLIN, 0};
      // Zero is a timeout and a negative result an error such as an interrupting signal. Both go
      // back to the top, where the deadline decides whether to go on.
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fd.fd, buffer, sizeof buffer);
      // Zero means that the write end is closed and a negative count that the read failed. Either
      // way no further line can be expected, so waiting for the deadline would be pointless.
      if (got <= 0) {
        ADD_FAILURE() << "the proxy closed its output";
        return Json();
      }
      out_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // Closes standard input and answers the exit status and everything on standard error.
  std::pair<std::optional<int>, std::string> finish() {
    // Has to come first: the relay runs until its input ends, and while it runs it keeps standard
    // error open, so the read loop below would not finish.
    child_->stdin_pipe().reset();
    std::string err;
    char buffer[4096];
    // Standard error is drained before the wait. In the other order a proxy with more text than
    // the pipe holds would block on writing while the test blocks on its exit.
    for (ssize_t got; (got = ::read(child_->stderr_pipe().get(), buffer, sizeof buffer)) > 0;)
      err.append(buffer, static_cast<std::size_t>(got));
    auto status = child_->wait();
    // The status is empty when the wait itself failed, so comparing it with 0 or 1 fails then too.
    return {status ? status->code : std::nullopt, err};
  }

 private:
  std::optional<process::Child> child_;
  // Bytes read from standard output but not yet returned by next, possibly ending in the middle of
  // a line.
  std::string out_;
};

// A discarded value as id leaves the member out altogether. Null could not serve as that marker,
// since it would be written as a real member and make a different request.
Json call(Json id, const std::string& name, Json arguments) {
  Json message = Json{{"jsonrpc", "2.0"}, {"method", "tools/call"}};
  if (!id.is_discarded()) message["id"] = std::move(id);
  message["params"] = Json{{"name", name}, {"arguments", std::move(arguments)}};
  return message;
}

Json payload_of(const Json& answer) {
  return Json::parse(answer["result"]["content"][0]["text"].get<std::string>());
}

std::vector<std::string> called_tools(const FakeAgentBrowser& fake) {
  std::vector<std::string> names;
  for (const Json& message : fake.mcp_in())
    if (message.value("method", "") == "tools/call") names.push_back(message["params"]["name"]);
  return names;
}

TEST(BrowserProxy, StartFailuresEndWithStatusOneAndOneLine) {
  struct Case {
    std::optional<std::string> lease;
    std::vector<std::string> args;
    std::string line;  // the start of the one line on standard error
  };
  // The three bad leases break different rules: "tep-" has four characters where at least five are
  // needed, "" is set but empty, and "tep-a.b" has a dot, which is outside the permitted letters,
  // digits, "-" and "_".
  const std::vector<Case> cases = {
      {std::nullopt, {}, "browser MCP proxy: missing agent-browser executable\n"},
      {"tep-",
       {FakeAgentBrowser::program(), "mcp"},
       "browser MCP proxy: invalid personal conversation browser lease\n"},
      {"",
       {FakeAgentBrowser::program(), "mcp"},
       "browser MCP proxy: invalid personal conversation browser lease\n"},
      {"tep-a.b",
       {FakeAgentBrowser::program(), "mcp"},
       "browser MCP proxy: invalid personal conversation browser lease\n"},
      {std::nullopt,
       {"/nonexistent/agent-browser", "mcp"},
       "browser MCP proxy: could not start agent-browser: "},
  };
  for (const auto& c : cases) {
    FakeAgentBrowser fake;
    ProxyRun proxy(c.lease, c.args);
    auto [status, err] = proxy.finish();
    SCOPED_TRACE(c.line);
    EXPECT_EQ(status, 1);
    // Only the start is compared, because the last case goes on with the system's reason, whose
    // wording may differ. The count of line feeds then shows that the message stayed on one line.
    EXPECT_EQ(err.rfind(c.line, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_TRUE(fake.calls().empty()) << "no child may start";
  }
}

TEST(BrowserProxy, CallsAreForcedOntoTheLeaseAndStripped) {
  FakeAgentBrowser fake(Json::parse(R"({"sessions": ["tep-mine"]})"));
  auto proxy = ProxyRun::fronting_fake("tep-mine");
  // Worked through: of session, headed, allowedDomains and depth, dropping allowedDomains moves
  // depth into its place, and dropping headed moves depth again. That leaves session and depth,
  // with session now holding the lease instead of "tep-other".
  proxy.send(call(
      1, "agent_browser_snapshot",
      Json{{"session", "tep-other"}, {"headed", true}, {"allowedDomains", "x"}, {"depth", 2}}));
  EXPECT_EQ(proxy.next()["result"]["content"][0]["text"], "done agent_browser_snapshot");
  // For the close tool `all` is stripped as well, since the close is meant for the leased browser
  // alone. The request names no session, so the proxy has to add one.
  proxy.send(call(2, "agent_browser_close", Json{{"all", true}}));
  EXPECT_EQ(proxy.next()["id"], 2);
  auto [status, err] = proxy.finish();
  EXPECT_EQ(status, 0) << err;

  const auto seen = fake.mcp_in();
  ASSERT_EQ(seen.size(), 2u);
  // Removing a member moves the last one into its place; the session is replaced in place.
  EXPECT_EQ(json::dump(seen[0]["params"]["arguments"]), R"({"session":"tep-mine","depth":2})");
  EXPECT_EQ(json::dump(seen[1]["params"]["arguments"]), R"({"session":"tep-mine"})");
  // The tool server runs in the application's namespace; the gate names it on the command line.
  // The stand-in records a run when its interpreter is up, so the tool server's record may
  // come after the first lookup's.
  const auto calls = fake.calls();
  // Runs parallel to the calls: entry i is the namespace that run i found in its environment.
  const auto namespaces = fake.namespaces();
  const std::vector<std::string> server = {"mcp", "--tools", "core"};
  const std::vector<std::string> lookup = {"--namespace", "tepwork-desktop", "--json", "session",
                                           "list"};
  // Three runs: the tool server once, and one session lookup for each of the two tool calls,
  // because the gate looks again for every call.
  ASSERT_EQ(calls.size(), 3u);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i] == server) {
      EXPECT_EQ(namespaces[i], "tepwork-desktop");
    } else {
      EXPECT_EQ(calls[i], lookup);
    }
  }
  // The loop accepts either kind of run at each position, so this count is what fixes the mix at
  // one server and two lookups.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), server), 1);
}

TEST(BrowserProxy, LocalAnswersNeverReachTheChild) {
  struct Case {
    std::string what;
    Json request;
    bool is_error;
    std::string text;  // the start of the payload's error, or its whole compact form
  };
  const std::string no_browser =
      "this conversation has no open browser; call browser inventory, then open a target URL";
  // The order of the proxy's checks shows in these cases. The refused batch call has a well-formed
  // session and is still refused for its name, and a blank URL is reported whether or not the
  // session is open. Closing a browser that is not there counts as success, so a repeated close
  // does no harm.
  const std::vector<Case> cases = {
      {"refused tool", call(7, "agent_browser_batch", Json{{"session", "tep-me"}}), true,
       "this browser tool can escape conversation ownership and is not available in Quamor"},
      {"refused tool without id",
       call(Json(Json::value_t::discarded), "agent_browser_session_list", Json::object()), true,
       "this browser tool can escape conversation ownership and is not available in Quamor"},
      {"params not an object",
       Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", 3}}, true,
       "browser tool parameters must be an object"},
      {"arguments null", call(1, "agent_browser_snapshot", nullptr), true,
       "browser tool arguments must be an object"},
      {"no session", call(1, "agent_browser_snapshot", Json::object()), true,
       "Browser control is not active: "},
      {"invalid session", call(1, "agent_browser_snapshot", Json{{"session", "default"}}), true,
       "Browser control is not active: "},
      {"open with a blank url",
       call(1, "agent_browser_open", Json{{"session", "tep-me"}, {"url", "   "}}), true,
       "open requires a target URL; use browser inventory to inspect an existing lease"},
      {"open with a blank url, browser open",
       call(1, "agent_browser_open", Json{{"session", "tep-open"}, {"url", " "}}), true,
       "open requires a target URL; use browser inventory to inspect an existing lease"},
      {"read without url", call(1, "agent_browser_read", Json{{"session", "tep-me"}}), true,
       no_browser},
      {"snapshot without browser", call(1, "agent_browser_snapshot", Json{{"session", "tep-me"}}),
       true, no_browser},
      {"close without browser",
       call(1, "agent_browser_close", Json{{"session", "tep-me"}, {"all", true}}), false,
       R"({"released":true,"alreadyClosed":true})"},
      {"inventory", call(1, "agent_browser_inventory", Json{{"session", "tep-me"}}), false, ""},
  };
  FakeAgentBrowser fake(Json::parse(R"({"sessions": ["tep-open"]})"));
  // Without a lease in the environment the session in each request is used as it stands. That lets
  // one proxy play the missing, the malformed, the unopened and the open session in turn.
  auto proxy = ProxyRun::fronting_fake(std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    proxy.send(c.request);
    const Json answer = proxy.next();
    const Json* id = json::member(c.request, "id");
    // A request without an id is still answered when the proxy answers it itself, and its id is
    // then null.
    EXPECT_EQ(answer["id"], id ? *id : Json(nullptr));
    EXPECT_EQ(answer["result"]["isError"], c.is_error);
    const Json payload = payload_of(answer);
    // Errors are compared by their start, because the inactive message goes on with long advice. A
    // success with a text must match in full, member order included, and the inventory is checked
    // by its shape only.
    if (c.is_error) {
      EXPECT_EQ(payload["error"].get<std::string>().rfind(c.text, 0), 0u) << payload;
    } else if (!c.text.empty()) {
      EXPECT_EQ(json::dump(payload), c.text);
    } else {
      EXPECT_TRUE(payload.contains("currentConversation")) << payload;
    }
  }
  // The gate's failure to look is a local answer too.
  auto config = fake.config();
  config["session_list"] = Json{{"exit", 1}, {"stderr", "boom"}};
  // The proxy keeps running. Since it starts a new lookup for each call, the changed configuration
  // takes effect with the next request.
  fake.configure(config);
  proxy.send(call(9, "agent_browser_snapshot", Json{{"session", "tep-open"}}));
  // The text is put together in two places: run_agent_json adds the trimmed "boom" to its own
  // sentence, and the gate puts its prefix before that.
  EXPECT_EQ(payload_of(proxy.next())["error"],
            "could not inspect browser ownership: agent-browser inventory failed: boom");
  auto [status, err] = proxy.finish();
  EXPECT_EQ(status, 0) << err;
  // Read after finish, so the proxy has ended and no late call can be missed. It covers all the
  // requests above.
  EXPECT_TRUE(called_tools(fake).empty());
}

TEST(BrowserProxy, GatePassesWhatMayCreateOrNeedsNoBrowser) {
  // No session is configured as open, so a call that gets through here did not pass because a
  // browser was found.
  FakeAgentBrowser fake;
  auto proxy = ProxyRun::fronting_fake(std::nullopt);
  // Reading with a URL may start the browser itself, so the gate lets it through. The same tool
  // without a URL is answered locally in the test above.
  proxy.send(
      call(1, "agent_browser_read", Json{{"session", "tep-me"}, {"url", "http://example.test/"}}));
  EXPECT_EQ(proxy.next()["id"], 1);
  // The profile listing needs no session at all.
  proxy.send(call(2, "agent_browser_tools_profiles", Json::object()));
  EXPECT_EQ(proxy.next()["id"], 2);
  // A notification is forwarded and nothing is awaited for it.
  proxy.send(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  // The ping shows that the relay did not wait: had the proxy expected an answer to the
  // notification, this request would not have been read, and next would run out of time.
  proxy.send(Json{{"jsonrpc", "2.0"}, {"id", 3}, {"method", "ping"}});
  EXPECT_EQ(proxy.next()["id"], 3);
  auto [status, err] = proxy.finish();
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(called_tools(fake),
            (std::vector<std::string>{"agent_browser_read", "agent_browser_tools_profiles"}));
  EXPECT_EQ(fake.mcp_in()[2]["method"], "notifications/initialized");
}

TEST(BrowserProxy, OtherMessagesPassBeforeTheAwaitedAnswerAndNonJsonGoesToStandardError) {
  FakeAgentBrowser fake(
      Json::parse(R"({"sessions": ["tep-me"], "before": {"agent_browser_snapshot": [
      "not json at all",
      "{\"jsonrpc\":\"2.0\",\"id\":4,\"result\":{}}",
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"params\":{\"progress\":1}}"]}})"));
  auto proxy = ProxyRun::fronting_fake("tep-me");
  proxy.send(call(5, "agent_browser_snapshot", Json::object()));
  // An answer with another id is passed on and does not end the wait. Taking it for the awaited
  // one would leave the real answer to be mixed up with the next request.
  EXPECT_EQ(proxy.next()["id"], 4);
  EXPECT_EQ(proxy.next()["method"], "notifications/progress");
  EXPECT_EQ(proxy.next()["id"], 5);
  auto [status, err] = proxy.finish();
  EXPECT_EQ(status, 0);
  // Compared in full: the plain line is the only thing on standard error, so the two valid JSON
  // lines were not reported there as well.
  EXPECT_EQ(err, "agent-browser MCP: not json at all\n");
}

TEST(BrowserProxy, FirstOpenClosesTheCopiedTabsButTheActiveOne) {
  // Only t2 is marked active. t3 lacks the mark and counts as inactive, so it is closed like t1;
  // the last entry has no id to close it by and is passed over without failing the open.
  FakeAgentBrowser fake(Json::parse(R"({"tabs": [
      {"tabId": "t1", "active": false}, {"tabId": "t2", "active": true}, {"tabId": "t3"}, {"active": false}]})"));
  auto proxy = ProxyRun::fronting_fake("tep-me");
  proxy.send(call(1, "agent_browser_open", Json{{"url", "http://example.test/"}}));
  const Json answer = proxy.next();
  // After a successful isolation the agent gets the tool server's own answer, with no trace of the
  // closed tabs.
  EXPECT_EQ(json::dump(answer["result"]),
            R"({"content":[{"type":"text","text":"done agent_browser_open"}],"isError":false})");
  // A second open finds the browser and isolates nothing.
  proxy.send(call(2, "agent_browser_open", Json{{"url", "http://example.test/2"}}));
  EXPECT_EQ(proxy.next()["id"], 2);
  auto [status, err] = proxy.finish();
  EXPECT_EQ(status, 0) << err;
  std::vector<std::vector<std::string>> closes;
  // The options --namespace, its value, --session, its value and --json fill positions 0 to 4, so
  // the subcommand stands at 5 and its verb at 6. The size check comes first to keep both
  // positions within the list.
  for (const auto& args : fake.calls())
    if (args.size() > 6 && args[5] == "tab" && args[6] == "close") closes.push_back(args);
  const std::vector<std::vector<std::string>> expected = {
      {"--namespace", "tepwork-desktop", "--session", "tep-me", "--json", "tab", "close", "t1"},
      {"--namespace", "tepwork-desktop", "--session", "tep-me", "--json", "tab", "close", "t3"}};
  // The whole list is compared, in order, after both opens. A close of the active t2, or a second
  // round of closes, would show up here.
  EXPECT_EQ(closes, expected);
}

TEST(BrowserProxy, FailedIsolationClosesTheBrowserAndReportsIt) {
  struct Case {
    std::string config;
    std::string reason;
  };
  // Each case stops the isolation at another step: the tab listing fails, it is empty, it has no
  // tabs member, or closing tab b fails. The last one writes nothing to standard error, so its
  // reason ends without a colon and detail.
  const std::vector<Case> cases = {
      {R"({"tab_list": {"exit": 1, "stderr": "gone"}})", "agent-browser inventory failed: gone"},
      {R"({"tabs": []})", "new browser has no target tab"},
      {R"({"tab_list": {"stdout": "{\"data\": {}}"}})",
       "agent-browser returned an invalid tab list"},
      {R"({"tabs": [{"tabId": "a", "active": true}, {"tabId": "b"}], "tab_close": {"exit": 2}})",
       "agent-browser inventory failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    FakeAgentBrowser fake(Json::parse(c.config));
    auto proxy = ProxyRun::fronting_fake("tep-me");
    proxy.send(call(1, "agent_browser_open", Json{{"url", "http://example.test/"}}));
    const Json answer = proxy.next();
    // The open itself succeeded at the tool server, yet the agent is told of an error, because the
    // browser it asked for is closed again.
    EXPECT_EQ(answer["result"]["isError"], true);
    EXPECT_EQ(json::dump(payload_of(answer)),
              json::dump(Json{{"error", "could not isolate copied profile tabs: " + c.reason},
                              {"browserClosed", true}}));
    auto [status, err] = proxy.finish();
    EXPECT_EQ(status, 0) << err;
    const std::vector<std::string> close = {"--namespace", "tepwork-desktop", "--session",
                                            "tep-me",      "--json",          "close"};
    // Being the last recorded run, the close of the whole session comes after the failed step. It
    // has no tab id, so no half-isolated browser stays open under the lease.
    EXPECT_EQ(fake.calls().back(), close);
  }
}

TEST(BrowserProxy, OpenThatFailsIsNotIsolated) {
  // Here the tool server answers the open with an error result, which is passed on as it is.
  FakeAgentBrowser fake(Json::parse(R"({"call_error": ["agent_browser_open"]})"));
  auto proxy = ProxyRun::fronting_fake("tep-me");
  proxy.send(call(1, "agent_browser_open", Json{{"url", "http://example.test/"}}));
  EXPECT_EQ(proxy.next()["result"]["isError"], true);
  proxy.finish();
  // Searches every argument of every run, so both a tab listing and a tab close would be caught.
  for (const auto& args : fake.calls()) EXPECT_EQ(std::count(args.begin(), args.end(), "tab"), 0);
}

TEST(BrowserProxy, ListingIsProtectedAndOnlyTheFirstPageGetsTheInventory) {
  FakeAgentBrowser fake;
  // Listing the tools needs no lease, since it acts on no browser.
  auto proxy = ProxyRun::fronting_fake(std::nullopt);
  // A request without a cursor asks for the first page.
  proxy.send(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}});
  const Json first = proxy.next();
  std::vector<std::string> names;
  for (const Json& tool : first["result"]["tools"]) names.push_back(tool["name"]);
  // The exact list shows both halves of the protection: refused tools are gone, and the inventory
  // entry is appended after the tools that remain.
  EXPECT_EQ(names, (std::vector<std::string>{"agent_browser_open", "agent_browser_snapshot",
                                             "agent_browser_inventory"}));
  proxy.send(
      Json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}, {"params", {{"cursor", "2"}}}});
  // An inventory entry added to this page too would raise the count, and an agent that joins the
  // pages would then see the tool twice.
  EXPECT_EQ(proxy.next()["result"]["tools"].size(), 2u);
  auto [status, err] = proxy.finish();
  EXPECT_EQ(status, 0) << err;
}

TEST(BrowserProxy, FatalEnds) {
  struct Case {
    std::string config;
    std::string line;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"({"sessions": ["tep-me"], "exit_on": "agent_browser_snapshot"})",
       json::dump(call(1, "agent_browser_snapshot", Json::object())),
       "agent-browser MCP exited unexpectedly"},
      {"{}", "{not json", "invalid MCP request JSON: "},
      {"{}", "\"\xff\"", "could not read MCP request: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    FakeAgentBrowser fake(Json::parse(c.config));
    auto proxy = ProxyRun::fronting_fake("tep-me");
    proxy.send_raw("   ");  // blank lines are skipped
    proxy.send_raw(c.line);
    auto [status, err] = proxy.finish();
    EXPECT_EQ(status, 1);
    // The message for broken JSON goes on with the parser's detail, so the comparison covers just
    // the start.
    EXPECT_EQ(err.rfind("browser MCP proxy: " + c.message, 0), 0u) << err;
  }
}

TEST(BrowserProxy, EndOfInputKillsTheChild) {
  // A tool server that ignores the end of its input must still be ended.
  FakeAgentBrowser fake;
  const auto script = fake.dir() / "stubborn.sh";
  // The shell writes its process id and then becomes sleep through exec, which keeps that id. With
  // its input taken from /dev/null, sleep cannot notice that the proxy closed the pipe.
  testing::write_file(
      script, "#!/bin/sh\necho $$ > \"$FAKE_AGENT_BROWSER_DIR/pid\"\nexec sleep 600 < /dev/null\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ProxyRun proxy(std::nullopt, {script.string()});
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Waits until the script has started. Ending the input earlier could stop the proxy before there
  // was a child to end.
  while (!std::filesystem::exists(fake.dir() / "pid") &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  const int pid = std::stoi(testing::read_file(fake.dir() / "pid"));
  // The check after this needs the child both killed and reaped: signal 0 sends nothing and only
  // asks whether the process exists, and an ended process still exists until its parent has waited
  // for it.
  auto [status, err] = proxy.finish();
  EXPECT_EQ(status, 0) << err;
  // Reaped by the proxy: the process id no longer names a live process.
  EXPECT_NE(::kill(pid, 0), 0);
}

// The real agent-browser beside the executable, driving Debian's Chromium, with its daemon
// state in a private HOME. Every session of the namespace is closed at the end, whatever
// happened.
class RealAgentBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both programs are optional on a build machine, so their absence skips the test instead of
    // failing it.
    if (!std::filesystem::exists(program_)) GTEST_SKIP() << "no agent-browser beside " << VEXA_BIN;
    if (!std::filesystem::exists("/usr/bin/chromium"))
      GTEST_SKIP() << "Debian's chromium is not installed";
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when SetUp has skipped, so the missing program has to be
    // tested for again before it is started.
    if (!std::filesystem::exists(program_)) return;
    process::Command close(program_);
    close.add_args({"--namespace", "tepwork-desktop", "close", "--all"})
        .set_stdin(process::Stdio::Null)
        .set_stdout(process::Stdio::Pipe)
        .set_stderr(process::Stdio::Pipe);
    // The limit turns a hanging close into a failed test. The members below are destroyed after
    // TearDown, so this command still runs with the private HOME in which the daemon keeps its
    // state.
    auto closed = process::run_capture(std::move(close), std::chrono::milliseconds(60'000));
    ASSERT_TRUE(closed) << closed.error().message();
    EXPECT_TRUE(closed->status.success()) << closed->stderr_text;
  }

  ProxyRun proxy(const std::string& lease) {
    return ProxyRun(lease, {program_.string(), "mcp", "--tools", "core"});
  }

  // Follows the order of the protocol: the request, its answer, then the notification. The text
  // spans two lines and is parsed first, because send writes it back as the single line the relay
  // needs.
  static Json initialize(ProxyRun& run) {
    run.send(Json::parse(
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",
        "capabilities":{},"clientInfo":{"name":"workbench-test","version":"1"}}})"));
    Json answer = run.next(90s);
    run.send(Json::parse(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    return answer;
  }

  // The proxy answers this itself by running the real program's listings, hence the long wait. The
  // ids come from the counter, so they differ from those written out in the test.
  Json inventory(ProxyRun& run, const std::string& lease) {
    run.send(call(++ids_, kInventoryTool, Json{{"session", lease}}));
    const Json answer = run.next(90s);
    EXPECT_EQ(answer["result"]["isError"], false) << answer;
    return payload_of(answer);
  }

  std::filesystem::path program_ = std::filesystem::path(VEXA_BIN).parent_path() / "agent-browser";
  tep_core::testing::TempDir root_{"real-agent-browser"};
  // Declared after the directory it uses: members are built in this order and destroyed in
  // reverse, so HOME is restored before the directory goes.
  tep_core::testing::HomeSandbox home_{root_.path()};
  tep_core::testing::ScopedEnv chromium_{"AGENT_BROWSER_EXECUTABLE_PATH", "/usr/bin/chromium"};
  // Incremented before use, so the first inventory request has id 101, well away from the small
  // ids in the test body.
  int ids_ = 100;
};

TEST_F(RealAgentBrowser, OneLeaseOpensAPageAndAnotherSeesNothingOfIt) {
  testing::LoopbackHttpServer site([](const testing::SeenRequest&) {
    return testing::Reply::text(
        200, "OK", "<html><head><title>Lease one page</title></head><body>one</body></html>",
        "text/html");
  });
  auto first = proxy("tep-one");
  EXPECT_TRUE(initialize(first).contains("result"));

  first.send(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}});
  const Json listing = first.next(90s);
  std::vector<std::string> names;
  for (const Json& tool : listing["result"]["tools"]) {
    names.push_back(tool["name"]);
    EXPECT_FALSE(is_refused_tool(tool["name"].get<std::string>())) << tool["name"];
    // Null when a tool lists no schema or no properties. Such a tool has nowhere to show the
    // session, so there is nothing to check.
    const Json* properties = json::member_at(tool, {"inputSchema", "properties"});
    if (properties) {
      EXPECT_FALSE(properties->contains("session")) << tool["name"];
    }
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "agent_browser_open"), names.end());
  // This is the first page, so the proxy's own entry must stand last.
  EXPECT_EQ(names.back(), std::string(kInventoryTool));

  first.send(call(2, "agent_browser_open", Json{{"url", site.url("/")}}));
  const Json opened = first.next(120s);
  // Ends the test here on failure, since all that follows depends on an open page.
  ASSERT_EQ(opened["result"]["isError"], false) << opened;

  const Json mine = inventory(first, "tep-one");
  EXPECT_EQ(mine["currentConversation"]["browserOpen"], true);
  EXPECT_NE(json::dump(mine["currentConversation"]["tabs"]).find(site.url("/")), std::string::npos)
      << mine;
  // Exactly one tab: whatever else the new browser started with was closed by the isolation that
  // follows a first open.
  EXPECT_EQ(mine["currentConversation"]["tabs"].size(), 1u) << mine;

  auto second = proxy("tep-two");
  initialize(second);
  const Json theirs = inventory(second, "tep-two");
  EXPECT_EQ(theirs["currentConversation"]["browserOpen"], false);
  // The first proxy is still running with its browser open. The second sees it as a count of one
  // and nothing more.
  EXPECT_EQ(theirs["otherManagedResources"]["openBrowserCount"], 1);
  // The whole answer is searched as text, so the page's port or title would be found in any
  // member, not just among the tabs.
  const std::string text = json::dump(theirs);
  EXPECT_EQ(text.find(std::to_string(site.port())), std::string::npos) << text;
  EXPECT_EQ(text.find("Lease one page"), std::string::npos) << text;

  // The second conversation cannot act on the first one's browser.
  second.send(call(3, "agent_browser_snapshot", Json{{"session", "tep-one"}}));
  EXPECT_EQ(
      payload_of(second.next(90s))["error"],
      "this conversation has no open browser; call browser inventory, then open a target URL");

  first.send(call(4, "agent_browser_close", Json::object()));
  EXPECT_EQ(first.next(90s)["result"]["isError"], false);
  EXPECT_EQ(first.finish().first, 0);
  EXPECT_EQ(second.finish().first, 0);
}

}  // namespace
}  // namespace tep_core::browser_mcp_proxy

/*
 * Runs the account commands and the process helpers beneath them against small fake versions of
 * claude, codex and npm that stand first on the PATH. A test typically steers a fake through files
 * in a control folder or a profile, calls a command, then compares the answer, the events the
 * shell recorded and what is left on disk or in the process table. Sign-ins finish on background
 * threads, so their outcome is awaited as an event, and a check that no event came first waits for
 * the thread count to reach zero. One test removes the fake npm and codex and works with the real
 * programs and the package registry.
 */
#include "apps/desktop/commands/agent_accounts.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "apps/desktop/commands/testing/fixture.hpp"
#include "apps/desktop/handle/shutdown.hpp"
#include "apps/desktop/shell/testing/recording_shell.hpp"
#include "core/base/files.hpp"

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;
namespace accounts = vexa_workbench::agent_accounts;
namespace core = tep_core::agent_accounts;
using core::AgentKind;

// A file that cannot be opened reads as an empty string, with no error. The scan of /proc relies
// on this, since many entries there are not processes or may not be read.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent folders and replaces earlier content, so a test can rewrite a control file
// between steps. The stream is a temporary that closes at the end of its statement, so a fake
// program is complete on disk before it is made executable and run.
void write(const fs::path& path, const std::string& text, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  if (executable) fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

// Signal 0 delivers nothing and only asks whether the process id can be signalled. A killed
// process that has not been reaped yet still counts as alive here.
bool alive(int pid) { return ::kill(pid, 0) == 0; }

// Waits, bounded, until `done` holds; false when it never did.
template <class F>
bool eventually(F done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The steady clock keeps the limit right when the system time is changed during the wait.
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check after the limit, so a condition that came true during the final sleep still
  // counts.
  return done();
}

// The official Claude Code program as far as the accounts use it. The status answer lives
// in the profile (what a sign-in left there); the control folder decides what a sign-in
// prints, how it ends and what it signs in as.
constexpr const char* kFakeClaude = R"FAKE(#!/bin/sh
d="$FAKE_AGENT_DIR"
echo "claude $*" >> "$d/calls"
case "$1 $2" in
  "auth status")
    cat "$CLAUDE_CONFIG_DIR/status.json" 2>/dev/null || echo '{"loggedIn":false}'
    exit 0;;
  "auth login")
    [ -f "$d/login.out" ] && cat "$d/login.out"
    [ -f "$d/login.err" ] && cat "$d/login.err" >&2
    if [ -f "$d/login.hang" ]; then sleep 300 & echo $! > "$d/login.child"; wait; fi
    [ -f "$d/login.json" ] && cp "$d/login.json" "$CLAUDE_CONFIG_DIR/status.json"
    exit "$(cat "$d/login.rc" 2>/dev/null || echo 0)";;
  "auth logout")
    rm -f "$CLAUDE_CONFIG_DIR/status.json"
    exit "$(cat "$d/logout.rc" 2>/dev/null || echo 0)";;
esac
exit 2
)FAKE";

// The Codex app server's account exchange in the ways the tests need it: a signed-in
// profile holds fake-account.json; codex.mode makes it silent, erroneous or noisy.
constexpr const char* kFakeCodex = R"FAKE(#!/usr/bin/env python3
import json, os, sys
ctl = os.environ["FAKE_AGENT_DIR"]
home = os.environ.get("CODEX_HOME", "")
with open(os.path.join(ctl, "calls"), "a") as f:
    f.write("codex " + " ".join(sys.argv[1:]) + "\n")
try:
    mode = open(os.path.join(ctl, "codex.mode")).read().strip()
except OSError:
    mode = ""
if sys.argv[1:2] == ["app-server"]:
    for line in sys.stdin:
        if mode == "silent":
            continue
        msg = json.loads(line)
        if mode == "noise":
            print("not json")
            print(json.dumps({"method": "sessionConfigured"}))
            print(json.dumps({"id": 7, "result": {}}))
        if mode == "error":
            print(json.dumps({"id": msg.get("id"), "error": {"message": "no"}}))
        elif msg.get("id") == 1:
            print(json.dumps({"id": 1, "result": {"userAgent": "x"}}))
        elif msg.get("id") == 2:
            try:
                account = json.load(open(os.path.join(home, "fake-account.json")))
            except OSError:
                account = None
            print(json.dumps({"id": 2, "result": {"account": account}}))
        sys.stdout.flush()
    sys.exit(0)
if sys.argv[1:2] == ["logout"]:
    try:
        os.remove(os.path.join(home, "fake-account.json"))
    except OSError:
        pass
    sys.exit(0)
sys.exit(2)
)FAKE";

// npm as the installation runs it: records its arguments and folder, then fails, sleeps or
// installs a package.json of the pinned version with an entry script.
constexpr const char* kFakeNpm = R"FAKE(#!/bin/sh
d="$FAKE_AGENT_DIR"
echo "$PWD|$*" >> "$d/npm.calls"
[ -f "$d/npm.sleep" ] && { sleep 300 & echo $! > "$d/npm.child"; wait; }
[ -f "$d/npm.fail" ] && exit 1
pkg="$(cat "$d/npm.package")"
mkdir -p "$PWD/node_modules/$pkg/dist"
echo "{\"version\":\"$(cat "$d/npm.version")\"}" > "$PWD/node_modules/$pkg/package.json"
echo "// entry" > "$PWD/node_modules/$pkg/dist/index.js"
exit 0
)FAKE";

// Gives the tests a private data folder, HOME and PATH under the fixture's root, a recording shell
// in place of a window, and helpers that build accounts and collect sign-in events. The
// environment variables belong to the whole process, so tests of this class cannot run side by
// side in one process.
class AgentAccountsTest : public testing::CommandTest {
 protected:
  // The base class is constructed before `shell_`, so at this point it receives only an address
  // and must not use the object yet.
  AgentAccountsTest() : CommandTest(&shell_) {}

  void SetUp() override {
    // An unset variable is saved as empty text, because building a string from a null pointer is
    // undefined. TearDown then sets such a variable to empty text and does not unset it.
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    bin_ = root_.path() / "bin";
    control_ = root_.path() / "control";
    fs::create_directories(control_);
    // The fakes go into a folder that is put in front of the saved PATH. They shadow installed
    // programs of the same name, while sh, cat, python3 and sleep are still found behind them.
    write(bin_ / "claude", kFakeClaude, true);
    write(bin_ / "codex", kFakeCodex, true);
    write(bin_ / "npm", kFakeNpm, true);
    ::setenv("PATH", (bin_.string() + ":" + saved_path_).c_str(), 1);
    ::setenv("HOME", (root_.path() / "home").c_str(), 1);
    ::setenv("FAKE_AGENT_DIR", control_.c_str(), 1);
    // The first path has to be the one `data()` returns, because the tests look there for the
    // records and folders that the commands write. The second is the resource folder, which holds
    // no adapter lock file unless a test puts one there.
    manage_env(data(), root_.path() / "res", std::nullopt, "1.0.0");
    // Registers AccountsState, which `state()` and TearDown dereference without a check.
    accounts::manage_states(app_);
  }

  void TearDown() override {
    // Ends sign-ins a test left open, so that their threads can run out. The wait for the thread
    // count has to come before the base class's TearDown, since those threads still use the
    // application handle.
    accounts::shutdown(app_);
    auto& state = *app_.states().get<accounts::AccountsState>();
    EXPECT_TRUE(eventually([&] { return state.sign_in_threads.load() == 0; }))
        << "sign-in threads were still running at the end of the test";
    CommandTest::TearDown();
    ::setenv("PATH", saved_path_.c_str(), 1);
    ::setenv("HOME", saved_home_.c_str(), 1);
    ::unsetenv("FAKE_AGENT_DIR");
  }

  fs::path data() const { return root_.path() / "data"; }
  accounts::AccountsState& state() { return *app_.states().get<accounts::AccountsState>(); }

  // A saved Claude account whose profile reports `status_email` (none: signed out).
  core::Account claude_account(const std::string& email,
                               std::optional<std::string> status_email = std::nullopt) {
    // The profile comes first because the record takes its id from it. The fixed organisation and
    // plan match the defaults in `claude_status`, so the two differ only where a test passes
    // another address; the time of 100 lets a test see whether it was kept.
    auto profile = core::create(data(), AgentKind::Claude).value();
    core::Account account{profile.id, AgentKind::Claude, email, "org-1", "max", 100};
    EXPECT_TRUE(core::save(data(), account));
    // The fake's `auth status` prints this file from the profile it is pointed at. Without the
    // file it reports that nobody is signed in.
    if (status_email) write(profile.home / "status.json", claude_status(*status_email));
    return account;
  }

  static std::string claude_status(const std::string& email, const std::string& org = "org-1") {
    return Json{{"loggedIn", true},
                {"authMethod", "claude.ai"},
                {"email", email},
                {"orgId", org},
                {"subscriptionType", "max"}}
        .dump();
  }

  // Returns copies of the payloads in recorded order, so the result stays as it was while sign-in
  // threads go on adding events.
  std::vector<Json> events(const std::string& name) {
    std::vector<Json> out;
    for (const auto& [event, payload] : shell_.events())
      if (event == name) out.push_back(payload);
    return out;
  }

  // Waits up to 20 seconds for the outcome of this one sign-in, then looks it up in the recorded
  // events. Matching on the login id keeps the outcome of an earlier sign-in in the same test from
  // being taken for this one.
  Json done_event(const Json& login_id) {
    shell_.wait_until(
        [&](const auto& all) {
          for (const auto& [event, payload] : all)
            if (event == "agent-login:done" && payload["loginId"] == login_id) return true;
          return false;
        },
        std::chrono::seconds(20), "no agent-login:done for " + login_id.dump());
    for (const auto& payload : events("agent-login:done"))
      if (payload["loginId"] == login_id) return payload;
    // A null value instead of a payload makes the caller's comparisons fail rather than pass by
    // accident.
    return nullptr;
  }

  shell::testing::RecordingShell shell_;
  fs::path bin_;
  fs::path control_;
  std::string saved_path_;
  std::string saved_home_;
};

// The setsid child is the hard case: it has left the process group, so a signal to the group alone
// would miss it and it has to be reached as a descendant.
TEST_F(AgentAccountsTest, KillChildEndsTheWholeTreeAndReapsTheChild) {
  // sh starts a sleep that starts a sleep, plus a child that leaves the group with setsid.
  const fs::path pids = root_.path() / "pids";
  auto child = tep_core::process::spawn(
                   tep_core::process::Command("/bin/sh").add_args(
                       {"-c", "sh -c 'sleep 300 & echo $! >> " + pids.string() +
                                  "; wait' & echo $! >> " + pids.string() +
                                  "; setsid sleep 300 & echo $! >> " + pids.string() + "; wait"}))
                   .value();
  // Three lines mean that the inner sleep, the inner shell and the setsid child have all been
  // started and recorded. Killing earlier could leave processes out of the list, and the test
  // would pass without having checked them.
  ASSERT_TRUE(eventually([&] {
    std::ifstream in(pids);
    return std::count(std::istreambuf_iterator<char>(in), {}, '\n') == 3;
  })) << "the process tree did not start";
  // The list starts with the spawned shell itself, so four processes are checked in the end.
  std::vector<int> tree{child.pid()};
  std::ifstream in(pids);
  for (int pid; in >> pid;) tree.push_back(pid);
  accounts::kill_child(child);
  // A status is available once the child has been waited for, so this shows that kill_child reaped
  // it and did not merely send a signal.
  ASSERT_TRUE(child.status()) << "the child was not reaped";
  for (int pid : tree)
    EXPECT_TRUE(eventually([&] {
      // A killed grandchild may linger as a zombie of init for a moment.
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      // The line holds the pid, the program name in parentheses and then the state letter, so ")
      // Z" marks a zombie. If the process has gone, the file does not open and the line stays
      // empty; the signal check then decides.
      std::string line;
      std::getline(stat, line);
      return !alive(pid) || line.find(") Z") != std::string::npos;
    })) << "process "
        << pid << " survived";

  // No signal for pid 0, pid 1 or this process (it would stop the test).
  for (std::uint32_t pid : {0u, 1u, static_cast<std::uint32_t>(::getpid())})
    accounts::kill_group(pid);
}

// Covers the ways a command can end: too much output, normal output, a failing exit code, a
// timeout and bytes that are not text. The 300 ms limit against a sleep of 300 seconds makes the
// timeout certain without slowing the test.
TEST_F(AgentAccountsTest, OutputWithinDrainsLargeOutputAndEndsSlowCommands) {
  struct Case {
    std::string script;
    std::chrono::milliseconds limit;
    std::string expected;  // the output's size as text, or the error sentence
  };
  const Case cases[] = {
      // 10 MB of output: the first 512 KiB are kept, the rest drained, and the command
      // counts as a success instead of blocking on a full pipe until the limit.
      {"head -c 10000000 /dev/zero | tr '\\0' a", std::chrono::seconds(20), "524288"},
      {"echo hi", std::chrono::seconds(20), "3"},
      {"exit 1", std::chrono::seconds(20),
       "The official command failed. Check its installation and connection."},
      {"sleep 300", std::chrono::milliseconds(300),
       "The command timed out. Retry when the connection is available."},
      {"printf '\\377\\376'", std::chrono::seconds(20),
       "The command's output is not valid UTF-8 text."},
  };
  for (const auto& c : cases) {
    // Without an installation kind the call does not depend on the `installs` entries, so nothing
    // has to be registered first.
    auto result =
        accounts::output_within(tep_core::process::Command("/bin/sh").add_args({"-c", c.script}),
                                c.limit, std::nullopt, app_);
    // Success and failure are both turned into text, so one comparison serves every row. For
    // example "hi" and its newline give "3", and the capped output gives "524288", which is 512 ×
    // 1024.
    EXPECT_EQ(result ? std::to_string(result->size()) : result.error().message(), c.expected)
        << c.script;
  }
}

TEST_F(AgentAccountsTest, InstallationPidIsClearedOnceNpmHasEnded) {
  {
    // The entry is made by hand, as output_within expects to find one for the kind it is given.
    // The braces release the mutex before the call, which needs it itself to record and clear the
    // pid; holding it here would deadlock.
    std::lock_guard lock(state().installs_mutex);
    state().installs.emplace(AgentKind::Codex, std::nullopt);
  }
  ASSERT_TRUE(accounts::output_within(tep_core::process::Command("/bin/true"),
                                      std::chrono::seconds(20), AgentKind::Codex, app_));
  // The entry stays (the command removes it) but holds no pid any more: a later shutdown
  // must not signal a process id that may have been given to another process.
  std::lock_guard lock(state().installs_mutex);
  // Checks the entry before `at`, which throws when the key is missing.
  ASSERT_TRUE(state().installs.count(AgentKind::Codex));
  EXPECT_FALSE(state().installs.at(AgentKind::Codex).has_value());
}

// No entry is registered for Claude, and that absence is how a cancelled installation looks to
// output_within. It therefore refuses, although /bin/true would have succeeded.
TEST_F(AgentAccountsTest, OutputWithinRefusesACancelledInstallation) {
  auto result = accounts::output_within(tep_core::process::Command("/bin/true"),
                                        std::chrono::seconds(5), AgentKind::Claude, app_);
  EXPECT_EQ(result.error().message(), "Installation cancelled");
}

TEST_F(AgentAccountsTest, CodexIdentityExchange) {
  auto profile = core::create(data(), AgentKind::Codex).value();
  // Each call starts a new app server in the same profile, so a change of the mode file or the
  // account file takes effect at the next call.
  auto who = [&] { return accounts::identity(app_, AgentKind::Codex, profile.home); };
  // Signed out: the answer holds no account.
  EXPECT_EQ(who().value(), std::nullopt);
  write(profile.home / "fake-account.json",
        R"({"type":"chatgpt","email":"c@d.org","planType":"plus"})");
  // In the noise mode the fake prints a line that is not JSON, a notification without an id and an
  // answer with the unrelated id 7 before each real answer. The reader has to skip all three and
  // still match ids 1 and 2.
  for (const char* mode : {"", "noise"}) {
    write(control_ / "codex.mode", mode);
    auto got = who();
    // Two levels are checked: the exchange must have succeeded, and it must have found an account.
    // A signed-out profile passes the first and fails the second.
    ASSERT_TRUE(got && *got) << mode;
    EXPECT_EQ((*got)->email, "c@d.org");
    EXPECT_EQ((*got)->plan, "plus");
  }
  // The fake now answers each request with an error object, which must surface as an error and not
  // as a signed-out profile.
  write(control_ / "codex.mode", "error");
  EXPECT_EQ(who().error().message(), "Codex could not read its account");
  // The profile's configuration was prepared by the identity check.
  EXPECT_EQ(read(profile.home / "config.toml"), core::codex_config_text());
}

TEST_F(AgentAccountsTest, SilentCodexAppServerTimesOutAndIsGone) {
  auto profile = core::create(data(), AgentKind::Codex).value();
  // The fake keeps reading its input but never answers, so only the time limit of the identity
  // check can end the exchange.
  write(control_ / "codex.mode", "silent");
  EXPECT_EQ(accounts::identity(app_, AgentKind::Codex, profile.home).error().message(),
            "Codex did not report its account");
  // Nothing of the app server is left: no process has the profile as CODEX_HOME.
  bool left = false;
  // Looks for the profile's path in the environment of the running processes. This also finds a
  // child that the app server might have left behind, because the environment is inherited.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string environ = read(entry.path() / "environ");
    if (environ.find("CODEX_HOME=" + profile.home.string()) != std::string::npos) left = true;
  }
  EXPECT_FALSE(left);
}

// A link ends at a quote, a space or a no-break space (the bytes C2 A0), so surrounding prose does
// not become part of it. It must use https, its host must match in full, so
// "claude.ai.example.com" is refused, and a user name or password before the host rules it out
// even when the host is right.
TEST_F(AgentAccountsTest, LoginLinksComeOnlyFromVendorSignInHosts) {
  struct Case {
    std::string line;
    std::optional<std::string> link;
  };
  const Case cases[] = {
      {"Open \"https://claude.ai/oauth/authorize?code=1&x=y\" in your browser",
       "https://claude.ai/oauth/authorize?code=1&x=y"},
      {"visit https://auth.openai.com/oauth/authorize?a=b'' now",
       "https://auth.openai.com/oauth/authorize?a=b"},
      {"https://console.anthropic.com/login\xc2\xa0next", "https://console.anthropic.com/login"},
      {"https://example.com/oauth", std::nullopt},
      {"http://claude.ai/oauth", std::nullopt},
      {"https://user@claude.ai/oauth", std::nullopt},
      {"https://user:pw@auth.openai.com/x", std::nullopt},
      {"https://claude.ai.example.com/x", std::nullopt},
      {"no link at all", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(accounts::login_url(c.line), c.link) << c.line;
}

TEST_F(AgentAccountsTest, NewSignInSavesTheReportedAccount) {
  // The sign-in link stands in quotes inside a sentence on standard output, while a link to a
  // foreign host goes to standard error. Only the first may reach the user.
  write(control_ / "login.out",
        "Opening browser\nGo to: 'https://claude.ai/oauth/authorize?code=true' to sign in\n");
  write(control_ / "login.err", "https://evil.example.com/x\n");
  // The spaces around the address are deliberate: the saved account must hold it trimmed.
  write(control_ / "login.json", claude_status("  new@example.org "));
  const Json id =
      value_or_error("agent_account_login", {{"kind", "claude"}, {"accountId", nullptr}});
  // value_or_error hands back an error as text with a leading "!", so being a string is not
  // enough. The "login-" prefix is what tells an id from a refusal.
  ASSERT_TRUE(id.is_string() && id.get<std::string>().rfind("login-", 0) == 0) << id;
  const Json done = done_event(id);
  ASSERT_TRUE(done["error"].is_null()) << done;
  EXPECT_EQ(done["account"]["email"], "new@example.org");
  // Read after the outcome has arrived, so this relies on the link event being sent before the
  // done event of the same sign-in.
  const auto links = events("agent-login:link");
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0],
            (Json{{"loginId", id}, {"url", "https://claude.ai/oauth/authorize?code=true"}}));

  const Json view = value_or_error("agent_accounts", {{"kind", "claude"}});
  ASSERT_EQ(view["accounts"].size(), 1u) << view;
  // The profile kept the status file the sign-in left there, so it still reports the saved
  // account. `installed` follows from the fake claude on the PATH, and the adapter is not ready
  // because no installation has run.
  EXPECT_EQ(view["accounts"][0]["connected"], true);
  EXPECT_EQ(view["installed"], true);
  EXPECT_EQ(view["adapterReady"], false);
}

TEST_F(AgentAccountsTest, FailedSignInSignsOutAndRemovesTheNewProfile) {
  // The fake prints no link and exits with code 1, and no login.json exists, so neither the exit
  // code nor the profile speaks for a sign-in.
  write(control_ / "login.rc", "1");
  const Json id = value_or_error("agent_account_login", {{"kind", "claude"}});
  const Json done = done_event(id);
  EXPECT_EQ(done["error"],
            "Sign-in did not complete. Retry and finish in the browser opened by the official "
            "agent.");
  EXPECT_TRUE(done["account"].is_null());
  // The fake writes each invocation to this file, which shows that the official sign-out ran
  // although the profile was removed afterwards.
  EXPECT_NE(read(control_ / "calls").find("claude auth logout"), std::string::npos);
  // The done event must come after the clean-up, since the folder is checked without any further
  // wait.
  EXPECT_TRUE(fs::is_empty(data() / "agent-accounts" / "claude"));
}

TEST_F(AgentAccountsTest, ReconnectToAnotherAccountKeepsTheRecord) {
  const auto account = claude_account("old@example.org", "old@example.org");
  const fs::path record = data() / "agent-accounts" / "claude" / account.id / "account.json";
  const std::string before = read(record);
  write(control_ / "login.json", claude_status("other@example.org"));
  const Json id =
      value_or_error("agent_account_login", {{"kind", "claude"}, {"accountId", account.id}});
  EXPECT_EQ(done_event(id)["error"],
            "This is a different account. Reconnect the original account, or add this one "
            "separately.");
  // Compares the record byte for byte, so even rewriting it with another plan or time would be
  // noticed.
  EXPECT_EQ(read(record), before);

  // Reconnecting the same address under a new plan keeps the account and its time.
  write(control_ / "login.json", claude_status("OLD@example.org"));
  // The address differs only in upper and lower case and therefore counts as the same account. The
  // record takes the spelling now reported but keeps the original time of 100.
  const Json again =
      value_or_error("agent_account_login", {{"kind", "claude"}, {"accountId", account.id}});
  const Json done = done_event(again);
  ASSERT_TRUE(done["error"].is_null()) << done;
  EXPECT_EQ(done["account"]["addedAtMs"], 100);
  EXPECT_EQ(done["account"]["email"], "OLD@example.org");
}

TEST_F(AgentAccountsTest, OneSignInPerKindAndCancelSendsNoDone) {
  // With this file the fake starts a sleep of 300 seconds, writes its pid to login.child and waits
  // for it. The sign-in thus stays open until it is ended from outside.
  write(control_ / "login.hang", "");
  write(control_ / "login.out", "https://claude.ai/oauth/authorize\n");
  const Json first = value_or_error("agent_account_login", {{"kind", "claude"}});
  ASSERT_TRUE(first.is_string()) << first;
  EXPECT_EQ(value_or_error("agent_account_login", {{"kind", "claude"}}),
            "!A sign-in is already open for this agent");
  // Only the first sign-in's profile exists: the refused one's pending folder is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(data() / "agent-accounts" / "claude"), {}), 1);
  ASSERT_TRUE(shell_.wait_event("agent-login:link"));
  // The fake prints the link before it starts its child, so seeing the link does not yet mean that
  // the pid file exists.
  ASSERT_TRUE(eventually([&] { return fs::exists(control_ / "login.child"); }));
  const int grandchild = std::stoi(read(control_ / "login.child"));

  EXPECT_EQ(value_or_error("agent_account_login_cancel", {{"loginId", first}}), nullptr);
  EXPECT_TRUE(eventually([&] { return !alive(grandchild); })) << "the sign-in's child survived";
  // Checked directly after the cancel has answered, so the profile of a cancelled new sign-in has
  // to be gone by the time the command returns.
  EXPECT_TRUE(fs::is_empty(data() / "agent-accounts" / "claude"));
  EXPECT_EQ(value_or_error("agent_account_login_cancel", {{"loginId", "login-unknown"}}), nullptr);
  // Only when the threads have ended can no late event follow; checking for an empty list earlier
  // would prove nothing.
  ASSERT_TRUE(eventually([&] { return state().sign_in_threads.load() == 0; }));
  EXPECT_TRUE(events("agent-login:done").empty());
}

TEST_F(AgentAccountsTest, ShutdownLeavesAPlaceholderAndRunsOnce) {
  write(control_ / "login.hang", "");
  const Json id = value_or_error("agent_account_login", {{"kind", "claude"}});
  ASSERT_TRUE(id.is_string()) << id;
  ASSERT_TRUE(eventually([&] { return fs::exists(control_ / "login.child"); }));
  const int grandchild = std::stoi(read(control_ / "login.child"));
  // Goes through the application's own shutdown rather than calling `accounts::shutdown`, which
  // also proves that manage_states registered the exit step.
  app::ordered_shutdown(app_);
  EXPECT_TRUE(eventually([&] { return !alive(grandchild); }));
  const auto listed = core::list(data(), AgentKind::Claude);
  ASSERT_EQ(listed.size(), 1u);
  // An empty address and a time of 0 are what mark a placeholder. Unlike after a cancel, the new
  // profile remains listed.
  EXPECT_EQ(listed[0].email, "");
  EXPECT_EQ(listed[0].added_at_ms, 0);
  const std::string record =
      read(data() / "agent-accounts" / "claude" / listed[0].id / "account.json");
  // The open sign-in is already gone, so a second run must not write the record again.
  accounts::shutdown(app_);
  EXPECT_EQ(read(data() / "agent-accounts" / "claude" / listed[0].id / "account.json"), record);
  // The refusal comes from the `shutting_down` flag, which stays set; both a new sign-in and a new
  // installation have to respect it.
  EXPECT_EQ(value_or_error("agent_account_login", {{"kind", "codex"}}), "!Quamor is shutting down");
  EXPECT_EQ(value_or_error("agent_adapter_install", {{"kind", "codex"}}),
            "!Quamor is shutting down");
  ASSERT_TRUE(eventually([&] { return state().sign_in_threads.load() == 0; }));
  EXPECT_TRUE(events("agent-login:done").empty());
}

// Three profiles against their records: the same address in another case counts as connected,
// another address does not, and neither does a profile without a status file. All three stay in
// the list, so a changed account can still be reconnected.
TEST_F(AgentAccountsTest, AccountsViewMarksChangedProfilesDisconnected) {
  const auto same = claude_account("a@example.org", "A@example.org");
  const auto other = claude_account("b@example.org", "c@example.org");
  const auto signed_out = claude_account("d@example.org");
  const Json view = value_or_error("agent_accounts", {{"kind", "claude"}});
  ASSERT_EQ(view["accounts"].size(), 3u) << view;
  std::map<std::string, bool> connected;
  for (const auto& entry : view["accounts"])
    connected[entry["id"].get<std::string>()] = entry["connected"].get<bool>();
  EXPECT_TRUE(connected[same.id]);
  EXPECT_FALSE(connected[other.id]);
  EXPECT_FALSE(connected[signed_out.id]);
  EXPECT_EQ(value_or_error("agent_accounts", {{"kind", "gemini"}}), "!Unknown agent");
}

TEST_F(AgentAccountsTest, DisconnectSignsOutAndKeepsTheFolder) {
  const auto account = claude_account("a@example.org", "a@example.org");
  EXPECT_EQ(value_or_error("agent_account_disconnect", {{"kind", "claude"}, {"id", account.id}}),
            nullptr);
  // The sign-out removes only the credentials in the profile. The record has to survive, or the
  // account could not be reconnected under its id.
  EXPECT_TRUE(core::find(data(), AgentKind::Claude, account.id));
  EXPECT_EQ(value_or_error("agent_accounts", {{"kind", "claude"}})["accounts"][0]["connected"],
            false);
  EXPECT_EQ(value_or_error("agent_account_disconnect", {{"kind", "claude"}, {"id", "acct-none"}}),
            "!This account is unavailable. Reconnect it in Settings → Models.");
  // A failing sign-out is the answer.
  write(control_ / "logout.rc", "1");
  EXPECT_EQ(value_or_error("agent_account_disconnect", {{"kind", "claude"}, {"id", account.id}}),
            "!The official command failed. Check its installation and connection.");
}

TEST_F(AgentAccountsTest, CatalogFolderIsTheProfileHome) {
  const auto account = claude_account("a@example.org");
  const fs::path home = core::home_dir(data(), AgentKind::Claude, account.id).value();
  // An account agent's id is the agent's name, "~" and the account id. The failing cases below go
  // one step further each time: no account part, then a well-formed id without a record, then a
  // record whose folder is gone.
  EXPECT_EQ(
      value_or_error("agent_account_catalog_cwd", {{"agentId", "cli-claude-code~" + account.id}}),
      home.string());
  EXPECT_EQ(value_or_error("agent_account_catalog_cwd", {{"agentId", "cli-codex"}}),
            "!Invalid account agent id");
  EXPECT_EQ(value_or_error("agent_account_catalog_cwd", {{"agentId", "cli-codex~acct-never"}}),
            "!This account is unavailable. Reconnect it in Settings → Models.");
  // Only the home is deleted and the account is still found, so the answer names the private
  // folder instead of an unavailable account.
  fs::remove_all(home);
  EXPECT_EQ(
      value_or_error("agent_account_catalog_cwd", {{"agentId", "cli-claude-code~" + account.id}}),
      "!The account's private folder is unavailable. Reconnect this account in Settings.");
}

TEST_F(AgentAccountsTest, InstallRunsThePinnedCommandLine) {
  for (AgentKind kind : core::kAgentKinds) {
    const auto& pin = core::adapter_pin(kind);
    // The fake npm installs whatever package and version these two files name, so here it delivers
    // exactly the pinned adapter.
    write(control_ / "npm.package", std::string(pin.package));
    write(control_ / "npm.version", std::string(pin.version));
    // The fake appends to its call log, so the log is removed to leave only this round's line for
    // the exact comparison.
    fs::remove(control_ / "npm.calls");
    const std::string kind_text(core::kind_text(kind));
    EXPECT_EQ(value_or_error("agent_adapter_install", {{"kind", kind_text}}), nullptr);
    const fs::path folder = accounts::adapter_dir(data(), kind);
    // The fake logs its working folder, "|" and its arguments. npm must therefore run inside the
    // adapter folder and also name that folder as its prefix, and both package and version must be
    // given.
    std::string expected =
        folder.string() + "|install --ignore-scripts --no-audit --no-fund --save-exact --prefix " +
        folder.string() + " " + std::string(pin.package) + "@" + std::string(pin.version);
    if (pin.extra) expected += " " + std::string(*pin.extra);
    // Compares the whole file, so a second npm call would fail the test as well.
    EXPECT_EQ(read(control_ / "npm.calls"), expected + "\n");
    EXPECT_EQ(value_or_error("agent_accounts", {{"kind", kind_text}})["adapterReady"], true);
  }
  // An installation of another version is not ready.
  write(control_ / "npm.version", "0.0.1");
  // npm itself succeeds here, but the package.json it leaves says 0.0.1. The error comes from the
  // check made after npm has ended.
  EXPECT_EQ(value_or_error("agent_adapter_install", {{"kind", "codex"}}),
            "!The agent connector needs reinstalling");
  write(control_ / "npm.fail", "");
  EXPECT_EQ(value_or_error("agent_adapter_install", {{"kind", "codex"}}),
            "!The official command failed. Check its installation and connection.");
  // Failed installations must remove their entry too; an entry left behind would make the next
  // attempt answer that one is already running.
  std::lock_guard lock(state().installs_mutex);
  EXPECT_TRUE(state().installs.empty());
}

TEST_F(AgentAccountsTest, ClaudeInstallNeedsClaudeFirst) {
  fs::remove(bin_ / "claude");
  EXPECT_EQ(value_or_error("agent_adapter_install", {{"kind", "claude"}}),
            "!Install claude first, then retry.");
  // The missing program is noticed before anything is created, so a refused installation leaves no
  // folder.
  EXPECT_FALSE(fs::exists(data() / "agent-adapters"));
}

TEST_F(AgentAccountsTest, OneInstallationPerKindAndShutdownKillsIt) {
  write(control_ / "npm.sleep", "");
  // The command answers only after npm has ended, so it runs on a second thread while this one
  // tries a second installation and then shuts down.
  auto first = std::async(std::launch::async, [&] {
    return value_or_error("agent_adapter_install", {{"kind", "codex"}}, std::chrono::seconds(30));
  });
  // The pid file shows that npm is really running. Without this wait the second request could come
  // before the first was registered.
  ASSERT_TRUE(eventually([&] { return fs::exists(control_ / "npm.child"); }));
  EXPECT_EQ(value_or_error("agent_adapter_install", {{"kind", "codex"}}),
            "!Installation is already running");
  const int child = std::stoi(read(control_ / "npm.child"));
  accounts::shutdown(app_);
  // Being killed makes npm fail, so the waiting command ends with the ordinary command error.
  // Collecting it here also proves that the command does not hang after a shutdown.
  EXPECT_EQ(first.get(), "!The official command failed. Check its installation and connection.");
  EXPECT_TRUE(eventually([&] { return !alive(child); })) << "npm's child survived";
}

}  // namespace
}  // namespace vexa_workbench::commands

namespace vexa_workbench::commands {
namespace {

// The real npm, registry and adapter: the pinned Codex adapter installed from the shipped
// lock file, its patched copy started under node, and the native Codex program's account
// exchange in a signed-out profile. The npm cache is shared between runs (outside the
// test's HOME) so that only the first run downloads the packages.
TEST_F(AgentAccountsTest, RealCodexAdapterInstallsPatchesAndStarts) {
  // With the fakes gone, the search along the PATH reaches the machine's npm, and Codex has to
  // come from the adapter installation. The fake claude stays, because installing the Claude
  // adapter requires one.
  fs::remove(bin_ / "npm");
  fs::remove(bin_ / "codex");
  fs::create_directories(root_.path() / "res");
  // The lock files are now in the resource folder, so this installation is also compared with the
  // shipped integrity values.
  fs::copy(fs::path(VEXA_SOURCE_RESOURCES) / "agent-adapters",
           root_.path() / "res" / "agent-adapters", fs::copy_options::recursive);
  // HOME already points into the test's root, so the cache path is built from the value saved in
  // SetUp.
  const std::string cache = saved_home_.empty() ? "/tmp/vexa-npm-cache" : saved_home_ + "/.npm";
  ::setenv("npm_config_cache", cache.c_str(), 1);
  const Json installed =
      value_or_error("agent_adapter_install", {{"kind", "codex"}}, std::chrono::seconds(240));
  ASSERT_EQ(installed, nullptr);
  EXPECT_EQ(value_or_error("agent_accounts", {{"kind", "codex"}})["adapterReady"], true);

  // The Claude pin is not published: npm fails and nothing stays registered.
  EXPECT_EQ(
      value_or_error("agent_adapter_install", {{"kind", "claude"}}, std::chrono::seconds(120)),
      "!The official command failed. Check its installation and connection.");
  {
    std::lock_guard lock(state().installs_mutex);
    EXPECT_TRUE(state().installs.empty());
  }
  ::unsetenv("npm_config_cache");

  // The three patches apply to the real text and the copy is valid JavaScript; a second
  // preparation writes nothing.
  const fs::path copy = accounts::ensure_adapter_copies(data(), AgentKind::Codex).value();
  auto check = tep_core::process::run_capture(tep_core::process::Command("node")
                                                  .search_path(tep_core::process::PathSearch::Yes)
                                                  .add_args({"--check", copy.string()})
                                                  .set_stdout(tep_core::process::Stdio::Pipe)
                                                  .set_stderr(tep_core::process::Stdio::Pipe),
                                              std::chrono::seconds(60));
  ASSERT_TRUE(check && check->status.success()) << (check ? check->stderr_text : "");
  // The inode would change if the copy were written anew and renamed into place, and the
  // modification time would change if it were rewritten in place. Comparing both covers either way
  // of writing.
  struct stat first {};
  ASSERT_EQ(::stat(copy.c_str(), &first), 0);
  ASSERT_TRUE(accounts::ensure_adapter_copies(data(), AgentKind::Codex));
  struct stat second {};
  ASSERT_EQ(::stat(copy.c_str(), &second), 0);
  EXPECT_EQ(first.st_ino, second.st_ino);
  EXPECT_EQ(first.st_mtim.tv_nsec, second.st_mtim.tv_nsec);

  // The native program of the installation is the official Codex, and a fresh profile is
  // signed out for real.
  auto profile = core::create(data(), AgentKind::Codex).value();
  const fs::path native = accounts::official_executable(app_, AgentKind::Codex).value();
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test: the program must lie inside the adapter folder and not elsewhere on the PATH.
  EXPECT_EQ(native.string().rfind(accounts::adapter_dir(data(), AgentKind::Codex).string(), 0), 0u)
      << native;
  auto who = accounts::identity(app_, AgentKind::Codex, profile.home);
  ASSERT_TRUE(who) << who.error().message();
  EXPECT_FALSE(who->has_value());
  // The signed-out profile is refused as an account agent.
  core::Account account{profile.id, AgentKind::Codex, "c@d.org", std::nullopt, std::nullopt, 1};
  // The record claims an address that the profile does not report, so account_command must refuse
  // before it builds the adapter command.
  ASSERT_TRUE(core::save(data(), account));
  EXPECT_EQ(
      accounts::account_command(app_, AgentKind::Codex, profile.id, root_.path()).error().message(),
      "This account is disconnected or changed. Reconnect the same account in Settings → "
      "Models.");

  // The real sign-in prints its link offline (its callback listens on a fixed local port,
  // so only one such test runs at a time). A cancel leaves nothing of its tree, and the
  // sign-out, which needs a Secret Service for the profile's keyring store, fails without a
  // session bus: the new profile stays as a placeholder.
  const std::optional<std::string> bus =
      std::getenv("DBUS_SESSION_BUS_ADDRESS")
          ? std::optional<std::string>(std::getenv("DBUS_SESSION_BUS_ADDRESS"))
          : std::nullopt;
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const Json login = value_or_error("agent_account_login", {{"kind", "codex"}});
  ASSERT_TRUE(login.is_string()) << login;
  ASSERT_TRUE(shell_.wait_event("agent-login:link"));
  const auto links = events("agent-login:link");
  EXPECT_EQ(links[0]["url"].get<std::string>().rfind("https://auth.openai.com/oauth/authorize", 0),
            0u)
      << links[0];
  int login_pid = 0;
  {
    // The pid is read under the mutex, since the sign-in threads share the map, and before the
    // cancel, which takes the entry out.
    std::lock_guard lock(state().logins_mutex);
    login_pid = state().logins.at(login.get<std::string>()).child.pid();
  }
  EXPECT_EQ(value_or_error("agent_account_login_cancel", {{"loginId", login}}),
            "!The official command failed. Check its installation and connection.");
  if (bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->c_str(), 1);
  // Checked once without waiting: by the time the cancel has answered, the process must be both
  // killed and reaped, because a zombie would still count as alive.
  EXPECT_FALSE(alive(login_pid));
  EXPECT_EQ(core::list(data(), AgentKind::Codex).size(), 2u);  // the saved one and a placeholder
  ASSERT_TRUE(eventually([&] { return state().sign_in_threads.load() == 0; }));
  EXPECT_TRUE(events("agent-login:done").empty());

  // The patched adapter answers the agent protocol's initialize, offline.
  auto command =
      accounts::adapter_command(app_, AgentKind::Codex, profile.home, root_.path()).value();
  // Standard error is discarded because no one reads it here, and a full pipe would block the
  // adapter before it could answer.
  command.set_stdin(tep_core::process::Stdio::Pipe)
      .set_stdout(tep_core::process::Stdio::Pipe)
      .set_stderr(tep_core::process::Stdio::Null);
  auto adapter = tep_core::process::spawn(command).value();
  const std::string request =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":1,"clientCapabilities":{}}})"
      "\n";
  ASSERT_EQ(::write(adapter.stdin_pipe().get(), request.data(), request.size()),
            static_cast<ssize_t>(request.size()));
  std::string answer;
  // Reading blocks until data or the end of the stream arrives, so it happens on another thread,
  // where the wait can be limited to 60 seconds.
  auto reader = std::async(std::launch::async, [&] {
    char c;
    while (::read(adapter.stdout_pipe().get(), &c, 1) == 1 && c != '\n') answer += c;
  });
  const bool answered = reader.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // The kill must come before the second wait. It closes the adapter's end of the pipe, so a
  // reader that is still blocked sees the end of the stream and returns; only then may `answer` be
  // read here.
  accounts::kill_child(adapter);
  reader.wait();
  ASSERT_TRUE(answered) << "the patched adapter did not answer initialize within 60 seconds";
  // Parsing without exceptions turns broken text into a discarded value that is no object, so the
  // test fails with the received text shown instead of throwing.
  const Json reply = Json::parse(answer, nullptr, false);
  EXPECT_TRUE(reply.is_object() && reply.contains("result")) << answer;
}

TEST_F(AgentAccountsTest, InstalledPackagesMustMatchTheShippedLock) {
  const auto& pin = core::adapter_pin(AgentKind::Codex);
  const std::string name = "node_modules/" + std::string(pin.package);
  // The entry with the empty name is the root project, which has no integrity of its own; the
  // pinned adapter is the only real package in this lock.
  const Json lock = {{"packages", {{"", Json::object()}, {name, {{"integrity", "sha512-good"}}}}}};
  write(root_.path() / "res" / "agent-adapters" / "codex" / "package-lock.json", lock.dump());
  write(root_.path() / "res" / "agent-adapters" / "codex" / "package.json", "{}");
  write(control_ / "npm.package", std::string(pin.package));
  write(control_ / "npm.version", std::string(pin.version));
  // npm records what it actually installed in this hidden file. The fake npm never touches it, so
  // what the test writes here is what the check gets to see, provided the installation leaves an
  // existing node_modules folder in place.
  const fs::path hidden =
      accounts::adapter_dir(data(), AgentKind::Codex) / "node_modules" / ".package-lock.json";
  struct Case {
    Json installed;
    Json answer;
  };
  const Case cases[] = {
      {Json{{"packages", {{name, {{"integrity", "sha512-good"}}}}}}, nullptr},
      {Json{{"packages", {{name, {{"integrity", "sha512-evil"}}}}}},
       "!The agent connector needs reinstalling"},
      {Json{{"packages",
             {{name, {{"integrity", "sha512-good"}}},
              {"node_modules/extra", {{"integrity", "sha512-x"}}}}}},
       "!The agent connector needs reinstalling"},
      {Json{{"packages", Json::object()}}, "!The agent connector needs reinstalling"},
  };
  // In order: the integrity matches, the integrity differs, a package is installed that the lock
  // does not name, and the pinned package is missing. Only the first may succeed, although npm
  // itself reports success each time.
  for (const auto& c : cases) {
    write(hidden, c.installed.dump());
    EXPECT_EQ(value_or_error("agent_adapter_install", {{"kind", "codex"}}), c.answer)
        << c.installed.dump();
    // npm found the shipped lock in the adapter folder before it ran.
    EXPECT_EQ(read(accounts::adapter_dir(data(), AgentKind::Codex) / "package-lock.json"),
              lock.dump());
  }
}

}  // namespace
}  // namespace vexa_workbench::commands

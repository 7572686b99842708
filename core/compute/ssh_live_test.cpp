// The remote commands and the shared sign-ins against a real sshd on loopback: the probe
// and what it stores, the three kinds of failure, Slurm stand-ins on the remote PATH, the
// bound on a hung command, and the whole interactive sign-in with a passphrase-protected
// key, whose master the batch commands then ride.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/compute/machines.hpp"
#include "core/compute/ssh_config.hpp"
#include "core/compute/ssh_remote.hpp"
#include "core/compute/ssh_session.hpp"
#include "core/compute/testing/sshd.hpp"

namespace tep_core::compute {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The events of one SshSessions, with bounded waits.
class StateEvents {
 public:
  // The returned function holds a plain pointer to this object, so the object must outlive the
  // sessions that call it. The lock is needed because the tests read the events while sessions may
  // still be sending them.
  SshSessions::Sink sink() {
    return [this](const std::string& name, const Json& payload) {
      std::lock_guard lock(mutex_);
      EXPECT_EQ(name, "ssh:state");
      events_.push_back(payload);
      changed_.notify_all();
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  // The first event from index `from` on in which `host` matches; fails the test when none
  // comes within 30 s.
  std::optional<Json> wait_for(std::size_t from, const std::string& host,
                               const std::function<bool(const Json&)>& match) {
    std::unique_lock lock(mutex_);
    std::optional<Json> found;
    // The condition is tested before the first wait, so an event that has already arrived counts.
    // That is why tests take count() before they act and pass it as `from`: nothing is missed
    // between the action and the wait.
    changed_.wait_for(lock, 30s, [&] {
      for (std::size_t i = from; i < events_.size(); ++i)
        for (const auto& session : events_[i])
          if (session["host"] == host && match(session)) {
            // An event is a list of sessions; the matching session is handed back, not the whole
            // list.
            found = session;
            return true;
          }
      return false;
    });
    // EXPECT records the failure and carries on, so callers still have to assert the result before
    // they dereference it.
    EXPECT_TRUE(found) << "no matching ssh:state event for " << host
                       << "; last: " << (events_.empty() ? "none" : events_.back().dump());
    return found;
  }
  std::vector<Json> all() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> events_;
};

bool status_is(const Json& session, const char* status) { return session["status"] == status; }

// Processes whose command line mentions `needle` (the per-test configuration path).
int processes_mentioning(const std::string& needle) {
  // Scans /proc, where each process has a folder named by its number, and looks for the text in
  // the raw command line. The arguments there are separated by zero bytes, so the needle has to
  // lie within one argument, as a path given after -F does.
  int count = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  while (auto* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    // A process that ends during the scan leaves nothing to read, so it is not counted.
    std::ifstream file(std::string("/proc/") + entry->d_name + "/cmdline");
    std::stringstream text;
    text << file.rdbuf();
    if (text.str().find(needle) != std::string::npos) ++count;
  }
  ::closedir(proc);
  return count;
}

// Runs a loopback sshd and a sandboxed home whose client configuration leads to it under several
// host names. Tests that sign in create their sessions through sessions(); the others call the
// batch functions directly.
class LoopbackSshTest : public ::testing::Test {
 protected:
  LoopbackSshTest()
      : env_(env::Env::create(root_.path() / "data", root_.path() / "res", std::nullopt, "1.0.0")) {
    sshd_.install_client_config(home_.home());
  }
  // Checked here because ASSERT returns from the function, which a constructor does not allow.
  void SetUp() override { ASSERT_TRUE(sshd_.ready()); }
  ~LoopbackSshTest() override {
    // Sessions stop first, while the home, the server and the event list they use still exist.
    if (sessions_) sessions_->shutdown();
    if (auto config = ensure_config(env_)) {
      // A test that failed half way may leave a master running. The request goes through the
      // managed configuration so that it finds the same control socket; having no master to end is
      // normal, so the result is dropped.
      for (const char* host : {"good", "locked"})
        (void)process::run_capture(process::Command("ssh")
                                       .search_path(process::PathSearch::Yes)
                                       .add_args({"-F", config->string(), "-O", "exit", "--", host})
                                       .set_stdin(process::Stdio::Null),
                                   10s);
    }
    std::error_code ignored;
    // This comes after the exit requests, since the control sockets they need lie in this folder.
    fs::remove_all(control_folder(), ignored);
  }

  std::shared_ptr<SshSessions> sessions(std::chrono::milliseconds deadline = kSignInDeadline) {
    // The fixture keeps a reference, so the destructor can shut the sessions down even when a
    // failed ASSERT leaves the test early.
    sessions_ = SshSessions::create(env_, events_.sink(), deadline);
    return sessions_;
  }

  tep_core::testing::TempDir root_{"sshlive"};
  tep_core::testing::HomeSandbox home_{root_.path()};
  // Without an agent, ssh cannot pick up keys from the surrounding session, which could otherwise
  // open the locked host without a prompt.
  tep_core::testing::ScopedEnv agent_{"SSH_AUTH_SOCK", std::nullopt};
  testing::LoopbackSshd sshd_;
  env::Env env_;
  StateEvents events_;
  // Declared after the events, so it is released before the list its sink writes to.
  std::shared_ptr<SshSessions> sessions_;
};

TEST_F(LoopbackSshTest, AProbeReachesTheMachineAndStoresItsCaps) {
  // Another machine is listed first so that there is a stored file whose bytes can be compared.
  ASSERT_TRUE(add_compute_machine(env_, "other", std::nullopt));
  const std::string before = tep_core::testing::read_file(compute_path(env_).value());
  auto stranger = compute_probe(env_, "good");
  ASSERT_TRUE(stranger) << stranger.error().message();
  EXPECT_TRUE(stranger->reachable) << stranger->message.value_or("");
  EXPECT_EQ(tep_core::testing::read_file(compute_path(env_).value()), before)
      << "a host that is not in the list stores nothing";

  ASSERT_TRUE(add_compute_machine(env_, "good", std::string("Loopback")));
  auto probe = compute_probe(env_, "good");
  ASSERT_TRUE(probe);
  ASSERT_TRUE(probe->reachable);
  EXPECT_TRUE(probe->os && probe->os->starts_with("Linux ")) << probe->os.value_or("none");
  // An absent value becomes 0 here and fails the comparison, so these lines check presence and
  // plausibility together.
  EXPECT_GE(probe->cores.value_or(0), 1u);
  EXPECT_GT(probe->mem_total_bytes.value_or(0), 0u);
  EXPECT_GT(probe->disk_total_bytes.value_or(0), 0u);
  const auto machines = load_machines(env_).value();
  ASSERT_EQ(machines.size(), 2u);
  // Machines keep the order in which they were added: "good" is at index 1, and probing it leaves
  // the caps of "other" empty.
  EXPECT_EQ(machines[1].caps, caps_from_probe(*probe));
  EXPECT_EQ(machines[0].caps, std::nullopt);
}

// An unreachable machine is still a successful result with a message and a flag. The flag is set
// just for the host where a sign-in would help; an unknown host key or a refused connection cannot
// be cured by a password.
TEST_F(LoopbackSshTest, FailuresSayWhatWentWrong) {
  auto unknown = compute_probe(env_, "unknown").value();
  EXPECT_FALSE(unknown.reachable);
  EXPECT_FALSE(unknown.needs_sign_in);
  EXPECT_EQ(unknown.message,
            "host key not verified \u2014 run `ssh unknown` once in your "
            "terminal to check and accept its fingerprint, then retry");

  auto locked = compute_probe(env_, "locked").value();
  EXPECT_FALSE(locked.reachable);
  EXPECT_TRUE(locked.needs_sign_in);
  EXPECT_EQ(locked.message, "this machine asks for a password or a one-time code");

  auto closed = compute_probe(env_, "closed").value();
  EXPECT_FALSE(closed.reachable);
  EXPECT_FALSE(closed.needs_sign_in);
  EXPECT_NE(closed.message.value_or("").find("Connection refused"), std::string::npos)
      << closed.message.value_or("none");

  // An unusable host name is different: the call itself gives an error and there is no probe to
  // look at.
  EXPECT_EQ(compute_probe(env_, "-oProxyCommand=x").error().message(), "invalid host");
}

TEST_F(LoopbackSshTest, SlurmJobsAndCancelThroughStandIns) {
  sshd_.add_fake_tool("squeue",
                      "[ \"$1\" = -u ] && [ \"$2\" = \"$USER\" ] || exit 3\n"
                      "printf '%s\\n' '12|RUNNING|0:05|debug|sleep' '13|PENDING|0:00|debug|a|b'\n");
  sshd_.add_fake_tool("scancel",
                      "[ \"$1\" = 12 ] && exit 0\n"
                      "echo \"scancel: error: Kill job error on job id $1: Invalid job id\" >&2\n"
                      "exit 1\n");
  auto jobs = compute_jobs(env_, "good");
  ASSERT_TRUE(jobs) << jobs.error().message();
  // The second job's name contains the separator. Just the first four bars split the line, so
  // "13|PENDING|0:00|debug|a|b" gives five fields, the last being "a|b".
  EXPECT_EQ(*jobs, (std::vector<HpcJob>{{"12", "RUNNING", "0:05", "debug", "sleep"},
                                        {"13", "PENDING", "0:00", "debug", "a|b"}}));
  EXPECT_TRUE(compute_cancel(env_, "good", "12"));
  // What the remote tool writes to standard error becomes the message.
  EXPECT_EQ(compute_cancel(env_, "good", "99").error().message(),
            "scancel: error: Kill job error on job id 99: Invalid job id");
  EXPECT_EQ(compute_cancel(env_, "good", "12;reboot").error().message(), "invalid job id");

  // This squeue fails without a word, so a fixed message takes the place of the missing error
  // text.
  sshd_.add_fake_tool("squeue", "exit 1\n");
  EXPECT_EQ(compute_jobs(env_, "good").error().message(), "squeue failed");
}

TEST_F(LoopbackSshTest, AHungRemoteCommandIsStopped) {
  // The limit is far shorter than the remote sleep, so the command cannot end by itself first. The
  // message gives whole seconds, so 1500 ms reads as 1.
  auto hung = run_ssh(env_, "good", "sleep 8", 1500ms);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().message(),
            "the command on good did not finish within 1 seconds and was stopped; the machine "
            "or its network may be busy, try again later");
  // The managed configuration's path follows -F on the ssh command line, which makes it a mark for
  // finding an ssh that is left over.
  const std::string config = ensure_config(env_).value().string();
  EXPECT_EQ(processes_mentioning(config), 0) << "the ssh of the stopped command remains";
}

// Follows one host from the first question through a wrong and a right answer to batch commands,
// reuse and sign-out. The steps build on one another: the batch commands need the master that the
// right answer brings up.
TEST_F(LoopbackSshTest, TheWholeSignInAndTheBatchCommandsThatRideIt) {
  auto ssh = sessions();
  ASSERT_TRUE(ssh->connect("locked"));
  auto first = events_.wait_for(0, "locked", [](const Json& s) { return status_is(s, "prompt"); });
  ASSERT_TRUE(first);
  EXPECT_TRUE((*first)["prompt"].get<std::string>().starts_with("Enter passphrase for key"))
      << first->dump();

  // A second connect while the question waits does nothing at all.
  const std::size_t quiet = events_.count();
  ASSERT_TRUE(ssh->connect("locked"));
  // Compared without waiting, so this covers events sent before connect returns.
  EXPECT_EQ(events_.count(), quiet);

  std::string wrong = "wrong horse";
  const std::size_t before_wrong = events_.count();
  ASSERT_TRUE(ssh->answer("locked", wrong));
  // The answer is taken by reference and emptied, so the secret does not linger in the caller's
  // string.
  EXPECT_TRUE(wrong.empty());
  // Requiring a notice sets the repeated question apart from a plain prompt.
  auto again = events_.wait_for(before_wrong + 1, "locked", [](const Json& s) {
    return status_is(s, "prompt") && s["notice"].is_string();
  });
  ASSERT_TRUE(again);

  // ssh allows three tries (NumberOfPasswordPrompts=3), so the same master can still accept this
  // second one.
  std::string right = testing::kPassphrase;
  const std::size_t before_right = events_.count();
  ASSERT_TRUE(ssh->answer("locked", right));
  ASSERT_TRUE(events_.wait_for(before_right, "locked",
                               [](const Json& s) { return status_is(s, "connected"); }))
      << sshd_.log()
      << "\nprocesses: " << processes_mentioning(ensure_config(env_).value().string())
      << " shared now: " << ssh->is_shared("locked");
  // The wrong answer contains this word, so an event that carried the answer would be caught here.
  for (const auto& event : events_.all())
    EXPECT_EQ(event.dump().find("horse"), std::string::npos) << "a secret reached an event";

  // Batch mode cannot use the locked key, so these succeed only through the master.
  auto echoed = run_ssh(env_, "locked", "echo shared");
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->status, 0) << echoed->stderr_text;
  EXPECT_EQ(echoed->stdout_text, "shared\n");
  EXPECT_TRUE(compute_probe(env_, "locked").value().reachable);

  // A connect while the master runs reuses it: "connecting", then "connected".
  const std::size_t before_reuse = events_.count();
  ASSERT_TRUE(ssh->connect("locked"));
  const auto reuse = events_.all();
  // No wait is needed, because both events have been sent by the time connect returns.
  ASSERT_EQ(reuse.size(), before_reuse + 2);
  EXPECT_EQ(reuse[before_reuse][0]["status"], "connecting");
  EXPECT_EQ(reuse[before_reuse + 1][0]["status"], "connected");

  // The checks below follow at once, so disconnect has to have ended the master before it returns,
  // not merely asked it to.
  ssh->disconnect("locked");
  EXPECT_FALSE(ssh->is_shared("locked"));
  EXPECT_EQ(ssh->snapshot(), Json::array());
  const std::string config = ensure_config(env_).value().string();
  EXPECT_EQ(processes_mentioning(config), 0) << "an ssh of the sign-in remains";
}

// As root only: a throwaway account with a password and a server that accepts passwords.
class LoopbackSshPasswordTest : public ::testing::Test {
 protected:
  LoopbackSshPasswordTest()
      : env_(env::Env::create(root_.path() / "data", root_.path() / "res", std::nullopt, "1")) {}
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the empty server below is not
    // touched.
    if (::geteuid() != 0) GTEST_SKIP() << "making an account with a password needs root";
    ASSERT_TRUE(account_.made());
    // The server is optional because it must not start before root rights and the account are
    // certain.
    sshd_.emplace("", true);
    ASSERT_TRUE(sshd_->ready());
    sshd_->set_password_user(account_.name());
    sshd_->install_client_config(home_.home());
  }
  ~LoopbackSshPasswordTest() override {
    if (sessions_) sessions_->shutdown();
    std::error_code ignored;
    fs::remove_all(control_folder(), ignored);
  }

  tep_core::testing::TempDir root_{"sshpw"};
  tep_core::testing::HomeSandbox home_{root_.path()};
  tep_core::testing::ScopedEnv agent_{"SSH_AUTH_SOCK", std::nullopt};
  // Declared before the server, so the server is gone by the time the account is destroyed.
  testing::ThrowawayAccount account_{"tepsshpw", "pw-Quamor-1"};
  std::optional<testing::LoopbackSshd> sshd_;
  env::Env env_;
  StateEvents events_;
  std::shared_ptr<SshSessions> sessions_;
};

TEST_F(LoopbackSshPasswordTest, APasswordPromptSignsInAndBatchCommandsRideIt) {
  // Batch mode cannot answer a prompt, so this failure shows that the later command succeeds
  // through the signed-in master.
  auto batch = compute_probe(env_, "password").value();
  EXPECT_TRUE(batch.needs_sign_in) << batch.message.value_or("");

  sessions_ = SshSessions::create(env_, events_.sink());
  ASSERT_TRUE(sessions_->connect("password"));
  auto prompt =
      events_.wait_for(0, "password", [](const Json& s) { return status_is(s, "prompt"); });
  ASSERT_TRUE(prompt);
  // The client configuration turns the host name "password" into this account on loopback. ssh
  // ends its question with a space, which is not part of the reported prompt.
  EXPECT_EQ((*prompt)["prompt"], "tepsshpw@127.0.0.1's password:");
  std::string secret = "pw-Quamor-1";
  const std::size_t before = events_.count();
  ASSERT_TRUE(sessions_->answer("password", secret));
  ASSERT_TRUE(events_.wait_for(before, "password", [](const Json& s) {
    return status_is(s, "connected");
  })) << sshd_->log();
  // The inner quotes keep the variable for the remote shell to expand, so the output names the
  // account that was really signed in.
  auto echoed = run_ssh(env_, "password", "echo \"$USER\"");
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->stdout_text, "tepsshpw\n") << echoed->stderr_text;
  sessions_->disconnect("password");
  EXPECT_FALSE(sessions_->is_shared("password"));
}

// The short deadline runs out while the passphrase question is still open.
TEST_F(LoopbackSshTest, AnUnansweredSignInTimesOutOnce) {
  auto ssh = sessions(1500ms);
  ASSERT_TRUE(ssh->connect("locked"));
  ASSERT_TRUE(events_.wait_for(0, "locked", [](const Json& s) { return status_is(s, "prompt"); }));
  auto failed = events_.wait_for(0, "locked", [](const Json& s) { return status_is(s, "failed"); });
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["error"], "sign-in timed out");
  // The question is withdrawn together with the failure.
  EXPECT_EQ((*failed)["prompt"], nullptr);
  // The failure is sent before the master is asked to exit; the session goes after that.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (ssh->snapshot() != Json::array() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ssh->snapshot(), Json::array());
  int failures = 0;
  // Every event lists whole sessions, so a failure repeated in a later event would raise the count
  // as well.
  for (const auto& event : events_.all())
    for (const auto& session : event) failures += status_is(session, "failed") ? 1 : 0;
  EXPECT_EQ(failures, 1);
  // The session is gone by now, so a late answer gives an error instead of reaching a new sign-in.
  std::string late = "x";
  auto answered = ssh->answer("locked", late);
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error().message(), "no sign-in is in progress");
}

// A connected master follows its machine: when the machine's sshd goes away (the listener
// and the connection it served), the session says the connection was lost, and once the
// machine answers again the application signs in again by itself.
TEST_F(LoopbackSshTest, ALostConnectionIsShownAndComesBack) {
  testing::LoopbackSshd machine;  // a server of this test alone, stopped and started again
  ASSERT_TRUE(machine.ready());
  // Installed over the fixture's client configuration, so "good" now leads to the server that this
  // test can stop.
  machine.install_client_config(home_.home());
  auto ssh = sessions();
  ASSERT_TRUE(ssh->connect("good"));
  ASSERT_TRUE(events_.wait_for(0, "good", [](const Json& s) { return status_is(s, "connected"); }))
      << machine.log();
  ASSERT_TRUE(ssh->is_shared("good"));

  // Counted before the stop, because the loss may be reported before stop() returns.
  const std::size_t before_stop = events_.count();
  machine.stop();
  auto lost =
      events_.wait_for(before_stop, "good", [](const Json& s) { return status_is(s, "failed"); });
  ASSERT_TRUE(lost);
  EXPECT_EQ((*lost)["error"],
            "the connection to good was lost; it is signed in again as soon as the machine "
            "answers");
  EXPECT_FALSE(ssh->is_shared("good"));
  // The lost session stays in the list as failed, unlike one that timed out, which disappears.
  EXPECT_EQ(ssh->snapshot()[0]["status"], "failed");

  const std::size_t before_start = events_.count();
  machine.start();
  ASSERT_TRUE(machine.ready());
  // The test does not call connect again; the new sign-in has to come from the sessions
  // themselves.
  auto back = events_.wait_for(before_start, "good",
                               [](const Json& s) { return status_is(s, "connected"); });
  ASSERT_TRUE(back) << machine.log();
  // The earlier error is cleared, so a recovered session does not go on showing it.
  EXPECT_EQ((*back)["error"], nullptr);
  EXPECT_TRUE(ssh->is_shared("good"));
  auto echoed = run_ssh(env_, "good", "echo back");
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->stdout_text, "back\n") << echoed->stderr_text;

  // An explicit disconnect removes the session altogether, where a lost connection left it
  // waiting.
  ssh->disconnect("good");
  EXPECT_EQ(ssh->snapshot(), Json::array());
  EXPECT_EQ(processes_mentioning(ensure_config(env_).value().string()), 0)
      << "an ssh of the sign-in remains";
}

TEST_F(LoopbackSshTest, AControlFolderOfAnotherUserFailsTheSignIn) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing the folder to another user needs root";
  const fs::path control = control_folder();
  fs::create_directories(control);
  // The folder now belongs to somebody other than the home folder's owner, which ensure_config
  // refuses.
  ASSERT_EQ(::chown(control.c_str(), 65534, 65534), 0);
  auto ssh = sessions();
  const std::string message =
      control.string() + " is not private to you \u2014 remove it and try again";
  auto refused = ssh->connect("good");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), message);
  // The same message comes back from connect and stays in the snapshot. Comparing parsed values
  // makes the order of the keys irrelevant; the message can be pasted in as it is because it holds
  // no quotes or backslashes.
  EXPECT_EQ(ssh->snapshot(), Json::parse(R"([{"host":"good","status":"failed","prompt":null,)"
                                         R"("notice":null,"error":")" +
                                         message + R"("}])"));
  EXPECT_FALSE(ssh->is_shared("good"));
}

}  // namespace
}  // namespace tep_core::compute

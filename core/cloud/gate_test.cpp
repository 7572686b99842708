/*
 * Drives the cloud gate through real switch files, lock files and child processes in a temporary
 * data folder, and checks both the answers and what is left on disk. The first tests stay in one
 * process: how each state of the file reads, what a change does to operations and voice leases,
 * and how links in place of lock files are refused. Later ones start a driver program on the same
 * folder; it reports its progress as lines on stdout, so a test orders its steps by what the
 * driver has said. Where turning off may have to wait for another process, it runs on a second
 * thread under a time limit.
 */
#include "core/cloud/gate.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/process.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/cloud/testing/fake_cloud.hpp"

// POSIX leaves this declaration to the program; posix_spawnp below needs it to hand the child this
// process's environment.
extern char** environ;

namespace tep_core::cloud {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tep_core::testing::ScopedEnv;
using tep_core::testing::TempDir;

// The tests compare whole sentences, so a change of wording in the gate has to be repeated here.
const std::string kDisabled = "Quamor Cloud is disabled.";
const std::string kPending =
    "cloud_change_pending: Retry disabling Quamor Cloud to finish the interrupted change.";
const std::string kInvalid = "Invalid Cloud settings. Retry changing the Cloud switch.";

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A missing file reads as "", the same as an empty one, so a test that cares about the difference
// checks fs::exists as well.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class GateTest : public ::testing::Test {
 protected:
  GateTest() : env_(env::Env::create(dir_.path() / "data", dir_.path(), std::nullopt, "test")) {}
  fs::path data() const { return dir_.path() / "data"; }
  fs::path settings_file() const { return data() / "quamor-cloud.json"; }

  // Declared before env_, so the folder exists when the environment is built on it and is removed
  // only after the environment is gone.
  TempDir dir_{"cloud-gate"};
  env::Env env_;
};

// The answers of the gate's readers for one state of the folder.
struct Reading {
  std::string begin;  // "admitted" or the refusal
  std::string enabled;
  std::string status;
  std::string voice;
};

// The operation in `op` stays admitted while the other three readers run and ends on return, so a
// caller can turn the switch off afterwards without waiting for it.
Reading read_all(const env::Env& env) {
  Reading out;
  auto op = Operation::begin(env);
  out.begin = op ? "admitted" : op.error().message();
  auto on = enabled(env);
  out.enabled = on ? (*on ? "true" : "false") : on.error().message();
  auto status = status_enabled(env);
  out.status = status ? (*status ? "true" : "false") : status.error().message();
  auto voice = voice_generation(env);
  // "none" stands for an empty optional; it must differ from ":", which is what two empty
  // generations give while the switch is on.
  out.voice = voice ? voice->value_or("none") : voice.error().message();
  return out;
}

TEST_F(GateTest, EveryStateOfTheSwitchFileReadsTheSameEverywhere) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nothing: no settings file
    bool device_link;                 // runtime/quamor-device.json as a dangling link
    Reading expected;
  };
  // The last column joins the two generations: "g" and "v" read as "g:v", while a device without a
  // settings file has neither and reads as ":". An invalid file must give the same error from all
  // four readers, never a silent "off".
  const Case cases[] = {
      {"fresh folder", std::nullopt, false, {kDisabled, "false", "false", "none"}},
      {"signed-in device, no file", std::nullopt, true, {"admitted", "true", "true", ":"}},
      {"on, extra members",
       R"({"voice_generation":"v","extra":[1],"enabled":true,"generation":"g"})",
       false,
       {"admitted", "true", "true", "g:v"}},
      {"turning off",
       R"({"enabled":false,"pending":true,"generation":"g","voice_generation":""})",
       false,
       {kDisabled, "false", kPending, "none"}},
      {"off",
       R"({"enabled":false,"pending":false,"generation":"g","voice_generation":""})",
       true,
       {kDisabled, "false", "false", "none"}},
      {"on and pending",
       R"({"enabled":true,"pending":true})",
       false,
       {kDisabled, "false", kPending, "none"}},
      {"no enabled member", R"({"pending":false})", true, {kInvalid, kInvalid, kInvalid, kInvalid}},
      {"trailing text", R"({"enabled":true} x)", false, {kInvalid, kInvalid, kInvalid, kInvalid}},
      {"repeated member",
       R"({"enabled":true,"enabled":false})",
       false,
       {kInvalid, kInvalid, kInvalid, kInvalid}},
      {"wrong type", R"({"enabled":"yes"})", false, {kInvalid, kInvalid, kInvalid, kInvalid}},
      {"array form", R"([true,false,"",""])", false, {kInvalid, kInvalid, kInvalid, kInvalid}},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty folder, since a settings file or device link left by the case
    // before would change what this one reads. The link's target is never created, so the link
    // alone has to count as a device.
    fs::remove_all(data());
    fs::create_directories(data() / "runtime");
    if (c.device_link)
      fs::create_symlink(dir_.path() / "nowhere", data() / "runtime" / "quamor-device.json");
    if (c.file) write_text(settings_file(), *c.file);
    const Reading got = read_all(env_);
    EXPECT_EQ(got.begin, c.expected.begin) << c.name;
    EXPECT_EQ(got.enabled, c.expected.enabled) << c.name;
    EXPECT_EQ(got.status, c.expected.status) << c.name;
    EXPECT_EQ(got.voice, c.expected.voice) << c.name;
    // Reading never writes the switch.
    EXPECT_EQ(fs::exists(settings_file()), c.file.has_value()) << c.name;
    if (c.file) {
      EXPECT_EQ(read_text(settings_file()), *c.file) << c.name;
    }
  }
}

TEST_F(GateTest, AChangeRepairsTheFileAndEndsEarlierOperations) {
  // Without an `enabled` member the file is invalid. A voice revocation keeps the switch as it is
  // and so refuses a file it cannot read, whereas set_enabled brings its own value and replaces
  // the file.
  write_text(settings_file(), R"({"pending":false,"keep":1})");
  auto voice = revoke_voice(env_);
  ASSERT_FALSE(voice);
  EXPECT_EQ(voice.error().message(), kInvalid);

  ASSERT_TRUE(set_enabled(env_, Switch::On));
  const std::string first = read_text(settings_file());
  // regex_match has to cover the whole text, so this also shows that the earlier "keep" member is
  // gone and that nothing follows the closing brace.
  EXPECT_TRUE(std::regex_match(
      first,
      std::regex(
          R"(\{"enabled":true,"pending":false,"generation":"[0-9a-f]{32}","voice_generation":""\})")))
      << first;
  auto op = Operation::begin(env_);
  ASSERT_TRUE(op) << op.error().message();
  EXPECT_TRUE(op->check());
  EXPECT_EQ(*voice_generation(env_), op->generation() + ":");

  // A voice revocation changes only the voice generation: the operation stays admitted.
  ASSERT_TRUE(revoke_voice(env_));
  EXPECT_TRUE(op->check());
  auto after_voice = read_settings(data());
  ASSERT_TRUE(after_voice);
  EXPECT_EQ(after_voice->generation, op->generation());
  EXPECT_EQ(after_voice->voice_generation.size(), 32u);

  // Turning on while on is a full change: a new generation ends the operation.
  ASSERT_TRUE(set_enabled(env_, Switch::On));
  // `op` is still held here: turning on does not drain earlier operations. The same change to Off
  // on this thread would wait for `op` without end.
  bool ran = false;
  auto committed = op->commit([&]() -> Status {
    ran = true;
    return {};
  });
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().message(), kDisabled);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(op->cancel()->is_set());
  // A new admission picks up the new generation, so its commit runs, and the effect's own result
  // comes back unchanged.
  auto again = Operation::begin(env_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->commit([]() -> Result<int> { return 7; }), 7);
}

TEST_F(GateTest, AVoiceRevocationWritesTheSwitchTheDeviceImplied) {
  // Sign-out revokes voice before the device file goes, so the switch stays on after it.
  write_text(data() / "runtime" / "quamor-device.json", "{}");
  ASSERT_TRUE(revoke_voice(env_));
  fs::remove(data() / "runtime" / "quamor-device.json");
  auto settings = read_settings(data());
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->enabled);
  EXPECT_FALSE(settings->pending);
  // The generation stays empty, as it was without a file: a revocation renews only the voice
  // generation, so operations admitted before it are not ended.
  EXPECT_EQ(settings->generation, "");
  EXPECT_EQ(read_all(env_).begin, "admitted");
}

TEST_F(GateTest, SwitchChangesAndVoiceRevocationsEndThisProcesssVoiceLeases) {
  // A lease is put in before each of the three calls; without one, a count of 0 afterwards would
  // prove nothing.
  const auto lease = [this] {
    env_.voice_sessions().with_leases(
        [](env::VoiceSessions::Leases& leases) { leases["room"] = env::VoiceAccess{}; });
  };
  lease();
  ASSERT_TRUE(set_enabled(env_, Switch::On));
  EXPECT_EQ(env_.voice_sessions().size(), 0u);
  lease();
  ASSERT_TRUE(revoke_voice(env_));
  EXPECT_EQ(env_.voice_sessions().size(), 0u);
  lease();
  ASSERT_TRUE(set_enabled(env_, Switch::Off));
  EXPECT_EQ(env_.voice_sessions().size(), 0u);
}

TEST_F(GateTest, TurningOffCancelsThisProcessAtOnceAndWaitsForTheDrop) {
  ASSERT_TRUE(set_enabled(env_, Switch::On));
  auto op = Operation::begin(env_);
  ASSERT_TRUE(op);
  SharedCancel flag = op->cancel();
  // set_enabled below blocks until this thread has moved `op` into a local and destroyed it. Were
  // the flag never set, the wait would give up after 30 s and still drop the operation, so the
  // test would fail on `seen` instead of hanging. `flag` is copied beforehand because `op` is
  // emptied by the move.
  auto holder = std::async(std::launch::async, [&] {
    const bool seen = cancelled(*flag, 30s);
    { auto dropped = std::move(*op); }
    return seen;
  });
  ASSERT_TRUE(set_enabled(env_, Switch::Off));
  ASSERT_EQ(holder.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(holder.get());
  EXPECT_EQ(read_all(env_).status, "false");
  auto settings = read_settings(data());
  ASSERT_TRUE(settings);
  EXPECT_FALSE(settings->pending);
}

TEST_F(GateTest, LockFilesReplacedByLinksAreRefused) {
  const char* locks[] = {"quamor-cloud-switch.lock", "quamor-cloud-admission.lock",
                         "quamor-cloud-network.lock"};
  for (const char* name : locks) {
    fs::remove_all(data());
    fs::create_directories(data());
    write_text(settings_file(), R"({"enabled":true})");
    const fs::path target = dir_.path() / (std::string("target-") + name);
    // The link dangles on purpose: opening it with creation allowed would make the target, which
    // the last check of the loop looks for.
    fs::create_symlink(target, data() / name);
    const std::string link = "Cloud lock must not be a symbolic link";
    const std::string lock = name;
    auto op = Operation::begin(env_);
    // Admission uses the admission and network locks but not the switch lock, so a link there does
    // not stop it. The operation then stays held during the change below, which is harmless
    // because that change is to On and drains nothing.
    if (lock == "quamor-cloud-switch.lock") {
      EXPECT_TRUE(op) << name;
    } else {
      ASSERT_FALSE(op) << name;
      EXPECT_EQ(op.error().message(), link) << name;
    }
    // Only turning off takes the network lock (for the drain).
    auto changed =
        set_enabled(env_, lock == "quamor-cloud-network.lock" ? Switch::Off : Switch::On);
    ASSERT_FALSE(changed) << name;
    EXPECT_EQ(changed.error().message(), link) << name;
    EXPECT_FALSE(fs::exists(target)) << "a lock was created through the link " << name;
  }
}

TEST_F(GateTest, CancellableWithTheFlagSetSendsNothing) {
  CancelFlag flag;
  flag.set();
  HttpRequest request;
  request.url = "http://127.0.0.1:9/never";
  auto answer = cancellable(flag, request);
  ASSERT_FALSE(answer);
  // The exact message tells a request stopped by the flag from one that was tried and failed to
  // connect.
  EXPECT_EQ(answer.error().message(), "cancelled");
}

// --- a second process on the same folder ------------------------------------------------

class Driver {
 public:
  explicit Driver(std::vector<std::string> args) {
    process::Command command(GATE_DRIVER);
    command.add_args(args).set_stdout(process::Stdio::Pipe).set_stdin(process::Stdio::Pipe);
    // A failed spawn is recorded as a test failure and leaves child_ empty; fill() then answers
    // false, so await() gives up at once instead of using its 30 seconds.
    auto child = process::spawn(command);
    EXPECT_TRUE(child) << child.error().message();
    if (child) child_.emplace(std::move(*child));
  }
  ~Driver() {
    // A test that leaves early would otherwise leave a driver running that may still hold locks on
    // the folder.
    if (child_ && !child_->status()) (void)child_->kill_group(500ms);
  }

  // Waits (at most 30 seconds) for a line that begins with `prefix`; the line, or "".
  std::string await(const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      // Whole lines are taken from the front and those that do not match are used up too: with
      // "a\nb\nc" buffered, await("b") returns "b" and leaves the unfinished "c". Wait for lines
      // in the order the driver writes them, as a skipped one cannot be awaited later.
      for (std::size_t at; (at = buffer_.find('\n')) != std::string::npos;) {
        std::string line = buffer_.substr(0, at);
        buffer_.erase(0, at + 1);
        lines_.push_back(line);
        if (line.rfind(prefix, 0) == 0) return line;
      }
      // A quiet 200 ms pass answers true and the loop goes on to the deadline; a closed stream
      // answers false and ends the wait early.
      if (std::chrono::steady_clock::now() > deadline || !fill(200)) {
        ADD_FAILURE() << "The gate driver did not say \"" << prefix << "\" within 30 seconds.";
        return "";
      }
    }
  }
  // What the driver has written so far, without waiting.
  std::string written_now() {
    while (fill(0)) {
    }
    // Lines already taken by await() are not in here, only what came after them.
    return buffer_;
  }
  void send(const std::string& line) {
    const std::string data = line + "\n";
    // A failed ASSERT returns from send() alone; the calling test runs on.
    ASSERT_EQ(::write(child_->stdin_pipe().get(), data.data(), data.size()),
              static_cast<ssize_t>(data.size()));
  }
  std::optional<process::ExitStatus> wait() {
    if (!child_) return std::nullopt;
    auto status = child_->wait();
    return status ? std::optional(*status) : std::nullopt;
  }

 private:
  // Reads what is there within `ms`; false at the end of the stream or when nothing came.
  bool fill(int ms) {
    if (!child_) return false;
    pollfd fd{child_->stdout_pipe().get(), POLLIN, 0};
    // With a wait, silence answers true, meaning "try again", which await() relies on; with 0 ms
    // it answers false, which ends the loop in written_now().
    if (::poll(&fd, 1, ms) <= 0) return ms > 0;
    char chunk[256];
    const ssize_t n = ::read(fd.fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  std::optional<process::Child> child_;
  std::string buffer_;
  std::vector<std::string> lines_;
};

// Runs set_enabled off the test's thread, so that a gate that never returns fails the
// test instead of hanging it.
Status set_within(const env::Env& env, Switch value, std::chrono::seconds limit) {
  auto change = std::async(std::launch::async, [env, value] { return set_enabled(env, value); });
  if (change.wait_for(limit) != std::future_status::ready) {
    // The change still holds the gate, so nothing after it could run: say why and stop.
    std::fprintf(stderr, "Changing the cloud switch did not return within %lld s.\n",
                 static_cast<long long>(limit.count()));
    // Returning is no way out: the destructor of a future from std::async waits for its thread, so
    // the test would hang after all.
    std::abort();
  }
  return change.get();
}

TEST_F(GateTest, TurningOffWaitsForAnotherProcessWhoseRequestIsCancelled) {
  testing::FakeCloud fake;
  ASSERT_TRUE(fake.ready());
  fake.script("GET", "/hang", {{"mode", "hang"}});
  // Set before the driver starts, because a child receives its environment when it is spawned.
  ScopedEnv trust("SSL_CERT_FILE", fake.ca_file());
  ASSERT_TRUE(set_enabled(env_, Switch::On));
  Driver other({"hold", data().string(), fake.https_url() + "/hang"});
  // Turning off before the driver is admitted would find nothing to wait for, and the test would
  // prove nothing.
  ASSERT_EQ(other.await("admitted"), "admitted");
  ASSERT_TRUE(set_within(env_, Switch::Off, 30s));
  // The other process said both before it dropped its operation, and turning off could
  // only finish after that drop.
  const std::string said = other.written_now();
  EXPECT_NE(said.find("cancelled\ndropping\n"), std::string::npos) << said;
  EXPECT_EQ(read_all(env_).status, "false");
}

TEST_F(GateTest, ASwitchChangeWaitsForACommitInAnotherProcess) {
  ASSERT_TRUE(set_enabled(env_, Switch::On));
  const std::string before = read_settings(data())->generation;
  Driver other({"commit", data().string()});
  ASSERT_EQ(other.await("in-effect"), "in-effect");
  auto change = std::async(std::launch::async, [this] { return set_enabled(env_, Switch::On); });
  // Once the change holds the switch file it waits for the admission lock.
  auto probe = LockFile::open(data() / "quamor-cloud-switch.lock");
  ASSERT_TRUE(probe);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Getting the lock means the change has not taken it yet, so it is given back at once; a probe
  // that kept it would itself hold the change up. flock treats separately opened descriptors as
  // rivals even within one process, so the probe sees the other thread's lock.
  while (probe->try_lock_exclusive().outcome == LockOutcome::Acquired) {
    ASSERT_TRUE(probe->unlock());
    ASSERT_LT(std::chrono::steady_clock::now(), deadline)
        << "The change never took the switch file.";
    std::this_thread::sleep_for(2ms);
  }
  other.send("go");
  // The driver reports the old generation although the change is already under way: nothing was
  // written while its effect ran.
  EXPECT_EQ(other.await("generation"), "generation " + before);
  EXPECT_EQ(other.await("committed"), "committed");
  ASSERT_EQ(change.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(change.get());
  EXPECT_NE(read_settings(data())->generation, before);
}

TEST_F(GateTest, AChangeToOffInterruptedBetweenItsWritesStaysPendingUntilRepeated) {
  ASSERT_TRUE(set_enabled(env_, Switch::On));
  Driver other({"die-off", data().string()});
  auto ended = other.wait();
  ASSERT_TRUE(ended);
  ASSERT_EQ(ended->code, 7) << ended->describe();
  auto settings = read_settings(data());
  ASSERT_TRUE(settings);
  // Off is written in two steps, first with `pending` set and then without. After the first,
  // admission already refuses, while the status stays an error until a repeated change completes
  // the second.
  EXPECT_FALSE(settings->enabled);
  EXPECT_TRUE(settings->pending);
  EXPECT_EQ(read_all(env_).status, kPending);
  EXPECT_EQ(read_all(env_).begin, kDisabled);
  // The repeat can take the locks because the kernel released those of the dead process.
  ASSERT_TRUE(set_within(env_, Switch::Off, 30s));
  EXPECT_EQ(read_all(env_).status, "false");
}

TEST_F(GateTest, AChildSpawnedDuringAnOperationDoesNotHoldItsLock) {
  ASSERT_TRUE(set_enabled(env_, Switch::On));
  int input[2];
  // `cat` lives until its input ends, so the open write end keeps it running. Both ends are
  // close-on-exec: a child that inherited the write end would never see the end of its input, and
  // waitpid would hang.
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  pid_t child = -1;
  {
    // The block ends the operation before the switch goes off, leaving the child as the only
    // possible holder of its lock. An flock belongs to the open file description, so an inherited
    // copy of the descriptor would keep it held after the parent's was closed.
    auto op = Operation::begin(env_);
    ASSERT_TRUE(op);
    // A plain spawn that closes nothing itself, as any library might start a helper:
    // only close-on-exec keeps the operation's lock out of the child.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 on descriptor 0 is not close-on-exec, so it survives into `cat` while
    // the original does not.
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    char cat[] = "cat";
    char* argv[] = {cat, nullptr};
    ASSERT_EQ(::posix_spawnp(&child, "cat", &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ::close(input[0]);
  // The child still runs (waiting on its input) when the switch goes off.
  const Status off = set_within(env_, Switch::Off, 30s);
  // An EXPECT, so that the pipe is still closed and the child reaped when turning off failed.
  EXPECT_TRUE(off);
  ::close(input[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
}

}  // namespace
}  // namespace tep_core::cloud

// The Slurm commands against a real single-node Slurm (slurm-wlm with munge, all under a
// temporary folder) reached through the loopback sshd, whose sessions find the cluster
// through SLURM_CONF. The daemons run as root, so the test runs only as root (as CI does)
// and is skipped elsewhere.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/core.h>

#include <cstdlib>
#include <random>
#include <thread>

#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/base/text.hpp"
#include "core/compute/machines.hpp"
#include "core/compute/ssh_config.hpp"
#include "core/compute/ssh_remote.hpp"
#include "core/compute/ssh_session.hpp"
#include "core/compute/testing/sshd.hpp"

namespace tep_core::compute {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tep_core::testing::read_file;
using tep_core::testing::write_file;

// How long each daemon may take to come up. Generous: on a fresh machine under load the
// first start of slurmctld alone has taken tens of seconds.
constexpr auto kDaemonReady = 120s;

bool as_root() { return ::geteuid() == 0; }

// munged, slurmctld and slurmd for one node, everything under one folder. Each step waits
// for the one before it to answer; a step that does not answer in time fails the test
// with a sentence and that daemon's log.
class SlurmCluster {
 public:
  SlurmCluster() {
    if (!as_root()) return;
    for (const char* program : {"munged", "slurmctld", "slurmd", "sbatch"}) {
      if (!on_path(program)) {
        failure_ = fmt::format(
            "{} is not installed: run scripts/setup (it installs Debian's "
            "slurm-wlm and munge)",
            program);
        return;
      }
    }
    const fs::path d = dir_.path();
    std::string key(1024, '\0');
    std::random_device random;
    for (auto& c : key) c = static_cast<char>(random());
    write_file(d / "munge.key", key);
    fs::permissions(d / "munge.key", fs::perms::owner_read);
    fs::create_directories(d / "state");
    fs::create_directories(d / "spool");
    write_file(
        conf(),
        fmt::format("ClusterName=test\nSlurmctldHost=localhost\nAuthType=auth/munge\n"
                    "AuthInfo=socket={0}/munge.sock\nCredType=cred/munge\n"
                    "SlurmUser=root\nSlurmdUser=root\nSlurmctldPort={1}\nSlurmdPort={2}\n"
                    "StateSaveLocation={0}/state\nSlurmdSpoolDir={0}/spool\n"
                    "SlurmctldPidFile={0}/slurmctld.pid\nSlurmdPidFile={0}/slurmd.pid\n"
                    "SlurmctldLogFile={0}/slurmctld.log\nSlurmdLogFile={0}/slurmd.log\n"
                    "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
                    "SelectType=select/linear\nAccountingStorageType=accounting_storage/none\n"
                    "JobCompType=jobcomp/none\nMpiDefault=none\nReturnToService=2\n"
                    "NodeName=localhost CPUs=1\n"
                    "PartitionName=debug Nodes=localhost Default=YES State=UP\n",
                    d.string(), testing::free_loopback_port(), testing::free_loopback_port()));

    if (!start({"munged", "-f", "--key-file=" + (d / "munge.key").string(),
                "--socket=" + (d / "munge.sock").string(),
                "--pid-file=" + (d / "munged.pid").string(),
                "--log-file=" + (d / "munged.log").string(),
                "--seed-file=" + (d / "munge.seed").string()}))
      return;
    if (!wait_until("munged", "munged.log", [&] {
          return capture({"munge", "--socket=" + (d / "munge.sock").string(), "-n"}).size() > 0;
        }))
      return;
    if (!start({"slurmctld", "-i"})) return;
    if (!wait_until("slurmctld", "slurmctld.log", [&] {
          return capture({"scontrol", "ping"}).find("is UP") != std::string::npos;
        }))
      return;
    if (!start({"slurmd"})) return;
    if (!wait_until("slurmd", "slurmd.log", [&] {
          return trim(capture({"sinfo", "-h", "-o", "%t"})) == "idle";
        }))
      return;
    ready_ = true;
  }

  ~SlurmCluster() {
    if (!as_root()) return;
    // Jobs end first, while slurmd can still stop their steps; then the daemons, each
    // awaited, so nothing of the cluster outlives the test.
    (void)capture({"scancel", "--user=root"});
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!trim(capture({"squeue", "-h"})).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(200ms);
    for (const char* daemon : {"slurmd", "slurmctld", "munged"}) {
      auto text = read_whole_file(dir_.path() / (std::string(daemon) + ".pid"));
      if (!text || !*text) continue;
      const int pid = std::atoi((*text)->c_str());
      if (pid <= 0 || ::kill(pid, SIGTERM) != 0) continue;
      deadline = std::chrono::steady_clock::now() + 30s;
      while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
      if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
    }
  }

  bool ready() const { return ready_; }
  // Why the cluster is not ready: a sentence, with the log of the daemon that failed.
  const std::string& failure() const { return failure_; }
  fs::path conf() const { return dir_.path() / "slurm.conf"; }

  // Runs a Slurm command on this side with the cluster's configuration; its standard
  // output.
  std::string capture(std::vector<std::string> args) const {
    process::Command command(args.front());
    args.erase(args.begin());
    // Run inside the cluster's folder: sbatch writes each job's output file there.
    auto out = process::run_capture(command.search_path(process::PathSearch::Yes)
                                        .add_args(args)
                                        .current_dir(dir_.path())
                                        .set_env("SLURM_CONF", conf().string())
                                        .set_stdin(process::Stdio::Null),
                                    30s);
    return out ? out->stdout_text : "";
  }

  // The state of one job as this side's squeue sees it ("" once it has left the queue).
  std::string state_of(const std::string& id) const {
    return trim(capture({"squeue", "-h", "-j", id, "-o", "%T"}));
  }

 private:
  static bool on_path(const char* program) {
    for (const char* folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"})
      if (::access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
    return false;
  }

  // Starts a daemon, which forks into the background and returns.
  bool start(std::vector<std::string> args) {
    process::Command command(args.front());
    args.erase(args.begin());
    auto out = process::run_capture(command.search_path(process::PathSearch::Yes)
                                        .add_args(args)
                                        .set_env("SLURM_CONF", conf().string())
                                        .set_stdin(process::Stdio::Null),
                                    kDaemonReady);
    if (out && out->status.success()) return true;
    failure_ = fmt::format(
        "{} could not be started: {}", command.program.string(),
        out ? trim(out->stderr_text) + " (" + out->status.describe() + ")" : out.error().message());
    return false;
  }

  bool wait_until(const char* daemon, const char* log, const std::function<bool()>& answers) {
    const auto deadline = std::chrono::steady_clock::now() + kDaemonReady;
    while (!answers()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        failure_ =
            fmt::format("{} did not answer within {} seconds; its log:\n{}", daemon,
                        std::chrono::duration_cast<std::chrono::seconds>(kDaemonReady).count(),
                        read_file(dir_.path() / log));
        return false;
      }
      std::this_thread::sleep_for(200ms);
    }
    return true;
  }

  tep_core::testing::TempDir dir_{"slurm"};
  bool ready_ = false;
  std::string failure_;
};

// The application's side: a sandboxed home whose ~/.ssh/config reaches the loopback sshd,
// whose sessions see the cluster.
class LoopbackSshSlurmTest : public ::testing::Test {
 protected:
  LoopbackSshSlurmTest() : env_(make_env()) {}
  void SetUp() override {
    if (!as_root()) GTEST_SKIP() << "the single-node Slurm cluster runs only as root";
    ASSERT_TRUE(slurm_.ready()) << slurm_.failure();
    sshd_.emplace("SLURM_CONF=" + slurm_.conf().string());
    ASSERT_TRUE(sshd_->ready());
    sshd_->install_client_config(home_.home());
  }
  ~LoopbackSshSlurmTest() override {
    if (sessions_) sessions_->shutdown();
    std::error_code ignored;
    fs::remove_all(control_folder(), ignored);
  }

  env::Env make_env() {
    return env::Env::create(root_.path() / "data", root_.path() / "res", std::nullopt, "1");
  }

  SlurmCluster slurm_;
  tep_core::testing::TempDir root_{"slurmssh"};
  tep_core::testing::HomeSandbox home_{root_.path()};
  tep_core::testing::ScopedEnv agent_{"SSH_AUTH_SOCK", std::nullopt};
  std::optional<testing::LoopbackSshd> sshd_;
  env::Env env_;
  std::shared_ptr<SshSessions> sessions_;
};

std::string job_id(const std::string& sbatch_output) {
  // "Submitted batch job 12"
  auto space = sbatch_output.rfind(' ');
  return trim(sbatch_output.substr(space + 1));
}

// The jobs come from this machine's own sbatch; the application probes the cluster, lists
// a running and a pending job, cancels one, and after it has stopped and started again
// lists the job that went on running meanwhile.
TEST_F(LoopbackSshSlurmTest, TheApplicationListsAndCancelsRealJobs) {
  ASSERT_TRUE(add_compute_machine(env_, "good", std::nullopt));
  // A signed-in master, as the application keeps one, which the batch commands ride.
  sessions_ = SshSessions::create(env_, [](const std::string&, const Json&) {});
  ASSERT_TRUE(sessions_->connect("good"));
  auto probe = compute_probe(env_, "good");
  ASSERT_TRUE(probe);
  ASSERT_TRUE(probe->reachable) << probe->message.value_or("");
  EXPECT_EQ(probe->slurm, "slurm-wlm 22.05.8");
  EXPECT_EQ(load_machines(env_).value()[0].caps->slurm, "slurm-wlm 22.05.8");

  const std::string runner = job_id(slurm_.capture({"sbatch", "--wrap", "sleep 600"}));
  const std::string waiter = job_id(slurm_.capture({"sbatch", "-J", "a|b", "--wrap", "sleep 600"}));
  ASSERT_FALSE(runner.empty());
  ASSERT_FALSE(waiter.empty());
  // The node has one processor: the first job runs, the second waits for it.
  const auto started = std::chrono::steady_clock::now() + 60s;
  while (slurm_.state_of(runner) != "RUNNING" && std::chrono::steady_clock::now() < started)
    std::this_thread::sleep_for(200ms);
  ASSERT_EQ(slurm_.state_of(runner), "RUNNING") << "the first job never ran";

  // squeue orders by state and priority, so the jobs are found by id.
  auto find = [](const std::vector<HpcJob>& jobs, const std::string& id) {
    for (const auto& job : jobs)
      if (job.id == id) return job;
    ADD_FAILURE() << "job " << id << " is not listed";
    return HpcJob{};
  };
  auto jobs = compute_jobs(env_, "good");
  ASSERT_TRUE(jobs) << jobs.error().message();
  ASSERT_EQ(jobs->size(), 2u);
  EXPECT_EQ(find(*jobs, runner).state, "RUNNING");
  EXPECT_EQ(find(*jobs, runner).name, "wrap");
  EXPECT_EQ(find(*jobs, waiter).state, "PENDING");
  EXPECT_EQ(find(*jobs, waiter).name, "a|b");
  EXPECT_EQ(find(*jobs, waiter).partition, "debug");

  ASSERT_TRUE(compute_cancel(env_, "good", waiter));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  auto cancelled = [&] {
    for (const auto& job : compute_jobs(env_, "good").value())
      if (job.id == waiter && job.state != "CANCELLED") return false;
    return true;
  };
  while (!cancelled() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(cancelled()) << "job " << waiter << " was not cancelled";
  auto refused = compute_cancel(env_, "good", "12; rm -rf /");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "invalid job id");

  // The application stops (its shutdown ends the sign-in) and starts again with the same
  // data folder: the job it never cancelled is still there, and listed again.
  sessions_->shutdown();
  sessions_.reset();
  EXPECT_EQ(slurm_.state_of(runner), "RUNNING");
  env::Env next = make_env();
  sessions_ = SshSessions::create(next, [](const std::string&, const Json&) {});
  ASSERT_TRUE(sessions_->connect("good"));
  auto again = compute_jobs(next, "good");
  ASSERT_TRUE(again) << again.error().message();
  ASSERT_EQ(again->size(), 1u);
  EXPECT_EQ(find(*again, runner).state, "RUNNING");
  EXPECT_EQ(load_machines(next).value()[0].caps->slurm, "slurm-wlm 22.05.8");
}

}  // namespace
}  // namespace tep_core::compute

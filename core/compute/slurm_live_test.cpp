// The Slurm commands against a real single-node Slurm (slurm-wlm with munge, all under a
// temporary folder, as root) reached through the loopback sshd, whose sessions find the
// cluster through SLURM_CONF. Opt-in: it runs only with TEP_SLURM_TESTS=1, since it needs
// root and starts three daemons.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/core.h>

#include <cstdlib>
#include <thread>

#include "core/base/testing/files.hpp"
#include "core/base/text.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/compute/machines.hpp"
#include "core/compute/ssh_config.hpp"
#include "core/compute/ssh_remote.hpp"
#include "core/compute/testing/sshd.hpp"

namespace tep_core::compute {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tep_core::testing::read_file;
using tep_core::testing::write_file;

bool wanted() {
  const char* flag = std::getenv("TEP_SLURM_TESTS");
  return flag && std::string(flag) == "1" && ::geteuid() == 0;
}

// munged, slurmctld and slurmd for one node, everything under one folder.
class SlurmCluster {
 public:
  SlurmCluster() {
    if (!wanted()) return;
    const fs::path d = dir_.path();
    std::string key(1024, '\0');
    for (auto& c : key) c = static_cast<char>(std::rand());
    write_file(d / "munge.key", key);
    fs::permissions(d / "munge.key", fs::perms::owner_read);
    fs::create_directories(d / "state");
    fs::create_directories(d / "spool");
    if (!run({"munged", "-f", "--key-file=" + (d / "munge.key").string(),
              "--socket=" + (d / "munge.sock").string(),
              "--pid-file=" + (d / "munged.pid").string(),
              "--log-file=" + (d / "munged.log").string(),
              "--seed-file=" + (d / "munge.seed").string()}))
      return;
    write_file(conf(),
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
                           d.string(), testing::free_loopback_port(),
                           testing::free_loopback_port()));
    if (!run({"slurmctld", "-i"}) || !run({"slurmd"})) return;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto state = capture({"sinfo", "-h", "-o", "%t"});
      if (state.find("idle") != std::string::npos) {
        ready_ = true;
        return;
      }
      std::this_thread::sleep_for(200ms);
    }
    ADD_FAILURE() << "the Slurm node never became idle: " << read_file(d / "slurmctld.log");
  }

  ~SlurmCluster() {
    if (!wanted()) return;
    // Jobs end first, while slurmd can still stop their steps; then the daemons, each
    // awaited, so nothing of the cluster outlives the test.
    (void)capture({"scancel", "--user=root"});
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!trim(capture({"squeue", "-h"})).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(200ms);
    for (const char* daemon : {"slurmd", "slurmctld", "munged"}) {
      auto text = read_whole_file(dir_.path() / (std::string(daemon) + ".pid"));
      if (!text || !*text) continue;
      const int pid = std::atoi((*text)->c_str());
      if (pid <= 0 || ::kill(pid, SIGTERM) != 0) continue;
      deadline = std::chrono::steady_clock::now() + 20s;
      while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    }
  }

  bool ready() const { return ready_; }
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

 private:
  bool run(std::vector<std::string> args) {
    process::Command command(args.front());
    args.erase(args.begin());
    auto out = process::run_capture(command.search_path(process::PathSearch::Yes)
                                        .add_args(args)
                                        .set_env("SLURM_CONF", conf().string())
                                        .set_stdin(process::Stdio::Null),
                                    30s);
    if (out && out->status.success()) return true;
    ADD_FAILURE() << "could not start " << command.program << ": "
                  << (out ? out->stderr_text : out.error().message());
    return false;
  }

  tep_core::testing::TempDir dir_{"slurm"};
  bool ready_ = false;
};

class SlurmClusterTest : public ::testing::Test {
 protected:
  SlurmClusterTest()
      : env_(env::Env::create(root_.path() / "data", root_.path() / "res", std::nullopt, "1")) {}
  void SetUp() override {
    if (!wanted()) GTEST_SKIP() << "set TEP_SLURM_TESTS=1 and run as root to start a Slurm node";
    ASSERT_TRUE(slurm_.ready());
    sshd_.emplace("SLURM_CONF=" + slurm_.conf().string());
    ASSERT_TRUE(sshd_->ready());
    sshd_->install_client_config(home_.home());
  }
  ~SlurmClusterTest() override {
    std::error_code ignored;
    fs::remove_all(control_folder(), ignored);
  }

  SlurmCluster slurm_;
  tep_core::testing::TempDir root_{"slurmssh"};
  tep_core::testing::HomeSandbox home_{root_.path()};
  tep_core::testing::ScopedEnv agent_{"SSH_AUTH_SOCK", std::nullopt};
  std::optional<testing::LoopbackSshd> sshd_;
  env::Env env_;
};

std::string job_id(const std::string& sbatch_output) {
  // "Submitted batch job 12"
  auto space = sbatch_output.rfind(' ');
  return trim(sbatch_output.substr(space + 1));
}

TEST_F(SlurmClusterTest, ProbeListAndCancelThroughSsh) {
  ASSERT_TRUE(add_compute_machine(env_, "good", std::nullopt));
  auto probe = compute_probe(env_, "good");
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->slurm, "slurm-wlm 22.05.8");
  EXPECT_EQ(load_machines(env_).value()[0].caps->slurm, "slurm-wlm 22.05.8");

  const std::string sleeper = job_id(slurm_.capture({"sbatch", "--wrap", "sleep 300"}));
  const std::string piped = job_id(slurm_.capture({"sbatch", "-J", "a|b", "--wrap", "sleep 300"}));
  auto jobs = compute_jobs(env_, "good");
  ASSERT_TRUE(jobs) << jobs.error().message();
  ASSERT_EQ(jobs->size(), 2u);
  // squeue orders by state and priority, so the jobs are found by id.
  auto find = [&](const std::string& id) {
    for (const auto& job : *jobs)
      if (job.id == id) return job;
    ADD_FAILURE() << "job " << id << " is not listed";
    return HpcJob{};
  };
  EXPECT_EQ(find(sleeper).name, "wrap");
  EXPECT_EQ(find(piped).name, "a|b");
  EXPECT_EQ(find(piped).partition, "debug");

  ASSERT_TRUE(compute_cancel(env_, "good", sleeper));
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  bool gone = false;
  while (!gone && std::chrono::steady_clock::now() < deadline) {
    gone = true;
    for (const auto& job : compute_jobs(env_, "good").value())
      if (job.id == sleeper && job.state != "CANCELLED") gone = false;
    if (!gone) std::this_thread::sleep_for(300ms);
  }
  EXPECT_TRUE(gone) << "job " << sleeper << " was not cancelled";
}

}  // namespace
}  // namespace tep_core::compute

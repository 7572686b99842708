// The cost of the remote probe against a real sshd on loopback, without and with a shared
// connection master, each beside bare `ssh` running the same 534-byte script with the same
// options in the same run; and the cost of ensure_config, which runs before every shared
// ssh command and every 600 ms of a sign-in.
//
// Targets: compute_probe at most 1.1 times bare ssh in both modes, at least 5 times faster
// with a master than without; ensure_config at most 0.1 ms per call with no write when
// nothing changed. The counters are the medians of the iterations.
//
// Run: build/dev/bench/ssh_bench. It starts its own sshd. Run as root, it signs in as a
// throwaway account "tepsshbench" whose shell is /bin/sh (made with useradd and removed
// afterwards), because a root shell with heavy startup files (version managers in .bashrc)
// adds most of a second to every command and hides the difference the master makes;
// otherwise it signs in as the current user.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "core/base/process.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/compute/ssh_client.hpp"
#include "core/compute/ssh_config.hpp"
#include "core/compute/ssh_remote.hpp"
#include "core/compute/testing/sshd.hpp"
#include "timing.hpp"

namespace {

using bench_support::median;

namespace compute = tep_core::compute;
namespace fs = std::filesystem;

struct World {
  compute::testing::ThrowawayAccount account{"tepsshbench"};
  tep_core::testing::TempDir root{"sshbench"};
  tep_core::testing::HomeSandbox home{root.path()};
  tep_core::testing::ScopedEnv agent{"SSH_AUTH_SOCK", std::nullopt};
  compute::testing::LoopbackSshd sshd;
  tep_core::env::Env env =
      tep_core::env::Env::create(root.path() / "data", root.path() / "res", std::nullopt, "1");
  std::string config;

  World() {
    if (account.made()) sshd.open_to_other_accounts();
    sshd.install_client_config(home.home(), account.made()
                                                ? account.name()
                                                : compute::testing::LoopbackSshd::account_name());
    config = compute::ensure_config(env).value().string();
  }
  ~World() {
    stop_master();
    std::error_code ignored;
    fs::remove_all(compute::control_folder(), ignored);
  }
  bool run_ssh(std::vector<std::string> args) {
    auto out = tep_core::process::run_capture(tep_core::process::Command("ssh")
                                                  .search_path(tep_core::process::PathSearch::Yes)
                                                  .add_args(args)
                                                  .set_stdin(tep_core::process::Stdio::Null),
                                              std::chrono::seconds(30));
    return out && out->status.success();
  }
  // A master for "good", started in batch mode with the plain key, unless one runs: a
  // second "-M -N -f" would find the socket taken and stay in the background as a plain
  // connection that nothing ends.
  void start_master() {
    if (run_ssh(
            compute::ssh_client::control_args(config, compute::ssh_client::Control::Check, "good")))
      return;
    run_ssh({"-F", config, "-M", "-N", "-f", "-o", "ControlPersist=8h", "--", "good"});
  }
  void stop_master() {
    run_ssh(compute::ssh_client::control_args(config, compute::ssh_client::Control::Exit, "good"));
  }
};

std::unique_ptr<World>& world_slot() {
  static std::unique_ptr<World> w;
  return w;
}
World& world() {
  if (!world_slot()) world_slot() = std::make_unique<World>();
  return *world_slot();
}

double elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Each iteration runs the probe and then bare ssh with the same script and options, so both
// see the same load on a shared machine; the counters are their medians and the ratio.
void BM_ProbeBesideBareSsh(benchmark::State& state) {
  auto& w = world();
  const bool master = state.range(0) == 1;
  master ? w.start_master() : w.stop_master();
  const auto args =
      compute::ssh_client::batch_args(w.config, "good", std::string(compute::kProbeScript));
  std::vector<double> probe_ms;
  std::vector<double> bare_ms;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto answer = compute::compute_probe(w.env, "good");
    probe_ms.push_back(elapsed_ms(start));
    if (!answer || !answer->reachable) {
      state.SkipWithError(answer ? answer->message.value_or("unreachable").c_str()
                                 : answer.error().message().c_str());
      break;
    }
    start = std::chrono::steady_clock::now();
    (void)w.run_ssh(args);
    bare_ms.push_back(elapsed_ms(start));
  }
  const double probe = median(probe_ms);
  const double bare = median(bare_ms);
  state.counters["probe_p50_ms"] = probe;
  state.counters["bare_p50_ms"] = bare;
  state.counters["probe_over_bare"] = bare > 0 ? probe / bare : 0;
}

void BM_EnsureConfigUnchanged(benchmark::State& state) {
  auto& w = world();
  const fs::path file = w.config;
  struct stat before {};
  ::stat(file.c_str(), &before);
  for (auto _ : state) benchmark::DoNotOptimize(compute::ensure_config(w.env));
  struct stat after {};
  ::stat(file.c_str(), &after);
  if (before.st_ino != after.st_ino) state.SkipWithError("ensure_config rewrote an unchanged file");
}

// Argument 0: without a master; 1: with one.
BENCHMARK(BM_ProbeBesideBareSsh)->Arg(0)->Arg(1)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnsureConfigUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Ends the master, stops sshd and removes the throwaway account.
  world_slot().reset();
  return 0;
}

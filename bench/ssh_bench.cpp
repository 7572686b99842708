// The cost of the remote probe against a real sshd on loopback, without and with a shared
// connection master, each beside bare `ssh` running the same 534-byte script with the same
// options in the same run; and the cost of ensure_config, which runs before every shared
// ssh command and every 600 ms of a sign-in.
//
// Targets: compute_probe at most 1.1 times bare ssh in both modes, at least 5 times faster
// with a master than without; ensure_config at most 0.1 ms per call with no write when
// nothing changed. The p50_ms counter is the median of the iterations.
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

namespace {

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
    sshd.install_client_config(
        home.home(),
        account.made() ? account.name() : compute::testing::LoopbackSshd::account_name());
    config = compute::ensure_config(env).value().string();
  }
  ~World() {
    stop_master();
    std::error_code ignored;
    fs::remove_all(compute::control_folder(), ignored);
  }
  void run_ssh(std::vector<std::string> args) {
    (void)tep_core::process::run_capture(tep_core::process::Command("ssh")
                                             .search_path(tep_core::process::PathSearch::Yes)
                                             .add_args(args)
                                             .set_stdin(tep_core::process::Stdio::Null),
                                         std::chrono::seconds(30));
  }
  // A master for "good", started in batch mode with the plain key.
  void start_master() {
    run_ssh({"-F", config, "-M", "-N", "-f", "-o", "ControlPersist=8h", "--", "good"});
  }
  void stop_master() { run_ssh(compute::ssh_client::control_args(config, compute::ssh_client::Control::Exit, "good")); }
};

std::unique_ptr<World>& world_slot() {
  static std::unique_ptr<World> w;
  return w;
}
World& world() {
  if (!world_slot()) world_slot() = std::make_unique<World>();
  return *world_slot();
}

template <class Body>
void timed(benchmark::State& state, Body body) {
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    body();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
}

void probe(benchmark::State& state, bool master) {
  auto& w = world();
  master ? w.start_master() : w.stop_master();
  timed(state, [&] {
    auto answer = compute::compute_probe(w.env, "good");
    if (!answer || !answer->reachable)
      state.SkipWithError(answer ? answer->message.value_or("unreachable").c_str()
                                 : answer.error().message().c_str());
  });
}

void bare(benchmark::State& state, bool master) {
  auto& w = world();
  master ? w.start_master() : w.stop_master();
  const auto args =
      compute::ssh_client::batch_args(w.config, "good", std::string(compute::kProbeScript));
  timed(state, [&] { w.run_ssh(args); });
}

void BM_ProbeWithoutMaster(benchmark::State& state) { probe(state, false); }
void BM_BareSshWithoutMaster(benchmark::State& state) { bare(state, false); }
void BM_ProbeWithMaster(benchmark::State& state) { probe(state, true); }
void BM_BareSshWithMaster(benchmark::State& state) { bare(state, true); }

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

BENCHMARK(BM_ProbeWithoutMaster)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSshWithoutMaster)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProbeWithMaster)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSshWithMaster)->Iterations(100)->Unit(benchmark::kMillisecond);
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

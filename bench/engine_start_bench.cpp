// From an engine start to the engine's first authenticated 200 on /global/health:
// start_runtime (everything it prepares, then the spawn) against the same engine binary
// started bare with `opencode serve`, in the same run and with the same fresh folders.
//
// Needs the engine placed beside the build's executables (build/<dir>/bin/opencode).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "bench/engine_bench_support.hpp"
#include "core/base/crypto.hpp"
#include "core/base/http_client.hpp"
#include "core/base/process.hpp"
#include "core/engine/engine_start.hpp"
#include "core/engine/lifecycle.hpp"
#include "core/engine/links.hpp"
#include "core/env/env.hpp"

namespace {

namespace fs = std::filesystem;
using engine_bench::engine_binary;
using engine_bench::wait_healthy;
using Clock = std::chrono::steady_clock;

// A fresh HOME and XDG folders for one engine.
fs::path fresh_home() {
  const fs::path dir = fs::temp_directory_path() / ("engine-bench-" + tep_core::random_hex(6));
  for (const char* name :
       {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
    fs::create_directories(dir / "home" / name);
    ::setenv(name, (dir / "home" / name).c_str(), 1);
  }
  return dir;
}

void BM_BareServe(benchmark::State& state) {
  if (!fs::exists(engine_binary())) return state.SkipWithError("bin/opencode is missing");
  for (auto _ : state) {
    const fs::path dir = fresh_home();
    const std::uint16_t port = tep_core::env::free_port();
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    const auto start = Clock::now();
    auto child = tep_core::process::spawn(engine_bench::bare_serve(port));
    if (!child || !wait_healthy(url)) return state.SkipWithError("the bare engine did not answer");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    (void)child->kill_group(std::chrono::milliseconds(0));
    fs::remove_all(dir);
  }
}

void BM_StartRuntime(benchmark::State& state) {
  if (!fs::exists(engine_binary())) return state.SkipWithError("bin/opencode is missing");
  for (auto _ : state) {
    const fs::path dir = fresh_home();
    auto env = tep_core::env::Env::create(dir / "data", dir / "res", std::nullopt, "0.10.10");
    env.set_links(tep_core::engine::with_program(engine_binary()));
    const auto start = Clock::now();
    auto url = tep_core::engine::start_runtime(env);
    if (!url || !wait_healthy(*url)) return state.SkipWithError("the engine did not answer");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    tep_core::engine::stop_runtime(env.runtime());
    fs::remove_all(dir);
  }
}

// Alternating runs keep both measured under the same machine load.
BENCHMARK(BM_BareServe)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StartRuntime)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BareServe)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StartRuntime)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

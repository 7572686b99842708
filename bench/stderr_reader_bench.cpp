// The engine's standard-error reader under a flood: a stand-in engine writes 100 MB to
// standard error, either as short lines or without any line break. Reported: lines per
// second through the reader (each line is logged and kept in the tail) and the process's
// peak resident memory, which stays bounded by the 64 KiB line cap and the eight-line
// tail whatever the engine writes. The reference is the same flood read from a raw pipe
// that only counts line feeds. Rates are per second of wall time, since what matters is how
// long the engine's writes wait on the reader. Compare the two with interleaved rounds:
//   stderr_reader_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/crypto.hpp"
#include "core/base/process.hpp"
#include "core/engine/engine_failure.hpp"
#include "core/env/env.hpp"

namespace {

namespace fs = std::filesystem;

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return 0;
}

void flood(benchmark::State& state, const std::string& script, std::uint64_t lines_per_round) {
  const fs::path dir = fs::temp_directory_path() / ("stderr-bench-" + tep_core::random_hex(6));
  fs::create_directories(dir);
  auto env = tep_core::env::Env::create(dir, dir, std::nullopt, "1");
  env.runtime().restart_stderr_tail(1);
  const long rss_before = status_kib("VmRSS:");
  std::uint64_t lines_total = 0;
  for (auto _ : state) {
    tep_core::process::Command command("/bin/sh");
    command.arg("-c").arg(script).set_stderr(tep_core::process::Stdio::Pipe);
    auto child = tep_core::process::spawn(command);
    if (!child) return state.SkipWithError("could not start the stand-in engine");
    tep_core::UniqueFd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, child->pid(), 0)));
    tep_core::engine::drain_stderr(env, child->stderr_pipe().get(), exit_fd.get(), 1);
    (void)child->wait();
    lines_total += lines_per_round;
    state.PauseTiming();
    fs::remove(dir / "debug.log");
    state.ResumeTiming();
  }
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(lines_total), benchmark::Counter::kIsRate);
  state.counters["peak_rss_kib"] = static_cast<double>(status_kib("VmHWM:"));
  state.counters["rss_growth_kib"] = static_cast<double>(status_kib("VmRSS:") - rss_before);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 100 * 1024 * 1024);
  fs::remove_all(dir);
}

// The reference: the same flood read from the pipe in 64 KiB reads, counting line feeds and
// nothing else.
void raw_pipe(benchmark::State& state, const std::string& script) {
  std::uint64_t lines_total = 0;
  std::vector<char> buffer(64 * 1024);
  for (auto _ : state) {
    tep_core::process::Command command("/bin/sh");
    command.arg("-c").arg(script).set_stderr(tep_core::process::Stdio::Pipe);
    auto child = tep_core::process::spawn(command);
    if (!child) return state.SkipWithError("could not start the stand-in engine");
    const int fd = child->stderr_pipe().get();
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      lines_total += static_cast<std::uint64_t>(std::count(buffer.data(), buffer.data() + n, '\n'));
    }
    (void)child->wait();
  }
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(lines_total), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 100 * 1024 * 1024);
}

constexpr const char* kShortLines =
    "yes 'Error: a fairly ordinary engine complaint at line 42' | head -c 104857600 >&2";

// 100 MiB of 53-byte lines (52 characters and a line feed): 1,978,446 lines.
void BM_ShortLines(benchmark::State& state) { flood(state, kShortLines, 1978446); }

void BM_ShortLinesRawPipe(benchmark::State& state) { raw_pipe(state, kShortLines); }

// 100 MiB without a line break: cut into 1,600 lines of 64 KiB.
void BM_NoLineBreaks(benchmark::State& state) {
  flood(state, "head -c 104857600 /dev/zero | tr '\\0' x >&2", 1600);
}

BENCHMARK(BM_ShortLines)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ShortLinesRawPipe)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_NoLineBreaks)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Throughput of the atomic file write, on the working folder's file system and on tmpfs.
//
// Each iteration replaces one settings-sized file: create the temporary sibling, write,
// fsync, rename, fsync the folder. The numbers are dominated by the two fsyncs on a disk
// file system; on tmpfs they show the cost of the routine itself.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/base/files.hpp"

namespace {

namespace fs = std::filesystem;

void run(benchmark::State& state, const fs::path& base) {
  std::error_code ec;
  if (!fs::is_directory(base, ec)) {
    state.SkipWithError(("folder not available: " + base.string()).c_str());
    return;
  }
  const fs::path folder = base / ("write_atomic_bench." + std::to_string(::getpid()));
  fs::create_directories(folder, ec);
  const fs::path target = folder / "settings.json";
  const std::string bytes(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    auto written = tep_core::write_atomic(target, bytes);
    if (!written) {
      state.SkipWithError(written.error().message().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
  fs::remove_all(folder, ec);
}

void BM_WriteAtomicWorkingFolder(benchmark::State& state) { run(state, fs::current_path()); }
void BM_WriteAtomicTmpfs(benchmark::State& state) { run(state, "/dev/shm"); }

BENCHMARK(BM_WriteAtomicWorkingFolder)->Arg(256)->Arg(64 * 1024)->Arg(1024 * 1024)->UseRealTime();
BENCHMARK(BM_WriteAtomicTmpfs)->Arg(256)->Arg(64 * 1024)->Arg(1024 * 1024)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

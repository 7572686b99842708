// The workspace file layer on large inputs: reading a 25 MiB image for the interface
// (time and peak memory), the bounded walks of list_notebooks and locate_under over a
// 50,000-entry tree, and one listing of a folder of 100,000 entries.
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "core/workspace_files/listings.hpp"
#include "core/workspace_files/paths.hpp"
#include "core/workspace_files/read.hpp"

namespace fs = std::filesystem;
namespace wf = tep_core::workspace_files;

namespace {

// The process id in the folder name keeps two runs at the same time apart, and /dev/shm is
// preferred so that disk speed stays out of the timings.
fs::path scratch(const char* name) {
  const fs::path base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : fs::temp_directory_path();
  const fs::path dir = base / (std::string("wsf-bench-") + name + "-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

void touch(const fs::path& path) { std::ofstream(path) << ""; }

// On Linux `ru_maxrss` is in KiB and is a high-water mark: it never falls when memory is freed.
long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_ReadArtifact25MiBPng(benchmark::State& state) {
  const fs::path dir = scratch("read");
  {
    // The inner scope closes the stream, so all 25 blocks of 1,048,576 bytes (26,214,400 bytes)
    // are in the file before the first read.
    std::ofstream out(dir / "big.png", std::ios::binary);
    const std::string block(1 << 20, '\x42');
    for (int i = 0; i < 25; ++i) out << block;
  }
  const long before = peak_rss_kib();
  for (auto _ : state) {
    auto file = wf::read_artifact_at(dir, "big.png");
    if (!file || file->encoding != "base64") state.SkipWithError("read failed");
    benchmark::DoNotOptimize(file);
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
  state.counters["peak_growth_MiB"] = static_cast<double>(peak_rss_kib() - before) / 1024.0;
  fs::remove_all(dir);
}
// The fixed count stops the library from calling the function several times to find one. An
// earlier call would already have raised the peak, and the growth counter would then show almost
// nothing.
BENCHMARK(BM_ReadArtifact25MiBPng)->Unit(benchmark::kMillisecond)->Iterations(10);

// Lets `main` know whether the tree exists without calling `tree_50k`, which would build it.
bool tree_made = false;

// 50 folders of 1,000 entries, a notebook in every tenth file.
const fs::path& tree_50k() {
  static const fs::path dir = [] {
    const fs::path d = scratch("tree");
    for (int f = 0; f < 50; ++f) {
      const fs::path folder = d / ("folder" + std::to_string(f));
      fs::create_directories(folder);
      // 999 files and the folder itself make 1,000 entries, so 50 folders give 50,000. Numbers 0,
      // 10, ... 990 are notebooks: 100 a folder, 5,000 in all.
      for (int i = 0; i < 999; ++i)
        touch(folder / ("file" + std::to_string(i) + (i % 10 == 0 ? ".ipynb" : ".csv")));
    }
    tree_made = true;
    return d;
  }();
  return dir;
}

void BM_ListNotebooks50kTree(benchmark::State& state) {
  const fs::path& dir = tree_50k();
  for (auto _ : state) {
    auto list = wf::notebooks_under(dir);
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_ListNotebooks50kTree)->Unit(benchmark::kMillisecond);

void BM_LocateUnderMissName50kTree(benchmark::State& state) {
  const fs::path& dir = tree_50k();
  for (auto _ : state) {
    // The tree holds no .png file, so no match can end the search early.
    auto found = wf::locate_under(dir, "nowhere/absent.png");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_LocateUnderMissName50kTree)->Unit(benchmark::kMillisecond);

void BM_DirEntries100k(benchmark::State& state) {
  const fs::path dir = scratch("flat");
  fs::create_directories(dir / "big");
  for (int i = 0; i < 100'000; ++i) touch(dir / "big" / ("Entry-" + std::to_string(i) + ".dat"));
  for (auto _ : state) {
    auto list = wf::dir_entries(dir, "big");
    // The size check keeps a shortened listing from being timed as a full one.
    if (!list || list->size() != 100'000) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(list);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_DirEntries100k)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  if (tree_made) fs::remove_all(tree_50k(), ec);
  return 0;
}

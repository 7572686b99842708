// Latency of mapped_path with a migration journal whose sources hold 100,000 inventory
// entries: a lookup while the journal is unchanged (the remembered parse is used), the
// first lookup after the journal was rewritten (read and parse again), and, for scale, a
// lookup without any journal.
//
// The journal lives on tmpfs (/dev/shm when writable), so the numbers show the routine
// rather than the disk. LIBRARY_JOURNAL_BENCH_ENTRIES changes the entry count.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/base/crypto.hpp"
#include "core/library/migration_journal.hpp"

namespace {

namespace fs = std::filesystem;
namespace lib = tep_core::library;
using Clock = std::chrono::steady_clock;

fs::path scratch(const char* name) {
  const fs::path base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : fs::temp_directory_path();
  const fs::path dir =
      base / (std::string("mapped-path-bench-") + name + "-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

std::size_t entry_count() {
  const char* value = std::getenv("LIBRARY_JOURNAL_BENCH_ENTRIES");
  return value && *value ? std::stoul(value) : 100000;
}

// A completed migration of one old library folder with `entries` files in folders of
// 1,000, and the mappings the status reports for it.
lib::Journal journal_for(const fs::path& data, std::size_t entries) {
  lib::Journal j;
  j.status.root = data / "library";
  j.status.migration = lib::MigrationPhase::Complete;
  j.status.mappings = {{"/home/user/Documents/Quamor", data / "library"},
                       {"/home/user/Documents/Quamor/projects", data / "library" / "projects"}};
  lib::Source source;
  source.from = "/home/user/Documents/Quamor";
  const auto folder_entry = [](const fs::path& path) {
    lib::CopyEntry e;
    e.path = path;
    e.directory = true;
    return e;
  };
  source.entries.push_back(folder_entry(""));
  for (std::size_t i = 0; i < entries; ++i) {
    const fs::path folder = "projects/p" + std::to_string(i / 1000);
    if (i % 1000 == 0) source.entries.push_back(folder_entry(folder));
    lib::CopyEntry file;
    file.path = folder / ("result-" + std::to_string(i) + ".csv");
    file.bytes = 4096 + i;
    file.sha256 = tep_core::sha256_hex(std::to_string(i));
    source.entries.push_back(std::move(file));
  }
  source.identity = std::pair<std::uint64_t, std::uint64_t>(2049, 131);
  j.sources.push_back(std::move(source));
  j.recovery = data / ("library-recovery-" + tep_core::random_hex(10));
  j.had_database = true;
  return j;
}

struct Fixture {
  fs::path top;
  tep_core::env::Env env;
  lib::Journal journal;
};

Fixture make_fixture(const char* name, bool with_journal) {
  const fs::path top = scratch(name);
  auto env = tep_core::env::Env::create(top / "data", top / "resources", std::nullopt, "bench");
  fs::create_directories(top / "data");
  lib::Journal journal = journal_for(top / "data", entry_count());
  if (with_journal && !lib::save(top / "data", journal)) std::abort();
  return {top, std::move(env), std::move(journal)};
}

constexpr const char* kStoredPath = "/home/user/Documents/Quamor/projects/p7/result-7001.csv";

void BM_MappedPathUnchangedJournal(benchmark::State& state) {
  Fixture f = make_fixture("cached", true);
  if (!lib::mapped_path(f.env, kStoredPath)) state.SkipWithError("mapped_path failed");
  for (auto _ : state) {
    auto mapped = lib::mapped_path(f.env, kStoredPath);
    if (!mapped) state.SkipWithError(mapped.error().message().c_str());
    benchmark::DoNotOptimize(mapped);
  }
  state.counters["journal_MiB"] =
      static_cast<double>(fs::file_size(f.top / "data" / lib::kJournalFile)) / (1 << 20);
  fs::remove_all(f.top);
}
BENCHMARK(BM_MappedPathUnchangedJournal)->Unit(benchmark::kMicrosecond);

// Each iteration rewrites the journal (another warning, so another file) untimed, then
// times the first lookup, which must read and parse the new file.
void BM_MappedPathFirstAfterJournalChange(benchmark::State& state) {
  Fixture f = make_fixture("changed", true);
  int round = 0;
  for (auto _ : state) {
    f.journal.status.warnings = {"round " + std::to_string(++round)};
    if (!lib::save(f.top / "data", f.journal)) {
      state.SkipWithError("save failed");
      break;
    }
    const auto start = Clock::now();
    auto mapped = lib::mapped_path(f.env, kStoredPath);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!mapped) state.SkipWithError(mapped.error().message().c_str());
    benchmark::DoNotOptimize(mapped);
  }
  fs::remove_all(f.top);
}
BENCHMARK(BM_MappedPathFirstAfterJournalChange)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

void BM_MappedPathNoJournal(benchmark::State& state) {
  Fixture f = make_fixture("none", false);
  for (auto _ : state) {
    auto mapped = lib::mapped_path(f.env, kStoredPath);
    benchmark::DoNotOptimize(mapped);
  }
  fs::remove_all(f.top);
}
BENCHMARK(BM_MappedPathNoJournal)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// Run records and the runs index: the ingest of synthetic run files against the sqlite3
// shell importing the same rows into the same table in one transaction (the peer, in the
// same run), a no-op sync over 1,000 source folders, whole run page calls (page, count and
// facets) at depth with their 99th percentile, on a kept connection and by the runs command's
// road (opened and synced per call), and the output snapshot's capture and compare on
// 50,000 files.
//
//   build/dev/bench/runs_bench --benchmark_filter=...
// The 1,000,000-row cases are registered too; 10,000,000 only with TEP_RUNS_BENCH_10M=1.
// TEP_RUNS_BENCH_CALLS sets how many calls each page case makes (200 unless told);
// TEP_RUNS_BENCH_KEEP=DIR builds the page cases' index of each size once in DIR and reuses it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "core/base/process.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/runs/index.hpp"
#include "core/runs/output_snapshot.hpp"
#include "core/runs/queries.hpp"

namespace {

namespace fs = std::filesystem;
namespace rn = tep_core::runs;
using tep_core::testing::TempDir;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peak_rss_kib() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// About 1 KB per record, with an environment and artifacts; every tenth run failed, one in
// a hundred on "ssh", sessions of 1,000 runs each.
std::string record(long i) {
  std::string status = i % 10 == 0 ? "failed" : "ok";
  std::string surface = i % 100 == 0 ? "ssh" : "local";
  return "{\"runId\":\"run_" + std::to_string(i) +
         "\",\"ts\":" + std::to_string(1'700'000'000 + i / 3) + ",\"sessionId\":\"s" +
         std::to_string(i / 1000) + "\",\"command\":\"python3 train.py --seed " +
         std::to_string(i) + (i % 100'000 == 7 ? " rareword" : "") + "\",\"surface\":\"" + surface +
         "\",\"status\":\"" + status +
         "\",\"wallMs\":1234,\"code\":[{\"path\":\"train.py\",\"hash\":\"sha256:" +
         std::string(64, 'a') +
         "\",\"size\":2048}],\"inputs\":[{\"path\":\"data/in.csv\",\"hash\":\"sha256:" +
         std::string(64, 'b') + "\",\"size\":100000}],\"outputs\":[{\"path\":\"out/model" +
         std::to_string(i % 100) + ".bin\",\"hash\":\"sha256:" + std::string(64, 'c') +
         "\",\"size\":5000}],\"logHash\":\"0123456789abcdef\",\"env\":{\"python\":\"3.11.2\","
         "\"platform\":\"linux-x86_64\",\"app\":\"1.0.0\",\"packages\":{\"count\":120,\"hash\":"
         "\"fedcba9876543210\"},\"hardware\":{\"cpu\":\"Example CPU\",\"cores\":8,\"memGb\":32}}}";
}

std::string csv_field(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Writes `rows` records into `folders` workspace folders of the base (all into the base
// itself when folders is 0), and the same rows as CSV for the shell unless `csv` is empty
// (the page cases have no peer, and at 10 M runs the CSV alone is another 10 GB).
void write_sources(const fs::path& base, long rows, long folders, const fs::path& csv = {}) {
  std::ofstream table;
  if (!csv.empty()) table.open(csv, std::ios::binary);
  std::vector<std::ofstream> files;
  if (folders == 0) {
    fs::create_directories(base / ".tepwork");
    files.emplace_back(base / ".tepwork" / "runs.jsonl", std::ios::binary);
  } else {
    for (long f = 0; f < folders; ++f) {
      fs::path dir = base / "projects" / ("p" + std::to_string(f)) / ".tepwork";
      fs::create_directories(dir);
      files.emplace_back(dir / "runs.jsonl", std::ios::binary);
    }
  }
  for (long i = 0; i < rows; ++i) {
    std::string line = record(i);
    files[static_cast<std::size_t>(i) % files.size()] << line << '\n';
    std::string status = i % 10 == 0 ? "failed" : "ok";
    std::string surface = i % 100 == 0 ? "ssh" : "local";
    if (!table.is_open()) continue;
    table << "run_" << i << ',' << 1'700'000'000 + i / 3 << ',' << status << ',' << surface << ",s"
          << i / 1000 << ',' << csv_field("python3 train.py --seed " + std::to_string(i)) << ','
          << csv_field(line) << '\n';
  }
}

void BM_Ingest(benchmark::State& state) {
  const long rows = state.range(0);
  const long folders = state.range(1);
  for (auto _ : state) {
    TempDir dir("bench-runs");
    const fs::path base = dir.path() / "base";
    write_sources(base, rows, folders, dir.path() / "rows.csv");
    const long rss_before = peak_rss_kib();
    auto start = std::chrono::steady_clock::now();
    // A failure ends the case with its sentence; nothing after it would mean anything.
    const auto skip = [&state](std::string_view what, const std::string& why) {
      std::string text(what);
      text += why;
      state.SkipWithError(text.c_str());
    };
    auto db = rn::open_index(base);
    if (!db) {
      skip("ingest failed: ", db.error().message());
      break;
    }
    if (auto synced = rn::sync_index(*db, base); !synced) {
      skip("ingest failed: ", synced.error().message());
      break;
    }
    const double ours = seconds_since(start);
    const long rss_after = peak_rss_kib();

    // The peer: the same schema, the same rows, one transaction.
    const fs::path peer_db = dir.path() / "peer.db";
    {
      auto peer = rn::open_index(dir.path() / "peer");
      std::error_code ec;
      if (peer) fs::copy_file(dir.path() / "peer" / ".tepwork" / "runs.db", peer_db, ec);
      if (!peer || ec) {
        skip("the peer's empty index could not be made: ",
             peer ? ec.message() : peer.error().message());
        break;
      }
    }
    start = std::chrono::steady_clock::now();
    tep_core::process::Command cli("sqlite3");
    cli.search = tep_core::process::PathSearch::Yes;
    cli.arg(peer_db.string())
        .arg("BEGIN")
        .arg(".mode csv")
        .arg(".import " + (dir.path() / "rows.csv").string() + " runs")
        .arg("COMMIT");
    cli.stdout_mode = tep_core::process::Stdio::Pipe;
    cli.stderr_mode = tep_core::process::Stdio::Pipe;
    auto out = tep_core::process::run_capture(cli, std::nullopt);
    const double peer = seconds_since(start);
    if (!out || !out->status.success()) {
      state.SkipWithError("the sqlite3 shell failed");
      break;
    }

    // A sync with nothing new.
    start = std::chrono::steady_clock::now();
    if (!rn::sync_index(*db, base)) state.SkipWithError("no-op sync failed");
    const double noop = seconds_since(start);

    state.counters["rows_per_s"] = rows / ours;
    state.counters["cli_rows_per_s"] = rows / peer;
    state.counters["ratio"] = peer / ours;
    state.counters["noop_sync_ms"] = noop * 1000;
    state.counters["peak_rss_growth_MiB"] = (rss_after - rss_before) / 1024.0;
  }
}
BENCHMARK(BM_Ingest)
    ->Args({100'000, 0})
    ->Args({100'000, 1'000})
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 1'000})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

int page_calls() {
  const char* text = std::getenv("TEP_RUNS_BENCH_CALLS");
  const int calls = text ? std::atoi(text) : 0;
  return calls > 0 ? calls : 200;
}

// Pages of an index of `rows` runs through the whole `query_runs` call (page, count and
// facets, as the caller pays for them): each case walks its pages along the cursor, back to
// the first page after the last, and reports the median and the 99th percentile of the
// calls, the first call of the filter apart.
// The index the page cases share, built once per size and removed when the program ends
// (each is several gigabytes at 1 M runs).
TempDir* pages_dir = nullptr;

// How each call reaches the index: `Kept` calls `query_runs` on one connection the case
// keeps open, `Command` takes the runs command's road for every call (the index opened and
// synced, then queried, as `query_runs_cmd` does), which is what the interface waits for.
enum class Road { Kept, Command };

void run_pages(benchmark::State& state, Road road) {
  TempDir*& dir = pages_dir;
  static long built = 0;
  const long rows = state.range(0);
  // TEP_RUNS_BENCH_KEEP names a folder where the index of each size is built once and kept
  // for later runs, so that a change to the queries is measured without the ingest before it.
  const char* keep = std::getenv("TEP_RUNS_BENCH_KEEP");
  fs::path base;
  if (keep && *keep) {
    base = fs::path(keep) / std::to_string(rows);
    if (!fs::exists(base / ".tepwork" / "runs.db")) {
      fs::create_directories(base);
      write_sources(base, rows, 0);
      auto db = rn::open_index(base);
      if (!db || !rn::sync_index(*db, base)) state.SkipWithError("ingest failed");
    }
  } else {
    if (built != rows) {
      delete dir;
      dir = new TempDir("bench-runs-pages");
      write_sources(dir->path(), rows, 0);
      auto db = rn::open_index(dir->path());
      if (!db || !rn::sync_index(*db, dir->path())) state.SkipWithError("ingest failed");
      built = rows;
    }
    base = dir->path();
  }
  auto db = rn::open_index(base);
  const int which = static_cast<int>(state.range(1));
  rn::RunQuery start;
  switch (which) {
    case 0:
      break;  // first page
    case 1:
      start.before_ts = 1'700'000'000 + (rows - rows * 9 / 10) / 3;  // deep cursor
      start.before_rowid = rows - rows * 9 / 10;
      break;
    case 2:
      start.status = "ok";
      break;  // 90 %
    case 3:
      start.surface = "ssh";
      break;  // 1 %
    case 4:
      start.session_id = "s7";
      break;
    case 5:
      start.search = "rareword";
      break;
    case 6:
      start.search = "train.py";
      break;
  }
  rn::RunQuery query = start;
  std::vector<double> ms;
  std::size_t shown = 0;
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    tep_core::Result<rn::RunPage> page = tep_core::fail("no page");
    if (road == Road::Kept) {
      page = rn::query_runs(*db, query);
    } else {
      tep_core::Status done = rn::with_synced_index(base, rn::Links{}, [&](auto& kept) {
        page = rn::query_runs(kept, query);
        return tep_core::Status{};
      });
      if (!done) page = tep_core::fail(done.error().message());
    }
    ms.push_back(seconds_since(began) * 1000);
    if (!page) {
      state.SkipWithError(page.error().message().c_str());
      break;
    }
    shown += page->rows.size();
    query = start;
    if (page->next) {
      query.before_ts = page->next->ts;
      query.before_rowid = page->next->rowid;
    }
  }
  if (ms.empty()) return;
  state.counters["first_call_ms"] = ms.front();
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  state.counters["rows_shown"] = static_cast<double>(shown);
}

void BM_RunPages(benchmark::State& state) { run_pages(state, Road::Kept); }
BENCHMARK(BM_RunPages)
    ->ArgsProduct({{100'000, 1'000'000}, {0, 1, 2, 3, 4, 5, 6}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(page_calls());
void BM_RunPagesByCommand(benchmark::State& state) { run_pages(state, Road::Command); }
BENCHMARK(BM_RunPagesByCommand)
    ->ArgsProduct({{100'000, 1'000'000}, {0, 3, 6}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(page_calls());

void BM_OutputSnapshot(benchmark::State& state) {
  TempDir dir("bench-runs-snap");
  for (int i = 0; i < 50'000; ++i) {
    fs::path file =
        dir.path() / ("d" + std::to_string(i / 500)) / ("f" + std::to_string(i) + ".txt");
    fs::create_directories(file.parent_path());
    std::ofstream(file) << i;
  }
  rn::OutputSnapshot before = rn::OutputSnapshot::capture(dir.path(), rn::kSnapshotCap);
  double capture = 0, compare = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto picture = rn::OutputSnapshot::capture(dir.path(), rn::kSnapshotCap);
    capture = seconds_since(start);
    start = std::chrono::steady_clock::now();
    auto changed = before.changed_outputs(dir.path());
    compare = seconds_since(start);
    benchmark::DoNotOptimize(picture);
    benchmark::DoNotOptimize(changed);
  }
  state.counters["capture_ms"] = capture * 1000;
  state.counters["compare_ms"] = compare * 1000;
  state.counters["files"] = static_cast<double>(before.files.size());
}
BENCHMARK(BM_OutputSnapshot)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // Ten million records are about 10 GB of run files: only on request.
  if (const char* big = std::getenv("TEP_RUNS_BENCH_10M"); big && std::string(big) == "1") {
    benchmark::RegisterBenchmark("BM_Ingest", BM_Ingest)
        ->Args({10'000'000, 0})
        ->Args({10'000'000, 1'000})
        ->Unit(benchmark::kSecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("BM_RunPages", BM_RunPages)
        ->ArgsProduct({{10'000'000}, {0, 1, 2, 3, 4, 5, 6}})
        ->Unit(benchmark::kMillisecond)
        ->Iterations(page_calls());
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete pages_dir;
  return 0;
}

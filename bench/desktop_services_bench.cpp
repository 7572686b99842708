// The desktop services against the tools they stand beside, in the same run:
//  - the resource and port monitor with about 1,000 processes and 100 listeners in this
//    process's tree, against `ps` and `lsof` with the same switches run alone;
//  - the update download of a 200 MB file from a loopback server against `curl -o`, and
//    the signature check against `minisign -V` on the same file.
// Run: build/dev/bench/desktop_services_bench (needs python3, ps, lsof, curl, minisign).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "core/base/process.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/platform/process_monitor.hpp"
#include "core/platform/updater.hpp"

namespace {

namespace fs = std::filesystem;
namespace process = tep_core::process;
namespace platform = tep_core::platform;

// Runs one command to its end, found through PATH, and hands back its standard output. An empty
// string comes back when `run_capture` yields no result; the exit status is not looked at here.
// `argv` must hold at least the program name, since `front()` is read unchecked.
std::string run(const std::vector<std::string>& argv) {
  process::Command c(argv.front());
  c.args.assign(argv.begin() + 1, argv.end());
  c.search_path(process::PathSearch::Yes).set_stdin(process::Stdio::Null);
  auto out = process::run_capture(c, std::chrono::minutes(5));
  return out ? out->stdout_text : "";
}

// About 1,000 sleeping processes and one process with 100 listeners, all children of
// this process, kept for the whole run.
struct Tree {
  Tree() {
    process::Command sleepers("/bin/sh");
    // The closing `wait` keeps the shell alive as the parent of the sleeps. Without it the shell
    // would exit, the sleeps would be reparented, and a walk down from this process would no
    // longer find them.
    sleepers.args = {"-c", "for i in $(seq 1000); do sleep 3600 & done; wait"};
    sleepers.set_stdin(process::Stdio::Null);
    children.push_back(std::move(*process::spawn(sleepers)));
    process::Command listeners("python3");
    // The script blocks in `sys.stdin.read()` until its input ends, so a pipe, unlike the null
    // device, keeps the 100 sockets open. Binding to port 0 lets the kernel pick a free port for
    // each.
    listeners.search_path(process::PathSearch::Yes).set_stdin(process::Stdio::Pipe);
    listeners.args = {"-c",
                      "import socket,sys\n"
                      "s=[socket.socket() for _ in range(100)]\n"
                      "[x.bind(('127.0.0.1',0)) or x.listen() for x in s]\n"
                      "sys.stdin.read()\n"};
    children.push_back(std::move(*process::spawn(listeners)));
    // `spawn` does not wait for the shell's loop or for Python to start listening, so this pause
    // gives both time to finish before anything is measured.
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }
  std::vector<process::Child> children;
};
// Built on the first call and shared afterwards, however often the library re-enters a benchmark.
// Callers call it before their timed loop, which keeps the start-up and its pause out of the
// figures.
Tree& tree() {
  static Tree t;
  return t;
}

void BM_SystemResources(benchmark::State& state) {
  tree();
  for (auto _ : state) {
    auto rows = platform::read_processes();
    auto usage = platform::resource_usage(*rows, static_cast<std::uint32_t>(::getpid()), {});
    benchmark::DoNotOptimize(usage);
    // Assigned rather than added, so the counter shows the count of the last iteration, not a sum.
    state.counters["processes"] = static_cast<double>(usage.process_count);
  }
}
BENCHMARK(BM_SystemResources)->Unit(benchmark::kMillisecond);

void BM_PsAlone(benchmark::State& state) {
  tree();
  for (auto _ : state) benchmark::DoNotOptimize(run({"ps", "-Ao", "pid=,ppid=,rss=,pcpu=,comm="}));
}
BENCHMARK(BM_PsAlone)->Unit(benchmark::kMillisecond);

void BM_ListeningPorts(benchmark::State& state) {
  tree();
  for (auto _ : state) {
    auto rows = platform::read_processes();
    std::vector<std::uint32_t> owned;
    // The walk from this process's pid down to its descendants is timed too, since the port lookup
    // needs their pids.
    for (const auto& row : platform::tree_of(*rows, static_cast<std::uint32_t>(::getpid())))
      owned.push_back(row.pid);
    auto ports = platform::listening_ports_of(owned);
    state.counters["ports"] = static_cast<double>(ports->size());
  }
}
BENCHMARK(BM_ListeningPorts)->Unit(benchmark::kMillisecond);

// The two commands run one after the other, so the figure is the sum of both, including starting
// each process.
void BM_PsAndLsofAlone(benchmark::State& state) {
  tree();
  for (auto _ : state) {
    benchmark::DoNotOptimize(run({"ps", "-Ao", "pid=,ppid=,rss=,pcpu=,comm="}));
    benchmark::DoNotOptimize(run({"lsof", "-nP", "-iTCP", "-sTCP:LISTEN", "-F", "pcn"}));
  }
}
BENCHMARK(BM_PsAndLsofAlone)->Unit(benchmark::kMillisecond);

// A 200 MB release served by Python's HTTP server on loopback, signed with a key made here.
struct Release {
  Release() {
    file = dir.path() / "release.bin";
    run({"sh", "-c", "head -c 200000000 /dev/urandom > '" + file.string() + "'"});
    // `-W` makes a key without a password; otherwise minisign would ask for one, and `run` gives
    // it no input to read.
    run({"minisign", "-G", "-W", "-p", (dir.path() / "k.pub").string(), "-s",
         (dir.path() / "k.sec").string()});
    // Needs both the file and the key from the steps above, and leaves the signature beside the
    // file as `release.bin.minisig`, which is read next.
    run({"minisign", "-S", "-s", (dir.path() / "k.sec").string(), "-m", file.string()});
    std::ifstream k(dir.path() / "k.pub"), s(file.string() + ".minisig");
    key.assign(std::istreambuf_iterator<char>(k), {});
    signature.assign(std::istreambuf_iterator<char>(s), {});
    process::Command server("python3");
    // The working directory is the folder the server publishes, so `/release.bin` in the URL names
    // the file made above.
    server.search_path(process::PathSearch::Yes)
        .set_stdin(process::Stdio::Null)
        .set_stdout(process::Stdio::Null)
        .set_stderr(process::Stdio::Null)
        .current_dir(dir.path());
    server.args = {"-m", "http.server", "--bind", "127.0.0.1", "18734"};
    child.emplace(std::move(*process::spawn(server)));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    url = "http://127.0.0.1:18734/release.bin";
  }
  // Declared before `child`, so it is destroyed after it: members go in reverse order.
  tep_core::testing::TempDir dir{"update-bench"};
  fs::path file;
  std::string key, signature, url;
  std::optional<process::Child> child;
};
Release& release() {
  static Release r;
  return r;
}

void BM_UpdateDownload(benchmark::State& state) {
  auto& r = release();
  for (auto _ : state) {
    std::uint64_t bytes = 0;
    auto path = platform::updater::download(
        {"2.0.0", std::nullopt, r.url, r.signature}, r.dir.path() / "downloads", {},
        [&](std::uint64_t n, std::optional<std::uint64_t>) { bytes += n; }, [] {});
    fs::remove(*path);
    // `SetBytesProcessed` replaces the total, so the earlier value is added back in: three
    // downloads of 200 MB end at 600 MB, from which the library works out the throughput.
    state.SetBytesProcessed(state.bytes_processed() + static_cast<std::int64_t>(bytes));
  }
}
BENCHMARK(BM_UpdateDownload)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CurlDownload(benchmark::State& state) {
  auto& r = release();
  for (auto _ : state) {
    run({"curl", "-s", "-o", (r.dir.path() / "curl.bin").string(), r.url});
    // The size is read from disk because curl reports nothing here; `file_size` throws if curl
    // left no file.
    state.SetBytesProcessed(state.bytes_processed() +
                            static_cast<std::int64_t>(fs::file_size(r.dir.path() / "curl.bin")));
  }
}
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->Iterations(3);

// Key and signature are passed as text already in memory, while the minisign peer below also pays
// for starting a process and reading both from disk.
void BM_Verify(benchmark::State& state) {
  auto& r = release();
  for (auto _ : state)
    if (!platform::updater::verify(r.file, r.signature, r.key)) state.SkipWithError("bad");
}
BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MinisignVerify(benchmark::State& state) {
  auto& r = release();
  for (auto _ : state)
    run({"minisign", "-V", "-p", (r.dir.path() / "k.pub").string(), "-m", r.file.string()});
}
BENCHMARK(BM_MinisignVerify)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

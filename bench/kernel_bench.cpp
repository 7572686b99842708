// Notebook kernels against a raw pipe harness on the same bridge script, in the same run:
//
// - Round trip: `kernel_execute` of `1+1` through the command layer (dispatcher, blocking
//   pool, registry, protocol, JSON answer), 10,000 cells after 500 of warm-up, against a
//   harness that writes the same request line to the bridge's request descriptor and
//   reads the reply line. Reported: p50 and p99 of both, in microseconds, and the ratios.
// - The same round trip for a notebook's kernel (a notebook in the active workspace, named
//   relative to it as the interface names it), 5,000 cells after 500 of warm-up.
// - A 100 MB cell: `print("x" * 100_000_000)` from request to answer through the command
//   layer, against the harness reading the same reply, three cells each in turns. Reported:
//   the medians of both in seconds and their ratio; the application's peak resident memory
//   above idle during a cell (MB, and per MB of output) and its resident memory after the
//   answer, above idle.
// - Cold start: the first cell of a new kernel with the interpreter found first among the
//   candidates ("python3" on PATH) and found last (PATH without Python, so every candidate
//   before /usr/bin/python3 fails its check). Reported only.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "apps/desktop/commands/dispatcher.hpp"
#include "apps/desktop/commands/kernels.hpp"
#include "apps/desktop/commands/table.hpp"
#include "apps/desktop/commands/testing/invoke.hpp"
#include "apps/desktop/handle/async_runtime.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "core/base/process.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/compute/kernel_bridge.hpp"
#include "core/compute/python_choice.hpp"
#include "core/env/layout.hpp"
#include "core/env/which.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tep_core::Json;
using namespace vexa_workbench;

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return 0;
}

// Resets the peak resident size the kernel reports in VmHWM.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// The application side: an Env in a temporary data folder and the real command table.
struct App {
  tep_core::testing::TempDir root{"kernel-bench"};
  tep_core::testing::HomeSandbox home{root.path()};
  app::AsyncRuntime runtime{4};
  app::AppHandle handle{nullptr, &runtime};
  commands::Dispatcher dispatcher{handle, &commands::find_command};

  App() {
    handle.states().manage(std::make_shared<app::EnvState>(app::EnvState{
        tep_core::env::Env::create(root.path() / "data", root.path() / "res", std::nullopt, "b")}));
    kernels::manage_states(handle);
  }
  ~App() {
    kernels::kill_kernel(handle);
    runtime.shutdown();
  }
  Json execute(const std::string& code, const std::optional<std::string>& notebook = {}) {
    Json args = {{"code", code}};
    if (notebook) args["notebook"] = *notebook;
    auto sent = commands::testing::send(dispatcher, "kernel_execute", std::move(args),
                                        std::chrono::seconds(600));
    if (!sent.answer || !sent.answer->ok) std::abort();
    return std::move(sent.answer->value);
  }
};

// The bridge script run directly, with the request and reply pipes on its descriptors.
struct Harness {
  tep_core::testing::TempDir root{"kernel-harness"};
  std::optional<tep_core::process::Child> child;
  int request = -1;
  int reply = -1;
  std::string buffer;

  Harness() {
    const fs::path script = root.path() / "kernel_bridge.py";
    std::ofstream(script) << tep_core::compute::python_bridge_script();
    int req[2], rep[2];
    if (::pipe2(req, O_CLOEXEC) != 0 || ::pipe2(rep, O_CLOEXEC) != 0) std::abort();
    auto python = tep_core::which::find_on_path("python3", tep_core::env::enriched_path());
    tep_core::process::Command command(*python);
    command.arg(script.string())
        .set_env("QUAMOR_KERNEL_REQUEST_FD", "3")
        .set_env("QUAMOR_KERNEL_REPLY_FD", "4")
        .set_stdin(tep_core::process::Stdio::Null)
        .set_stdout(tep_core::process::Stdio::Null)
        .pass_fd(req[0], 3)
        .pass_fd(rep[1], 4);
    child.emplace(tep_core::process::spawn(command).value());
    ::close(req[0]);
    ::close(rep[1]);
    request = req[1];
    reply = rep[0];
  }
  ~Harness() {
    ::close(request);
    ::close(reply);
  }
  std::size_t round_trip(const std::string& line) {
    if (::write(request, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      std::abort();
    buffer.clear();
    char chunk[65536];
    for (;;) {
      ssize_t got = ::read(reply, chunk, sizeof chunk);
      if (got <= 0) std::abort();
      buffer.append(chunk, static_cast<std::size_t>(got));
      if (buffer.back() == '\n') return buffer.size();
    }
  }
};

// Runs `cells` timed cells on each side, taking turns, after 500 untimed ones.
void round_trips(benchmark::State& state, int cells, const std::optional<std::string>& notebook,
                 App& app) {
  Harness harness;
  const std::string line = R"({"id": "1", "code": "1+1"})"
                           "\n";
  std::vector<double> app_us, raw_us;
  for (int i = 0; i < 500; ++i) {
    app.execute("1+1", notebook);
    harness.round_trip(line);
  }
  for (int i = 0; i < cells; ++i) {
    auto start = Clock::now();
    app.execute("1+1", notebook);
    auto middle = Clock::now();
    harness.round_trip(line);
    auto end = Clock::now();
    app_us.push_back(std::chrono::duration<double, std::micro>(middle - start).count());
    raw_us.push_back(std::chrono::duration<double, std::micro>(end - middle).count());
  }
  state.counters["app_p50_us"] = percentile(app_us, 0.5);
  state.counters["app_p99_us"] = percentile(app_us, 0.99);
  state.counters["raw_p50_us"] = percentile(raw_us, 0.5);
  state.counters["raw_p99_us"] = percentile(raw_us, 0.99);
  state.counters["p50_ratio"] = percentile(app_us, 0.5) / percentile(raw_us, 0.5);
  state.counters["p99_ratio"] = percentile(app_us, 0.99) / percentile(raw_us, 0.99);
}

void BM_RoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    App app;
    round_trips(state, 10000, std::nullopt, app);
  }
}
BENCHMARK(BM_RoundTrip)->Iterations(1)->Unit(benchmark::kSecond);

void BM_NotebookRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    App app;
    const auto workspace = tep_core::env::workspace_dir(app::env_of(app.handle));
    if (!workspace) std::abort();
    fs::create_directories(*workspace / "analysis");
    std::ofstream(*workspace / "analysis" / "bench.ipynb") << "{}";
    round_trips(state, 5000, "analysis/bench.ipynb", app);
  }
}
BENCHMARK(BM_NotebookRoundTrip)->Iterations(1)->Unit(benchmark::kSecond);

void BM_HundredMegabyteCell(benchmark::State& state) {
  const std::string code = "print(\"x\" * 100_000_000)";
  const std::string raw_line = R"j({"id": "2", "code": "print(\"x\" * 100_000_000)"})j"
                               "\n";
  for (auto _ : state) {
    App app;
    app.execute("1");
    Harness harness;
    harness.round_trip(R"({"id": "1", "code": "1"})"
                       "\n");
    // Three cells on each side, taking turns and starting with the other side each time, so
    // neither pays alone for the first large allocation or a busy moment of the machine.
    std::vector<double> app_s, raw_s;
    double peak_mb = 0, after_mb = 0;
    for (int round = 0; round < 6; ++round) {
      const bool app_turn = (round % 4 == 0) || (round % 4 == 3);
      if (app_turn) {
        const long idle = status_kib("VmRSS:");
        reset_peak();
        auto start = Clock::now();
        Json answer = app.execute(code);
        app_s.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        peak_mb = std::max(peak_mb, static_cast<double>(status_kib("VmHWM:") - idle) / 1024.0);
        if (answer["stdout"].get_ref<const std::string&>().size() != 100'000'001) std::abort();
        answer = Json();
        after_mb = std::max(after_mb, static_cast<double>(status_kib("VmRSS:") - idle) / 1024.0);
      } else {
        auto start = Clock::now();
        harness.round_trip(raw_line);
        raw_s.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      }
    }
    const double app_median = percentile(app_s, 0.5), raw_median = percentile(raw_s, 0.5);
    state.counters["app_s"] = app_median;
    state.counters["raw_s"] = raw_median;
    state.counters["time_ratio"] = app_median / raw_median;
    state.counters["peak_above_idle_MB"] = peak_mb;
    state.counters["peak_per_output_MB"] = peak_mb / 100.0;
    state.counters["after_above_idle_MB"] = after_mb;
  }
}
BENCHMARK(BM_HundredMegabyteCell)->Iterations(1)->Unit(benchmark::kSecond);

void BM_ColdStart(benchmark::State& state) {
  const bool last = state.range(0) == 1;
  for (auto _ : state) {
    std::optional<tep_core::testing::ScopedEnv> path;
    tep_core::testing::TempDir empty{"no-python"};
    if (last) path.emplace("PATH", empty.path().string());
    App app;
    auto start = Clock::now();
    app.execute("1");
    state.counters["first_cell_ms"] =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    auto choice = tep_core::compute::python_bin(app::env_of(app.handle));
    state.SetLabel(choice ? choice->path : choice.error().message());
  }
}
BENCHMARK(BM_ColdStart)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

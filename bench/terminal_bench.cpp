// The terminals against a raw pseudo-terminal, in the same run:
//
// - Throughput: `head -c N /dev/zero | base64` in a terminal, every data event encoded as
//   the window delivery encodes it (a JSON string), against a plain read() loop on a PTY
//   running the same command. Reported: bytes per second of both, their ratio, events per
//   second, the process's CPU time per second of wall time, and the growth of resident
//   memory over the run. Arguments are MiB of input (256 for quick runs, 1024 for the full).
// - Keystroke echo: one character written until the data event carrying its echo arrives,
//   with real bash at its prompt, 2,000 keystrokes (a character and a backspace in turn),
//   against a raw write/read on a PTY running the same bash. Reported: p50 and p99 of both.
// - Probe: what `terminal_probe` does (every terminal probed and encoded) with 20 terminals,
//   one of them running a Codex stand-in that holds its rollout file open. Each round
//   starts a new stand-in, so the first probe after it is a cache miss and the second a
//   hit. Reported: p50 and the largest of both, in milliseconds per call.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/process.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/compute/terminal.hpp"
#include "core/compute/terminal_probe.hpp"
#include "core/env/env.hpp"
#include "core/platform/pty.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tep_core::Json;

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// A sandbox for the application side: HOME and the data folder in a temporary folder.
struct Sandbox {
  Sandbox() {
    fs::create_directories(dir.path() / "home");
    setenv("HOME", (dir.path() / "home").c_str(), 1);
    setenv("SHELL", "/bin/bash", 1);
  }
  tep_core::testing::TempDir dir{"terminal-bench"};
  tep_core::env::Env env =
      tep_core::env::Env::create(dir.path() / "data", dir.path() / "res", std::nullopt, "bench");
};

// Events of one terminal as the window would take them: each payload encoded to JSON text.
struct Counting {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t bytes = 0, events = 0;
  bool exited = false;
  Clock::time_point last_event;

  tep_core::compute::TerminalEventSink sink() {
    return [this](const std::string& name, const Json& payload,
                  tep_core::compute::TerminalDelivered delivered) {
      const std::string encoded = payload.dump();
      std::lock_guard lock(mutex);
      if (payload.is_string()) {
        bytes += payload.get_ref<const std::string&>().size();
        ++events;
      } else if (name.ends_with("/exit")) {
        exited = true;
      }
      last_event = Clock::now();
      benchmark::DoNotOptimize(encoded);
      changed.notify_all();
      delivered();
      return true;
    };
  }
};

std::string throughput_command(std::int64_t mib) {
  return "head -c " + std::to_string(mib) + "M /dev/zero | base64";
}

void BM_TerminalThroughput(benchmark::State& state) {
  const std::int64_t mib = state.range(0);
  Sandbox box;
  for (auto _ : state) {
    // The raw side: a read() loop on a PTY running the same command.
    auto pty = tep_core::platform::Pty::open({24, 80});
    auto child =
        pty->spawn(tep_core::process::Command("/bin/bash").arg("-c").arg(throughput_command(mib)));
    const auto raw_start = Clock::now();
    std::uint64_t raw_bytes = 0, raw_reads = 0;
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(pty->master(), buffer, sizeof buffer);
      if (n <= 0) break;
      raw_bytes += static_cast<std::uint64_t>(n);
      ++raw_reads;
    }
    const double raw_seconds = std::chrono::duration<double>(Clock::now() - raw_start).count();
    (void)child->wait();

    // The terminal side.
    Counting counting;
    tep_core::compute::Terminals terminals(counting.sink());
    const long rss_before = rss_kib();
    const double cpu_before = cpu_seconds();
    const auto start = Clock::now();
    (void)terminals.open(box.env, {"bench", std::nullopt, 80, 24});
    (void)terminals.write("bench", throughput_command(mib) + "; exit\n");
    {
      std::unique_lock lock(counting.mutex);
      counting.changed.wait(lock, [&] { return counting.exited; });
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpu_seconds() - cpu_before;
    state.counters["raw_MBps"] = static_cast<double>(raw_bytes) / raw_seconds / 1e6;
    state.counters["raw_bytes_per_read"] = static_cast<double>(raw_bytes) / raw_reads;
    state.counters["terminal_MBps"] = static_cast<double>(counting.bytes) / seconds / 1e6;
    state.counters["ratio"] = (static_cast<double>(counting.bytes) / seconds) /
                              (static_cast<double>(raw_bytes) / raw_seconds);
    state.counters["events_per_s"] = static_cast<double>(counting.events) / seconds;
    state.counters["cpu_cores"] = cpu / seconds;
    state.counters["rss_growth_KiB"] = static_cast<double>(rss_kib() - rss_before);
  }
}
BENCHMARK(BM_TerminalThroughput)->Arg(256)->Arg(1024)->Iterations(1)->Unit(benchmark::kSecond);

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

void BM_KeystrokeEcho(benchmark::State& state) {
  constexpr int kKeystrokes = 2000;
  const char keys[2] = {'a', '\x7f'};
  Sandbox box;
  for (auto _ : state) {
    // Raw: the same bash on a PTY, one byte written, the echo read back.
    auto pty = tep_core::platform::Pty::open({24, 80});
    auto bash = pty->spawn(tep_core::process::Command("/bin/bash").arg("-i"));
    char buffer[8192];
    auto drain = [&](int quiet_ms) {
      pollfd fd{pty->master(), POLLIN, 0};
      while (::poll(&fd, 1, quiet_ms) > 0 && ::read(pty->master(), buffer, sizeof buffer) > 0) {
      }
    };
    drain(500);
    std::vector<double> raw;
    for (int i = 0; i < kKeystrokes; ++i) {
      const auto t0 = Clock::now();
      (void)::write(pty->master(), &keys[i % 2], 1);
      (void)::read(pty->master(), buffer, sizeof buffer);
      raw.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      drain(0);
    }
    (void)bash->kill_group(std::chrono::milliseconds(0));

    // The terminal, events counted as they arrive.
    Counting counting;
    tep_core::compute::Terminals terminals(counting.sink());
    (void)terminals.open(box.env, {"keys", std::nullopt, 80, 24});
    auto quiet = [&](int ms) {
      for (;;) {
        std::unique_lock lock(counting.mutex);
        const auto seen = counting.events;
        counting.changed.wait_for(lock, std::chrono::milliseconds(ms));
        if (counting.events == seen) return;
      }
    };
    quiet(500);
    std::vector<double> via_terminal;
    for (int i = 0; i < kKeystrokes; ++i) {
      std::uint64_t before;
      {
        std::lock_guard lock(counting.mutex);
        before = counting.events;
      }
      const auto t0 = Clock::now();
      (void)terminals.write("keys", std::string(1, keys[i % 2]));
      std::unique_lock lock(counting.mutex);
      counting.changed.wait(lock, [&] { return counting.events > before; });
      via_terminal.push_back(
          std::chrono::duration<double, std::micro>(counting.last_event - t0).count());
    }
    state.counters["raw_p50_us"] = percentile(raw, 0.5);
    state.counters["raw_p99_us"] = percentile(raw, 0.99);
    state.counters["terminal_p50_us"] = percentile(via_terminal, 0.5);
    state.counters["terminal_p99_us"] = percentile(via_terminal, 0.99);
  }
}
BENCHMARK(BM_KeystrokeEcho)->Iterations(1)->Unit(benchmark::kMillisecond);

// Every terminal probed and encoded, as the command does.
Json probe_all(const tep_core::compute::Terminals& terminals) {
  Json answer = Json::object();
  for (const auto& target : terminals.targets())
    answer[target.id] =
        tep_core::compute::to_json(tep_core::compute::probe(target.pid, target.foreground_group));
  return answer;
}

// Waits until `done` holds, at most 20 s; false when it never did.
template <class F>
bool wait_until(F done) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void BM_TerminalProbe(benchmark::State& state) {
  constexpr int kTerminals = 20;
  constexpr int kRounds = 30;
  Sandbox box;
  const fs::path bin = box.dir.path() / "bin";
  fs::create_directories(bin);
  {
    std::ofstream script(bin / "codex");
    script << "#!/bin/bash\nexec 3<\"$1\"\n: > \"$2\"\nwhile :; do sleep 0.2; done\n";
  }
  fs::permissions(bin / "codex", fs::perms::owner_all);
  const fs::path sessions = box.dir.path() / "codex-home" / "sessions" / "2026";
  fs::create_directories(sessions);
  for (auto _ : state) {
    Counting counting;
    tep_core::compute::Terminals terminals(counting.sink());
    for (int i = 0; i < kTerminals; ++i)
      (void)terminals.open(box.env, {"t" + std::to_string(i), std::nullopt, 80, 24});
    std::vector<double> misses, hits;
    for (int round = 0; round < kRounds; ++round) {
      const std::string n = std::to_string(round);
      const fs::path rollout = sessions / ("rollout-" + n + ".jsonl");
      const fs::path ready = box.dir.path() / ("ready-" + n);
      {
        std::ofstream out(rollout);
        out << R"({"type":"session_meta","payload":{"id":"sess-)" << n << R"(","cwd":"/"}})"
            << "\n";
      }
      (void)terminals.write(
          "t0", (bin / "codex").string() + " " + rollout.string() + " " + ready.string() + "\n");
      const bool started = wait_until([&] {
        if (!fs::exists(ready)) return false;
        for (const auto& t : terminals.targets())
          if (t.id == "t0") return t.foreground_group && t.pid && *t.foreground_group != *t.pid;
        return false;
      });
      if (!started) {
        state.SkipWithError("the Codex stand-in did not start in its terminal within 20 s");
        return;
      }
      auto t0 = Clock::now();
      Json first = probe_all(terminals);
      misses.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      t0 = Clock::now();
      Json second = probe_all(terminals);
      hits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (first["t0"]["agent"].is_null() || first != second) {
        state.SkipWithError("the probe did not find the Codex stand-in the same way twice");
        return;
      }
      (void)terminals.write("t0", "\x03");
      wait_until([&] {
        for (const auto& t : terminals.targets())
          if (t.id == "t0") return t.foreground_group && t.pid && *t.foreground_group == *t.pid;
        return false;
      });
    }
    state.counters["miss_p50_ms"] = percentile(misses, 0.5);
    state.counters["miss_max_ms"] = *std::max_element(misses.begin(), misses.end());
    state.counters["hit_p50_ms"] = percentile(hits, 0.5);
    state.counters["hit_max_ms"] = *std::max_element(hits.begin(), hits.end());
  }
}
BENCHMARK(BM_TerminalProbe)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The agent host's line path: from an agent's standard output to the event sink.
//
// The agent is `cat` of a prepared file (then a long sleep), so the numbers show the
// host's own cost: the reader, the UTF-8 check, the JSON inspection, the journal and the
// sink. Reported counters: lines or bytes per second, and the peak resident memory of the
// benchmark process (bounded by the 16 MiB journal plus one frame in flight; the input
// files are written in small pieces so they do not count), and for paced small lines the
// added latency from the agent's write to the sink (p50, p99, max in microseconds).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "core/acp/host.hpp"
#include "core/base/crypto.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tep_core;

class CountingSink final : public acp::EventSink {
 public:
  void on_event(const acp::Event& event) override {
    if (event.kind != acp::Event::Kind::Line) return;
    const auto& line = event.payload["line"].get_ref<const std::string&>();
    if (line.find("x/done") != std::string::npos) {
      std::lock_guard lock(mutex_);
      done_ = true;
      wake_.notify_all();
    }
    lines_.fetch_add(1, std::memory_order_relaxed);
  }
  void wait_done() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return done_; });
    done_ = false;
  }
  std::uint64_t lines() const { return lines_.load(); }

 private:
  std::atomic<std::uint64_t> lines_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
};

struct Bench {
  fs::path dir = fs::temp_directory_path() / ("acp-bench-" + random_hex(6));
  std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
  std::shared_ptr<acp::AcpHost> host;

  Bench() {
    fs::create_directories(dir);
    acp::HostLinks links;
    links.events = sink;
    links.queue = [](instruction_queue::QueueRequest) {
      return Result<instruction_queue::QueueSnapshot>(instruction_queue::QueueSnapshot{});
    };
    host = acp::AcpHost::create(env::Env::create(dir, dir, std::nullopt, "bench"), links).value();
  }
  ~Bench() {
    host->shutdown();
    fs::remove_all(dir);
  }
  // Starts an agent that writes the file and then stays.
  acp::Attachment start(const std::string& id, const fs::path& file) {
    return host
        ->start(id, "sh", {file.string()},
                [file] {
                  process::Command cmd("/bin/sh");
                  cmd.arg("-c").arg("cat \"$0\"; exec sleep 1000").arg(file.string());
                  return Result<process::Command>(cmd);
                })
        .value();
  }
};

// Writes one "x/pad" notification of `size` bytes (line end included) in small pieces,
// so that making the file does not raise the peak memory the benchmark reports.
void write_pad_frame(std::ofstream& out, std::size_t size) {
  const std::string head = R"({"jsonrpc":"2.0","method":"x/pad","params":{"p":")";
  const std::string tail = "\"}}\n";
  out << head;
  const std::string piece(65536, 'a');
  for (std::size_t left = size - head.size() - tail.size(); left > 0;) {
    const std::size_t n = std::min(left, piece.size());
    out.write(piece.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  out << tail;
}

double peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

void BM_SmallUpdateLines(benchmark::State& state) {
  Bench bench;
  const auto count = static_cast<std::size_t>(state.range(0));
  const fs::path file = bench.dir / "lines.jsonl";
  {
    std::ofstream out(file, std::ios::binary);
    const std::string line =
        R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"x"}}}})"
        "\n";
    for (std::size_t i = 0; i < count; ++i) out << line;
    out << R"({"jsonrpc":"2.0","method":"x/done"})"
        << "\n";
  }
  int n = 0;
  for (auto _ : state) {
    const std::string id = "agent-" + std::to_string(n++);
    bench.start(id, file);
    bench.sink->wait_done();
    state.PauseTiming();
    (void)bench.host->stop(id, std::nullopt);
    state.ResumeTiming();
  }
  state.counters["lines_per_s"] = benchmark::Counter(
      static_cast<double>(count + 1) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_SmallUpdateLines)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Added latency per line: the benchmark writes small updates stamped with the steady
// clock into a FIFO that the agent (`cat`) copies to its output, in bursts at about
// 100,000 lines per second, and the sink notes how long each took to arrive.
class LatencySink final : public acp::EventSink {
 public:
  void on_event(const acp::Event& event) override {
    if (event.kind != acp::Event::Kind::Line) return;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    const auto& line = event.payload["line"].get_ref<const std::string&>();
    const auto at = line.find("\"text\":\"T");
    if (at == std::string::npos) return;
    const long long sent = std::strtoll(line.c_str() + at + 9, nullptr, 10);
    std::lock_guard lock(mutex_);
    latencies_.push_back(static_cast<double>(now - sent));
    if (latencies_.size() >= expected_) wake_.notify_all();
  }
  void expect(std::size_t count) {
    std::lock_guard lock(mutex_);
    latencies_.clear();
    latencies_.reserve(count);
    expected_ = count;
  }
  std::vector<double> wait_all() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return latencies_.size() >= expected_; });
    return latencies_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<double> latencies_;
  std::size_t expected_ = 0;
};

void BM_SmallUpdateLatency(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("acp-bench-" + random_hex(6));
  fs::create_directories(dir);
  auto sink = std::make_shared<LatencySink>();
  acp::HostLinks links;
  links.events = sink;
  links.queue = [](instruction_queue::QueueRequest) {
    return Result<instruction_queue::QueueSnapshot>(instruction_queue::QueueSnapshot{});
  };
  auto host =
      acp::AcpHost::create(env::Env::create(dir, dir, std::nullopt, "bench"), links).value();
  const std::size_t count = 200000, burst = 50;
  const auto pause = std::chrono::microseconds(500);  // 50 lines per 0.5 ms
  std::vector<double> all;
  int n = 0;
  for (auto _ : state) {
    const fs::path fifo = dir / ("lines-" + std::to_string(n) + ".fifo");
    if (::mkfifo(fifo.c_str(), 0600) != 0) {
      state.SkipWithError("mkfifo failed");
      break;
    }
    sink->expect(count);
    const std::string id = "agent-" + std::to_string(n++);
    (void)host
        ->start(id, "sh", {fifo.string()},
                [fifo] {
                  process::Command cmd("/bin/sh");
                  cmd.arg("-c").arg("cat \"$0\"; exec sleep 1000").arg(fifo.string());
                  return Result<process::Command>(cmd);
                })
        .value();
    {
      std::ofstream out(fifo, std::ios::binary);
      auto next = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < count; i += burst) {
        std::this_thread::sleep_until(next);
        next += pause;
        for (std::size_t k = 0; k < burst; ++k)
          out << R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"T)"
              << std::chrono::steady_clock::now().time_since_epoch().count() << "\"}}}}\n";
        out.flush();
      }
    }
    auto latencies = sink->wait_all();
    all.insert(all.end(), latencies.begin(), latencies.end());
    state.PauseTiming();
    (void)host->stop(id, std::nullopt);
    state.ResumeTiming();
  }
  if (!all.empty()) {
    std::sort(all.begin(), all.end());
    const auto pick = [&](double q) { return all[static_cast<std::size_t>(q * (all.size() - 1))]; };
    state.counters["p50_us"] = pick(0.50) / 1000.0;
    state.counters["p99_us"] = pick(0.99) / 1000.0;
    state.counters["max_us"] = all.back() / 1000.0;
  }
  host->shutdown();
  fs::remove_all(dir);
}
BENCHMARK(BM_SmallUpdateLatency)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_FullSizeFrames(benchmark::State& state) {
  Bench bench;
  const fs::path file = bench.dir / "frames.jsonl";
  const std::size_t frames = 8;
  {
    std::ofstream out(file, std::ios::binary);
    for (std::size_t i = 0; i < frames; ++i) write_pad_frame(out, 16777216);
    out << R"({"jsonrpc":"2.0","method":"x/done"})"
        << "\n";
  }
  int n = 0;
  for (auto _ : state) {
    const std::string id = "agent-" + std::to_string(n++);
    bench.start(id, file);
    bench.sink->wait_done();
    state.PauseTiming();
    (void)bench.host->stop(id, std::nullopt);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(frames * 16777216) * state.iterations());
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_FullSizeFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReattachFullJournal(benchmark::State& state) {
  Bench bench;
  const fs::path file = bench.dir / "journal.jsonl";
  {
    // Sixteen 1 MiB frames fill the journal to its budget.
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 15; ++i) write_pad_frame(out, 1048576);
    out << R"({"jsonrpc":"2.0","method":"x/done"})"
        << "\n";
  }
  bench.start("agent", file);
  bench.sink->wait_done();
  for (auto _ : state) {
    auto attachment = bench.host->start("agent", "sh", {file.string()}, nullptr).value();
    benchmark::DoNotOptimize(attachment.to_json());
  }
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_ReattachFullJournal)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// The tools relay and the file tools against their references, both sides of each pair in
// every iteration (the order alternating):
//   - start of the relay to its answered initialize, against a stdio server written with the
//     protocol SDK (tests/agent_tools/echo_server.mjs) started the same way;
//   - a small read_file call, client -> relay -> host -> back, against the SDK server's echo
//     call (200 warm-up calls, then 5,000 sequential ones; p50 and p99 as counters), and the
//     same with 16 relays at once (the count of refused calls must stay 0);
//   - a 1 MiB file read in 32 KiB slices (each slice hashes the whole file) against
//     sha256sum run 32 times on it.
// Run: build/dev/bench/agent_tools_bench (scripts/setup installs the SDK).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "core/agent_tools/files.hpp"
#include "core/agent_tools/host.hpp"
#include "core/base/json.hpp"
#include "core/base/process.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "timing.hpp"

namespace {

using bench_support::median;
using bench_support::ms_since;

namespace fs = std::filesystem;
namespace at = tep_core::acp_tools;
using tep_core::Json;
using Clock = std::chrono::steady_clock;

// One stdio peer with its pipes, spoken to one line at a time.
class Peer {
 public:
  // The child's stderr is discarded because nothing here reads it; a pipe left unread could fill
  // up and stall the child in the middle of a call.
  explicit Peer(tep_core::process::Command command) {
    command.set_stdin(tep_core::process::Stdio::Pipe)
        .set_stdout(tep_core::process::Stdio::Pipe)
        .set_stderr(tep_core::process::Stdio::Null);
    child_.emplace(tep_core::process::spawn(command).value());
  }
  // Closing stdin first gives the child an end of file, so it can finish by itself before its
  // group is killed.
  ~Peer() {
    child_->stdin_pipe().reset();
    (void)child_->kill_group(std::chrono::milliseconds(2000));
  }
  // Sends one line and returns the next line the peer prints, without its newline. Ids are not
  // compared, so the peer must print exactly one line per request. A failed write, a read error or
  // an end of file gives an empty string, which callers notice when the text they look for is
  // absent.
  std::string ask(const std::string& line) {
    const std::string out = line + "\n";
    std::size_t sent = 0;
    // A pipe may accept just part of the line, so the loop carries on from the first unsent byte.
    while (sent < out.size()) {
      ssize_t n = ::write(child_->stdin_pipe().get(), out.data() + sent, out.size() - sent);
      if (n <= 0) return "";
      sent += static_cast<std::size_t>(n);
    }
    for (;;) {
      // The buffer is searched before reading, because one read can bring the end of this line
      // together with the start of the next. With "A\nB" buffered, "A" is returned and "B" stays
      // for the following ask.
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string answer = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return answer;
      }
      char chunk[65536];
      ssize_t n = ::read(child_->stdout_pipe().get(), chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  std::optional<tep_core::process::Child> child_;
  std::string buffer_;
};

const fs::path kPeers = AGENT_TOOLS_PEERS;
const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";

// A running tools host with one prepared prompt and a small file.
struct Host {
  // Declared before the host so that it is destroyed after it: members go in reverse order, and
  // the folder outlives this struct's hold on the host that serves from it.
  tep_core::testing::TempDir temp{"tools-bench"};
  std::shared_ptr<at::ToolsHost> tools;
  std::string token;
  Host() {
    fs::create_directories(temp.path() / "ws");
    std::ofstream(temp.path() / "ws" / "small.txt") << "a small file\n";
    auto env = tep_core::env::Env::create(temp.path() / "data", temp.path(), std::nullopt, "1");
    tools = at::ToolsHost::start(env, [](const at::ToolResult&) {}).value();
    at::PrepareArgs args;
    args.key = "bench";
    args.directory = fs::canonical(temp.path() / "ws").string();
    args.policy = at::ToolPolicy{{}, true};
    token = tools->prepare(args).value().second;
  }
  // Builds a new command per call, so several relays can run against the one host, all with the
  // same token. The endpoint travels as an argument, the token through the environment.
  tep_core::process::Command relay() const {
    tep_core::process::Command c(VEXA_BIN);
    c.arg("--quamor-tools-mcp").arg(tools->endpoint()).set_env("QUAMOR_ACP_TOOLS_TOKEN", token);
    return c;
  }
};

tep_core::process::Command sdk_server() {
  tep_core::process::Command c("node");
  c.search_path(tep_core::process::PathSearch::Yes).arg((kPeers / "echo_server.mjs").string());
  return c;
}

// Takes its own copy, since sorting would disturb the caller's order of samples. The index is size
// * p / 100: 5000 samples give 2500 for p 50 and 4950 for p 99. The minimum keeps p 100 on the
// last element. The vector must not be empty.
double percentile_of(std::vector<double> v, int p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * static_cast<std::size_t>(p) / 100)];
}

// Both sides in every iteration, their order alternating, so a load that comes and goes on
// the machine weighs on both alike and the ratio is one of figures taken side by side.
void StartToInitialize(benchmark::State& state) {
  Host host;
  std::vector<double> relay_ms, sdk_ms;
  auto start_one = [&](bool relay) {
    // The clock covers spawning the process, sending the request and reading its answer. The host
    // is already running by then, so its own start is not part of the relay's figure.
    const auto start = Clock::now();
    std::optional<Peer> peer;
    peer.emplace(relay ? host.relay() : sdk_server());
    const std::string answer = peer->ask(kInitialize);
    const double took = ms_since(start);
    // Also catches a peer that died or never started properly, as ask then returns an empty
    // string.
    if (answer.find("protocolVersion") == std::string::npos)
      state.SkipWithError("no initialize answer");
    // Shutdown comes after the time is taken, so it stays out of the figure, but before the next
    // start, so the two sides do not run at once.
    peer.reset();
    (relay ? relay_ms : sdk_ms).push_back(took);
  };
  bool relay_first = true;
  for (auto _ : state) {
    start_one(relay_first);
    start_one(!relay_first);
    relay_first = !relay_first;
  }
  // The counters hold the comparison; the time the library reports per iteration covers both sides
  // and their shutdown together.
  state.counters["relay_ms"] = median(relay_ms);
  state.counters["sdk_ms"] = median(sdk_ms);
  state.counters["ratio"] = median(relay_ms) / median(sdk_ms);
  state.SetLabel("tools relay beside the SDK stdio server (medians)");
}
BENCHMARK(StartToInitialize)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void SequentialCalls(benchmark::State& state) {
  Host host;
  Peer relay(host.relay());
  Peer sdk(sdk_server());
  relay.ask(kInitialize);
  sdk.ask(kInitialize);
  const std::string relay_call =
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"read_file","arguments":{"path":"small.txt"}}})";
  const std::string sdk_call =
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":{"text":"a small file"}}})";
  // These calls go straight to ask, not through call_one, so they leave no samples behind.
  for (int i = 0; i < 200; ++i) {
    relay.ask(relay_call);
    sdk.ask(sdk_call);
  }
  std::vector<double> relay_us, sdk_us;
  // Matches the 5000 iterations registered below, one sample per side in each, so the vectors need
  // not grow between calls.
  relay_us.reserve(5000);
  sdk_us.reserve(5000);
  auto call_one = [&](bool through_relay) {
    const auto start = Clock::now();
    const std::string answer = through_relay ? relay.ask(relay_call) : sdk.ask(sdk_call);
    (through_relay ? relay_us : sdk_us).push_back(ms_since(start) * 1000);
    // Either text is enough to pass, so one check serves both servers' answers. It runs after the
    // sample is stored and does not add to the measured time.
    if (answer.find("\"isError\":false") == std::string::npos &&
        answer.find("small file") == std::string::npos)
      state.SkipWithError("a call failed");
  };
  bool relay_first = true;
  for (auto _ : state) {
    call_one(relay_first);
    call_one(!relay_first);
    relay_first = !relay_first;
  }
  auto total = [](const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return sum;
  };
  state.counters["relay_p50_us"] = percentile_of(relay_us, 50);
  state.counters["relay_p99_us"] = percentile_of(relay_us, 99);
  state.counters["sdk_p50_us"] = percentile_of(sdk_us, 50);
  state.counters["sdk_p99_us"] = percentile_of(sdk_us, 99);
  // Samples are in microseconds, hence the 1e6: 5000 calls taking 1,000,000 us in total give 5000
  // calls per second.
  state.counters["relay_calls_per_s"] = relay_us.size() / (total(relay_us) / 1e6);
  state.counters["sdk_calls_per_s"] = sdk_us.size() / (total(sdk_us) / 1e6);
  state.counters["p50_ratio"] = percentile_of(relay_us, 50) / percentile_of(sdk_us, 50);
  state.counters["p99_ratio"] = percentile_of(relay_us, 99) / percentile_of(sdk_us, 99);
  // Both sides made the same number of calls, so the count cancels out and the totals swap places.
  // Above 1 means the relay is faster, the reverse of the two latency ratios above.
  state.counters["calls_per_s_ratio"] = total(sdk_us) / total(relay_us);
  state.SetLabel("read_file through the relay beside the SDK server's echo");
}
BENCHMARK(SequentialCalls)->Iterations(5000)->UseRealTime();

// The host alone: one raw HTTP exchange per call, no relay in between.
void DirectHostCalls(benchmark::State& state) {
  Host host;
  const bool list = state.range(0) == 1;
  const std::string endpoint = host.tools->endpoint();
  // Skips the 17 characters of the prefix, which the endpoint must start with; stoi stops at the
  // first character that is not a digit, so a path after the port does no harm.
  const int port = std::stoi(endpoint.substr(std::string("http://127.0.0.1:").size()));
  const std::string body =
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"read_file","arguments":{"path":"small.txt"}}})";
  const std::string sent =
      list ? std::string(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})") : body;
  // Built once outside the loop. Content-Length must be the byte count of the body actually
  // chosen, which differs between the two arguments.
  const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nAuthorization: Bearer " + host.token +
                              "\r\nContent-Length: " + std::to_string(sent.size()) + "\r\n\r\n" +
                              sent;
  for (auto _ : state) {
    // A new connection per iteration, so connecting and closing are part of the time.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      state.SkipWithError("connect");
    (void)!::write(fd, request.data(), request.size());
    char buffer[8192];
    // Reads until the host closes the connection, which is what ends the iteration; the reply's
    // length is not parsed.
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
  }
}
BENCHMARK(DirectHostCalls)->Arg(0)->Arg(1)->Iterations(2000)->UseRealTime();

void ParallelRelays(benchmark::State& state) {
  Host host;
  const std::string call =
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"read_file","arguments":{"path":"small.txt"}}})";
  std::atomic<int> refused{0};
  for (auto _ : state) {
    std::vector<std::thread> threads;
    // Each thread has its own relay process, while the host and the counter are shared by
    // reference. The joins below keep those alive for as long as they are used, and put the
    // relays' start and shutdown inside the timed iteration.
    for (int t = 0; t < 16; ++t) {
      threads.emplace_back([&] {
        Peer peer(host.relay());
        peer.ask(kInitialize);
        for (int i = 0; i < 300; ++i)
          if (peer.ask(call).find("-32000") != std::string::npos) ++refused;
      });
    }
    for (auto& t : threads) t.join();
  }
  state.counters["refused_calls"] = refused.load();
  // The library divides this count by elapsed wall time: one iteration makes 4800 calls, so 2
  // seconds would show 2400 per second.
  state.counters["calls_per_s"] =
      benchmark::Counter(16.0 * 300 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(ParallelRelays)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void ReadMiBInSlices(benchmark::State& state) {
  tep_core::testing::TempDir temp("tools-bench-read");
  const fs::path root = fs::canonical(temp.path());
  {
    // The inner block closes the stream, so the whole file is written out before either side reads
    // it.
    std::ofstream out(root / "big.txt");
    // 16,384 lines of 64 bytes make 1,048,576 bytes, exactly 32 slices of 32,768; the last slice
    // starts at 1,015,808. A change of size needs the slice loop changed too.
    for (int i = 0; i < 1024 * 16; ++i) out << std::string(63, 'x') << '\n';
  }
  std::vector<double> tools_ms, sha_ms;
  auto side = [&](bool tools) {
    const auto start = Clock::now();
    if (tools) {
      std::uint64_t offset = 0;
      for (int slice = 0; slice < 32; ++slice) {
        // Called directly in this process, with no relay or host between.
        auto r = at::files::call(root, "read_file",
                                 Json{{"path", "big.txt"}, {"offset", offset}, {"limit", 32768}});
        if (!r) state.SkipWithError(r.error().message().c_str());
        offset += 32768;
      }
    } else {
      // Starts a process for every pass, so this side's time includes 32 process starts as well as
      // the hashing.
      for (int i = 0; i < 32; ++i) {
        tep_core::process::Command c("sha256sum");
        c.search_path(tep_core::process::PathSearch::Yes).arg((root / "big.txt").string());
        auto out = tep_core::process::run_capture(c, std::nullopt);
        if (!out || !out->status.success()) state.SkipWithError("sha256sum failed");
      }
    }
    (tools ? tools_ms : sha_ms).push_back(ms_since(start));
  };
  bool tools_first = true;
  for (auto _ : state) {
    side(tools_first);
    side(!tools_first);
    tools_first = !tools_first;
  }
  state.counters["read_file_ms"] = median(tools_ms);
  state.counters["sha256sum_ms"] = median(sha_ms);
  state.counters["ratio"] = median(tools_ms) / median(sha_ms);
  state.SetLabel("read_file in 32 slices beside sha256sum run 32 times (medians)");
}
BENCHMARK(ReadMiBInSlices)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

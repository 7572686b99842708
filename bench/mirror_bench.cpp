// The conversation mirror's costs:
// - the export and hash of a 50 MB conversation served by a stand-in engine (Python's
//   static file server), against a small Python script that loads the same file, sorts its
//   keys and writes it compactly (its own time, interpreter start excluded);
// - union_messages of 20,000 engine messages and 20,000 copy messages.
// The export reports the process's peak resident memory over the file's size.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "core/base/http_client.hpp"
#include "core/base/json.hpp"
#include "core/base/process.hpp"
#include "core/env/env.hpp"
#include "core/history/import.hpp"
#include "core/history/mirror.hpp"

namespace {

namespace fs = std::filesystem;
using tep_core::Json;
namespace history = tep_core::history;

const fs::path kRoot = fs::temp_directory_path() / ("mirror-bench-" + std::to_string(::getpid()));
const fs::path kServed = kRoot / "served";
const fs::path kExport = kServed / "api/experimental/session/ses_big/export";

// A conversation of about 50 MB: messages with a few parts of text each.
std::uintmax_t write_conversation() {
  fs::create_directories(kExport.parent_path());
  Json messages = Json::array();
  const std::string text(900, 'x');
  for (int i = 0; messages.size() < 50'000; ++i) {
    Json parts = Json::array();
    for (int p = 0; p < 1; ++p)
      parts.push_back({{"type", "text"}, {"text", text + std::to_string(i)}, {"id", "prt_" + std::to_string(i)}});
    messages.push_back({{"id", "msg_" + std::to_string(i)},
                        {"role", i % 2 ? "assistant" : "user"},
                        {"time", {{"created", 1700000000000 + i}}},
                        {"parts", parts}});
  }
  std::ofstream(kExport) << tep_core::json::dump_pretty(
      {{"info", {{"id", "ses_big"}, {"title", "big"}, {"directory", "/tmp"}}},
       {"messages", messages}});
  return fs::file_size(kExport);
}

struct Server {
  tep_core::process::Child child;
  std::string url;
};

Server start_server() {
  const int port = 20000 + ::getpid() % 20000;
  tep_core::process::Command cmd("/usr/bin/python3");
  cmd.add_args({"-m", "http.server", "--bind", "127.0.0.1", "--directory", kServed.string(),
                std::to_string(port)});
  cmd.set_stdout(tep_core::process::Stdio::Null);
  cmd.set_stderr(tep_core::process::Stdio::Null);
  Server server{std::move(*tep_core::process::spawn(cmd)), "http://127.0.0.1:" + std::to_string(port)};
  for (int i = 0; i < 200; ++i) {
    tep_core::HttpRequest probe;
    probe.url = server.url + "/";
    probe.use_system_proxy = false;
    if (auto answer = tep_core::http_send(probe); answer && answer->status == 200) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return server;
}

long peak_kb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_ExportAndHash50MB(benchmark::State& state) {
  const auto size = write_conversation();
  Server server = start_server();
  auto env = tep_core::env::Env::create(kRoot / "data", kRoot / "res", std::nullopt, "bench");
  {
    std::lock_guard lock(env.runtime().lifecycle_mutex);
    env.runtime().lifecycle.url = server.url;
  }
  const long before = peak_kb();
  for (auto _ : state) {
    auto outcome = history::export_session(env, "ses_big", (kRoot / "mirror").string(), std::nullopt);
    if (!outcome) state.SkipWithError(outcome.error().message().c_str());
    benchmark::DoNotOptimize(outcome);
  }
  state.counters["file_MB"] = static_cast<double>(size) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(peak_kb()) / 1e3;
  state.counters["peak_growth_MB"] = static_cast<double>(peak_kb() - before) / 1e3;
  (void)server.child.kill_group(std::chrono::milliseconds(500));
}
BENCHMARK(BM_ExportAndHash50MB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PythonLoadSortDump50MB(benchmark::State& state) {
  if (!fs::exists(kExport)) write_conversation();
  const std::string script =
      "import json,sys,time\n"
      "t=time.perf_counter()\n"
      "v=json.loads(open(sys.argv[1],'rb').read())\n"
      "s=json.dumps(v,sort_keys=True,separators=(',',':'),ensure_ascii=False)\n"
      "print(time.perf_counter()-t)\n";
  for (auto _ : state) {
    tep_core::process::Command cmd("/usr/bin/python3");
    cmd.add_args({"-c", script, kExport.string()});
    cmd.set_stdout(tep_core::process::Stdio::Pipe);
    auto child = tep_core::process::spawn(cmd);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(child->stdout_pipe().get(), buf, sizeof buf)) > 0;)
      out.append(buf, static_cast<std::size_t>(n));
    (void)child->wait();
    state.SetIterationTime(std::stod(out));
  }
}
BENCHMARK(BM_PythonLoadSortDump50MB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_UnionMessages20k(benchmark::State& state) {
  Json local = Json::array();
  Json incoming = Json::array();
  for (int i = 0; i < 20'000; ++i) {
    local.push_back({{"id", "msg_l" + std::to_string(i)}, {"time", {{"created", 2 * i}}}});
    incoming.push_back({{"id", "msg_c" + std::to_string(i)}, {"time", {{"created", 2 * i + 1}}}});
  }
  for (auto _ : state) benchmark::DoNotOptimize(history::union_messages(local, incoming));
}
BENCHMARK(BM_UnionMessages20k)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(kRoot, ec);
  return 0;
}

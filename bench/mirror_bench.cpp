// The conversation mirror's costs:
// - the export and hash of a 50 MB conversation log served by a stand-in engine (a small
//   Python server answering the session list and the history from files), against a small
//   Python script that loads the same log, sorts its keys and writes it compactly (its own
//   time, interpreter start excluded).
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
#include "core/history/mirror.hpp"

namespace {

namespace fs = std::filesystem;
using tep_core::Json;
namespace history = tep_core::history;

// The process id keeps the folders of two simultaneous runs apart. The two paths below are built
// from this one during start-up, so they must stay defined after it.
const fs::path kRoot = fs::temp_directory_path() / ("mirror-bench-" + std::to_string(::getpid()));
const fs::path kServed = kRoot / "served";
const fs::path kExport = kServed / "history.json";

// A conversation log of about 50 MB: its creation, then text events of 900 characters.
std::uintmax_t write_conversation() {
  fs::create_directories(kServed);
  Json events = Json::array();
  const std::string text(900, 'x');
  // Each text event comes to a little over 1,000 bytes with its envelope, so 50,000 of them give
  // about 50 MB. Event 0 alone carries the session's info; the number appended to the other texts
  // makes each one different.
  for (int i = 0; events.size() < 50'000; ++i) {
    Json data = {{"sessionID", "ses_big"}, {"timestamp", 1700000000000 + i}};
    if (i == 0)
      data["info"] = {{"id", "ses_big"}, {"directory", "/tmp"}};
    else
      data["text"] = text + std::to_string(i);
    events.push_back({{"id", "evt_" + std::to_string(i)},
                      {"aggregate_id", "ses_big"},
                      {"seq", i},
                      {"type", i == 0 ? "session.created.1" : "session.next.text.ended.1"},
                      {"data", data}});
  }
  // The unnamed stream is closed at the end of the statement, so the file is complete before
  // file_size reads it.
  std::ofstream(kExport) << tep_core::json::dump(events);
  std::ofstream(kServed / "list.json") << tep_core::json::dump(
      {{"data",
        Json::array(
            {{{"id", "ses_big"}, {"title", "big"}, {"location", {{"directory", "/tmp"}}}}})}});
  return fs::file_size(kExport);
}

// The stand-in engine: the list for GET, the log for POST.
constexpr const char* kServer =
    "import http.server,sys\n"
    "d=sys.argv[1]\n"
    "class H(http.server.BaseHTTPRequestHandler):\n"
    "  def send(s,name):\n"
    "    b=open(d+'/'+name,'rb').read()\n"
    "    s.send_response(200);s.send_header('Content-Type','application/json')\n"
    "    s.send_header('Content-Length',str(len(b)));s.end_headers();s.wfile.write(b)\n"
    "  def do_GET(s): s.send('list.json')\n"
    "  def do_POST(s):\n"
    "    s.rfile.read(int(s.headers.get('Content-Length','0')));s.send('history.json')\n"
    "  def log_message(s,*a): pass\n"
    "http.server.ThreadingHTTPServer(('127.0.0.1',int(sys.argv[2])),H).serve_forever()\n";

// Owns the running Python process and the address it serves; the benchmark ends its process group
// when it is done.
struct Server {
  tep_core::process::Child child;
  std::string url;
};

Server start_server() {
  // Gives a port from 20000 to 39999 that follows from the process id: 123456 leaves 3456, hence
  // port 23456.
  const int port = 20000 + ::getpid() % 20000;
  tep_core::process::Command cmd("/usr/bin/python3");
  cmd.add_args({"-c", kServer, kServed.string(), std::to_string(port)});
  cmd.set_stdout(tep_core::process::Stdio::Null);
  cmd.set_stderr(tep_core::process::Stdio::Null);
  Server server{std::move(*tep_core::process::spawn(cmd)),
                "http://127.0.0.1:" + std::to_string(port)};
  // Python needs a moment to start and bind its port, so the list is requested until it comes back
  // with status 200, with up to 200 pauses of 50 ms, about 10 s of sleep.
  for (int i = 0; i < 200; ++i) {
    tep_core::HttpRequest probe;
    probe.url = server.url + "/";
    // Keeps the machine's proxy settings out of a loopback request.
    probe.use_system_proxy = false;
    if (auto answer = tep_core::http_send(probe); answer && answer->status == 200) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return server;
}

// A high mark in KiB on Linux: it never falls, even after memory is freed.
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
  // Taken after the log was built in this same process, so peak_growth_MB shows only what the
  // exports add above the mark already reached, and is 0 if they stay below it.
  const long before = peak_kb();
  for (auto _ : state) {
    auto outcome =
        history::export_session(env, "ses_big", (kRoot / "mirror").string(), std::nullopt);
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
  // The export benchmark is registered first and leaves the log behind; this line lets a filter
  // run the Python one alone.
  if (!fs::exists(kExport)) write_conversation();
  // The clock starts after the imports and covers reading, parsing and dumping, not writing the
  // result to a file.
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
    // The output may arrive in pieces, so it is read until the child closes its end, and only then
    // is the child waited for.
    for (ssize_t n; (n = ::read(child->stdout_pipe().get(), buf, sizeof buf)) > 0;)
      out.append(buf, static_cast<std::size_t>(n));
    (void)child->wait();
    // The script prints seconds, which is what the manual time expects: 0.85 is reported as 850
    // ms.
    state.SetIterationTime(std::stod(out));
  }
}
BENCHMARK(BM_PythonLoadSortDump50MB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

// Written out instead of using BENCHMARK_MAIN so that the scratch folder can be removed after the
// last benchmark. The error code keeps a failed removal from throwing.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(kRoot, ec);
  return 0;
}

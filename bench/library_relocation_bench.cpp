// Relocation of a library with 1,000 conversations through the real engine: the whole
// relocate_store (private engine start, the moves, the SQL rewrite and its checks), and,
// on an identical copy, the 1,000 move calls alone against a running engine, so the share
// of the moves in the whole can be read off.
//
// The conversations are created once through the engine's own API (POST /session), each
// in its own folder of an older library; every iteration works on a fresh copy of that
// data root. Needs the engine placed beside the build's executables (build/<dir>/bin).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/base/crypto.hpp"
#include "core/base/json.hpp"
#include "core/base/sqlite.hpp"
#include "core/library/store_relocation.hpp"
#include "core/library/testing/engine_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace lib = tep_core::library;
using Clock = std::chrono::steady_clock;

constexpr int kConversations = 1000;

struct Seeded {
  fs::path top;       // everything of this run
  fs::path old_root;  // the older library; the recorded folders lie below it
  fs::path data;      // the template data root
  double seconds = 0;
};

void die(const std::string& what) {
  std::fprintf(stderr, "library_relocation_bench: %s\n", what.c_str());
  std::exit(1);
}

bool g_seeded = false;

const Seeded& seeded() {
  static const Seeded seed = [] {
    g_seeded = true;
    Seeded s;
    s.top = fs::temp_directory_path() / ("relocation-bench-" + tep_core::random_hex(6));
    s.old_root = s.top / "old";
    s.data = s.top / "template";
    const auto started = Clock::now();
    auto server = lib::testing::EngineServer::start(s.data);
    if (!server) die(server.error().message());
    for (int i = 0; i < kConversations; ++i) {
      const fs::path folder = s.old_root / "sessions" / ("c" + std::to_string(i));
      fs::create_directories(folder);
      auto id = (*server)->create_session(folder);
      if (!id) die(id.error().message());
    }
    (*server)->stop();
    auto db = tep_core::sqlite::Database::open(lib::testing::engine_database(s.data),
                                               tep_core::sqlite::OpenMode::ReadWrite);
    if (!db || !db->exec("PRAGMA wal_checkpoint(TRUNCATE)")) die("checkpoint failed");
    s.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::fprintf(stderr, "seeded %d conversations through the API in %.1f s\n", kConversations,
                 s.seconds);
    return s;
  }();
  return seed;
}

// A fresh copy of the template data root, with the engine in its resource folder.
fs::path fresh_copy(const Seeded& s) {
  const fs::path copy = s.top / ("run-" + tep_core::random_hex(4));
  fs::create_directories(copy);
  fs::copy(s.data, copy / "data", fs::copy_options::recursive);
  fs::create_directories(copy / "resources");
  fs::create_symlink(lib::testing::placed_engine(), copy / "resources" / "opencode");
  return copy;
}

void BM_RelocateStore(benchmark::State& state) {
  const Seeded& s = seeded();
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path copy = fresh_copy(s);
    auto env = tep_core::env::Env::create(copy / "data", copy / "resources", std::nullopt, "bench");
    state.ResumeTiming();
    auto done = lib::relocate_store(env, {{s.old_root, copy / "data" / "library"}});
    state.PauseTiming();
    if (!done) die(done.error().message());
    fs::remove_all(copy);
    state.ResumeTiming();
  }
  state.counters["conversations"] = kConversations;
}

void BM_MoveCallsOnly(benchmark::State& state) {
  const Seeded& s = seeded();
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path copy = fresh_copy(s);
    auto listed = lib::sessions(copy / "data");
    if (!listed) die(listed.error().message());
    auto server = lib::testing::EngineServer::start(copy / "data");
    if (!server) die(server.error().message());
    std::vector<std::string> bodies;
    for (const auto& [id, folder] : *listed) {
      const fs::path target = copy / "data" / "library" / folder.lexically_relative(s.old_root);
      fs::create_directories(target);
      tep_core::Json body = tep_core::Json::object();
      body["sessionID"] = id;
      body["destination"] = tep_core::Json::object({{"directory", target.string()}});
      body["moveChanges"] = false;
      bodies.push_back(tep_core::json::dump(body));
    }
    state.ResumeTiming();
    for (const std::string& body : bodies) {
      auto answer = (*server)->request("POST", "/experimental/control-plane/move-session", body);
      if (!answer || answer->status < 200 || answer->status > 299) die("a move failed");
    }
    state.PauseTiming();
    (*server)->stop();
    fs::remove_all(copy);
    state.ResumeTiming();
  }
  state.counters["conversations"] = kConversations;
}

BENCHMARK(BM_RelocateStore)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_MoveCallsOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  if (g_seeded) fs::remove_all(seeded().top, ignored);
  return 0;
}

// The projects subsystem against the floors the same machine gives in the same run:
//
//   copy_tree/*        the import's tree copy against `cp -a` of the same tree (many small
//                      files, and a few large ones; copy_file_range where the file system
//                      allows it)
//   list_projects      the registry's listing of 500 projects (50 imported in place)
//                      against one directory listing plus 500 small reads and parses
//   inside_check       is_inside_registered_project for a path in the last project against
//                      the same floor
//   protocol_copy      a protocol of many files into another project against `cp -r`: the
//                      price of checking every entry and of the staging folder
//
// Every copy goes to a fresh destination and is removed outside the timed part; sources
// are written once before the first run, so every run reads from the page cache.
//
// Settings (environment):
//   PROJECTS_BENCH_DIR       folder to work in (default /dev/shm, else the temp folder)
//   PROJECTS_BENCH_SMALL     files:bytes of the small-file tree (default 100000:4096)
//   PROJECTS_BENCH_LARGE     files:total bytes of the large-file tree (default 10:1073741824)
//   PROJECTS_BENCH_PROTOCOL  files of the protocol (default 10000)
// For a quick check: PROJECTS_BENCH_SMALL=2000:4096 PROJECTS_BENCH_LARGE=4:67108864.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/env/env.hpp"
#include "core/env/layout.hpp"
#include "core/projects/import.hpp"
#include "core/projects/meta.hpp"
#include "core/projects/protocol_copy.hpp"
#include "core/projects/registry.hpp"
#include "core/projects/tree.hpp"

namespace {
namespace fs = std::filesystem;
namespace project = tep_core::project;

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

std::pair<std::uint64_t, std::uint64_t> pair_of(const char* name, const char* fallback) {
  const std::string text = env_or(name, fallback);
  const auto colon = text.find(':');
  return {std::stoull(text.substr(0, colon)), std::stoull(text.substr(colon + 1))};
}

fs::path work() {
  static const fs::path folder = [] {
    fs::path base = env_or("PROJECTS_BENCH_DIR", "");
    if (base.empty())
      base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : fs::temp_directory_path();
    fs::path made = base / ("projects-bench-" + tep_core::random_hex(6));
    fs::create_directories(made);
    return made;
  }();
  return folder;
}

void write_bytes(const fs::path& path, std::uint64_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::string chunk(1 << 20, 'x');
  while (size > 0) {
    auto n = std::min<std::uint64_t>(size, chunk.size());
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    size -= n;
  }
}

// files spread over folders of 1,000 entries each.
fs::path tree_of(const std::string& name, std::uint64_t files, std::uint64_t bytes_each) {
  const fs::path root = work() / name;
  if (fs::exists(root)) return root;
  for (std::uint64_t i = 0; i < files; ++i)
    write_bytes(root / ("d" + std::to_string(i / 1000)) / ("f" + std::to_string(i)), bytes_each);
  return root;
}

void run_copy(benchmark::State& state, const fs::path& source, bool ours) {
  std::uint64_t round = 0;
  for (auto _ : state) {
    const fs::path target = work() / ("copy-" + std::to_string(round++));
    if (ours) {
      if (!project::copy_tree(source, target)) state.SkipWithError("copy failed");
    } else {
      const std::string command = "cp -a '" + source.string() + "' '" + target.string() + "'";
      if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
    }
    state.PauseTiming();
    (void)project::tree::remove_tree(target);
    state.ResumeTiming();
  }
}

fs::path small_tree() {
  auto [files, bytes] = pair_of("PROJECTS_BENCH_SMALL", "100000:4096");
  return tree_of("small", files, bytes);
}
fs::path large_tree() {
  auto [files, total] = pair_of("PROJECTS_BENCH_LARGE", "10:1073741824");
  return tree_of("large", files, total / files);
}

void BM_copy_tree_small(benchmark::State& s) { run_copy(s, small_tree(), true); }
void BM_cp_a_small(benchmark::State& s) { run_copy(s, small_tree(), false); }
void BM_copy_tree_large(benchmark::State& s) { run_copy(s, large_tree(), true); }
void BM_cp_a_large(benchmark::State& s) { run_copy(s, large_tree(), false); }

// 500 projects, 50 of them imported in place from folders outside the base workspace.
struct Registry {
  tep_core::env::Env env;
  fs::path base;
};
Registry& registry() {
  static Registry made = [] {
    const fs::path data = work() / "data";
    auto env = tep_core::env::Env::create(data, data, std::nullopt, "bench");
    const fs::path base = tep_core::env::base_workspace_dir(env).value();
    for (int i = 0; i < 500; ++i) {
      project::ProjectMeta meta;
      meta.id = tep_core::random_hex(8);
      meta.name = "Project " + std::to_string(i);
      meta.created_at = 1;
      if (i % 10 == 0) {
        const fs::path outside = work() / "outside" / std::to_string(i);
        fs::create_directories(outside);
        meta.source_path = outside.string();
      }
      (void)project::write_meta(base / "projects" / ("p" + std::to_string(i)), meta);
    }
    return Registry{env, base};
  }();
  return made;
}

// What any registry must do at least: list the folder, read and parse every document.
void floor_scan(const fs::path& base) {
  for (const auto& entry : fs::directory_iterator(base / "projects")) {
    auto text = tep_core::read_small_file(entry.path() / ".tepwork" / "project.json");
    if (text && *text) benchmark::DoNotOptimize(tep_core::json::parse(**text));
  }
}

void BM_list_projects(benchmark::State& state) {
  auto& r = registry();
  for (auto _ : state) benchmark::DoNotOptimize(project::list_projects(r.env));
}
void BM_inside_check(benchmark::State& state) {
  auto& r = registry();
  const fs::path probe = fs::canonical(r.base / "projects" / "p499") / "sub" / "file.txt";
  for (auto _ : state)
    benchmark::DoNotOptimize(project::is_inside_registered_project(r.env, probe));
}
void BM_registry_floor(benchmark::State& state) {
  auto& r = registry();
  for (auto _ : state) floor_scan(r.base);
}

// A protocol of many files copied between two projects, against cp -r of the same folder.
struct Protocols {
  tep_core::env::Env env;
  fs::path source;
  fs::path target_protocols;
};
Protocols& protocols() {
  static Protocols made = [] {
    const fs::path data = work() / "pdata";
    auto env = tep_core::env::Env::create(data, data, std::nullopt, "bench");
    const fs::path base = tep_core::env::base_workspace_dir(env).value();
    for (const char* id : {"S", "T"}) {
      project::ProjectMeta meta;
      meta.id = id;
      meta.name = id;
      meta.created_at = 1;
      (void)project::write_meta(base / "projects" / id, meta);
    }
    const fs::path source = base / "projects" / "S" / "protocols" / "big";
    const auto files = std::stoull(env_or("PROJECTS_BENCH_PROTOCOL", "10000"));
    for (std::uint64_t i = 0; i < files; ++i)
      write_bytes(source / ("d" + std::to_string(i / 500)) / ("f" + std::to_string(i)), 1024);
    std::ofstream(source / "protocol.json") << R"({"protocol_id":"big"})";
    return Protocols{env, source, base / "projects" / "T" / "protocols"};
  }();
  return made;
}

void BM_protocol_copy(benchmark::State& state) {
  auto& p = protocols();
  for (auto _ : state) {
    auto done = tep_core::protocol_copy::copy_protocol(p.env, "S", "big", "T");
    if (!done) state.SkipWithError(done.error().message().c_str());
    state.PauseTiming();
    (void)project::tree::remove_tree(p.target_protocols);
    state.ResumeTiming();
  }
}
void BM_protocol_cp_r(benchmark::State& state) {
  auto& p = protocols();
  fs::create_directories(p.target_protocols);
  for (auto _ : state) {
    const std::string command =
        "cp -r '" + p.source.string() + "' '" + (p.target_protocols / "big").string() + "'";
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
    state.PauseTiming();
    (void)project::tree::remove_tree(p.target_protocols / "big");
    state.ResumeTiming();
  }
}

BENCHMARK(BM_copy_tree_small)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_cp_a_small)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_copy_tree_large)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_cp_a_large)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_list_projects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_inside_check)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_registry_floor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_protocol_copy)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_protocol_cp_r)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  (void)project::tree::remove_tree(work());
  return 0;
}

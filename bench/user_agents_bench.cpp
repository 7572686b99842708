// The user agents and the agent builder against the floors the same machine gives in the
// same run:
//
//   fingerprint        the drafts fingerprint of a 200 MB tree in 1,000 files against
//                      `sha256sum` over the same files
//   builder_proposal   the review of 1,000 agent drafts and 200 skill drafts against `cat`
//                      of the same files to /dev/null
//   roster_refresh     `roster` plus `refresh` with 500 agents (they run at every engine
//                      start; nothing is written when nothing changed) against reading
//                      those 500 files
//
// Everything is written once under /dev/shm (else the temp folder) before the first run,
// so every run reads from the page cache.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/base/process.hpp"
#include "core/env/env.hpp"
#include "core/env/layout.hpp"
#include "core/user_agents/agents.hpp"
#include "core/user_agents/drafts.hpp"
#include "core/user_agents/proposal.hpp"

namespace {
namespace fs = std::filesystem;
namespace ua = tep_core::user_agents;
namespace ab = tep_core::agent_builder;

fs::path work() {
  static const fs::path folder = [] {
    const fs::path base =
        ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path out = base / ("user-agents-bench-" + std::to_string(::getpid()));
    fs::create_directories(out);
    return out;
  }();
  return folder;
}

// Removes the work folder when the benchmark ends. It keeps its own copy of the path, taken
// at start-up: the function-local static in `work` is then constructed first and so is
// destroyed after this object, not before it.
struct Cleanup {
  fs::path folder = work();
  ~Cleanup() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
} cleanup;

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// 1,000 files of 200 KB.
const std::vector<fs::path>& big_tree() {
  static const std::vector<fs::path> files = [] {
    std::vector<fs::path> out;
    std::string block(200 * 1000, 'x');
    for (int i = 0; i < 1000; ++i) {
      block[static_cast<std::size_t>(i)] = 'y';
      out.push_back(work() / "big" / ("f" + std::to_string(i)));
      put(out.back(), block);
    }
    return out;
  }();
  return files;
}

void run_over(const char* program, const std::vector<fs::path>& files) {
  tep_core::process::Command command(program);
  command.search_path(tep_core::process::PathSearch::Yes)
      .set_stdout(tep_core::process::Stdio::Null);
  for (const auto& f : files) command.arg(f.string());
  auto done = tep_core::process::run_capture(command, std::nullopt);
  if (!done) std::abort();
}

void fingerprint(benchmark::State& state) {
  big_tree();
  for (auto _ : state) benchmark::DoNotOptimize(ab::fingerprint(ab::walk(work() / "big").value()));
  state.SetBytesProcessed(state.iterations() * 200'000'000LL);
}
BENCHMARK(fingerprint)->Unit(benchmark::kMillisecond)->UseRealTime();

void sha256sum_floor(benchmark::State& state) {
  const auto& files = big_tree();
  for (auto _ : state) run_over("sha256sum", files);
  state.SetBytesProcessed(state.iterations() * 200'000'000LL);
}
BENCHMARK(sha256sum_floor)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Library {
  tep_core::env::Env env;
  fs::path workspace;
  std::vector<fs::path> draft_files;
  std::vector<fs::path> agent_files;
};

Library& library() {
  static Library lib = [] {
    ::setenv("HOME", (work() / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (work() / "home/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (work() / "home/.local/share").c_str(), 1);
    Library out{
        tep_core::env::Env::create(work() / "data", work() / "res", std::nullopt, "1"), {}, {}, {}};
    out.workspace = tep_core::env::workspace_dir(out.env).value() / "sessions/s";
    const fs::path drafts = out.workspace / "agent-builder";
    for (int i = 0; i < 200; ++i) {
      const std::string name = "skill-" + std::to_string(i);
      out.draft_files.push_back(drafts / "skills" / name / "SKILL.md");
      put(out.draft_files.back(), "---\nname: " + name + "\ndescription: A skill.\n---\nBody.\n");
    }
    for (int i = 0; i < 1000; ++i) {
      out.draft_files.push_back(drafts / "agents" / ("agent-" + std::to_string(i) + ".md"));
      put(out.draft_files.back(), "---\ndescription: An agent.\nskills: [skill-" +
                                      std::to_string(i % 200) + "]\n---\nInstructions.\n");
    }
    for (int i = 0; i < 500; ++i) {
      ua::UserAgent agent{"lab-" + std::to_string(i),
                          "Agent " + std::to_string(i) + ".",
                          {},
                          "Do things.",
                          i % 2 == 0,
                          std::nullopt};
      if (!ua::save_files(out.env, agent, std::nullopt)) std::abort();
      out.agent_files.push_back(ua::agent_file(out.env, agent.name).value());
    }
    return out;
  }();
  return lib;
}

void builder_proposal(benchmark::State& state) {
  auto& lib = library();
  for (auto _ : state) benchmark::DoNotOptimize(ab::proposal(lib.env, lib.workspace).value());
}
BENCHMARK(builder_proposal)->Unit(benchmark::kMillisecond)->UseRealTime();

void cat_drafts_floor(benchmark::State& state) {
  auto& lib = library();
  for (auto _ : state) run_over("cat", lib.draft_files);
}
BENCHMARK(cat_drafts_floor)->Unit(benchmark::kMillisecond)->UseRealTime();

void roster_refresh(benchmark::State& state) {
  auto& lib = library();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ua::roster(lib.env));
    ua::refresh(lib.env);
  }
}
BENCHMARK(roster_refresh)->Unit(benchmark::kMillisecond)->UseRealTime();

void read_agents_floor(benchmark::State& state) {
  auto& lib = library();
  for (auto _ : state) {
    std::size_t total = 0;
    for (const auto& file : lib.agent_files) {
      std::ifstream in(file, std::ios::binary);
      total += std::string(std::istreambuf_iterator<char>(in), {}).size();
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(read_agents_floor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

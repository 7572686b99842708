// The verified tree copy against `cp -a`, and against `cp -a` followed by `sha256sum` of
// every copied file, on the same trees in the same run: many small files, and a few large
// ones. After the runs a summary gives the mean times and the ratio of the verified copy
// to `cp -a` alone.
//
// Every copy goes to a fresh destination beside the source and is removed afterwards,
// outside the timed part. The source trees are written once before the first run, so
// every run reads them from the page cache. The verified copy also flushes what it wrote
// to stable storage, which `cp -a` does not: on tmpfs that costs nothing, on a disk it is
// shown separately by `cp -a` followed by `sync -f`.
//
// Settings (environment):
//   LIBRARY_COPY_BENCH_DIR      folder to work in (default /dev/shm, else the temp folder)
//   LIBRARY_COPY_BENCH_SMALL    files:bytes of the small-file tree (default 100000:4096)
//   LIBRARY_COPY_BENCH_LARGE    files:total bytes of the large-file tree (default 10:1073741824)
//   LIBRARY_COPY_BENCH_REPEATS  timed copies per method and tree in one round (default 3)
// Interleaved rounds on the disk against the durable reference:
//   LIBRARY_COPY_BENCH_DIR=/work/tmp LIBRARY_COPY_BENCH_REPEATS=1 library_copy_bench
//     --benchmark_filter='copy_verified|sync' --benchmark_repetitions=3
//     --benchmark_enable_random_interleaving=true
// For a quick check: LIBRARY_COPY_BENCH_SMALL=200:4096 LIBRARY_COPY_BENCH_LARGE=2:8388608.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/base/process.hpp"
#include "core/library/tree_copy.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Shape {
  std::string name;
  std::uint64_t files = 0;
  std::uint64_t total_bytes = 0;
};

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

Shape shape_from(const char* variable, const char* fallback, const std::string& name,
                 bool second_is_total) {
  const std::string text = env_or(variable, fallback);
  const auto colon = text.find(':');
  Shape shape;
  shape.name = name;
  shape.files = std::stoull(text.substr(0, colon));
  const std::uint64_t second = std::stoull(text.substr(colon + 1));
  shape.total_bytes = second_is_total ? second : second * shape.files;
  return shape;
}

fs::path work_folder() {
  const std::string chosen = env_or("LIBRARY_COPY_BENCH_DIR", "");
  if (!chosen.empty()) return chosen;
  if (::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return fs::temp_directory_path();
}

std::string file_system_name(const fs::path& folder) {
  struct statfs info {};
  if (::statfs(folder.c_str(), &info) != 0) return "unknown";
  switch (info.f_type) {
    case 0x01021994:
      return "tmpfs";
    case 0xEF53:
      return "ext4";
    case 0x58465342:
      return "xfs";
    case 0x9123683E:
      return "btrfs";
    case 0x794c7630:
      return "overlayfs";
    default: {
      char hex[32];
      std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(info.f_type));
      return hex;
    }
  }
}

void write_file(const fs::path& path, std::uint64_t bytes, std::mt19937_64& random) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path.string());
  std::vector<std::uint64_t> block(std::min<std::uint64_t>(bytes, 1 << 20) / 8 + 1);
  std::uint64_t left = bytes;
  while (left > 0) {
    for (auto& word : block) word = random();
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size() * 8));
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n))
      throw std::runtime_error("cannot write " + path.string());
    left -= n;
  }
  ::close(fd);
}

// The files spread over folders of at most 1,000 entries, as a real library would be.
void build_tree(const fs::path& root, const Shape& shape) {
  std::mt19937_64 random(42);
  const std::uint64_t per_file = shape.files ? shape.total_bytes / shape.files : 0;
  for (std::uint64_t i = 0; i < shape.files; ++i) {
    const fs::path folder = root / ("d" + std::to_string(i / 1000));
    if (i % 1000 == 0) fs::create_directories(folder);
    const std::uint64_t bytes =
        i + 1 == shape.files ? shape.total_bytes - per_file * (shape.files - 1) : per_file;
    write_file(folder / ("f" + std::to_string(i)), bytes, random);
  }
}

bool run_shell(const std::string& script) {
  tep_core::process::Command command("/bin/sh");
  command.arg("-c").arg(script).set_stdout(tep_core::process::Stdio::Null);
  auto child = tep_core::process::spawn(command);
  if (!child) return false;
  auto status = child->wait();
  return status && status->success();
}

std::string quoted(const fs::path& path) {
  std::string out = "'";
  for (char c : path.native()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct Tree {
  Shape shape;
  fs::path source;
};

// Seconds and runs per method, by tree, for the closing summary; repetitions add up, so
// interleaved rounds (--benchmark_repetitions with --benchmark_enable_random_interleaving)
// give one mean per method over all of them.
struct Sum {
  double seconds = 0;
  std::uint64_t runs = 0;
};
std::map<std::string, std::map<std::string, Sum>> g_sums;

using Method = std::function<bool(const fs::path& source, const fs::path& destination)>;

void run(benchmark::State& state, const Tree& tree, const std::string& method_name,
         const Method& method) {
  const fs::path destination = tree.source.parent_path() / (method_name + "-copy");
  double total = 0;
  for (auto _ : state) {
    std::error_code ec;
    fs::remove_all(destination, ec);
    const auto start = Clock::now();
    const bool ok = method(tree.source, destination);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok) {
      state.SkipWithError((method_name + " failed").c_str());
      break;
    }
    state.SetIterationTime(seconds);
    total += seconds;
  }
  std::error_code ec;
  fs::remove_all(destination, ec);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tree.shape.total_bytes));
  state.counters["files"] = static_cast<double>(tree.shape.files);
  Sum& sum = g_sums[tree.shape.name][method_name];
  sum.seconds += total;
  sum.runs += static_cast<std::uint64_t>(state.iterations());
}

const std::vector<std::pair<std::string, Method>>& methods() {
  static const std::vector<std::pair<std::string, Method>> all = {
      {"copy_verified",
       [](const fs::path& s, const fs::path& d) {
         auto copied = tep_core::library::copy_verified(s, d);
         if (!copied) std::fprintf(stderr, "copy_verified: %s\n", copied.error().message().c_str());
         return copied.has_value();
       }},
      // What the copy did before it trusted the file-system flush on local file systems:
      // the same copy, then every file flushed on its own by eight threads.
      {"copy_verified + fsync each",
       [](const fs::path& s, const fs::path& d) {
         if (!tep_core::library::copy_verified(s, d)) return false;
         std::vector<fs::path> files;
         for (const auto& entry : fs::recursive_directory_iterator(d))
           if (entry.is_regular_file()) files.push_back(entry.path());
         std::atomic<std::size_t> next{0};
         std::atomic<bool> ok{true};
         std::vector<std::thread> threads;
         for (int t = 0; t < 8; ++t) {
           threads.emplace_back([&] {
             for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
               const int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
               if (fd < 0 || ::fsync(fd) != 0) ok = false;
               if (fd >= 0) ::close(fd);
             }
           });
         }
         for (auto& thread : threads) thread.join();
         return ok.load();
       }},
      {"inventory", [](const fs::path& s,
                       const fs::path&) { return tep_core::library::inventory(s).has_value(); }},
      {"cp -a",
       [](const fs::path& s, const fs::path& d) {
         return run_shell("cp -a " + quoted(s) + " " + quoted(d));
       }},
      {"cp -a + sync -f",
       [](const fs::path& s, const fs::path& d) {
         return run_shell("cp -a " + quoted(s) + " " + quoted(d) + " && sync -f " + quoted(d));
       }},
      {"cp -a + sha256sum",
       [](const fs::path& s, const fs::path& d) {
         return run_shell("cp -a " + quoted(s) + " " + quoted(d) + " && find " + quoted(d) +
                          " -type f -print0 | xargs -0 sha256sum > /dev/null");
       }},
  };
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path base = work_folder() / ("library_copy_bench." + std::to_string(::getpid()));
  const int repeats = std::stoi(env_or("LIBRARY_COPY_BENCH_REPEATS", "3"));
  std::vector<Tree> trees;
  for (const Shape& shape :
       {shape_from("LIBRARY_COPY_BENCH_SMALL", "100000:4096", "small files", false),
        shape_from("LIBRARY_COPY_BENCH_LARGE", "10:1073741824", "large files", true)}) {
    Tree tree{shape, base / (shape.name == "small files" ? "small" : "large") / "source"};
    std::fprintf(stderr, "writing %s: %llu files, %llu bytes, in %s (%s)\n", shape.name.c_str(),
                 static_cast<unsigned long long>(shape.files),
                 static_cast<unsigned long long>(shape.total_bytes), base.c_str(),
                 file_system_name(work_folder()).c_str());
    fs::create_directories(tree.source);
    build_tree(tree.source, shape);
    trees.push_back(tree);
  }
  for (const Tree& tree : trees) {
    for (const auto& [name, method] : methods()) {
      benchmark::RegisterBenchmark(("LibraryCopy/" + tree.shape.name + "/" + name).c_str(),
                                   [&tree, name = name, method = method](benchmark::State& state) {
                                     run(state, tree, name, method);
                                   })
          ->Iterations(repeats)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  double load[3] = {0, 0, 0};
  (void)::getloadavg(load, 3);
  std::printf("\nSummary (%s, %s; mean seconds; load average at the end %.2f %.2f %.2f)\n",
              file_system_name(work_folder()).c_str(), work_folder().c_str(), load[0], load[1],
              load[2]);
  for (const auto& [tree, sums] : g_sums) {
    std::printf("  %s\n", tree.c_str());
    std::map<std::string, double> means;
    for (const auto& [method, sum] : sums) {
      if (sum.runs == 0) continue;
      means[method] = sum.seconds / static_cast<double>(sum.runs);
      std::printf("    %-20s %9.3f s over %llu runs\n", method.c_str(), means[method],
                  static_cast<unsigned long long>(sum.runs));
    }
    for (const char* copy : {"copy_verified", "copy_verified + fsync each"}) {
      auto verified = means.find(copy);
      for (const char* reference : {"cp -a", "cp -a + sync -f"}) {
        auto other = means.find(reference);
        if (verified != means.end() && other != means.end() && other->second > 0)
          std::printf("    %s / %s = %.2fx\n", copy, reference, verified->second / other->second);
      }
    }
  }
  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}
